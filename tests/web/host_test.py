#!/usr/bin/env python3
"""zul-web alone, fed framed messages on its standard input as the browser
feeds them: the requests on a token, the refusals, the framing faults (an
error answer or a clean exit, never a crash), and what its logs keep.

  host_test.py --host BIN --work DIR --cwd DIR --config STRING --cert DER
               [--emulator WRAPPER] [--lib FILE]

On Linux it runs zul-web --check too, with HOME in DIR, on one manifest
mistake after another (--check under Wine is tests/web/package.cmake's).

The token is the scripted provider's (zul_test_token, user PIN 123456),
described by ZUL_TEST_* in the environment; --cert is its certificate.
Under Wine (--emulator) zul-web.exe and --lib (the DLL) are copied into
DIR, with zul-web.json beside them."""
import argparse
import base64
import json
import os
import shutil
import struct
import subprocess
import sys

PIN = "123456"
ALLOWED = "http://127.0.0.1:8080"
INPUT_ERROR = 0x270000
SELECTION_ERROR = 0x390000
GECKO_ID = "zul-web@rozedorivez"
NOT_SET_UP_TEXT = "the signing host is not set up on this computer"
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def frame(message):
    body = message if isinstance(message, bytes) else json.dumps(message).encode()
    return struct.pack("=I", len(body)) + body


def run(args, stdin, start=()):
    """Runs the host on `stdin` (with the browser's start arguments `start`);
    its answers, exit status and stderr."""
    cmd = ([args.emulator] if args.emulator else []) + [args.exe] + list(start)
    p = subprocess.run(cmd, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       cwd=args.cwd, timeout=120)
    answers, out = [], p.stdout
    while len(out) >= 4:
        (n,) = struct.unpack("=I", out[:4])
        answers.append(json.loads(out[4:4 + n].decode()))
        out = out[4 + n:]
    check(out == b"", "the output is whole frames")
    return answers, p.returncode, p.stderr.decode(errors="replace")


def settings(args, **over):
    s = {"config": args.config, "origins": [ALLOWED, "https://sign.example.com"],
         "log": args.logdir}
    s.update(over)
    with open(os.path.join(args.work, "zul-web.json"), "w", encoding="utf-8") as f:
        json.dump(s, f)


def verify(args, data, signature_b64, certificate_b64):
    w = args.work
    with open(os.path.join(w, "data.bin"), "wb") as f:
        f.write(data)
    with open(os.path.join(w, "sig.bin"), "wb") as f:
        f.write(base64.b64decode(signature_b64))
    with open(os.path.join(w, "cert.der"), "wb") as f:
        f.write(base64.b64decode(certificate_b64))
    pub = subprocess.run(["openssl", "x509", "-inform", "DER", "-in", os.path.join(w, "cert.der"),
                          "-pubkey", "-noout"], capture_output=True, check=True).stdout
    with open(os.path.join(w, "pub.pem"), "wb") as f:
        f.write(pub)
    return subprocess.run(["openssl", "dgst", "-sha1", "-verify", os.path.join(w, "pub.pem"),
                           "-signature", os.path.join(w, "sig.bin"), os.path.join(w, "data.bin")],
                          capture_output=True).returncode == 0


def host_log(logdir):
    """What zul-web.log holds."""
    try:
        with open(os.path.join(logdir, "zul-web.log"), encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def read_log(logdir):
    """Everything the log folder holds, as one text."""
    text = ""
    for root, _, files in sorted(os.walk(logdir)):
        for f in sorted(files):
            with open(os.path.join(root, f), "rb") as fh:
                text += fh.read().decode("utf-8", errors="replace")
    return text


def check_registrations(args, cert_b64):
    """zul-web --check (Linux) on each mistake a deployer makes registering
    the host, HOME in the work folder: the one-user places of Chromium and
    Firefox."""
    home = os.path.join(args.work, "home")
    places = {"chromium": os.path.join(home, ".config", "chromium", "NativeMessagingHosts"),
              "firefox": os.path.join(home, ".mozilla", "native-messaging-hosts")}
    env = dict(os.environ, HOME=home)
    ext = "chrome-extension://kmbbnpomfbgldjhpbggmjmbfejaajblo/"
    good = {"chromium": {"name": "rozedorivez.zul_web", "type": "stdio", "path": args.exe,
                         "allowed_origins": [ext]},
            "firefox": {"name": "rozedorivez.zul_web", "type": "stdio", "path": args.exe,
                        "allowed_extensions": [GECKO_ID]}}
    plain = os.path.join(args.work, "zul-web.json")

    def with_(family, **over):
        m = dict(good[family])
        m.update(over)
        return {family: m}

    cases = [
        # (what, manifests by family, --check arguments, status, lines expected)
        ("only Firefox registered, in order", with_("firefox"), [], 0,
         ["ok       Firefox (%s/): registered" % places["firefox"], "0 problems found"]),
        ("both families in order", dict(with_("firefox"), **with_("chromium")), [], 0,
         ["ok       Chromium", "ok       Firefox"]),
        ("a relative path", with_("chromium", path="zul-web"), [], 1,
         ["path zul-web is relative: the browsers here refuse it"]),
        ("a path that does not exist", with_("firefox", path="/nonexistent/zul-web"), [], 1,
         ["path /nonexistent/zul-web does not exist"]),
        ("a path that cannot be run", with_("chromium", path=plain), [], 1,
         ["path %s is not a program" % plain]),
        ("another program", with_("firefox", path="/bin/sh"), [], 1,
         ["path /bin/sh is not this program"]),
        ("Firefox: another extension", with_("firefox", allowed_extensions=["x@example"]), [], 1,
         ["\"allowed_extensions\" does not name " + GECKO_ID]),
        ("Firefox: the Chromium manifest", {"firefox": good["chromium"]}, [], 1,
         ["\"allowed_extensions\" does not name", "carries \"allowed_origins\""]),
        ("Firefox: --gecko-id of another", with_("firefox"), ["--gecko-id", "x@example"], 1,
         ["\"allowed_extensions\" does not name x@example"]),
        ("Chromium: the Firefox manifest", {"chromium": good["firefox"]}, [], 1,
         ["\"allowed_origins\" does not name " + ext]),
        ("a wrong name", with_("chromium", name="zul_web"), [], 1,
         ["\"name\" is not rozedorivez.zul_web"]),
        ("no manifest", {}, [], 1, ["PROBLEM  no browser has the host registered",
                                     "Firefox: not registered; if Firefox is to sign, run "
                                     "zul-web --register",
                                     "or copy the installed bin/firefox/rozedorivez.zul_web.json"]),
    ]
    settings(args)
    for what, manifests, extra, status, expected in cases:
        shutil.rmtree(home, ignore_errors=True)
        for family, m in manifests.items():
            os.makedirs(places[family])
            with open(os.path.join(places[family], "rozedorivez.zul_web.json"), "w") as f:
                json.dump(m, f)
        p = subprocess.run([args.exe, "--check"] + extra, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, cwd=args.cwd, env=env, timeout=120)
        out = p.stdout.decode(errors="replace")
        missing = [e for e in expected if e not in out]
        check(p.returncode == status and not missing,
              "--check, %s: status %d, says %s" % (what, p.returncode, missing or "it"))
        if p.returncode != status or missing:
            print(out)

    # The settings' own mistakes: a default port, and codes in hexadecimal.
    shutil.rmtree(home, ignore_errors=True)
    settings(args, origins=["https://sign.example.com:443"], config="nosuch.so|10001|APP|OPER|")
    p = subprocess.run([args.exe, "--check"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       cwd=args.cwd, env=env, timeout=120)
    out = p.stdout.decode(errors="replace")
    check(p.returncode == 1 and "default port: the browser reports https://sign.example.com" in out
          and "code 0x110000 " in out and "1114112" not in out,
          "--check: the default port flagged, the code in hexadecimal")
    settings(args)


def main():
    ap = argparse.ArgumentParser()
    for a in ("--host", "--work", "--cwd", "--config", "--cert"):
        ap.add_argument(a, required=True)
    ap.add_argument("--emulator")
    ap.add_argument("--lib")
    args = ap.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    args.exe = os.path.join(args.work, os.path.basename(args.host))
    shutil.copy2(args.host, args.exe)
    if args.lib:
        shutil.copy2(args.lib, args.work)
    logdir = os.path.join(args.work, "logs")
    args.logdir = ("Z:" + logdir.replace("/", "\\")) if args.emulator else logdir
    with open(args.cert, "rb") as f:
        cert_b64 = base64.b64encode(f.read()).decode()
    settings(args)

    # --- the requests, in one process as a browser's connection sends them
    document = "Contract 2026-12-26: 数据 signed by zul-web\n".encode()
    d64 = base64.b64encode(document).decode()
    answers, rc, err = run(args, b"".join([
        frame({"id": 1, "type": "version", "origin": ALLOWED}),
        frame({"id": "two", "type": "certificate", "origin": ALLOWED}),
        frame({"id": 3, "type": "status", "origin": ALLOWED}),
        frame({"id": 4, "type": "sign", "origin": ALLOWED, "data": d64, "prepare": True}),
        frame({"id": 5, "type": "sign", "origin": ALLOWED, "data": d64, "algorithm": 1,
               "pin": PIN}),
        frame({"id": 6, "type": "sign", "origin": ALLOWED, "data": d64, "pin": "000000"}),
        frame({"id": 7, "type": "sign", "origin": ALLOWED, "data": "", "pin": PIN}),
    ]))
    check(rc == 0 and len(answers) == 7, "seven requests, seven answers, exit 0 (%d)" % rc)
    a = dict((x.get("id"), x) for x in answers)
    v = a.get(1, {})
    check(v.get("ok") is True and v.get("protocol") == 1 and v.get("library") == "1.0.0",
          "version: %s" % v)
    c = a.get("two", {})
    check(c.get("ok") is True and c.get("certificate") == cert_b64,
          "certificate: the token's certificate")
    check("CN=" in c.get("subject", "") and c.get("notBefore", "").endswith("Z") and
          len(c.get("notAfter", "")) == 20, "certificate: subject %r, validity %r to %r" % (
              c.get("subject"), c.get("notBefore"), c.get("notAfter")))
    check(a.get(3, {}).get("card") is True, "status: a card is there")
    check(a.get(4, {}).get("prepared") is True and "signature" not in a.get(4, {}),
          "sign prepared: checked, nothing signed")
    s = a.get(5, {})
    check(s.get("ok") is True and s.get("certificate") == cert_b64 and
          verify(args, document, s.get("signature", ""), s.get("certificate", "")),
          "sign: OpenSSL verifies the signature over the data with the returned certificate")
    w = a.get(6, {})
    check(w.get("reason") == "pin-incorrect" and w.get("code") == 0x6100A0 and
          "口令错" in w.get("text", ""), "wrong PIN: pin-incorrect, the library's text %r" %
          w.get("text"))
    e = a.get(7, {})
    check(e.get("ok") is True and verify(args, b"", e.get("signature", ""), cert_b64),
          "sign of empty data verifies")

    # Firefox starts the host with the manifest's path and the extension's ID.
    answers, rc, err = run(args, frame({"id": 1, "type": "version", "origin": ALLOWED}),
                           start=[os.path.join(args.work, "rozedorivez.zul_web.json"), GECKO_ID])
    check(rc == 0 and answers and answers[0].get("ok") is True,
          "started as Firefox starts it: served (%d)" % rc)

    # Two entries on one provider: the selection word tells them apart, for
    # every request on the card (1 matches both, 0x10004 the second alone).
    token = args.config.split("|")[0]
    settings(args, config=args.config + "!" + token + "|10004|APP|OPER|")
    answers, rc, err = run(args, b"".join(frame(m) for m in [
        {"id": 1, "type": "certificate", "origin": ALLOWED},
        {"id": 2, "type": "certificate", "origin": ALLOWED, "algorithm": 0x10004},
        {"id": 3, "type": "status", "origin": ALLOWED, "algorithm": 0x10004},
        {"id": 4, "type": "sign", "origin": ALLOWED, "data": d64, "prepare": True,
         "algorithm": 0x10004},
        {"id": 5, "type": "certificate", "origin": ALLOWED, "algorithm": "0x10004"}]))
    a = dict((x.get("id"), x) for x in answers)
    check(a.get(1, {}).get("code") == SELECTION_ERROR, "two entries, no word: 0x390000 (%s)" %
          a.get(1, {}).get("code"))
    check(a.get(2, {}).get("certificate") == cert_b64,
          "certificate({algorithm: 0x10004}) selects the second entry (%s)" % a.get(2))
    check(a.get(3, {}).get("code") == 0 and a.get(4, {}).get("prepared") is True,
          "status and sign read the word too (%s, %s)" % (a.get(3), a.get(4)))
    check(a.get(5, {}).get("code") == INPUT_ERROR,
          "certificate with a word that is not a number: refused (%s)" % a.get(5))
    settings(args)

    # --- refusals and framing faults: an error answer each, and the host
    # goes on to the next frame
    big = base64.b64encode(b"x" * (512 * 1024 + 1)).decode()
    cases = [
        ("origin not allowed", {"id": 1, "type": "sign", "origin": "http://localhost:8080",
                                "data": d64, "pin": PIN}, "origin-refused", 0),
        ("origin with a path", {"id": 1, "type": "version", "origin": ALLOWED + "/"},
         "origin-refused", 0),
        ("no origin", {"id": 1, "type": "version"}, "failed", INPUT_ERROR),
        ("unknown request", {"id": 1, "type": "erase", "origin": ALLOWED}, "failed", INPUT_ERROR),
        ("no type", {"id": 1, "origin": ALLOWED}, "failed", INPUT_ERROR),
        ("no data", {"id": 1, "type": "sign", "origin": ALLOWED, "pin": PIN}, "failed",
         INPUT_ERROR),
        ("data not Base64", {"id": 1, "type": "sign", "origin": ALLOWED, "data": "ab$=",
                             "pin": PIN}, "failed", INPUT_ERROR),
        ("data with bits after its end", {"id": 1, "type": "sign", "origin": ALLOWED,
                                          "data": "QR==", "pin": PIN}, "failed", INPUT_ERROR),
        ("data of a number", {"id": 1, "type": "sign", "origin": ALLOWED, "data": 5,
                              "pin": PIN}, "failed", INPUT_ERROR),
        ("no PIN", {"id": 1, "type": "sign", "origin": ALLOWED, "data": d64}, "failed",
         INPUT_ERROR),
        ("a prepared request with a PIN", {"id": 1, "type": "sign", "origin": ALLOWED,
                                           "data": d64, "prepare": True, "pin": PIN},
         "failed", INPUT_ERROR),
        ("algorithm not a number", {"id": 1, "type": "sign", "origin": ALLOWED, "data": d64,
                                    "algorithm": "1", "pin": PIN}, "failed", INPUT_ERROR),
        ("data over the limit", {"id": 1, "type": "sign", "origin": ALLOWED, "data": big,
                                 "prepare": True}, "failed", INPUT_ERROR),
        ("not JSON", b"{\"id\":1,", "failed", INPUT_ERROR),
        ("not an object", b"[1,2]", "failed", INPUT_ERROR),
        ("empty body", b"", "failed", INPUT_ERROR),
        ("invalid UTF-8", b"{\"type\":\"version\",\"origin\":\"\xff\"}", "failed", INPUT_ERROR),
        ("a member twice", b"{\"type\":\"version\",\"origin\":\"http://localhost:8080\","
         b"\"origin\":\"" + ALLOWED.encode() + b"\"}", "failed", INPUT_ERROR),
        ("nested too deep", b"[" * 5000 + b"]" * 5000, "failed", INPUT_ERROR),
    ]
    stdin = b"".join(frame(m) for _, m, _, _ in cases)
    # A frame over the limit: its bytes are read past and answered.
    stdin += struct.pack("=I", 1024 * 1024 + 1) + b" " * (1024 * 1024 + 1)
    stdin += frame({"id": "last", "type": "version", "origin": ALLOWED})
    answers, rc, err = run(args, stdin)
    check(rc == 0 and len(answers) == len(cases) + 2,
          "every faulty frame answered, exit 0 (%d answers, status %d)" % (len(answers), rc))
    for (name, _, reason, code), got in zip(cases, answers):
        check(got.get("ok") is False and got.get("reason") == reason and got.get("code") == code,
              "%s: %s %s (%s)" % (name, reason, hex(code), got.get("detail")))
    if len(answers) == len(cases) + 2:
        t = answers[-2]
        check(t.get("reason") == "failed" and t.get("code") == INPUT_ERROR and t.get("id") is None,
              "a frame over 1 MiB: refused (%s)" % t.get("detail"))
        check(answers[-1].get("id") == "last" and answers[-1].get("ok") is True,
              "the host reads on after it")

    # The input ending inside a frame: a clean exit without an answer.
    for name, data, status in [("no input", b"", 0), ("a short header", b"\x10\x00", 1),
                               ("a short body", struct.pack("=I", 100) + b"{}", 1),
                               ("a long frame cut short", struct.pack("=I", 0x7FFFFFFF) + b"x", 1)]:
        answers, rc, err = run(args, data)
        check(rc == status and answers == [], "%s: exit %d, no answer (%d)" % (name, status, rc))

    # --- the settings decide
    # --- zul-web.json missing or wrong: a page learns only that the host is
    # not set up; the fault goes to zul-web.log (and --check)
    secret_origin = "https://intranet-7.corp.example"
    broken = [
        ("an origin with a path", lambda: settings(args, origins=[secret_origin + "/"]),
         "scheme://host[:port]"),
        ("no config", lambda: settings(args, config=""), "\"config\""),
        ("not JSON", lambda: open(os.path.join(args.work, "zul-web.json"), "w").write(
            '{"log": %s, ' % json.dumps(args.logdir)), None),
        ("no zul-web.json", lambda: os.remove(os.path.join(args.work, "zul-web.json")), None),
    ]
    for name, breakit, logged_detail in broken:
        settings(args)
        breakit()
        before = host_log(logdir)
        answers, rc, err = run(args, frame({"id": 1, "type": "certificate", "origin": ALLOWED}))
        got = answers[0] if answers else {}
        said = json.dumps(got)
        check(got.get("reason") == "host-not-set-up" and got.get("text") == NOT_SET_UP_TEXT and
              got.get("code") == 0 and "zul-web.json" in got.get("detail", "") and
              args.work not in said and "intranet" not in said and "Z:" not in said,
              "%s: host-not-set-up, a fixed text, no path or origin (%s)" % (name, said))
        if logged_detail:
            check(logged_detail in host_log(logdir)[len(before):],
                  "%s: the fault is in zul-web.log" % name)
    settings(args)
    os.environ["ZUL_TEST_TOKEN_LOCKED"] = "1"
    answers, rc, err = run(args, frame({"id": 1, "type": "sign", "origin": ALLOWED, "data": d64,
                                        "pin": PIN}))
    del os.environ["ZUL_TEST_TOKEN_LOCKED"]
    check(answers and answers[0].get("reason") == "pin-locked" and
          answers[0].get("code") == 0x6100A4, "a locked PIN: pin-locked")

    # --- the host's log is bounded: a refused origin in a loop gets one
    # line a while, its refusals counted; the file is renamed aside at 1 MiB
    log_file = os.path.join(logdir, "zul-web.log")
    evil = "https://evil.example"
    before = host_log(logdir)
    refused = 0
    for n in (200, 10, 10, 10):
        answers, rc, err = run(args, b"".join(
            frame({"id": i, "type": "certificate", "origin": evil}) for i in range(n)))
        refused += n
        check(len(answers) == n and all(x.get("reason") == "origin-refused" for x in answers),
              "%d refused requests in one process: each refused" % n)
    lines = [x for x in host_log(logdir)[len(before):].splitlines() if evil in x]
    check(len(lines) == 1, "%d refusals of one origin: %d line(s) in zul-web.log" % (
        refused, len(lines)))
    # Once the while is over (the count's time set back), the next line of
    # that origin carries the number not written.
    state = os.path.join(logdir, "zul-web.refused")
    rows = open(state, encoding="utf-8").read().splitlines() if os.path.exists(state) else []
    check(any((" %s " % evil) in r for r in rows), "zul-web.refused counts the origin")
    with open(state, "w", encoding="utf-8") as f:
        f.write("".join("0" + r[r.index(" "):] + "\n" for r in rows))
    run(args, frame({"id": 1, "type": "version", "origin": evil}))
    lines = [x for x in host_log(logdir)[len(before):].splitlines() if evil in x]
    check(len(lines) == 2 and "and %d more such refusals" % (refused - 1) in lines[-1],
          "the next line counts the %d refusals not written: %r" % (refused - 1, lines[-1:]))
    with open(log_file, "ab") as f:
        f.write(b"x" * (1024 * 1024 - os.path.getsize(log_file) - 10) + b"\n")
    filled = os.path.getsize(log_file)
    run(args, frame({"id": 1, "type": "version", "origin": ALLOWED}))
    check(os.path.exists(log_file + ".1") and os.path.getsize(log_file + ".1") == filled and os.path.getsize(log_file) < 200 and
          "version " + ALLOWED in open(log_file, encoding="utf-8").read(),
          "zul-web.log at 1 MiB: renamed to zul-web.log.1, a new one begun")

    # --- nothing secret in the logs: neither the PIN nor the data
    logged = read_log(logdir).encode()
    check(b"sign " in logged, "the host logged its requests")
    check(PIN.encode() not in logged and b"Contract" not in logged and d64.encode() not in logged,
          "no PIN and no data in the log folder")

    if not args.emulator:
        check_registrations(args, cert_b64)

    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
