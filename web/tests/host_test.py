#!/usr/bin/env python3
"""zul-web alone, fed framed messages on its standard input as the browser
feeds them: the requests on a token, the refusals, the framing faults (an
error answer or a clean exit, never a crash), and what its logs keep.

  host_test.py --host BIN --work DIR --cwd DIR --config STRING --cert DER
               [--emulator WRAPPER] [--lib FILE]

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
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def frame(message):
    body = message if isinstance(message, bytes) else json.dumps(message).encode()
    return struct.pack("=I", len(body)) + body


def run(args, stdin):
    """Runs the host on `stdin`; its answers, exit status and stderr."""
    cmd = ([args.emulator] if args.emulator else []) + [args.exe]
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
    settings(args, origins=["http://127.0.0.1:8080/"])
    answers, rc, err = run(args, frame({"id": 1, "type": "version", "origin": ALLOWED}))
    check(answers and answers[0].get("reason") == "failed" and
          "scheme://host[:port]" in answers[0].get("detail", ""),
          "an origin with a path in zul-web.json: every request refused, the fault named")
    os.remove(os.path.join(args.work, "zul-web.json"))
    answers, rc, err = run(args, frame({"id": 1, "type": "version", "origin": ALLOWED}))
    check(answers and "missing" in answers[0].get("detail", ""), "no zul-web.json: named")
    settings(args)
    os.environ["ZUL_TEST_TOKEN_LOCKED"] = "1"
    answers, rc, err = run(args, frame({"id": 1, "type": "sign", "origin": ALLOWED, "data": d64,
                                        "pin": PIN}))
    del os.environ["ZUL_TEST_TOKEN_LOCKED"]
    check(answers and answers[0].get("reason") == "pin-locked" and
          answers[0].get("code") == 0x6100A4, "a locked PIN: pin-locked")

    # --- nothing secret in the logs: neither the PIN nor the data
    logged = b""
    for root, _, files in os.walk(logdir):
        for f in files:
            with open(os.path.join(root, f), "rb") as fh:
                logged += fh.read()
    check(b"sign " in logged, "the host logged its requests")
    check(PIN.encode() not in logged and b"Contract" not in logged and d64.encode() not in logged,
          "no PIN and no data in the log folder")

    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
