#!/bin/sh
# Line coverage of the fuzz harnesses: builds them with clang's source-based
# coverage, runs every input of a corpus once (the seeds, or the corpus a
# fuzzing run grew: build/fuzz/corpus after scripts/fuzz.sh) and reports,
# per harness, the lines covered in the files it is meant to reach.
# Needs llvm-profdata and llvm-cov (Debian: llvm). Not part of the test
# command.
#   scripts/fuzz-coverage.sh [corpus root, default fuzz/corpus] [build directory]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=$(cd "${1:-$root/fuzz/corpus}" && pwd)
build=${2:-$root/build/fuzz-coverage}
. "$root/scripts/test-settings.sh"

# The files each harness targets.
targets() {
  case $1 in
    der) echo src/encoding/der.cpp ;;
    cert) echo src/encoding/certparse.cpp src/encoding/certparse_extensions.cpp \
      src/encoding/certinfo.cpp src/encoding/hex.cpp src/interface/certinfo_export.cpp ;;
    base64) echo src/encoding/base64.cpp ;;
    config) echo src/interface/config.cpp src/interface/selection.cpp ;;
    envelope) echo src/token/envelope.cpp src/crypto/sms4.cpp src/crypto/sha1.cpp \
      src/crypto/bignum.cpp ;;
    rsa) echo src/crypto/rsa.cpp src/crypto/bignum.cpp src/crypto/pkcs1.cpp src/crypto/md5.cpp \
      src/crypto/sha1.cpp src/crypto/sha256.cpp ;;
    equipid) echo src/token/equipid.cpp src/crypto/equipcipher.cpp ;;
    pack) echo src/interface/pack.cpp src/crypto/idea.cpp src/encoding/hex.cpp ;;
    log) echo src/log/log.cpp ;;
    provider) echo src/token/session.cpp src/token/objects.cpp src/interface/login_exports.cpp \
      src/interface/sign_exports.cpp ;;
    card) echo src/interface/writecard_export.cpp src/token/rewrite.cpp src/token/write.cpp \
      src/token/envelope.cpp ;;
    tool) echo tools/text.cpp tools/items.cpp tools/codec.cpp tools/diagnose.cpp ;;
  esac
}

# Harnesses that reach only some functions of their files: those functions.
functions() {
  case $1 in
    tool) echo 'ParseEntries|Unpacked|ParseNumber|ToBareBase64|LookUpItem|Base64Decode|Base64Encode' ;;
  esac
}

flags="-fprofile-instr-generate -fcoverage-mapping"
cmake -S "$root" --preset fuzz -B "$build" \
  -DZUL_PACK_KEY="$ZUL_TEST_PACK_KEY" -DZUL_EQUIPID_ROUND_KEYS="$ZUL_TEST_EQUIPID_ROUND_KEYS" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
mkdir -p "$build/profiles"
for dir in "$corpus"/*/; do
  name=$(basename "$dir")
  bin="$build/bin/fuzz_$name"
  ninja -C "$build" "fuzz_$name" >/dev/null 2>&1 || continue
  rm -f "$build/profiles/$name".*
  # -runs=0: every input of the folder once, nothing more.
  LLVM_PROFILE_FILE="$build/profiles/$name.profraw" "$bin" -runs=0 "$dir" \
    >"$build/profiles/$name.log" 2>&1 || {
    echo "fuzz_$name failed on its corpus (see $build/profiles/$name.log)" >&2
    continue
  }
  llvm-profdata merge -sparse "$build/profiles/$name.profraw" -o "$build/profiles/$name.profdata"
  echo "== fuzz_$name ($(find "$dir" -type f | wc -l) inputs)"
  pattern=$(functions "$name")
  if [ -n "$pattern" ]; then
    # shellcheck disable=SC2046
    (cd "$root" && llvm-cov report "$bin" -instr-profile="$build/profiles/$name.profdata" \
      -show-functions $(targets "$name")) | grep -E "$pattern" |
      awk 'NF == 10 { printf "  lines %7s of %5s   branches %7s   %s\n", $7, $5, $10, $1 }' |
      c++filt -p
    continue
  fi
  # shellcheck disable=SC2046
  (cd "$root" && llvm-cov report "$bin" -instr-profile="$build/profiles/$name.profdata" \
    $(targets "$name")) | sed "s|^$root/||" |
    awk 'NF == 13 && $1 != "Filename" { printf "  %-36s lines %7s of %5s   branches %7s\n", $1, $10, $8, $13 }'
done
