#!/bin/sh
# Starts the real PKCS#11 providers the token suite runs on, runs a command
# with their settings in its environment, and stops what it started, also
# when the command fails or the script is interrupted.
#   providers.sh STATE_DIR COMMAND [ARGUMENTS...]
# Environment in: ZT_SOFTHSM_MODULE, ZT_P11KIT_CLIENT_MODULE (the modules),
# ZT_PROVIDER_SETUP_SECONDS (bound of each start, default 30).
# Environment out, for COMMAND:
#   ZT_OCK_TOKEN, ZT_OCK_SO_PIN, ZT_OCK_PIN   opencryptoki's software token
#   P11_KIT_SERVER_ADDRESS                    the p11-kit server
#   ZT_CLIENT_TOKEN, ZT_CLIENT_SO_PIN, ZT_CLIENT_PIN  its SoftHSM2 token
# opencryptoki's slot daemon is a system-wide service: its software token's
# store (the package's, under /var/lib/opencryptoki) is emptied with the
# daemon stopped and initialised anew with pkcsconf. A daemon that was
# already running is stopped for that and started again at the end, so the
# service is left running as it was found (on a fresh token). Run the suite
# one at a time: CTest's RESOURCE_LOCK within a tree, a lock file across.
set -eu
[ $# -ge 2 ] || {
  echo "usage: providers.sh STATE_DIR COMMAND [ARGUMENTS...]" >&2
  exit 2
}
STATE=$1
shift
BOUND=${ZT_PROVIDER_SETUP_SECONDS:-30}
OCK_STORE=/var/lib/opencryptoki/swtok
OCK_SHM=/dev/shm/var.lib.opencryptoki.swtok
OCK_SLOT=3

say() { echo "providers.sh: $*" >&2; }
die() {
  say "$*"
  exit 1
}

# Whether process $1 still runs (a zombie does not).
alive() {
  [ -r "/proc/$1/stat" ] || return 1
  ! sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | grep -q '^Z'
}
# stop_pid PID: TERM, then KILL after the bound; waits until it is gone.
stop_pid() {
  kill "$1" 2>/dev/null || return 0
  n=0
  while alive "$1"; do
    n=$((n + 1))
    [ "$n" -eq $((BOUND * 5)) ] && kill -9 "$1" 2>/dev/null
    [ "$n" -gt $((BOUND * 5 + 25)) ] && return 1
    sleep 0.2
  done
}
daemon_pid() { pgrep -x pkcsslotd 2>/dev/null | while read -r p; do alive "$p" && echo "$p"; done | head -n 1; }

SERVER_PID=""
OUR_DAEMON=""
RESTART_DAEMON=no
cleanup() {
  status=$?
  trap - EXIT INT TERM
  if [ -n "$SERVER_PID" ]; then stop_pid "$SERVER_PID" || say "p11-kit server $SERVER_PID did not stop"; fi
  if [ -n "$OUR_DAEMON" ]; then stop_pid "$OUR_DAEMON" || say "pkcsslotd $OUR_DAEMON did not stop"; fi
  if [ "$RESTART_DAEMON" = yes ] && [ -z "$(daemon_pid)" ]; then
    timeout "$BOUND" pkcsslotd </dev/null >/dev/null 2>&1 9>&- || say "pkcsslotd did not start again"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

command -v pkcsslotd >/dev/null && command -v pkcsconf >/dev/null || die "opencryptoki is not installed"
command -v p11-kit >/dev/null || die "p11-kit is not installed"
command -v softhsm2-util >/dev/null || die "softhsm2 is not installed"
[ -d "$OCK_STORE" ] || die "$OCK_STORE is missing (opencryptoki's software token)"
[ "$(id -u)" -eq 0 ] || id -nG | grep -qw pkcs11 || die "opencryptoki needs root or the group pkcs11"

# One run at a time on the machine, whatever the build tree or checkout:
# the daemon and its store are shared.
LOCK=/run/lock/zul-real-providers.lock
[ -d /run/lock ] || LOCK=$STATE.lock
exec 9>"$LOCK"
flock -w 300 9 || die "another run has held $LOCK for 300s"

rm -rf "$STATE"
mkdir -p "$STATE"
# Absolute: the server's address must not depend on the working directory.
STATE=$(cd "$STATE" && pwd)

# --- opencryptoki: the daemon stopped, the store emptied, a fresh token
running=$(daemon_pid)
if [ -n "$running" ]; then
  say "stopping the running pkcsslotd ($running) to reset its software token"
  RESTART_DAEMON=yes
  stop_pid "$running" || die "pkcsslotd $running does not stop"
fi
# The store's folders keep their owner, group and modes; only their
# contents go, with the token's shared-memory copy.
find "$OCK_STORE" -mindepth 1 -maxdepth 1 ! -name TOK_OBJ -exec rm -rf {} +
[ -d "$OCK_STORE/TOK_OBJ" ] && find "$OCK_STORE/TOK_OBJ" -mindepth 1 -delete
rm -f "$OCK_SHM"
timeout "$BOUND" pkcsslotd </dev/null >/dev/null 2>&1 9>&- || die "pkcsslotd does not start"
OUR_DAEMON=$(daemon_pid)
[ -n "$OUR_DAEMON" ] || die "pkcsslotd started but does not run"
ZT_OCK_TOKEN=ZULOCK
ZT_OCK_SO_PIN=76543210
ZT_OCK_PIN=12345678
# A new software token has the SO PIN 87654321, to be changed.
ock() { timeout "$BOUND" pkcsconf -c "$OCK_SLOT" "$@" </dev/null >>"$STATE/pkcsconf.log" 2>&1; }
echo "$ZT_OCK_TOKEN" | timeout "$BOUND" pkcsconf -c "$OCK_SLOT" -I -S 87654321 >>"$STATE/pkcsconf.log" 2>&1 ||
  die "pkcsconf cannot initialise the token (see $STATE/pkcsconf.log)"
ock -P -S 87654321 -n "$ZT_OCK_SO_PIN" || die "pkcsconf cannot set the SO PIN"
ock -u -S "$ZT_OCK_SO_PIN" -n "$ZT_OCK_PIN" || die "pkcsconf cannot set the user PIN"
export ZT_OCK_TOKEN ZT_OCK_SO_PIN ZT_OCK_PIN

# --- p11-kit server over a SoftHSM2 token of its own
[ -n "${ZT_SOFTHSM_MODULE:-}" ] || die "ZT_SOFTHSM_MODULE is not set"
ZT_CLIENT_TOKEN=ZULCLIENT
ZT_CLIENT_SO_PIN=87654321
ZT_CLIENT_PIN=12345678
mkdir -p "$STATE/softhsm"
ZT_CLIENT_SOFTHSM2_CONF=$STATE/softhsm/softhsm2.conf
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n' \
  "$STATE/softhsm" >"$ZT_CLIENT_SOFTHSM2_CONF"
SOFTHSM2_CONF=$ZT_CLIENT_SOFTHSM2_CONF timeout "$BOUND" softhsm2-util --init-token --free \
  --label "$ZT_CLIENT_TOKEN" --so-pin "$ZT_CLIENT_SO_PIN" --pin "$ZT_CLIENT_PIN" >/dev/null ||
  die "softhsm2-util cannot initialise the client's token"
serial=$(SOFTHSM2_CONF=$ZT_CLIENT_SOFTHSM2_CONF softhsm2-util --show-slots |
  awk -v l="$ZT_CLIENT_TOKEN" '/Serial number:/{s=$NF} /Label:/{if ($NF == l) {print s; exit}}')
[ -n "$serial" ] || die "no serial number for the client's token"
# Served by its serial number: the suite may give the token another label.
SOCKET=$STATE/p11-kit.socket
SOFTHSM2_CONF=$ZT_CLIENT_SOFTHSM2_CONF p11-kit server -f --provider "$ZT_SOFTHSM_MODULE" \
  -n "$SOCKET" "pkcs11:serial=$serial" </dev/null >"$STATE/p11-kit-server.log" 2>&1 9>&- &
SERVER_PID=$!
n=0
until [ -S "$SOCKET" ]; do
  alive "$SERVER_PID" || die "p11-kit server ended: $(cat "$STATE/p11-kit-server.log")"
  n=$((n + 1))
  [ "$n" -gt $((BOUND * 5)) ] && die "p11-kit server: no socket after ${BOUND}s"
  sleep 0.2
done
P11_KIT_SERVER_ADDRESS=unix:path=$SOCKET
export P11_KIT_SERVER_ADDRESS ZT_CLIENT_TOKEN ZT_CLIENT_SO_PIN ZT_CLIENT_PIN

say "opencryptoki (pkcsslotd $OUR_DAEMON, token $ZT_OCK_TOKEN) and p11-kit server ($SERVER_PID, token $serial) ready"
# The lock stays with this script: nothing it starts holds it.
"$@" 9>&-
