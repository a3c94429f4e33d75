#!/bin/sh
# Builds the libFuzzer harnesses with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer), replays every checked-in seed of each once (so
# that a fault once found stays fixed), then fuzzes each for a bounded time
# starting from its seeds. Exits non-zero on the first finding.
#   scripts/fuzz.sh [seconds per harness, default 60] [build directory]
set -eu
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build-fuzz}
# Test values of the secret build settings: the packing and equipment-ID
# harnesses need both.
. "$root/scripts/test-settings.sh"

# The tree of the fuzz preset (CMakePresets.json), in the folder given.
cmake -S "$root" --preset fuzz -B "$build" \
  -DZUL_PACK_KEY="$ZUL_TEST_PACK_KEY" -DZUL_EQUIPID_ROUND_KEYS="$ZUL_TEST_EQUIPID_ROUND_KEYS" >/dev/null
names="der cert base64 config envelope rsa equipid pack log provider tool webhost"
# shellcheck disable=SC2086
cmake --build "$build" -j 2 --target $(for name in $names; do echo "fuzz_$name"; done)

mkdir -p "$build/artifacts"
for name in $names; do
  # Every seed once, each file on its own.
  "$build/bin/fuzz_$name" "$root/fuzz/corpus/$name/"* >"$build/replay_$name.log" 2>&1 || {
    tail -n 60 "$build/replay_$name.log"
    echo "fuzz_$name fails on a seed of fuzz/corpus/$name (see above)" >&2
    exit 1
  }
  echo "fuzz_$name: $(ls "$root/fuzz/corpus/$name" | wc -l) seeds replayed"
done

for name in $names; do
  # Work on a copy of the seeds, so that the checked-in corpus stays small.
  work="$build/corpus/$name"
  mkdir -p "$work"
  cp "$root/fuzz/corpus/$name/"* "$work/"
  echo "fuzz_$name: $seconds s"
  "$build/bin/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name-" "$work" 2>"$build/fuzz_$name.log" || {
    tail -n 60 "$build/fuzz_$name.log"
    echo "fuzz_$name found a fault; input saved under $build/artifacts/" >&2
    exit 1
  }
  grep -E "stat::number_of_executed_units|cov:" "$build/fuzz_$name.log" | tail -n 2
done
echo "fuzzing passed"
