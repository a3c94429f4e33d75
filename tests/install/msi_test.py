#!/usr/bin/env python3
"""The MSI under Wine, in a fresh prefix of its own: an older build installed
with properties, every file and registry value in place, zul-web.exe
--check from another folder, framed requests to the installed zul-web.exe
on the scripted provider's token, an upgrade that keeps a changed
zul-web.json, and an uninstall that leaves no file and no key.

  msi_test.py --build DIR --source DIR --work DIR --msi FILE --extension-id ID"""
import argparse
import base64
import json
import os
import shutil
import struct
import subprocess
import sys

from installtest import check, failures, reg_sz, run, server, start_wine

HOST = "rozedorivez.zul_web"
FAMILIES = {"Chrome": r"Software\Google\Chrome", "Edge": r"Software\Microsoft\Edge",
            "Chromium": r"Software\Chromium", "Firefox": r"Software\Mozilla"}
POLICIES = {"Chrome": r"HKLM\Software\Policies\Google\Chrome\ExtensionInstallForcelist",
            "Edge": r"HKLM\Software\Policies\Microsoft\Edge\ExtensionInstallForcelist",
            "Chromium": r"HKLM\Software\Policies\Chromium\ExtensionInstallForcelist",
            "Firefox": r"HKLM\Software\Policies\Mozilla\Firefox\Extensions\Install"}
UPDATE_URL = "https://ext.example.com/updates.xml"
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
ORIGIN = "https://sign.example.com"


class Wine:
    def __init__(self, source, prefix):
        self.run_script = os.path.join(source, "scripts", "wine-run.sh")
        self.env = dict(os.environ, WINEPREFIX=prefix)
        self.prefix = prefix

    def run(self, *args, stdin=None, cwd=None, env=None):
        return run(["sh", self.run_script] + list(args), dict(self.env, **(env or {})),
                   stdin=stdin, cwd=cwd, timeout=600)

    def server(self, *args):
        server(self.env, *args)

    def unix(self, path):
        """A C: path as the prefix's file."""
        assert path[:3].upper() == "C:\\", path
        return os.path.join(self.prefix, "drive_c", *path[3:].split("\\"))

    def reg_default(self, key):
        """The default value of a key, None when the key is missing."""
        p = self.run("reg", "query", key, "/ve")
        return reg_sz(p.returncode, p.stdout.decode(errors="replace"))

    def value(self, key, name):
        p = self.run("reg", "query", key, "/v", name)
        return reg_sz(p.returncode, p.stdout.decode(errors="replace"), empty=None)

    def product(self):
        """DisplayName, DisplayVersion, Publisher of every ROZEDORIVez entry."""
        p = self.run("reg", "query", UNINSTALL, "/s")
        entries, current = [], None
        for line in p.stdout.decode(errors="replace").splitlines():
            if line.startswith("HKEY_"):
                current = {}
                entries.append(current)
            elif current is not None and "REG_SZ" in line:
                name, value = line.split("REG_SZ", 1)
                current[name.strip()] = value.strip()
        return [e for e in entries if e.get("DisplayName", "").startswith("ROZEDORIVez")]


def frame(message):
    body = json.dumps(message).encode()
    return struct.pack("=I", len(body)) + body


def answers_of(out):
    answers = []
    while len(out) >= 4:
        (n,) = struct.unpack("=I", out[:4])
        answers.append(json.loads(out[4:4 + n].decode()))
        out = out[4 + n:]
    return answers


def main():
    ap = argparse.ArgumentParser()
    for a in ("--build", "--source", "--work", "--msi", "--extension-id"):
        ap.add_argument(a, required=True)
    args = ap.parse_args()
    work = args.work
    prefix = os.path.join(work, "prefix")
    wine = Wine(args.source, prefix)
    wine.server("-k")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    subprocess.run(["cmake", "--build", args.build, "--target", "msi"], check=True,
                   stdout=subprocess.DEVNULL)
    # An older build of the same files, to upgrade from.
    old = os.path.join(work, "ROZEDORIVez-0.9.0-win32.msi")
    subprocess.run(["cmake", "-DBUILD_DIR=" + args.build, "-DSOURCE_DIR=" + args.source,
                    "-DOUT=" + old, "-DVERSION=0.9.0", "-DEXTENSION_ID=" + args.extension_id, "-DSTAGE=" + os.path.join(work, "old-stage"),
                    "-P", os.path.join(args.source, "cmake", "MsiPackage.cmake")],
                   check=True, capture_output=True)

    start_wine(wine.env, wine.run)
    try:
        scenario(args, wine, old)
    finally:
        wine.server("-k")
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


def scenario(args, wine, old):
    # The scripted provider's token, from a short folder (the configuration
    # string takes provider paths of at most 63 characters).
    tokdir = os.path.join(wine.prefix, "drive_c", "zt")
    os.makedirs(tokdir)
    for f in ("zul_test_token.dll", "scripted_p11.dll"):
        shutil.copy2(os.path.join(args.build, "bin", f), tokdir)
    card = os.path.join(args.source, "tests", "fixtures", "card")
    token_env = {"ZUL_TEST_SCRIPTED": r"C:\zt\scripted_p11.dll",
                 "ZUL_TEST_TOKEN_CERT": "Z:" + os.path.join(card, "sign_cert.der").replace("/", "\\"),
                 "ZUL_TEST_TOKEN_KEY": "Z:" + os.path.join(card, "token_key.der").replace("/", "\\")}
    config = r"C:\zt\zul_test_token.dll|10001|APP|OPER|"
    log = r"C:\zul logs"

    p = wine.run("msiexec", "/i", old, "/qn", "ZULCONFIG=" + config,
                 "ZULORIGINS=" + ORIGIN + " https://intranet.example.com:8443", "ZULLOG=" + log)
    check(p.returncode == 0, "install of the older build with properties (%d)" % p.returncode)
    base = r"C:\Program Files\ROZEDORIVez"
    for f in (r"bin\ROZEDORIVez.dll", r"bin\zul.exe", r"bin\zul-web.exe", r"bin\zul-web.json",
              r"bin\zul-web.json.example", "bin\\" + HOST + ".json", "bin\\firefox\\" + HOST + ".json",
              r"web\extension\manifest.json", r"web\extension\background.js",
              r"web\js\rozedorivez-web.js", r"include\ROZEDORIVez\ROZEDORIVez.h",
              r"include\ROZEDORIVez\ROZEDORIVez.cs", r"lib\ROZEDORIVez.lib", r"examples\host.c",
              "README.txt"):
        check(os.path.isfile(wine.unix(base + "\\" + f)), "installed: " + f)
    with open(wine.unix(base + r"\bin\zul-web.json"), encoding="utf-8") as f:
        settings = json.load(f)
    check(settings == {"config": config, "origins": [ORIGIN, "https://intranet.example.com:8443"],
                       "log": log}, "zul-web.json from the properties: %s" % settings)
    check_registration(wine, base)
    check(all(wine.value(k, "1") is None for k in POLICIES.values()),
          "no force-install policy without ZULEXTENSIONURL")
    entries = wine.product()
    check(len(entries) == 1 and entries[0].get("DisplayVersion") == "0.9.0" and
          entries[0].get("Publisher") == "The ROZEDORIVez developers",
          "Programs and Features: %s" % entries)

    # --check from another folder, on the installed program with a space in
    # its path.
    exe = base + r"\bin\zul-web.exe"
    p = wine.run(exe, "--check", cwd=args.work, env=token_env)
    out = p.stdout.decode(errors="replace")
    print(out)
    for line in ("ok       Chrome (HKEY_LOCAL_MACHINE", "ok       Edge (HKEY_LOCAL_MACHINE",
                 "ok       Chromium (HKEY_LOCAL_MACHINE", "zul-web.json parses",
                 "ok       allowed origin " + ORIGIN, "ok       the library and its providers load",
                 "ok       a card with its signing certificate is there"):
        check(line in out, "--check: " + line)
    check("cannot be read" not in out and "does not exist" not in out and
          "is not this program" not in out, "--check finds no fault in the registration")

    # Framed requests, as the browser sends them.
    data = base64.b64encode(b"signed through the MSI's registration").decode()
    p = wine.run(exe, "chrome-extension://x/", cwd=args.work, env=token_env, stdin=frame(
        {"id": 1, "type": "version", "origin": ORIGIN}) + frame(
        {"id": 2, "type": "sign", "origin": ORIGIN, "data": data, "pin": "123456"}))
    a = answers_of(p.stdout)
    with open(os.path.join(card, "sign_cert.der"), "rb") as f:
        cert = base64.b64encode(f.read()).decode()
    check(len(a) == 2 and a[0].get("ok") is True and a[0].get("library") == "1.0.0",
          "version answered: %s" % a[:1])
    check(len(a) == 2 and a[1].get("ok") is True and a[1].get("certificate") == cert and
          a[1].get("signature"), "sign answered on the scripted provider: %s" % a[1:])

    # The deployer changes zul-web.json; the upgrade keeps it.
    changed = dict(settings, origins=["https://changed.example.com"])
    with open(wine.unix(base + r"\bin\zul-web.json"), "w", encoding="utf-8") as f:
        json.dump(changed, f)
    p = wine.run("msiexec", "/i", args.msi, "/qn", "ZULEXTENSIONURL=" + UPDATE_URL)
    check(p.returncode == 0, "upgrade to this build (%d)" % p.returncode)
    for browser, key in POLICIES.items():
        want = None if browser == "Firefox" else args.extension_id + ";" + UPDATE_URL
        got = wine.value(key, "1")
        check(got == want, "%s force-install policy with ZULEXTENSIONURL: %s" % (browser, got))
    with open(wine.unix(base + r"\bin\zul-web.json"), encoding="utf-8") as f:
        check(json.load(f) == changed, "the upgrade kept the changed zul-web.json")
    entries = wine.product()
    check(len(entries) == 1 and entries[0].get("DisplayVersion") == "1.0.0",
          "the upgrade replaced the older version: %s" % entries)
    check_registration(wine, base)

    p = wine.run("msiexec", "/x", args.msi, "/qn")
    check(p.returncode == 0, "uninstall (%d)" % p.returncode)
    left = []
    for root, dirs, files in os.walk(wine.unix(base)):
        left += [os.path.join(root, f) for f in files + dirs]
    check(not os.path.exists(wine.unix(base)), "uninstall left no file: %s" % left)
    for browser, key in FAMILIES.items():
        check(wine.reg_default("HKLM\\%s\\NativeMessagingHosts\\%s" % (key, HOST)) is None,
              "uninstall removed the %s key" % browser)
    check(wine.product() == [], "uninstall removed the Programs and Features entry")
    check(all(wine.value(k, "1") is None for k in POLICIES.values()) and
          wine.value(r"HKLM\Software\ROZEDORIVez", "ExtensionUrl") is None,
          "uninstall removed the force-install policies and the URL it kept")


def check_registration(wine, base):
    """Each browser's HKLM value names an installed manifest that names the
    installed zul-web.exe and the extension."""
    for browser, key in FAMILIES.items():
        value = wine.reg_default("HKLM\\%s\\NativeMessagingHosts\\%s" % (key, HOST))
        if not check(value is not None and os.path.isfile(wine.unix(value)),
                     "%s: HKLM names an existing manifest (%s)" % (browser, value)):
            continue
        with open(wine.unix(value), encoding="utf-8") as f:
            m = json.load(f)
        allowed = m.get("allowed_extensions" if browser == "Firefox" else "allowed_origins", [])
        check(m.get("path", "").lower() == (base + r"\bin\zul-web.exe").lower() and
              m.get("name") == HOST and len(allowed) == 1 and
              (allowed[0] == "zul-web@rozedorivez" if browser == "Firefox"
               else allowed[0].startswith("chrome-extension://")),
              "%s: the manifest names the installed zul-web.exe and the extension: %s" % (browser, m))


if __name__ == "__main__":
    sys.exit(main())
