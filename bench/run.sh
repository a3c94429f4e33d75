#!/bin/sh
# Runs the benchmarks pinned to one core, each pair of ours and the peer's
# in interleaved repetitions, and prints the goal table from the ROW lines
# the benchmark programs print (ROW <work> <ours ns> <peer ns> <path>).
#   bench/run.sh [build directory, default build/native]
# Environment: CORE (default 2), REPS (repetitions, default 7), MIN_TIME
# (seconds per repetition, default 0.1), FILTER (a benchmark filter for
# every program, default all). The full output is kept in $BUILD/bench.log.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/native}
core=${CORE:-2}
reps=${REPS:-7}
min_time=${MIN_TIME:-0.1}
filter=${FILTER:-.}
log=$build/bench.log

# The runs: program and the environment it runs in. The software rows run
# without the SHA instructions on both sides (OpenSSL's masked: bit 29 of
# CPUID leaf 7 EBX, the second word of OPENSSL_ia32cap); the portable rows
# with our portable path forced and OpenSSL's vector code masked as well
# (SSSE3 and AVX in leaf 1 ECX, all of leaf 7 EBX).
RUNS='
bench_digest	-
bench_digest	ZUL_BENCH_WITHOUT_SHA=1 OPENSSL_ia32cap=:~0x20000000
bench_digest	ZUL_CPU_PORTABLE=1 OPENSSL_ia32cap=~0x1000020000000000:~0xffffffff
bench_base64	-
bench_base64	ZUL_CPU_PORTABLE=1
bench_certinfo	-
bench_pack	-
bench_symm	-
bench_rsa	-
bench_token	-
'

# Goals as ours / peer time; a work without a goal is shown for reference.
GOALS='
MD5_16KiB	1.0
SHA-1_16KiB	1.1
SHA-1_64B	1.1
SHA-256_16KiB	1.1
SHA-256_64B	1.1
SHA-1_16KiB_software	1.0
SHA-1_64B_software	1.0
SHA-256_16KiB_software	1.0
SHA-256_64B_software	1.0
SHA-1_16KiB_portable	1.0
SHA-1_64B_portable	1.0
SHA-256_16KiB_portable	1.0
SHA-256_64B_portable	1.0
Base64-encode_1KiB	0.67
Base64-encode_1MiB	0.67
Base64-decode_1KiB	0.67
Base64-decode_1MiB	0.67
GetCertInfo-CN_from_Base64	0.01
AppPackData_1MiB	1.0
SMS4_ECB_16KiB_vs_OpenSSL	0.4
SMS4_ECB_16KiB_vs_Botan	0.8
IDEA_ECB_16KiB_vs_Botan	0.7
RSA-1024_public_e65537	1.3
RSA-2048_public_e65537	1.3
RSA-4096_public_e65537	1.3
RSA-2048_private_raw_vs_CRT	2.0
AppSignData_SoftHSM2	1.03
AppGetSignCert_SoftHSM2	1.03
AppLoginVerify_SoftHSM2	1.03
AppGetEquipID_SoftHSM2	1.03
'

: >"$log"
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
printf '%s\n' "$RUNS" | while IFS='	' read -r program environment; do
  [ -n "$program" ] || continue
  if [ ! -x "$build/bin/$program" ]; then
    echo "missing $build/bin/$program (configure with -DZUL_BUILD_BENCH=ON)" >&2
    exit 1
  fi
  [ "$environment" = "-" ] && environment=
  echo "== $program $environment" >>"$log"
  # shellcheck disable=SC2086 # the environment is a list of assignments
  env $environment taskset -c "$core" "$build/bin/$program" --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true --benchmark_min_time="$min_time" \
    --benchmark_filter="$filter" --benchmark_color=false >>"$log" 2>&1
done
grep -o 'ROW .*' "$log" >"$rows" || true

printf '%s\n' "$GOALS" | awk -F'\t' -v rows="$rows" '
  NF == 2 { goal[$1] = $2 }
  END {
    printf "| %-28s | %12s | %12s | %7s | %6s | %-4s | %s\n", "work", "ours ns", "peer ns", "ratio", "goal", "met", "path"
    printf "|%s|%s|%s|%s|%s|%s|%s\n", "------------------------------", "--------------", "--------------", "---------", "--------", "------", "------"
    while ((getline line < rows) > 0) {
      split(line, f, " ")
      ratio = f[4] > 0 ? f[3] / f[4] : 0
      g = (f[2] in goal) ? goal[f[2]] : "-"
      met = g == "-" ? "" : (ratio <= g + 0 ? "yes" : "NO")
      printf "| %-28s | %12.1f | %12.1f | %7.3f | %6s | %-4s | %s\n", f[2], f[3], f[4], ratio, g, met, f[5]
    }
  }'
