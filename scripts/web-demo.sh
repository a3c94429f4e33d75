#!/bin/sh
# Signing from a web page, end to end on the demo's SoftHSM2 card: builds
# the library, zul and zul-web in build/web-demo, issues the card with the
# steps of scripts/demo.sh, registers zul-web for a private Chromium profile
# (its NativeMessagingHosts folder), serves a small page on 127.0.0.1, signs
# the page's text through the extension (the PIN typed into the extension's
# window), and verifies the signature with OpenSSL. Nothing outside
# build/web-demo is touched; every run starts from scratch.
# Usage: scripts/web-demo.sh [--interactive]   (--interactive: a visible
#        browser window in which you type the PIN yourself)
# For the test suite: ZUL_WEB_DEMO_BUILD=<an existing build tree> uses its
# programs instead of installing and building.
set -eu
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${ZUL_WEB_DEMO_BUILD:-$ROOT/build/web-demo}
RUN=${ZUL_WEB_DEMO_RUN:-$BUILD/web-run}
MODULE=${ZUL_SOFTHSM_MODULE:-/usr/lib/softhsm/libsofthsm2.so}
INTERACTIVE=0
case "${1:-}" in
  --interactive) INTERACTIVE=1 ;;
  "") ;;
  *) echo "usage: scripts/web-demo.sh [--interactive]" >&2 && exit 2 ;;
esac

LOG=$RUN/web-demo.log
. "$ROOT/scripts/transcript.sh"

printf '== ROZEDORIVez web demo: a page signs with the card through the browser\n'
rm -rf "$RUN"
mkdir -p "$RUN"
: >"$RUN/web-demo.log"

if [ -z "${ZUL_WEB_DEMO_BUILD:-}" ]; then
  step "dependencies (scripts/install-deps.sh)"
  "$ROOT/scripts/install-deps.sh" >/dev/null || fail "install-deps.sh"
  . "$ROOT/scripts/test-settings.sh"
  step "build the library, zul and zul-web in $BUILD"
  # The demo preset's settings (CMakePresets.json), in a tree of its own.
  run cmake --preset demo -B "$BUILD" \
    -DZUL_PACK_KEY="$ZUL_TEST_PACK_KEY" -DZUL_EQUIPID_ROUND_KEYS="$ZUL_TEST_EQUIPID_ROUND_KEYS"
  run cmake --build "$BUILD" -j "${JOBS:-2}" --target ROZEDORIVez zul zul-web
fi
for t in openssl node npm; do
  command -v "$t" >/dev/null 2>&1 || fail "$t is missing"
done
BROWSER=${ZUL_WEB_BROWSER:-$(command -v chromium || command -v chromium-browser || true)}
[ -n "$BROWSER" ] || fail "chromium is missing"
HOST=$BUILD/bin/zul-web
[ -x "$HOST" ] || fail "$HOST is missing"
say "$("$HOST" --version), $("$BROWSER" --version 2>/dev/null | head -n 1)"

step "the demo's SoftHSM2 card (the steps of scripts/demo.sh)"
CARD=$RUN/card
ZUL_DEMO_BUILD=$BUILD ZUL_DEMO_RUN=$CARD ZUL_SOFTHSM_MODULE=$MODULE sh "$ROOT/scripts/demo.sh" \
  >>"$RUN/web-demo.log" 2>&1 || fail "scripts/demo.sh"
say "card issued in $CARD (PIN in $CARD/pin.txt, not shown)"

step "puppeteer-core for driving Chromium (npm ci, pinned by the lock file)"
NPM=$BUILD/web-npm
sh "$ROOT/tests/web/npm-install.sh" "$NPM" >>"$RUN/web-demo.log" 2>&1 || fail "npm ci"
say "$(cd "$NPM" && node -p 'require("puppeteer-core/package.json").version' 2>/dev/null ||
  echo '?') in $NPM"

step "zul-web registered for a private Chromium profile"
EXTENSION_ID=$(node -e '
  const k = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).key;
  const h = require("crypto").createHash("sha256").update(Buffer.from(k, "base64")).digest("hex");
  console.log(h.slice(0, 32).replace(/[0-9a-f]/g, (c) => "abcdefghijklmnop"[parseInt(c, 16)]));
' "$ROOT/web/extension/manifest.json")
PROFILE=$RUN/profile
mkdir -p "$PROFILE/NativeMessagingHosts" "$RUN/host" "$RUN/logs"
# The host beside its own zul-web.json, and a wrapper that gives it the
# card's token store (the browser passes on its environment as well).
cp "$HOST" "$RUN/host/zul-web"
cat >"$RUN/host/zul-web.json" <<EOF2
{"config": "$MODULE|10004|DEMOAPP|OPER|", "origins": [], "log": "$RUN/logs"}
EOF2
cat >"$RUN/host/zul-web-card" <<EOF2
#!/bin/sh
SOFTHSM2_CONF='$CARD/softhsm2.conf'
export SOFTHSM2_CONF
exec '$RUN/host/zul-web' "\$@"
EOF2
chmod 755 "$RUN/host/zul-web-card"
cat >"$PROFILE/NativeMessagingHosts/rozedorivez.zul_web.json" <<EOF2
{
  "name": "rozedorivez.zul_web",
  "description": "ROZEDORIVez web signing host",
  "path": "$RUN/host/zul-web-card",
  "type": "stdio",
  "allowed_origins": ["chrome-extension://$EXTENSION_ID/"]
}
EOF2
say "extension $EXTENSION_ID; manifest $PROFILE/NativeMessagingHosts/rozedorivez.zul_web.json"

step "the page on 127.0.0.1 signs through the extension"
OUT=$RUN/out
mkdir -p "$OUT"
ZUL_WEB_SOURCE=$ROOT/web ZUL_WEB_DEMO_PROFILE=$PROFILE ZUL_WEB_DEMO_OUT=$OUT \
  ZUL_WEB_BROWSER=$BROWSER ZUL_WEB_DEMO_PIN_FILE=$CARD/pin.txt ZUL_WEB_EXTENSION_ID=$EXTENSION_ID \
  ZUL_WEB_DEMO_SETTINGS=$RUN/host/zul-web.json ZUL_WEB_DEMO_INTERACTIVE=$INTERACTIVE \
  NODE_PATH=$NPM/node_modules node "$ROOT/web/demo/demo.js" >"$OUT/demo.out" 2>&1 ||
  { cat "$OUT/demo.out" >>"$RUN/web-demo.log"; fail "the page did not sign"; }
sed 's/^/     /' "$OUT/demo.out"
cat "$OUT/demo.out" >>"$RUN/web-demo.log"

step "the signature verified by OpenSSL with the returned certificate"
openssl base64 -d -A -in "$OUT/signature.b64" -out "$OUT/signature.bin" || fail "not Base64"
openssl base64 -d -A -in "$OUT/certificate.b64" -out "$OUT/certificate.der" || fail "not Base64"
openssl x509 -inform DER -in "$OUT/certificate.der" -pubkey -noout >"$OUT/pub.pem" ||
  fail "the certificate does not read"
openssl dgst -sha1 -verify "$OUT/pub.pem" -signature "$OUT/signature.bin" "$OUT/text.txt" \
  >"$OUT/verify.out" 2>&1 || fail "OpenSSL does not verify the signature"
say "text:      $(cat "$OUT/text.txt")"
say "signature: $(cat "$OUT/signature.b64")"
say "signer:    $(openssl x509 -inform DER -in "$OUT/certificate.der" -noout -subject -nameopt utf8,sep_comma_plus 2>/dev/null)"
say "openssl:   $(cat "$OUT/verify.out")"
say "host log:  $(grep ' sign ' "$RUN/logs/zul-web.log" | tail -n 1)"
printf '== web demo complete: the page signed, OpenSSL verified\n'
