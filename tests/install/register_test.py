#!/usr/bin/env python3
"""zul-web --register / --unregister / --write-settings on a copy of the
program in a folder with a space in its name, as a portable or per-user
setup has it: the manifests (and under Wine the registry values) for every
browser family, --check clean about them afterwards, --unregister removing
exactly what names this copy, the settings an installer writes.

  register_test.py --host BIN --work DIR [--wine SCRIPT --lib DLL]

Linux: the current user's folders under a HOME of the test's own. Wine: a
prefix of the test's own, the current user's keys and the machine's."""
import argparse
import json
import os
import shutil
import sys

from installtest import check, failures, reg_sz, run, server, start_wine

HOST = "rozedorivez.zul_web"
GECKO = "zul-web@rozedorivez"


class Runner:
    def __init__(self, args):
        self.args = args
        self.env = dict(os.environ, HOME=os.path.join(args.work, "home"))
        if args.wine:
            self.env["WINEPREFIX"] = os.path.join(args.work, "prefix")

    def run(self, *argv):
        cmd = (["sh", self.args.wine] if self.args.wine else []) + list(argv)
        p = run(cmd, self.env, cwd=self.args.work, timeout=300, merge=True)
        return p.returncode, p.stdout.decode(errors="replace")

    def server(self, *argv):
        server(self.env, *argv)


def read_manifest(path, program, firefox, compare):
    try:
        with open(path, encoding="utf-8") as f:
            m = json.load(f)
    except (OSError, ValueError):
        return False
    allowed = m.get("allowed_extensions" if firefox else "allowed_origins") or []
    return (m.get("name") == HOST and m.get("type") == "stdio" and compare(m.get("path"), program)
            and len(allowed) == 1 and
            (allowed[0] == GECKO if firefox else allowed[0].startswith("chrome-extension://")))


def settings_cases(r, exe, folder):
    """--write-settings: the file from the arguments, none from a bad origin,
    a file that is there kept."""
    settings = os.path.join(folder, "zul-web.json")
    rc, out = r.run(exe, "--write-settings", "cfg.dll|10001|APP|OPER|", "https://a.example.com no",
                    "logs")
    check(rc == 1 and not os.path.exists(settings), "an origin that is not one refuses the settings")
    rc, out = r.run(exe, "--write-settings", "cfg.dll|10001|APP|OPER| ",
                    " https://a.example.com,https://b.example.com:8443 ", "logs\\ ")
    with open(settings, encoding="utf-8") as f:
        s = json.load(f)
    check(rc == 0 and s == {"config": "cfg.dll|10001|APP|OPER|",
                            "origins": ["https://a.example.com", "https://b.example.com:8443"],
                            "log": "logs\\"}, "the settings from the arguments, trimmed: %s" % s)
    rc, out = r.run(exe, "--write-settings", "other.dll|10001|APP|OPER|", "", "")
    with open(settings, encoding="utf-8") as f:
        check(rc == 0 and json.load(f) == s, "settings that are there are kept")
    rc, out = r.run(exe, "--keep-settings")
    check(rc == 0 and not os.path.exists(settings) and os.path.exists(settings + ".upgrade"),
          "--keep-settings sets them aside")
    rc, out = r.run(exe, "--write-settings", "other.dll|10001|APP|OPER|", "", "")
    with open(settings, encoding="utf-8") as f:
        check(rc == 0 and json.load(f) == s and not os.path.exists(settings + ".upgrade"),
              "the next --write-settings puts them back")


def linux(args, r):
    folder = os.path.join(args.work, "Portable Apps")
    os.makedirs(folder)
    exe = os.path.join(folder, "zul-web")
    shutil.copy2(args.host, exe)
    home = r.env["HOME"]
    places = {"Chrome": (".config/google-chrome/NativeMessagingHosts", False),
              "Edge": (".config/microsoft-edge/NativeMessagingHosts", False),
              "Chromium": (".config/chromium/NativeMessagingHosts", False),
              "Firefox": (".mozilla/native-messaging-hosts", True)}
    rc, out = r.run(exe, "--register", "--user")
    print(out)
    check(rc == 0, "--register --user")
    for browser, (sub, firefox) in places.items():
        path = os.path.join(home, sub, HOST + ".json")
        check(read_manifest(path, exe, firefox, lambda a, b: a == b),
              "%s: the manifest names this copy and the extension" % browser)
    rc, out = r.run(exe, "--check")
    for browser in ("Chrome", "Edge", "Chromium"):
        check("ok       %s (%s/" % (browser, home) in out, "--check: %s registered" % browser)
    check("PROBLEM" not in out.split("\nsettings:")[0], "--check finds no problem with the browsers")

    # Another copy's manifest is not this one's to remove.
    other = os.path.join(home, places["Edge"][0], HOST + ".json")
    with open(other, "w", encoding="utf-8") as f:
        json.dump({"name": HOST, "type": "stdio", "path": "/opt/other/zul-web",
                   "allowed_origins": ["chrome-extension://x/"]}, f)
    rc, out = r.run(exe, "--unregister", "--user")
    check(rc == 0 and os.path.exists(other), "--unregister keeps another copy's manifest")
    for browser, (sub, firefox) in places.items():
        if browser != "Edge":
            check(not os.path.exists(os.path.join(home, sub, HOST + ".json")),
                  "%s: --unregister removed the manifest" % browser)
    settings_cases(r, exe, folder)


def wine(args, r):
    r.server("-k")
    start_wine(r.env, r.run)
    try:
        wine_cases(args, r)
    finally:
        r.server("-k")


def wine_cases(args, r):
    drive = os.path.join(r.env["WINEPREFIX"], "drive_c")
    folder = os.path.join(drive, "Portable Apps", "zul")
    os.makedirs(folder)
    shutil.copy2(args.host, folder)
    shutil.copy2(args.lib, folder)
    exe = r"C:\Portable Apps\zul\zul-web.exe"
    chromium_manifest = r"C:\Portable Apps\zul" + "\\" + HOST + ".json"
    firefox_manifest = r"C:\Portable Apps\zul\firefox" + "\\" + HOST + ".json"
    keys = {"Chrome": r"Software\Google\Chrome", "Edge": r"Software\Microsoft\Edge",
            "Chromium": r"Software\Chromium", "Firefox": r"Software\Mozilla"}

    def unix(p):
        return os.path.join(drive, *p[3:].split("\\"))

    def value(root, key):
        return reg_sz(*r.run("reg", "query", "%s\\%s\\NativeMessagingHosts\\%s" % (root, key, HOST),
                             "/ve"))

    for scope, root in ((["--user"], "HKCU"), ([], "HKLM")):
        rc, out = r.run(exe, "--register", *scope)
        print(out)
        check(rc == 0, "--register %s" % " ".join(scope))
        for browser, key in keys.items():
            firefox = browser == "Firefox"
            v = value(root, key)
            check(v == (firefox_manifest if firefox else chromium_manifest),
                  "%s %s names this copy's manifest (%s)" % (root, browser, v))
        for m, firefox in ((chromium_manifest, False), (firefox_manifest, True)):
            check(read_manifest(unix(m), exe, firefox, lambda a, b: a.lower() == b.lower()),
                  "%s names this copy and the extension" % m)
        rc, out = r.run(exe, "--check")
        tag = "HKEY_CURRENT_USER" if root == "HKCU" else "HKEY_LOCAL_MACHINE"
        for browser in ("Chrome", "Edge", "Chromium"):
            check("ok       %s (%s" % (browser, tag) in out, "--check: %s under %s" % (browser, tag))
        check("PROBLEM" not in out.split("\nsettings:")[0],
              "--check finds no problem with the browsers")
        rc, out = r.run(exe, "--unregister", *scope)
        check(rc == 0, "--unregister %s" % " ".join(scope))
        for browser, key in keys.items():
            check(value(root, key) is None, "%s %s: the key is gone" % (root, browser))
        check(not os.path.exists(unix(chromium_manifest)) and not os.path.exists(
            unix(firefox_manifest)), "the manifests are gone")
    settings_cases(r, exe, folder)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--wine")
    ap.add_argument("--lib")
    args = ap.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(os.path.join(args.work, "home"))
    r = Runner(args)
    (wine if args.wine else linux)(args, r)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
