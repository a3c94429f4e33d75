#!/bin/sh
# Builds and runs every test: the format check, native, native with
# AddressSanitizer and UndefinedBehaviorSanitizer, the 32-bit Windows build
# under Wine, then each fuzz harness on its seeds and for a short run. Every
# part runs even when an earlier one failed; a summary ends the run, names
# every test that failed, and the exit status is non-zero when anything
# failed. See usage() for the options.
set -eu
cd "$(dirname "$0")/.."
ROOT=$PWD

usage_text() {
  cat <<'USAGE'
usage: scripts/test.sh [--no-fuzz] [--only format|native|asan|win32|fuzz]
                       [-R REGEX] [-E REGEX] [-L LABEL] [--repeat MODE:N]
  --no-fuzz        leave out the fuzz part
  --only PART      run one part alone
  -R REGEX         run only the CTest entries whose names match (ctest -R)
  -E REGEX         leave out the CTest entries whose names match (ctest -E)
  -L LABEL         run only the CTest entries with a matching label (ctest -L;
                   labels: unit, native, softhsm, realp11, host, tool, web, ct)
  --repeat MODE:N  ctest's --repeat, e.g. until-fail:25
The selections apply to the native, asan and win32 trees; with one of them
given, the format and fuzz parts are left out unless --only names them.
Examples: scripts/test.sh --only native -R '^unit_test_threads$'
          scripts/test.sh --only win32 -L web
Environment: JOBS (parallel build and test jobs, default: the cores, at
most 4), FUZZ_JOBS (fuzz harnesses at once, default: the cores, at most 8),
FUZZ_SECONDS (time per fuzz harness, default 20), ZUL_WERROR (ON: warnings
are errors, the default here; OFF for other compilers).
USAGE
}
usage() {
  usage_text >&2
  exit 2
}

ONLY=""
FUZZ=yes
SELECTED=no
# ctest's selection options, kept as positional parameters for "$@" below.
CTEST_ARGS=""
add_ctest_arg() { CTEST_ARGS="$CTEST_ARGS $(printf '%s' "$1" | sed "s/'/'\\\\''/g; s/^/'/; s/\$/'/")"; }
while [ $# -gt 0 ]; do
  case $1 in
    --no-fuzz) FUZZ=no ;;
    --only)
      [ $# -ge 2 ] || usage
      case $2 in
        format | native | asan | win32 | fuzz) ONLY=$2 ;;
        *) echo "scripts/test.sh: unknown part '$2'" >&2 && usage ;;
      esac
      shift
      ;;
    -R | -E | -L | --repeat)
      [ $# -ge 2 ] || usage
      add_ctest_arg "$1"
      add_ctest_arg "$2"
      SELECTED=yes
      shift
      ;;
    -h | --help)
      usage_text
      exit 0
      ;;
    *) echo "scripts/test.sh: unknown argument '$1'" >&2 && usage ;;
  esac
  shift
done
wanted() {
  if [ -n "$ONLY" ]; then
    [ "$ONLY" = "$1" ]
  elif [ "$SELECTED" = yes ]; then
    # A selection of CTest entries runs the trees only.
    case $1 in native | asan | win32) return 0 ;; *) return 1 ;; esac
  else
    return 0
  fi
}

"$ROOT/scripts/install-deps.sh"

# Test values of the secret build settings (never the deployed ones).
. "$ROOT/scripts/test-settings.sh"

# Builds and tests: JOBS as given, else the cores up to 4. Fuzz harnesses run
# side by side: FUZZ_JOBS as given, else the cores up to 8 (each harness may
# take up to 2 GB).
CORES=$(nproc)
if [ -z "${JOBS:-}" ]; then
  JOBS=$CORES
  [ "$JOBS" -gt 4 ] && JOBS=4
fi
if [ -z "${FUZZ_JOBS:-}" ]; then
  FUZZ_JOBS=$CORES
  [ "$FUZZ_JOBS" -gt 8 ] && FUZZ_JOBS=8
fi
WERROR=${ZUL_WERROR:-ON}
mkdir -p "$ROOT/build"
SUMMARY="$ROOT/build/test-summary.txt"
: >"$SUMMARY"
FAILED=0

# record PART STATUS DETAIL: one summary line, timed from the part's $start.
record() {
  printf '%-8s %-6s %-36s %5ss\n' "$1" "$2" "$3" $(($(date +%s) - start)) >>"$SUMMARY"
  [ "$2" = "ok" ] || FAILED=1
}

# test_tree NAME: configure, build and run every CTest entry of the tree of
# preset NAME (CMakePresets.json), with this run's warning setting and the
# test values of the secret settings on top. The result is ctest's exit
# status and the counts of its JUnit report.
test_tree() {
  name=$1
  dir="$ROOT/build/$name"
  start=$(date +%s)
  echo "== $name"
  if ! cmake --preset "$name" -DZUL_WERROR="$WERROR" \
    -DZUL_PACK_KEY="$ZUL_TEST_PACK_KEY" -DZUL_EQUIPID_ROUND_KEYS="$ZUL_TEST_EQUIPID_ROUND_KEYS" ||
    ! cmake --build --preset "$name" -j "$JOBS"; then
    record "$name" FAILED "build failed"
    return 0
  fi
  junit="$dir/ctest-junit.xml"
  rm -f "$junit"
  rc=0
  eval "set -- $CTEST_ARGS"
  ctest --preset "$name" -j "$JOBS" "$@" >"$dir/ctest.log" 2>&1 || rc=$?
  cat "$dir/ctest.log"
  total=$(junit_count tests "$junit")
  failed=$(junit_count failures "$junit")
  if [ -z "$total" ] || [ -z "$failed" ]; then
    record "$name" FAILED "ctest did not run (status $rc)"
  elif [ "$failed" -ne 0 ]; then
    record "$name" FAILED "$((total - failed)) of $total tests passed"
    junit_failures "$junit" | sed 's/^/         failed: /' >>"$SUMMARY"
  elif [ "$rc" -ne 0 ]; then
    record "$name" FAILED "ctest failed (status $rc)"
  else
    record "$name" ok "$total of $total tests passed"
  fi
}

# junit_failures FILE: the name of each failed test case of ctest's JUnit
# report, one a line.
junit_failures() {
  tr '\n' ' ' <"$1" | sed 's/<testcase /\n<testcase /g' |
    sed -n 's/^<testcase name="\([^"]*\)"[^>]*status="fail".*/\1/p'
}

# junit_count ATTRIBUTE FILE: a count of the test suite in ctest's JUnit
# report (empty when there is no report).
junit_count() {
  [ -f "$2" ] || return 0
  sed -n "s/^[[:space:]]*$1=\"\([0-9]*\)\".*/\1/p" "$2" | head -n 1
}

if wanted format; then
  echo "== format"
  start=$(date +%s)
  files=$(git ls-files '*.c' '*.cpp' '*.h' '*.hpp' '*.inc' | grep -v '^tests/data/')
  count=$(echo "$files" | wc -l)
  # shellcheck disable=SC2086
  if clang-format --dry-run -Werror $files; then
    record format ok "$count files formatted"
  else
    record format FAILED "files differ from .clang-format"
  fi
fi

if wanted native; then
  test_tree native
fi

if wanted asan; then
  test_tree asan
fi

if wanted win32; then
  # One prefix and one server for the whole run: test programs started in
  # parallel must not race to create them.
  export WINEPREFIX="$ROOT/build/win32/wineprefix"
  mkdir -p "$ROOT/build/win32"
  trap 'WINEPREFIX="$WINEPREFIX" wineserver -k 2>/dev/null || true' EXIT
  # A server left from an earlier session of this prefix would keep
  # "wineserver -w" below waiting: end it first.
  WINEPREFIX="$WINEPREFIX" wineserver -k 2>/dev/null || true
  "$ROOT/scripts/wine-run.sh" wineboot --init >/dev/null 2>&1 || true
  # wineboot leaves its server running for a while: wait for it, then keep one.
  WINEPREFIX="$WINEPREFIX" wineserver -w 2>/dev/null || true
  WINEPREFIX="$WINEPREFIX" wineserver -p 2>/dev/null || true
  # Start Wine's services now, away from ctest's pipes: a service started by a
  # test program inherits its output pipe and keeps it open.
  "$ROOT/scripts/wine-run.sh" wineboot >/dev/null 2>&1 </dev/null || true
  test_tree win32
  WINEPREFIX="$WINEPREFIX" wineserver -k 2>/dev/null || true
fi

if wanted fuzz && { [ "$FUZZ" = yes ] || [ "$ONLY" = fuzz ]; }; then
  echo "== fuzz"
  start=$(date +%s)
  rc=0
  JOBS=$FUZZ_JOBS "$ROOT/scripts/fuzz.sh" "${FUZZ_SECONDS:-20}" >"$ROOT/build/fuzz.log" 2>&1 || rc=$?
  cat "$ROOT/build/fuzz.log"
  if [ "$rc" -eq 0 ]; then
    record fuzz ok "$(grep -c '^fuzz_.*: [0-9]* s$' "$ROOT/build/fuzz.log") harnesses without a finding"
  else
    record fuzz FAILED "$(sed -n 's/^\(fuzz_[a-z0-9]*\) *FAILED.*/\1/p' "$ROOT/build/fuzz.log" | tr '\n' ' ')(build/fuzz/)"
  fi
fi

echo
echo "== summary"
cat "$SUMMARY"
if [ "$FAILED" -ne 0 ]; then
  echo "== some tests FAILED"
  exit 1
fi
echo "== all tests passed"
