#!/bin/sh
# Installs puppeteer-core and ESLint as the lock file pins them (npm ci, in
# the build tree, not the source) and runs the browser tests in the browser
# ZUL_WEB_BROWSER_KIND names, or with --lint ESLint over the web JavaScript.
#   browser.sh [--lint] SOURCE_WEB_DIR WORK_DIR NPM_DIR   (the rest comes in ZUL_WEB_*)
set -eu
LINT=0
if [ "${1:-}" = "--lint" ]; then
  LINT=1
  shift
fi
SRC=$1
WORK=$2
NPM_DIR=$3
# The suite, its lock file and the lint rules are beside this script.
HERE=$(cd "$(dirname "$0")" && pwd)
sh "$HERE/npm-install.sh" "$NPM_DIR"
if [ "$LINT" = 1 ]; then
  # From the folder above both, which the rules' patterns are relative to.
  cd "$SRC/.."
  export NODE_PATH="$NPM_DIR/node_modules"
  exec "$NPM_DIR/node_modules/.bin/eslint" --config "$HERE/browser/eslint.config.js" \
    --max-warnings 0 --no-warn-ignored "$SRC/extension" "$SRC/js" "$SRC/demo" "$HERE/browser"
fi
export NODE_PATH="$NPM_DIR/node_modules"
export ZUL_WEB_SOURCE="$SRC" ZUL_WEB_WORK="$WORK/run"
exec node "$HERE/browser/browser.test.js"
