#!/bin/sh
# The whole job on a software token, through the zul command-line host:
# a SoftHSM2 token with an equipment-ID label and a signing key pair made on
# the token, test certificates and a key envelope made with OpenSSL, then
# reading the equipment ID, the operator's login, issuing the card, the login
# on the issued card, signing (checked with OpenSSL), certificate fields,
# packing and the day's log. Exit status 0 only when every step checked out.
# Everything lives in build/demo; a second run starts again from scratch.
# Usage: scripts/demo.sh
# For the test suite: ZUL_DEMO_BUILD=<an existing build tree> uses its zul
# and library instead of installing and building, ZUL_DEMO_RUN=<folder> puts
# the token and files there.
set -eu
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${ZUL_DEMO_BUILD:-$ROOT/build/demo}
RUN=${ZUL_DEMO_RUN:-$BUILD/run}
MODULE=${ZUL_SOFTHSM_MODULE:-/usr/lib/softhsm/libsofthsm2.so}

# --- transcript helpers ----------------------------------------------------
LOG=$RUN/demo.log
. "$ROOT/scripts/transcript.sh"
# zulrun NAME ARGS...: runs zul with stdout in $RUN/NAME.out; status in ZRC.
zulrun() {
  name=$1
  shift
  printf '$ zul %s\n' "$*" >>"$RUN/demo.log"
  set +e
  "$ZUL" "$@" >"$RUN/$name.out" 2>>"$RUN/demo.log"
  ZRC=$?
  set -e
  cat "$RUN/$name.out" >>"$RUN/demo.log"
}
# Transcript lines from the library are code page 936 as zul shows them:
# zul converts them to the terminal's encoding itself.

printf '== ROZEDORIVez demo: a card issued and used on a SoftHSM2 token\n'

# --- 1. dependencies and build ----------------------------------------------
step "dependencies (scripts/install-deps.sh)"
if [ -z "${ZUL_DEMO_BUILD:-}" ]; then
  "$ROOT/scripts/install-deps.sh" >/dev/null || fail "install-deps.sh"
fi
# The demo's own tools beyond the build's: the openssl command (not pulled in
# by libssl-dev on a minimal system).
if ! command -v openssl >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get install -y -q --no-install-recommends openssl >/dev/null || fail "installing openssl"
  else
    sudo apt-get install -y -q --no-install-recommends openssl >/dev/null || fail "installing openssl"
  fi
fi
for t in openssl pkcs11-tool iconv od sha256sum; do
  command -v "$t" >/dev/null 2>&1 || fail "$t is missing"
done
[ -f "$MODULE" ] || fail "$MODULE is missing"
say "ok"

# Fresh state: the token, the certificates and the log live in $RUN.
rm -rf "$RUN"
mkdir -p "$RUN"
: >"$RUN/demo.log"

. "$ROOT/scripts/test-settings.sh"
# The equipment-ID round keys are key material of a deployment; the demo
# derives a public demo value of its own when the test settings have none.
ROUND_KEYS=${ZUL_TEST_EQUIPID_ROUND_KEYS:-}
if [ -z "$ROUND_KEYS" ]; then
  ROUND_KEYS=$(for i in 0 1 2 3 4 5 6 7 8; do
    printf 'ROZEDORIVez demo round keys %d' "$i" | sha256sum | cut -c1-64
  done | tr -d '\n' | cut -c1-544)
fi

if [ -z "${ZUL_DEMO_BUILD:-}" ]; then
  step "build the library and zul in build/demo"
  run cmake --preset demo -DZUL_PACK_KEY="$ZUL_TEST_PACK_KEY" -DZUL_EQUIPID_ROUND_KEYS="$ROUND_KEYS"
  run cmake --build --preset demo -j "${JOBS:-2}"
else
  step "the library and zul of $BUILD"
fi
ZUL=$BUILD/bin/zul
say "$("$ZUL" version | head -n 1), library $BUILD/bin/libROZEDORIVez.so"

# --- 2. the token -------------------------------------------------------------
export SOFTHSM2_CONF="$RUN/softhsm2.conf"
mkdir -p "$RUN/tokens"
cat >"$SOFTHSM2_CONF" <<EOF
directories.tokendir = $RUN/tokens
objectstore.backend = file
log.level = ERROR
EOF
# PINs only ever travel in the environment: pkcs11-tool reads env:NAME, zul
# reads ZUL_PIN.
DEMO_SO_PIN=$(od -An -N6 -tu1 /dev/urandom | tr -cd '0-9' | cut -c1-8)
DEMO_PIN=$(od -An -N6 -tu1 /dev/urandom | tr -cd '0-9' | cut -c1-6)
export DEMO_SO_PIN DEMO_PIN
# For trying zul on the token after the demo (zul --pin-fd 3 3<pin.txt).
(umask 077 && printf '%s\n' "$DEMO_PIN" >"$RUN/pin.txt")
P11="pkcs11-tool --module $MODULE"

step "SoftHSM2 token in $RUN/tokens"
run $P11 --init-token --slot-index 0 --label ZUL-DEMO-NEW --so-pin env:DEMO_SO_PIN
SERIAL=$($P11 -L 2>/dev/null | awk '/token label *: ZUL-DEMO-NEW/{f=1} f&&/serial num/{print $NF; exit}')
[ -n "$SERIAL" ] || fail "no serial number for the new token"
say "token serial number $SERIAL"

EQUIPID=ZUL0001DEMO
step "equipment-ID label for $EQUIPID (zul label, the issuing side)"
zulrun label label --serial "$SERIAL" --provider "$MODULE" --id "$EQUIPID"
[ "$ZRC" -eq 0 ] || fail "zul label"
LABEL=$(cat "$RUN/label.out")
[ "${#LABEL}" -eq 32 ] || fail "label of ${#LABEL} characters"
run $P11 --token-label ZUL-DEMO-NEW --init-token --label "$LABEL" --so-pin env:DEMO_SO_PIN
run $P11 --token-label "$LABEL" --login --login-type so --so-pin env:DEMO_SO_PIN --init-pin --pin env:DEMO_PIN
say "token label $LABEL; user PIN set (not shown)"

CONTAINER=OPER
step "signing key pair generated on the token ($CONTAINER&RSAKey2)"
run $P11 --token-label "$LABEL" --login --pin env:DEMO_PIN --keypairgen --key-type rsa:1024 \
  --label "$CONTAINER&RSAKey2" --id 02
run $P11 --token-label "$LABEL" --read-object --type pubkey --label "$CONTAINER&RSAKey2" -o "$RUN/sign-pub.der"
run openssl pkey -pubin -inform DER -in "$RUN/sign-pub.der" -out "$RUN/sign-pub.pem"
say "1024-bit RSA; the private key never leaves the token"

# --- 3. certificates and the key envelope ------------------------------------
step "test CA, signing, encryption and KMS certificates (OpenSSL)"
cat >"$RUN/ext.cnf" <<'EOF'
[req]
distinguished_name = dn
string_mask = utf8only
utf8 = yes
[dn]
[ca]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[sign_provisional]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
1.3.6.1.4.1.5315.100.5.9 = ASN1:PRINTABLESTRING:TM-PROVISIONAL
[sign]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
1.3.6.1.4.1.5315.100.5.9 = ASN1:PRINTABLESTRING:TM-ZUL0001DEMO
[enc]
basicConstraints = CA:false
keyUsage = critical, keyEncipherment, dataEncipherment
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[kms]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
cd "$RUN"
run openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 30 -utf8 \
  -subj "/C=CN/O=演示证书中心/CN=ROZEDORIVez Demo CA" -config ext.cnf -extensions ca
# The signing certificates certify the key made on the token: a throwaway
# request carries the subject, -force_pubkey the token's public key.
run openssl req -new -newkey rsa:1024 -nodes -keyout throwaway.key -out sign.csr -utf8 \
  -subj "/C=CN/O=演示单位/OU=制证中心/CN=操作员 张三" -config ext.cnf
run openssl x509 -req -in sign.csr -force_pubkey sign-pub.pem -CA ca.crt -CAkey ca.key \
  -set_serial 0x1001 -days 30 -extfile ext.cnf -extensions sign_provisional -out sign-provisional.crt
run openssl x509 -in sign-provisional.crt -outform DER -out sign-provisional.der
run openssl x509 -req -in sign.csr -force_pubkey sign-pub.pem -CA ca.crt -CAkey ca.key \
  -set_serial 0x1002 -days 30 -extfile ext.cnf -extensions sign -out sign.crt
# The encryption key pair is the KMS's: it reaches the token only inside
# the envelope.
run openssl req -new -newkey rsa:1024 -nodes -keyout enc.key -out enc.csr -utf8 \
  -subj "/C=CN/O=演示单位/CN=操作员 张三 加密" -config ext.cnf
run openssl x509 -req -in enc.csr -CA ca.crt -CAkey ca.key -set_serial 0x1003 -days 30 \
  -extfile ext.cnf -extensions enc -out enc.crt
run openssl req -new -newkey rsa:1024 -nodes -keyout kms.key -out kms.csr \
  -subj "/C=CN/O=ROZEDORIVez Demo/CN=Demo KMS" -config ext.cnf
run openssl x509 -req -in kms.csr -CA ca.crt -CAkey ca.key -set_serial 0x1004 -days 30 \
  -extfile ext.cnf -extensions kms -out kms.crt
rm -f throwaway.key
say "CA, signing (device number TM-ZUL0001DEMO), encryption, KMS"

step "format-2 key envelope from the test KMS (OpenSSL)"
# DER OCTET STRING of a file's bytes.
octets() {
  n=$(wc -c <"$1")
  if [ "$n" -lt 128 ]; then
    printf '\004'"\\$(printf %03o "$n")"
  elif [ "$n" -lt 256 ]; then
    printf '\004\201'"\\$(printf %03o "$n")"
  else
    printf '\004\202'"\\$(printf %03o $((n / 256)))\\$(printf %03o $((n % 256)))"
  fi
  cat "$1"
}
run openssl rsa -in enc.key -traditional -outform DER -out enc-key.der
# SMS4 (SM4) in electronic-codebook mode works on whole 16-byte blocks: the
# key is completed with zero bytes, which follow the DER and are not read.
len=$(wc -c <enc-key.der)
pad=$(((16 - len % 16) % 16))
{ cat enc-key.der; head -c "$pad" /dev/zero; } >enc-key.padded
head -c 16 /dev/urandom >session.key
run openssl pkeyutl -encrypt -pubin -inkey sign-pub.pem -pkeyopt rsa_padding_mode:pkcs1 \
  -in session.key -out e1.bin
run openssl enc -sm4-ecb -nopad -K "$(od -An -tx1 session.key | tr -d ' \n')" -in enc-key.padded -out e2.bin
{ octets e1.bin; octets e2.bin; } >e12.der
run openssl dgst -sha1 -sign kms.key -out e3.bin e12.der
{ cat e12.der; octets e3.bin; } >envelope.der
rm -f session.key enc-key.padded
say "E1 session key under the token's key, E2 the SMS4-enciphered key, E3 the KMS signature"
cd "$ROOT"

# --- 4. the library through zul -----------------------------------------------
export ZUL_CONFIG="$MODULE|10004|DEMOAPP|$CONTAINER|"
LOGDIR=$RUN
say "configuration: $ZUL_CONFIG"

step "zul equipid: the token's equipment ID"
zulrun equipid equipid --log-dir "$LOGDIR"
[ "$ZRC" -eq 0 ] || fail "zul equipid"
[ "$(cat "$RUN/equipid.out")" = "$EQUIPID" ] || fail "equipment ID $(cat "$RUN/equipid.out")"
say "equipment ID $(cat "$RUN/equipid.out")"

# The issuing system writes a provisional signing certificate when the key
# pair is made; the operator's login is proved against it.
run $P11 --token-label "$LABEL" --login --pin env:DEMO_PIN --write-object "$RUN/sign-provisional.der" \
  --type cert --label "$CONTAINER&Cert2" --id 02

step "zul login: the operator's token and PIN (provisional certificate)"
export ZUL_PIN="$DEMO_PIN"
zulrun login1 login --log-dir "$LOGDIR"
[ "$ZRC" -eq 0 ] || fail "zul login"
grep -q '^device number: PROVISIONAL$' "$RUN/login1.out" || fail "device number"
sed 's/^/     /' "$RUN/login1.out"

step "a wrong PIN is refused (and logged)"
ZUL_PIN=000000
zulrun wrongpin login --log-dir "$LOGDIR"
ZUL_PIN=$DEMO_PIN
[ "$ZRC" -eq 1 ] || fail "a wrong PIN was not refused"
grep -q 'ZUL_AppLoginVerify failed: 0x006100a0' "$RUN/demo.log" || fail "wrong-PIN code"
say "$(grep 'ZUL_AppLoginVerify failed' "$RUN/demo.log" | tail -n 1)"

step "zul issue: the card (certificates, envelope, key pair, checks)"
zulrun issue issue --log-dir "$LOGDIR" --sign-cert "$RUN/sign.crt" --enc-cert "$RUN/enc.crt" \
  --ca-cert "$RUN/ca.crt" --kms "$RUN/kms.crt" --envelope "$RUN/envelope.der"
[ "$ZRC" -eq 0 ] || fail "zul issue"
grep '^zul: ' "$RUN/demo.log" | tail -n 4 | sed 's/^/     /'
$P11 --token-label "$LABEL" --login --pin env:DEMO_PIN -O >"$RUN/objects.txt" 2>&1 || true
for l in Cert0 Cert1 Cert2 RSAKey1 RSAKey2; do
  grep -q "label: *$CONTAINER&$l" "$RUN/objects.txt" || fail "no $CONTAINER&$l on the token"
done
say "token holds $CONTAINER&Cert0, &Cert1, &Cert2, &RSAKey1, &RSAKey2"

step "zul login again: on the issued card"
zulrun login2 login --log-dir "$LOGDIR" --cert-out "$RUN/login-cert.b64"
[ "$ZRC" -eq 0 ] || fail "zul login on the issued card"
grep -q "^device number: $EQUIPID\$" "$RUN/login2.out" || fail "device number after issuing"
sed 's/^/     /' "$RUN/login2.out"

step "zul sign a file; the signature checked with OpenSSL"
printf 'Contract 2026-12-22: ROZEDORIVez demo\n' >"$RUN/document.txt"
zulrun sign sign "$RUN/document.txt" --log-dir "$LOGDIR"
[ "$ZRC" -eq 0 ] || fail "zul sign"
openssl base64 -d -A -in "$RUN/sign.out" -out "$RUN/document.sig" || fail "signature is not Base64"
openssl dgst -sha1 -verify "$RUN/sign-pub.pem" -signature "$RUN/document.sig" "$RUN/document.txt" \
  >"$RUN/verify.out" 2>&1 || fail "OpenSSL does not verify the signature"
say "signature $(cut -c1-32 "$RUN/sign.out")...; openssl: $(cat "$RUN/verify.out")"

step "zul cert: the signing certificate read back without a PIN"
zulrun cert cert --log-dir "$LOGDIR"
[ "$ZRC" -eq 0 ] || fail "zul cert"
want=$(openssl x509 -in "$RUN/sign.crt" -outform DER | openssl base64 -A)
[ "$(cat "$RUN/cert.out")" = "$want" ] || fail "certificate read back differs from sign.crt"
say "$(wc -c <"$RUN/cert.out") Base64 characters, equal to sign.crt"

step "zul certinfo --all: the signing certificate's fields"
zulrun certinfo certinfo "$RUN/sign.crt" --all
[ "$ZRC" -eq 0 ] || fail "zul certinfo"
grep -q ' subject.cn  *操作员 张三$' "$RUN/certinfo.out" || fail "subject commonName"
grep -q ' device-number  *TM-ZUL0001DEMO$' "$RUN/certinfo.out" || fail "device number item"
grep -v ' public-key \| 40 ' "$RUN/certinfo.out" | sed 's/^/  /'

step "zul pack and unpack a text"
printf '数据打包演示 packed for transport\n' >"$RUN/message.txt"
zulrun pack pack "$RUN/message.txt"
[ "$ZRC" -eq 0 ] || fail "zul pack"
zulrun unpack unpack "$RUN/pack.out" --length "$(wc -c <"$RUN/message.txt")" --out "$RUN/message.back"
[ "$ZRC" -eq 0 ] || fail "zul unpack"
cmp -s "$RUN/message.txt" "$RUN/message.back" || fail "unpacked text differs"
say "packed: $(cut -c1-48 "$RUN/pack.out")..."
say "unpacked: $(cat "$RUN/message.back")"

step "the day's log ($LOGDIR/LOG)"
# The run's daily files in date order (a run across midnight has two).
LOGFILES=$(ls "$LOGDIR"/LOG/log_*.txt 2>/dev/null | sort || true)
[ -n "$LOGFILES" ] || fail "no log file although the wrong PIN was refused"
# Every zul call loads and unloads the provider, one line each: counted, not
# shown.
cat $LOGFILES | iconv -f GBK -t UTF-8 | tr -d '\r' >"$RUN/log.utf8"
grep -v 'LoadLibrary 成功\|FreeLibrary 成功' "$RUN/log.utf8" | sed 's/^/     | /' || true
say "($(grep -c 'LoadLibrary 成功\|FreeLibrary 成功' "$RUN/log.utf8") lines of provider loading and unloading not shown)"

unset ZUL_PIN
printf '== demo complete: every step checked\n'
