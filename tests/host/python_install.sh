#!/bin/sh
# Installs the Python package offline with pip, as a host would, puts the
# library beside it and checks that the installed package finds it there.
# Usage: python_install.sh PYTHON SOURCE_DIR LIBRARY WORK_DIR
set -eu
PYTHON=$1
SRC=$2
LIB=$3
WORK=$4
rm -rf "$WORK"
mkdir -p "$WORK"
# A copy: pip builds in the tree it is given.
cp -r "$SRC" "$WORK/src"
"$PYTHON" -m pip install --quiet --no-index --no-build-isolation --no-deps \
  --target "$WORK/site" "$WORK/src"
cp "$LIB" "$WORK/site/rozedorivez/"
unset ROZEDORIVEZ_LIBRARY
cd "$WORK"
PYTHONPATH="$WORK/site" PYTHONDONTWRITEBYTECODE=1 "$PYTHON" - "$WORK/site/rozedorivez" <<'PY'
import os, sys
import rozedorivez
lib = rozedorivez.load_library()
assert os.path.dirname(lib._name) == sys.argv[1], lib._name
assert rozedorivez.error_text(0x270000) == "[输入错]"
print("installed package loads", lib._name)
PY
