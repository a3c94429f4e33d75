"""The package's own build backend (PEP 517): it needs nothing but the
standard library, so that `pip install bindings/python` works offline in a
fresh virtual environment (pip's build isolation installs no setuptools for
it). It packs the pure-Python package, with any copy of the library placed
beside it, into a py3-none-any wheel."""

import base64
import hashlib
import io
import os
import re
import tarfile
import time
import zipfile

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_PACKAGE = "rozedorivez"
# Files of the package directory that ship: the code, the typing marker and
# a library copied beside it.
_SHIPPED = re.compile(r"(\.py|py\.typed|\.so|\.so\.[0-9.]+|\.dll)$")


def _project():
    """name, version, description and requires-python from pyproject.toml."""
    with open(os.path.join(_ROOT, "pyproject.toml"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("[project]", 1)[1].split("\n[", 1)[0]
    fields = dict(re.findall(r'^([a-z-]+)\s*=\s*"([^"]*)"', section, re.M))
    return fields


def _metadata():
    p = _project()
    with open(os.path.join(_ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    return ("Metadata-Version: 2.1\nName: %s\nVersion: %s\nSummary: %s\nRequires-Python: %s\n"
            "Description-Content-Type: text/markdown\n\n%s"
            % (p["name"], p["version"], p["description"], p["requires-python"], readme))


def _dist_info():
    p = _project()
    return "%s-%s.dist-info" % (p["name"], p["version"])


_WHEEL = "Wheel-Version: 1.0\nGenerator: zul_build\nRoot-Is-Purelib: true\nTag: py3-none-any\n"


def _date():
    # Reproducible: the entries carry SOURCE_DATE_EPOCH when it is set.
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))
    return time.gmtime(max(epoch, 315532800))[:6]


def _package_files():
    directory = os.path.join(_ROOT, _PACKAGE)
    return sorted(n for n in os.listdir(directory)
                  if _SHIPPED.search(n) and os.path.isfile(os.path.join(directory, n)))


def _write_wheel(wheel_directory, entries):
    """entries: (archive name, bytes); RECORD is added last."""
    p = _project()
    name = "%s-%s-py3-none-any.whl" % (p["name"], p["version"])
    dist_info = _dist_info()
    entries = entries + [(dist_info + "/METADATA", _metadata().encode("utf-8")),
                         (dist_info + "/WHEEL", _WHEEL.encode("ascii")),
                         (dist_info + "/top_level.txt", (_PACKAGE + "\n").encode("ascii"))]
    record = io.StringIO()
    with zipfile.ZipFile(os.path.join(wheel_directory, name), "w", zipfile.ZIP_DEFLATED) as z:
        for arcname, data in entries:
            info = zipfile.ZipInfo(arcname, _date())
            info.external_attr = 0o644 << 16
            z.writestr(info, data)
            digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
            record.write("%s,sha256=%s,%d\n" % (arcname, digest.decode("ascii"), len(data)))
        record.write(dist_info + "/RECORD,,\n")
        info = zipfile.ZipInfo(dist_info + "/RECORD", _date())
        info.external_attr = 0o644 << 16
        z.writestr(info, record.getvalue())
    return name


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    dist_info = _dist_info()
    os.makedirs(os.path.join(metadata_directory, dist_info), exist_ok=True)
    for name, text in (("METADATA", _metadata()), ("WHEEL", _WHEEL)):
        with open(os.path.join(metadata_directory, dist_info, name), "w", encoding="utf-8") as f:
            f.write(text)
    return dist_info


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    entries = []
    for n in _package_files():
        with open(os.path.join(_ROOT, _PACKAGE, n), "rb") as f:
            entries.append((_PACKAGE + "/" + n, f.read()))
    return _write_wheel(wheel_directory, entries)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # The source folder on the path: edits take effect without reinstalling.
    return _write_wheel(wheel_directory, [(_PACKAGE + ".pth", (_ROOT + "\n").encode("utf-8"))])


def build_sdist(sdist_directory, config_settings=None):
    p = _project()
    base = "%s-%s" % (p["name"], p["version"])
    name = base + ".tar.gz"
    files = ["pyproject.toml", "README.md", "_build/zul_build.py"]
    files += [_PACKAGE + "/" + n for n in _package_files() if not n.endswith((".so", ".dll"))
              and ".so." not in n]
    for t in sorted(os.listdir(os.path.join(_ROOT, "tests"))):
        if t.endswith(".py"):
            files.append("tests/" + t)
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for f in files:
            info = tar.gettarinfo(os.path.join(_ROOT, f), base + "/" + f)
            info.mtime = 315532800
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            with open(os.path.join(_ROOT, f), "rb") as data:
                tar.addfile(info, data)
    return name
