"""Where the tests find what they run against. Each comes from the
environment when set (the CTest entry sets them all), otherwise from what
scripts/demo.sh leaves in this checkout, so that after the demo

    python3 -m pytest -rs bindings/python/tests

runs every test on the demo's card:

    ROZEDORIVEZ_LIBRARY   the library          build/demo/bin/libROZEDORIVez.so
    ZUL_TEST_BIN          zul, for the C side  build/demo/bin
    ZUL_TEST_TOKEN        the issued card      build/demo/run
    ZUL_TESTDATA_DIR      test certificates    tests/data
    ZUL_SOFTHSM_MODULE    SoftHSM2's module    /usr/lib/softhsm/libsofthsm2.so

The package is the one of this checkout (bindings/python)."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
DEMO = os.path.join(CHECKOUT, "build", "demo")


def _default(name, path, marker):
    if not os.environ.get(name) and os.path.exists(os.path.join(path, marker)):
        os.environ[name] = path


_default("ZUL_TEST_BIN", os.path.join(DEMO, "bin"), "zul")
_default("ZUL_TEST_TOKEN", os.path.join(DEMO, "run"), "pin.txt")
_default("ZUL_TESTDATA_DIR", os.path.join(CHECKOUT, "tests", "data"), "certs")
if not os.environ.get("ROZEDORIVEZ_LIBRARY"):
    library = os.path.join(DEMO, "bin", "libROZEDORIVez.so")
    if os.path.exists(library):
        os.environ["ROZEDORIVEZ_LIBRARY"] = library

# The package of this checkout, before any installed copy.
sys.path.insert(0, os.path.dirname(HERE))


def pytest_collection_modifyitems(config, items):
    """Without a library every test would fail on loading it: skip them,
    saying where the library is looked for."""
    import pytest
    import rozedorivez
    try:
        rozedorivez.load_library()
    except OSError as e:
        reason = ("no ROZEDORIVez library: run scripts/demo.sh (build/demo/bin) or set "
                  "ROZEDORIVEZ_LIBRARY (%s)" % str(e).splitlines()[0])
        for item in items:
            item.add_marker(pytest.mark.skip(reason=reason))
