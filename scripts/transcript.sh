# Transcript helpers of the demo scripts, sourced after LOG names the log
# that takes each command's full output.
N=0
# step TEXT: one numbered line of the transcript.
step() {
  N=$((N + 1))
  printf '[%2d] %s\n' "$N" "$1"
}
say() { printf '     %s\n' "$1"; }
# fail TEXT: says what failed, shows the log's last lines and ends the script.
fail() {
  printf '     FAILED: %s\n' "$1"
  if [ -f "$LOG" ]; then
    printf '     last lines of %s:\n' "$LOG"
    tail -n 15 "$LOG" | sed 's/^/       | /'
  fi
  exit 1
}
# run CMD...: output appended to the log; fails the script on error.
run() {
  printf '$ %s\n' "$*" >>"$LOG"
  "$@" >>"$LOG" 2>&1 || fail "$*"
}
