#!/bin/sh
# Builds the C# binding with its test (Mono's mcs), compiles the README's
# C# example, and runs the test against the library and the issued SoftHSM2
# card; the texts it must match are what
# the C side (zul and the examples) prints for the same calls.
# Usage: csharp_binding.sh SOURCE_DIR BIN_DIR CARD_DIR WORK_DIR
set -eu
SRC=$1
BIN=$2
CARD=$3
WORK=$4
rm -rf "$WORK"
mkdir -p "$WORK"
export LC_ALL=C.UTF-8
mcs -nologo -warnaserror -r:System.dll -out:"$WORK/BindingTest.exe" \
  "$SRC/bindings/csharp/ROZEDORIVez.cs" "$SRC/tests/host/csharp/BindingTest.cs"

# The README's C# example, as written there, compiles against the binding
# (the first C# block of README.md; its indentation removed).
awk '/^  ```csharp/ { f = 1; next } /^  ```/ { if (f) exit } f { sub(/^  /, ""); print }' \
  "$SRC/README.md" >"$WORK/SignExample.cs"
grep -q 'static int Main' "$WORK/SignExample.cs" || { echo "no C# example in README.md" >&2; exit 1; }
mcs -nologo -warnaserror -out:"$WORK/SignExample.exe" \
  "$SRC/bindings/csharp/ROZEDORIVez.cs" "$WORK/SignExample.cs"

. "$(dirname "$0")/card_env.sh"

CERT=$SRC/tests/data/certs/bc-invalid.der
openssl base64 -A -in "$CERT" >"$WORK/cert.b64"
{
  for code in 0x6100a0 0x6100a4 0x270005 0x220002 0x80730001 0x270000; do
    printf 'errtext %s=%s\n' "$code" "$("$BIN/zul" errtext "$code")"
  done
  for item in 1 9 24 27; do
    printf 'certinfo %s=%s\n' "$item" "$("$BIN/zul" certinfo "$CERT" --item "$item")"
  done
  printf 'pack hello=%s\n' "$(printf hello | "$BIN/zul" pack -)"
  printf 'equipid=%s\n' "$("$BIN/example_equipid" | sed -n 's/^equipment ID: //p')"
  printf 'device number=%s\n' "$("$BIN/example_login" | sed -n 's/^device number: //p')"
} >"$WORK/expected.txt"

LD_LIBRARY_PATH="$BIN${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  mono "$WORK/BindingTest.exe" "$WORK/expected.txt" "$WORK/cert.b64" "$CARD"

# The example on the card prints the signer's common name and the same
# signature zul makes of the same message.
printf 'payment #42' >"$WORK/message.txt"
want="$("$BIN/zul" cert | "$BIN/zul" certinfo - --item subject.cn) signed: $("$BIN/zul" sign "$WORK/message.txt")"
got=$(LD_LIBRARY_PATH="$BIN${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  mono "$WORK/SignExample.exe" "$WORK/logs")
if [ "$got" != "$want" ]; then
  printf 'README example printed:\n%s\nexpected:\n%s\n' "$got" "$want" >&2
  exit 1
fi
