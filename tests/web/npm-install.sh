#!/bin/sh
# Installs what tests/web/browser/package-lock.json pins (npm ci) in NPM_DIR,
# a folder of the build tree: the browser tests, ESLint, the web demo and the
# Debian package's browser test share it.
#   npm-install.sh NPM_DIR
set -eu
NPM_DIR=$1
HERE=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$NPM_DIR"
cp "$HERE/browser/package.json" "$HERE/browser/package-lock.json" "$NPM_DIR/"
# Re-installed only when the lock file changed since the last run.
if ! cmp -s "$NPM_DIR/package-lock.json" "$NPM_DIR/node_modules/.installed-lock" 2>/dev/null; then
  (cd "$NPM_DIR" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$NPM_DIR/package-lock.json" "$NPM_DIR/node_modules/.installed-lock"
fi
