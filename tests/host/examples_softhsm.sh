#!/bin/sh
# Runs every example against the SoftHSM2 token that the fixture (the demo
# script) left in TOKEN_DIR, and checks what each prints. Texts must come
# out as text in the terminal's encoding (UTF-8 here), not as hexadecimal.
# Usage: examples_softhsm.sh BIN_DIR TOKEN_DIR WORK_DIR
set -eu
BIN=$1
RUN=$2
CARD=$RUN
WORK=$3
rm -rf "$WORK"
mkdir -p "$WORK"
export LC_ALL=C.UTF-8
. "$(dirname "$0")/card_env.sh"
export ZUL_LOG_DIR="$WORK"

failures=0
fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}
# expect NAME STATUS PATTERN: the last run's status and a line of its output.
expect() {
  if [ "$rc" -ne "$2" ]; then
    fail "$1 exited with $rc, expected $2"
  elif ! grep -q -- "$3" "$WORK/$1.out"; then
    fail "$1 printed no line matching '$3'"
  fi
  sed "s/^/  $1| /" "$WORK/$1.out"
}
# ex NAME PROGRAM ARGS...: stdout and stderr in WORK/NAME.out, status in rc.
ex() {
  name=$1
  shift
  set +e
  "$@" >"$WORK/$name.out" 2>&1
  rc=$?
  set -e
}

# Base64 inputs as a host receives them: one run, no header lines.
b64() { openssl base64 -A -in "$1"; }
crt64() { openssl x509 -in "$1" -outform DER | openssl base64 -A; }
crt64 "$RUN/sign.crt" >"$WORK/sign.b64"
crt64 "$RUN/enc.crt" >"$WORK/enc.b64"
crt64 "$RUN/ca.crt" >"$WORK/ca.b64"
crt64 "$RUN/kms.crt" >"$WORK/kms.b64"
b64 "$RUN/envelope.der" >"$WORK/envelope.b64"

ex equipid "$BIN/example_equipid"
expect equipid 0 '^equipment ID: ZUL0001DEMO$'

# Issuing again over the issued card: the container is cleared and rewritten.
ex issue "$BIN/example_issue" "$WORK/sign.b64" "$WORK/enc.b64" "$WORK/ca.b64" "$WORK/kms.b64" \
  "$WORK/envelope.b64"
expect issue 0 '^card issued$'
# A header line is not Base64: refused before the token is touched.
openssl x509 -in "$RUN/ca.crt" >"$WORK/ca.pem"
ex issue_pem "$BIN/example_issue" "$WORK/sign.b64" "$WORK/enc.b64" "$WORK/ca.pem" \
  "$WORK/kms.b64" "$WORK/envelope.b64"
expect issue_pem 1 '^ZUL_AppWriteCard failed: 0x0004000c \[PEM解码失败<0000000c>\]$'

ex login "$BIN/example_login"
expect login 0 '^device number: ZUL0001DEMO$'
grep -q '^algorithm ID: 10004$' "$WORK/login.out" || fail "login: algorithm ID"

ZUL_PIN=000000 ex wrongpin "$BIN/example_login"
expect wrongpin 3 '^ZUL_AppLoginVerify failed: 0x006100a0 \[登录失败,口令错\]$'

# A container that is not on the token: the object search finds none.
ZUL_CONFIG="$MODULE|10004|DEMOAPP|NOSUCH|" ex container "$BIN/example_login"
expect container 1 '^ZUL_AppLoginVerify failed: 0x00220000 \[查找对象数量错,数量值=00000000\]$'

printf 'Contract 2026-12-24: signed by an example host\n' >"$WORK/document.txt"
ex sign "$BIN/example_sign" "$WORK/document.txt" "$WORK/document.sig.b64" "$WORK/cert.b64"
expect sign 0 '^signature (172 Base64 characters): '
if [ "$rc" -eq 0 ]; then
  # The receiving side: the certificate's public key verifies the signature.
  openssl base64 -d -A -in "$WORK/document.sig.b64" -out "$WORK/document.sig"
  openssl base64 -d -A -in "$WORK/cert.b64" | openssl x509 -inform DER -pubkey -noout \
    >"$WORK/pub.pem"
  openssl dgst -sha1 -verify "$WORK/pub.pem" -signature "$WORK/document.sig" \
    "$WORK/document.txt" >"$WORK/verify.out" 2>&1 || fail "openssl does not verify the signature"
  cmp -s "$WORK/cert.b64" "$WORK/sign.b64" || fail "sign: the certificate is not the issued one"
  printf 'Contract 2026-12-24: altered\n' >"$WORK/altered.txt"
  if openssl dgst -sha1 -verify "$WORK/pub.pem" -signature "$WORK/document.sig" \
    "$WORK/altered.txt" >/dev/null 2>&1; then
    fail "the signature verifies an altered document"
  fi
fi

ex certinfo "$BIN/example_certinfo"
expect certinfo 0 '^subject CN: 操作员 张三$'
for line in '^subject O: 演示单位$' '^issuer CN: ROZEDORIVez Demo CA$' '^serial number: 1002$' \
  '^device number: TM-ZUL0001DEMO$' '^public key: 140 bytes, 30818902818100'; do
  grep -q -- "$line" "$WORK/certinfo.out" || fail "certinfo: no line matching '$line'"
done

ex certinfo_file "$BIN/example_certinfo" "$WORK/ca.b64"
expect certinfo_file 0 '^subject O: 演示证书中心$'

printf '数据打包 example\n' >"$WORK/message.txt"
ex pack "$BIN/example_pack" "$WORK/message.txt"
expect pack 0 '^21 bytes packed into 48 digits$'
# The receiving side, with the build's own receiver.
tail -n 1 "$WORK/pack.out" >"$WORK/packed.txt"
"$BIN/zul" unpack "$WORK/packed.txt" --length 21 --out "$WORK/message.back" >/dev/null
cmp -s "$WORK/message.txt" "$WORK/message.back" || fail "pack: unpacked text differs"

ex loader "$BIN/example_loader" "$BIN/libROZEDORIVez.so"
expect loader 0 '^host version: 2.5.0.17$'
grep -q '^text of 0x006100a4: \[登录失败,口令已锁定，请申请解锁\]$' "$WORK/loader.out" ||
  fail "loader: error text"

ex host "$BIN/example_host"
expect host 0 '^ZUL_DllInitialize: 0x00110000$'

# Failures were logged in the daily file of the log directory.
ls "$WORK"/LOG/log_*.txt >/dev/null 2>&1 || fail "no daily log in $WORK/LOG"

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "every example checked"
