#!/bin/sh
# Builds the libFuzzer harnesses with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer); then each harness replays every checked-in
# seed once (so that a fault once found stays fixed) and is fuzzed for a
# bounded time starting from its seeds. The harnesses run side by side, as
# many at once as JOBS allows (default: the cores); the report names every
# harness with its result, and any finding fails the run with its input kept
# under the build's artifacts/.
#   scripts/fuzz.sh [seconds per harness, default 60] [build directory]
# Environment: JOBS (build jobs, and harnesses at once).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)

# One harness (the script calls itself so for each): replay, then fuzz; the
# outcome goes to result_<name> in the build directory.
if [ "${1:-}" = --harness ]; then
  name=$2 seconds=$3 build=$4
  bin="$build/bin/fuzz_$name"
  seeds="$root/fuzz/corpus/$name"
  # Every seed once, each file on its own.
  if ! "$bin" "$seeds"/* >"$build/replay_$name.log" 2>&1; then
    echo replay >"$build/result_$name"
    exit 1
  fi
  # Work on a copy of the seeds, so that the checked-in corpus stays small.
  work="$build/corpus/$name"
  mkdir -p "$work"
  cp "$seeds"/* "$work/"
  if ! "$bin" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name-" "$work" >"$build/fuzz_$name.log" 2>&1; then
    echo finding >"$build/result_$name"
    exit 1
  fi
  echo ok >"$build/result_$name"
  exit 0
fi

seconds=${1:-60}
build=${2:-$root/build/fuzz}
jobs=${JOBS:-$(nproc)}
# Test values of the secret build settings: the packing and equipment-ID
# harnesses need both.
. "$root/scripts/test-settings.sh"

# The tree of the fuzz preset (CMakePresets.json), in the folder given; it
# writes the list of harnesses (fuzz/CMakeLists.txt) to fuzz-harnesses.txt.
cmake -S "$root" --preset fuzz -B "$build" \
  -DZUL_PACK_KEY="$ZUL_TEST_PACK_KEY" -DZUL_EQUIPID_ROUND_KEYS="$ZUL_TEST_EQUIPID_ROUND_KEYS" >/dev/null
cmake --build "$build" -j "$jobs" --target zul_fuzz
names=$(cat "$build/fuzz-harnesses.txt")

mkdir -p "$build/artifacts"
for name in $names; do rm -f "$build/result_$name"; done
echo "fuzzing $(echo "$names" | wc -l) harnesses, $jobs at once, $seconds s each"
# shellcheck disable=SC2086
printf '%s\n' $names | xargs -P "$jobs" -I '{}' sh "$root/scripts/fuzz.sh" --harness '{}' "$seconds" "$build" || true

# The report, in the order of the list, then one line per harness.
failed=0
summary=""
for name in $names; do
  result=$(cat "$build/result_$name" 2>/dev/null || echo none)
  case $result in
    ok)
      echo "fuzz_$name: $(ls "$root/fuzz/corpus/$name" | wc -l) seeds replayed"
      echo "fuzz_$name: $seconds s"
      grep -E "stat::number_of_executed_units|cov:" "$build/fuzz_$name.log" | tail -n 2
      line="ok      $(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz_$name.log") runs"
      ;;
    replay)
      tail -n 60 "$build/replay_$name.log"
      echo "fuzz_$name fails on a seed of fuzz/corpus/$name (see above)" >&2
      line="FAILED  on a seed of fuzz/corpus/$name"
      ;;
    finding)
      tail -n 60 "$build/fuzz_$name.log"
      echo "fuzz_$name found a fault; input saved under $build/artifacts/:" >&2
      grep -o "Test unit written to .*" "$build/fuzz_$name.log" >&2 || true
      line="FAILED  a finding: $(sed -n 's/.*Test unit written to //p' "$build/fuzz_$name.log" | tail -n 1)"
      ;;
    *)
      echo "fuzz_$name did not run" >&2
      line="FAILED  did not run"
      ;;
  esac
  [ "$result" = ok ] || failed=1
  summary="$summary$(printf '%-15s %s' "fuzz_$name" "$line")
"
done
echo "== fuzz summary"
printf '%s' "$summary"
if [ "$failed" -ne 0 ]; then
  echo "fuzzing FAILED" >&2
  exit 1
fi
echo "fuzzing passed"
