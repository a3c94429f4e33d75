#!/bin/sh
# The README's install, exactly as documented, in a fresh virtual environment
# of the given Python, offline: pip may reach no index (nor any wheel folder),
# so the build may need nothing that is not in the tree. Then the library is
# put beside the installed package, which must find it there, carry its
# typing marker and decode the library's texts.
# Usage: python_install.sh PYTHON SOURCE_DIR LIBRARY WORK_DIR
set -eu
PYTHON=$1
SRC=$2
LIB=$3
WORK=$4
rm -rf "$WORK"
mkdir -p "$WORK"
# A copy: the command is run from a checkout's top, as the README says.
mkdir -p "$WORK/checkout/bindings"
cp -r "$SRC" "$WORK/checkout/bindings/python"
cd "$WORK/checkout"
unset PIP_FIND_LINKS PIP_INDEX_URL PIP_EXTRA_INDEX_URL ROZEDORIVEZ_LIBRARY
export PIP_NO_INDEX=1 PIP_CONFIG_FILE=/dev/null PIP_CACHE_DIR="$WORK/pip-cache" PYTHONDONTWRITEBYTECODE=1
# The README's commands (bindings/python/README.md):
"$PYTHON" -m venv .venv
.venv/bin/pip install bindings/python

SITE=$(.venv/bin/python -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
cp "$LIB" "$SITE/rozedorivez/"
cd "$WORK"
"$WORK/checkout/.venv/bin/python" - "$SITE/rozedorivez" <<'PY'
import os, sys
import rozedorivez
lib = rozedorivez.load_library()
assert os.path.dirname(lib._name) == sys.argv[1], lib._name
assert os.path.isfile(os.path.join(sys.argv[1], "py.typed")), "no py.typed installed"
assert rozedorivez.error_text(0x270000) == "[输入错]"
print("installed package loads", lib._name)
PY
