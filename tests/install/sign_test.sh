#!/bin/sh
# Authenticode: a throwaway CA and code-signing certificate made here, the
# zip's and the MSI's binaries and the MSI itself signed with them (the key under a passphrase,
# as a company keeps it) and every signature verified against the CA; a
# package made without a certificate says it is unsigned and carries no
# signature.
#   sign_test.sh BUILD_DIR SOURCE_DIR WORK VERSION
set -eu
BUILD=$1
SOURCE=$2
WORK=$3
VERSION=$4
rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The CA, and a code-signing certificate it issues.
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/CN=ROZEDORIVez test CA" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign >/dev/null 2>&1
openssl req -newkey rsa:2048 -keyout sign.key -passout pass:test-passphrase -out sign.csr \
  -subj "/CN=ROZEDORIVez test code signing" >/dev/null 2>&1
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >ext
openssl x509 -req -in sign.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 -extfile ext \
  -out sign.pem >/dev/null 2>&1

export ZUL_SIGN_KEY_PASSWORD=test-passphrase
cmake -DBUILD_DIR="$BUILD" -DNAME=signed-zip-test -DSIGN_CERT="$WORK/sign.pem" \
  -DSIGN_KEY="$WORK/sign.key" -P "$SOURCE/cmake/ZipPackage.cmake" >zip-signed.log 2>&1 ||
  fail "signed zip: $(cat zip-signed.log)"
rm -rf zip && mkdir zip && (cd zip && cmake -E tar xf "$BUILD/signed-zip-test.zip")
rm -f "$BUILD/signed-zip-test.zip" "$BUILD/signed-zip-test-debug.zip"
cmake -DBUILD_DIR="$BUILD" -DSOURCE_DIR="$SOURCE" -DOUT="$WORK/signed.msi" -DVERSION="$VERSION" \
  -DSTAGE="$WORK/signed" -DSIGN_CERT="$WORK/sign.pem" -DSIGN_KEY="$WORK/sign.key" \
  -P "$SOURCE/cmake/MsiPackage.cmake" >msi-signed.log 2>&1 || fail "signed MSI: $(cat msi-signed.log)"
unset ZUL_SIGN_KEY_PASSWORD
cmake -DBUILD_DIR="$BUILD" -DSOURCE_DIR="$SOURCE" -DOUT="$WORK/unsigned.msi" -DVERSION="$VERSION" \
  -DSTAGE="$WORK/unsigned" -P "$SOURCE/cmake/MsiPackage.cmake" >msi-unsigned.log 2>&1 ||
  fail "unsigned MSI: $(cat msi-unsigned.log)"

verify() {
  osslsigncode verify -CAfile "$WORK/ca.pem" -in "$1" >"$WORK/verify.log" 2>&1
}
for f in signed/files/bin/ROZEDORIVez.dll signed/files/bin/zul.exe signed/files/bin/zul-web.exe \
  signed.msi zip/signed-zip-test/bin/ROZEDORIVez.dll zip/signed-zip-test/bin/zul.exe \
  zip/signed-zip-test/bin/zul-web.exe; do
  if verify "$f"; then echo "ok   signed and verified: $f"; else fail "no valid signature on $f: $(cat verify.log)"; fi
done
# The signature is this certificate's, not just any.
osslsigncode verify -CAfile "$WORK/ca.pem" -in signed.msi 2>&1 | grep -q "ROZEDORIVez test code signing" ||
  fail "the MSI's signer is not the test certificate"

grep -q "unsigned: no signing certificate given" msi-unsigned.log && echo "ok   an unsigned build says so" ||
  fail "the unsigned build does not say it is unsigned"
for f in unsigned/files/bin/ROZEDORIVez.dll unsigned/files/bin/zul-web.exe unsigned.msi; do
  if verify "$f"; then fail "$f verifies without being signed"; else echo "ok   no signature: $f"; fi
done
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
