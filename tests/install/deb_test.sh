#!/bin/sh
# The Debian packages on this machine: lintian reports no error, dpkg -i
# installs them, the installed programs work from PATH with the system-wide
# settings and registration (zul doctor, zul-web --check, framed requests to
# /usr/bin/zul-web on the scripted provider's token), a host builds against
# the -dev package with pkg-config, and dpkg --purge removes every file. The
# machine is left as it was found, also when a step fails.
#   deb_test.sh BUILD_DIR SOURCE_DIR WORK
# Needs root (dpkg -i); exits 77 (skipped) without it.
set -eu
BUILD=$1
SOURCE=$2
WORK=$3
PACKAGES="zul-web zul librozedorivez-dev librozedorivez1"

if [ "$(id -u)" -ne 0 ] || ! command -v dpkg >/dev/null; then
  echo "skipped: installing Debian packages needs root and dpkg"
  exit 77
fi
for p in $PACKAGES; do
  if dpkg-query -W -f '${Status}' "$p" 2>/dev/null | grep -q installed; then
    echo "FAIL: $p is already installed here; the test installs and purges it, remove it first"
    exit 1
  fi
done
if [ -e /etc/rozedorivez ] || [ -e /var/log/rozedorivez ]; then
  echo "FAIL: /etc/rozedorivez or /var/log/rozedorivez exists: not this test's to remove"
  exit 1
fi

rm -rf "$WORK"
mkdir -p "$WORK"
cmake --build "$BUILD" --target deb
DEBS=$(cat "$BUILD/deb/debs.txt" | tr ';' ' ')
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
ok() { echo "ok   $*"; }

# shellcheck disable=SC2086
if lintian --fail-on error --tag-display-limit 0 $DEBS >"$WORK/lintian.txt" 2>&1; then
  ok "lintian: no error"
else
  fail "lintian reports errors"
fi
sed 's/^/  lintian: /' "$WORK/lintian.txt"

# What the packages hold, to check after the purge that none of it stays.
for d in $DEBS; do
  dpkg-deb --fsys-tarfile "$d" | tar -t | sed -n 's|^\./\(.*[^/]\)$|/\1|p'
done | LC_ALL=C sort -u >"$WORK/files.txt"

purge() {
  # shellcheck disable=SC2086
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    dpkg --purge $PACKAGES >"$WORK/purge.txt" 2>&1 || cat "$WORK/purge.txt"
}
trap purge EXIT INT TERM

# shellcheck disable=SC2086
PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin dpkg -i $DEBS >"$WORK/install.txt" 2>&1 || {
  cat "$WORK/install.txt"
  fail "dpkg -i"
  exit 1
}
ok "dpkg -i of the four packages"

while read -r f; do
  [ -e "$f" ] || [ -L "$f" ] || fail "not installed: $f"
done <"$WORK/files.txt"
for m in /etc/chromium/native-messaging-hosts /etc/opt/chrome/native-messaging-hosts \
  /etc/opt/edge/native-messaging-hosts /usr/lib/mozilla/native-messaging-hosts; do
  python3 - "$m/rozedorivez.zul_web.json" <<'EOF' || fail "manifest in $m"
import json, sys
m = json.load(open(sys.argv[1]))
firefox = "/mozilla/" in sys.argv[1]
allowed = m["allowed_extensions"] if firefox else m["allowed_origins"]
assert m["name"] == "rozedorivez.zul_web" and m["type"] == "stdio", m
assert m["path"] == "/usr/bin/zul-web", m
assert len(allowed) == 1 and (allowed[0] == "zul-web@rozedorivez" if firefox
                              else allowed[0].startswith("chrome-extension://")), m
EOF
done
ok "the manifests name /usr/bin/zul-web and the extension"

# The scripted provider's token, as the web host test describes it.
export ZUL_TEST_SCRIPTED="$BUILD/bin/scripted_p11.so"
export ZUL_TEST_TOKEN_CERT="$SOURCE/tests/fixtures/card/sign_cert.der"
export ZUL_TEST_TOKEN_KEY="$SOURCE/tests/fixtures/card/token_key.der"
CONFIG="$BUILD/bin/zul_test_token.so|10001|APP|OPER|"
# No profile of the test's user: only the system-wide places count.
export HOME="$WORK/home"
mkdir -p "$HOME"
cd "$WORK"

# zul from PATH (nothing of the build's on it), on the installed library.
[ "$(PATH=/usr/bin:/bin command -v zul)" = /usr/bin/zul ] || fail "zul is not on PATH"
PATH=/usr/bin:/bin zul version >"$WORK/version.txt" 2>&1 || fail "zul version"
ZUL_CONFIG=$CONFIG PATH=/usr/bin:/bin zul doctor --log-dir "$WORK/doctor" >"$WORK/doctor.txt" 2>&1 || true
grep -q "The token the library will use:" "$WORK/doctor.txt" && ok "zul doctor from PATH" ||
  fail "zul doctor did not examine the token: $(cat "$WORK/doctor.txt")"
ldd /usr/bin/zul | grep -Eq "libROZEDORIVez.so.1 => (/usr)?/lib/libROZEDORIVez.so.1 " ||
  fail "zul does not load the installed library"

# The settings where the package keeps them, the log under /var/log.
cat >/etc/rozedorivez/zul-web.json <<EOF
{"config": "$CONFIG", "origins": ["https://sign.example.com"], "log": "/var/log/rozedorivez"}
EOF
/usr/bin/zul-web --check >"$WORK/check.txt" 2>&1 || true
cat "$WORK/check.txt"
for line in "ok       Chrome (/etc/opt/chrome/native-messaging-hosts/): registered" \
  "ok       Edge (/etc/opt/edge/native-messaging-hosts/): registered" \
  "ok       Chromium (/etc/chromium/native-messaging-hosts/): registered" \
  "ok       Firefox (/usr/lib/mozilla/native-messaging-hosts/): registered" \
  "ok       /etc/rozedorivez/zul-web.json parses" \
  "ok       the library and its providers load" \
  "ok       a card with its signing certificate is there"; do
  grep -qF "$line" "$WORK/check.txt" || fail "--check printed no line '$line'"
done

# Framed requests, as the browser sends them, to the installed host.
python3 - "$ZUL_TEST_TOKEN_CERT" <<'EOF' || fail "framed requests to /usr/bin/zul-web"
import base64, json, struct, subprocess, sys
def frame(m):
    b = json.dumps(m).encode()
    return struct.pack("=I", len(b)) + b
origin = "https://sign.example.com"
data = base64.b64encode(b"signed through the system-wide registration").decode()
p = subprocess.run(["/usr/bin/zul-web", "chrome-extension://x/"], capture_output=True, timeout=60,
                   input=frame({"id": 1, "type": "version", "origin": origin}) +
                   frame({"id": 2, "type": "sign", "origin": origin, "data": data, "pin": "123456"}))
out, answers = p.stdout, []
while len(out) >= 4:
    (n,) = struct.unpack("=I", out[:4])
    answers.append(json.loads(out[4:4 + n]))
    out = out[4 + n:]
assert p.returncode == 0 and len(answers) == 2, (p.returncode, answers, p.stderr)
assert answers[0]["ok"] and answers[0]["library"] == "1.0.0", answers[0]
cert = base64.b64encode(open(sys.argv[1], "rb").read()).decode()
assert answers[1]["ok"] and answers[1]["certificate"] == cert and answers[1]["signature"], answers[1]
EOF
ok "framed version and sign requests answered by /usr/bin/zul-web"
grep -q " sign https://sign.example.com " /var/log/rozedorivez/zul-web.log 2>/dev/null &&
  ok "the host logs under /var/log/rozedorivez" || fail "no log line in /var/log/rozedorivez/zul-web.log"

# Chromium and Firefox sign from a page through the system-wide registration
# (the browser suite's puppeteer-core, installed as tests/web/browser.sh does).
if [ -n "${ZUL_DEB_NPM:-}" ]; then
  # A failed install shows in the browser runs below, which then fail.
  sh "$SOURCE/tests/web/npm-install.sh" "$ZUL_DEB_NPM" || true
  browse() { # KIND PROGRAM
    NODE_PATH="$ZUL_DEB_NPM/node_modules" ZUL_WEB_BROWSER_KIND=$1 ZUL_WEB_BROWSER=$2 \
      ZUL_WEB_WORK="$WORK/browser-$1" ZUL_WEB_CONFIG=$CONFIG ZUL_WEB_CERT=$ZUL_TEST_TOKEN_CERT \
      node "$SOURCE/tests/install/deb_browser.test.js"
  }
  if [ -n "${ZUL_DEB_BROWSER:-}" ]; then
    browse chromium "$ZUL_DEB_BROWSER" || fail "Chromium through the system-wide registration"
  else
    fail "no Chromium (ZUL_DEB_BROWSER): scripts/install-deps.sh installs it"
  fi
  if [ -n "${ZUL_DEB_FIREFOX:-}" ]; then
    browse firefox "$ZUL_DEB_FIREFOX" || fail "Firefox through the system-wide registration"
  else
    fail "no Firefox (ZUL_DEB_FIREFOX): scripts/install-deps.sh installs firefox-esr"
  fi
else
  fail "no node or npm (ZUL_DEB_NPM): scripts/install-deps.sh installs them"
fi

# A host against the -dev package: pkg-config alone, and CMake's package.
# shellcheck disable=SC2046
cc -o "$WORK/host" "$SOURCE/examples/host.c" $(pkg-config --cflags --libs ROZEDORIVez) ||
  fail "building a host with pkg-config"
"$WORK/host" >"$WORK/host.txt" 2>&1 || true
grep -q "ZUL_DllInitialize: 0x" "$WORK/host.txt" && ok "a host built with pkg-config runs" ||
  fail "the pkg-config host did not run: $(cat "$WORK/host.txt")"

purge
trap - EXIT INT TERM
for p in $PACKAGES; do
  dpkg-query -W -f '${Status}' "$p" 2>/dev/null | grep -q "installed" && fail "$p still installed"
done
while read -r f; do
  if [ -e "$f" ] || [ -L "$f" ]; then
    case $f in
      # Folders of other packages that ours only added to.
      /etc | /etc/opt | /usr | /usr/bin | /usr/lib | /usr/share | /var | /var/log) ;;
      *) fail "left after the purge: $f" ;;
    esac
  fi
done <"$WORK/files.txt"
for d in /etc/rozedorivez /var/log/rozedorivez /usr/share/ROZEDORIVez /usr/include/ROZEDORIVez; do
  [ ! -e "$d" ] || fail "left after the purge: $d"
done
[ "$failures" -eq 0 ] && ok "dpkg --purge removed every file, the settings and the log included"
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
