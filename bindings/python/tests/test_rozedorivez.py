"""The Python binding against the library, and against the issued SoftHSM2
card in ZUL_TEST_TOKEN (conftest.py says where each input comes from: after
scripts/demo.sh, `python3 -m pytest -rs bindings/python/tests` finds them
all). Texts are compared with what the C side (the zul tool in ZUL_TEST_BIN)
prints for the same calls."""

import base64
import ctypes
import os
import pickle
import subprocess
import threading

import pytest

import rozedorivez as z

TOKEN = os.environ.get("ZUL_TEST_TOKEN")
BIN = os.environ.get("ZUL_TEST_BIN")
TESTDATA = os.environ.get("ZUL_TESTDATA_DIR")
MODULE = os.environ.get("ZUL_SOFTHSM_MODULE", "/usr/lib/softhsm/libsofthsm2.so")

NO_TOKEN = ("no SoftHSM2 card: run scripts/demo.sh (it leaves one in build/demo/run) "
            "or set ZUL_TEST_TOKEN")
needs_token = pytest.mark.skipif(not TOKEN, reason=NO_TOKEN)
needs_bin = pytest.mark.skipif(not BIN, reason="no zul to compare with: run scripts/demo.sh "
                               "(build/demo/bin) or set ZUL_TEST_BIN")


def zul_bytes(*args, stdin=None):
    """The C side's answer: what zul writes (texts converted to UTF-8)."""
    env = dict(os.environ, LC_ALL="C.UTF-8")
    return subprocess.run([os.path.join(BIN, "zul"), *args], input=stdin, env=env,
                          capture_output=True, check=True).stdout


def zul(*args, stdin=None):
    return zul_bytes(*args, stdin=stdin).decode("utf-8").rstrip("\n")


def der_to_base64(path):
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"-----"):
        body = b"".join(l for l in data.splitlines() if l and not l.startswith(b"-----"))
        return body.decode("ascii")
    return base64.b64encode(data).decode("ascii")


@needs_bin
@pytest.mark.parametrize("code", [0x6100A0, 0x6100A4, 0x270005, 0x220002, 0x80730001, 0x0,
                                  0xFFFFFFFF])
def test_error_texts_are_the_c_texts(code):
    assert z.error_text(code) == zul("errtext", "0x%x" % code)
    assert z.error_text_bytes(code) == z.error_text(code).encode("gbk")


def test_codes_split_into_category_and_detail():
    assert z.category(z.ERR_PIN_LOCKED) == z.ERR_LOGIN
    assert z.detail(z.ERR_PIN_LOCKED) == 0xA4
    assert z.detail(0x80730001) == 0x80000001  # a vendor value keeps its high bits
    assert z.error_text(z.ERR_PIN_INCORRECT) == "[登录失败,口令错]"


@pytest.fixture(scope="module")
def chinese_cert():
    if not TESTDATA:
        pytest.skip("no test certificates: run from a checkout (tests/data) or set "
                    "ZUL_TESTDATA_DIR")
    return der_to_base64(os.path.join(TESTDATA, "certs", "bc-invalid.der"))


def test_certificate_fields(chinese_cert):
    assert z.cert_text(chinese_cert, z.ITEM_SUBJECT_CN) == "广州海然数码科技有限公司"
    assert z.cert_info(chinese_cert, z.ITEM_SUBJECT_CN | z.ITEM_UTF8) == \
        "广州海然数码科技有限公司".encode("utf-8")
    assert z.cert_text(chinese_cert, z.ITEM_SERIAL) == "1d9d58a78aff02"
    assert z.cert_text(chinese_cert, z.ITEM_NOT_AFTER) == "20160411160108"
    key = z.cert_info(chinese_cert, z.ITEM_PUBLIC_KEY)
    assert len(key) == 270 and key.startswith(b"\x30\x82\x01\x0a")
    assert z.cert_info(chinese_cert, z.ITEM_PUBLIC_KEY, "hex") == key.hex().encode("ascii")
    assert base64.b64decode(z.cert_info(chinese_cert, z.ITEM_PUBLIC_KEY, "base64")) == key
    assert z.cert_info(chinese_cert, z.ITEM_DEVICE_NUMBER) == b""  # no such extension


def test_utf8_item_flag_decodes_as_utf8(chinese_cert):
    for item in (z.ITEM_SUBJECT_CN, z.ITEM_ISSUER_CN, z.ITEM_SUBJECT_O):
        assert z.cert_text(chinese_cert, item | z.ITEM_UTF8) == z.cert_text(chinese_cert, item)
    assert z.cert_text(chinese_cert, z.ITEM_SUBJECT_CN | z.ITEM_UTF8) == "广州海然数码科技有限公司"


@pytest.mark.parametrize("form", ["HEX", "der", "", None, 2])
def test_unknown_form_is_a_value_error(chinese_cert, form):
    with pytest.raises(ValueError, match="form must be one of"):
        z.cert_info(chinese_cert, z.ITEM_SUBJECT_CN, form)


@needs_bin
def test_certificate_fields_are_the_c_fields(chinese_cert):
    path = os.path.join(TESTDATA, "certs", "bc-invalid.der")
    for item in (z.ITEM_SUBJECT_CN, z.ITEM_ISSUER_CN, z.ITEM_SERIAL, z.ITEM_SUBJECT_O):
        assert z.cert_text(chinese_cert, item) == zul("certinfo", path, "--item", str(item))


@pytest.mark.parametrize("text,code", [
    ("-----BEGIN CERTIFICATE-----", 0x4000C),  # a header line is not Base64
    ("MIIB\nMIIB", 0x4000C),                    # nor is a line break
    ("", 0x4000C),
])
def test_bad_certificate_text_raises_with_code_and_text(text, code):
    with pytest.raises(z.ZulError) as e:
        z.cert_info(text, z.ITEM_SUBJECT_CN)
    assert e.value.code == code
    assert e.value.function == "ZUL_GetCertInfo"
    assert e.value.text == "[PEM解码失败<0000000c>]"


@needs_bin
@pytest.mark.parametrize("data", [b"", b"hello", b"12345678", "数据打包".encode("gbk") * 9],
                         ids=["empty", "partial-block", "whole-block", "gbk-text"])
def test_pack_is_the_c_packing(data):
    packed = z.pack(data)
    assert len(packed) == 2 * ((len(data) + 7) // 8 * 8)
    assert packed == zul("pack", "-", stdin=data)
    if data:
        back = zul_bytes("unpack", "-", "--length", str(len(data)), stdin=packed.encode())
        assert back == data


def test_pack_runs_on_several_threads():
    data = [bytes([i]) * (i + 1) for i in range(32)]
    expected = [z.pack(d) for d in data]
    results = [None] * len(data)

    def work(i):
        for _ in range(20):
            results[i] = z.pack(data[i])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(data))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == expected


@pytest.mark.parametrize("code,kind", [
    (0x6100A0, z.PinIncorrectError), (0x6100A4, z.PinLockedError), (0x100000, z.NoCardError),
    (0x110000, z.NoProviderError), (0x270000, z.ZulError), (0x80730001, z.ZulError)])
def test_errors_are_picklable(code, kind):
    with pytest.raises(kind) as raised:
        z._raise_for(code, "ZUL_AppSignData")
    back = pickle.loads(pickle.dumps(raised.value))
    assert type(back) is kind
    assert (back.code, back.function, back.text, str(back)) == \
        (code, "ZUL_AppSignData", z.error_text(code), str(raised.value))


def test_not_initialised_is_picklable():
    e = z.NotInitialisedError(function="ZUL_AppGetEquipID")
    back = pickle.loads(pickle.dumps(e))
    assert type(back) is z.NotInitialisedError and str(back) == str(e)


def test_host_version_of_python_is_absent():
    # The Python interpreter carries no version for the library to read.
    with pytest.raises(z.ZulError) as e:
        z.host_version()
    assert e.value.code == 0xFFFFFFFF


def test_token_calls_outside_a_session_say_not_initialised():
    session = z.Session("unused")
    for call in (session.equipment_id, session.sign_certificate,
                 lambda: session.sign(b"x", "1234"), lambda: session.login_verify("1234")):
        with pytest.raises(z.NotInitialisedError, match="not initialised") as e:
            call()
        assert isinstance(e.value, z.NoCardError) and e.value.code == z.ERR_NO_CARD


def test_configuration_errors(tmp_path):
    with pytest.raises(z.ZulError) as e:
        with z.Session("x.dl|10001|A|C|"):
            pass
    assert e.value.code == z.ERR_INPUT and e.value.text == "[输入错]"
    with pytest.raises(z.ZulError) as e:
        with z.Session("./no-such-provider.so|10001|A|C|"):
            pass
    assert e.value.code == z.ERR_NO_PROVIDER and isinstance(e.value, z.NoProviderError)


EMOJI = "12\U0001F600"  # no code page 936 form


@pytest.mark.parametrize("call, argument", [
    (lambda: z.Session("p11\U0001F600.so|10001|A|C|"), "configuration"),
    (lambda: z.Session("p11.so|10001|A|C|", log_directory="/tmp/\U0001F600"), "log_directory"),
    (lambda: z.set_log_directory("/tmp/\U0001F600"), "directory"),
    (lambda: z.cert_info("MII\u00e9", z.ITEM_SUBJECT_CN), "certificate"),
])
def test_text_the_library_cannot_take_names_the_argument(call, argument):
    with pytest.raises(ValueError, match="^%s: the character U\\+" % argument) as e:
        call()
    assert not isinstance(e.value, UnicodeError)


# --- on the issued SoftHSM2 card --------------------------------------------

@pytest.fixture(scope="module")
def card():
    if not TOKEN:
        pytest.skip(NO_TOKEN)
    os.environ["SOFTHSM2_CONF"] = os.path.join(TOKEN, "softhsm2.conf")
    with open(os.path.join(TOKEN, "pin.txt")) as f:
        pin = f.read().strip()
    return {"pin": pin, "config": "%s|10004|DEMOAPP|OPER|" % MODULE,
            "files": {n: der_to_base64(os.path.join(TOKEN, n)) for n in
                      ("sign.crt", "enc.crt", "ca.crt", "kms.crt", "envelope.der")}}


@needs_token
def test_equipment_id_and_login(card, tmp_path):
    assert z.set_log_directory(str(tmp_path)) == 1
    with z.Session(card["config"]) as token:
        assert token.equipment_id() == "ZUL0001DEMO"
        login = token.login_verify(card["pin"])
        assert login.device_number == "ZUL0001DEMO"  # TM- dropped
        assert login.algorithm_id == 0x10004
        assert login.certificate == card["files"]["sign.crt"]
        with pytest.raises(z.PinIncorrectError) as e:
            token.login_verify("000000")
        assert e.value.code == 0x6100A0 and e.value.text == "[登录失败,口令错]"
    # The refusal was logged in the day's file.
    logs = list((tmp_path / "LOG").glob("log_*.txt"))
    assert logs and "登录失败".encode("gbk") in logs[0].read_bytes()


@needs_token
def test_pin_the_library_cannot_take_is_refused_before_any_call(card, tmp_path):
    f = card["files"]
    assert z.set_log_directory(str(tmp_path)) == 1

    def logged():
        return b"".join(p.read_bytes() for p in (tmp_path / "LOG").glob("log_*.txt"))

    with z.Session(card["config"]) as token:
        before = logged()
        for call in (lambda: token.sign(b"x", EMOJI), lambda: token.login_verify(EMOJI),
                     lambda: token.write_card(EMOJI, f["sign.crt"], f["enc.crt"], f["ca.crt"],
                                              f["kms.crt"], f["envelope.der"])):
            with pytest.raises(ValueError,
                               match="^pin: the character U\\+1F600 at index 2 has no code "
                               "page 936 form$"):
                call()
        # No export saw it: nothing more was logged, and the right PIN still logs in.
        assert logged() == before
        assert token.login_verify(card["pin"]).device_number == "ZUL0001DEMO"

@needs_token
def test_wrong_container_is_an_object_count(card):
    with z.Session("%s|10004|DEMOAPP|NOSUCH|" % MODULE) as token:
        with pytest.raises(z.ZulError) as e:
            token.sign_certificate()
    assert z.category(e.value.code) == z.ERR_OBJECT_COUNT and z.detail(e.value.code) == 0


@needs_token
def test_sign_verifies_with_openssl(card, tmp_path):
    document = "合同 2026-12-24: signed from Python\n".encode("gbk")
    with z.Session(card["config"]) as token:
        signature = token.sign(document, card["pin"])
        certificate = token.sign_certificate()
    assert len(signature) == 172  # RSA 1024: 4 * ceil(128 / 3)
    (tmp_path / "doc").write_bytes(document)
    (tmp_path / "sig").write_bytes(base64.b64decode(signature))
    (tmp_path / "cert.der").write_bytes(base64.b64decode(certificate))
    subprocess.run(["openssl", "x509", "-inform", "DER", "-in", str(tmp_path / "cert.der"),
                    "-pubkey", "-noout", "-out", str(tmp_path / "pub.pem")], check=True)
    verify = ["openssl", "dgst", "-sha1", "-verify", str(tmp_path / "pub.pem"), "-signature",
              str(tmp_path / "sig")]
    assert subprocess.run(verify + [str(tmp_path / "doc")], capture_output=True).returncode == 0
    (tmp_path / "doc").write_bytes(document + b"!")
    assert subprocess.run(verify + [str(tmp_path / "doc")], capture_output=True).returncode != 0


@needs_token
def test_reissue_card(card):
    f = card["files"]
    with z.Session(card["config"]) as token:
        # A header line in an input: refused before the token is touched.
        with pytest.raises(z.ZulError) as e:
            token.write_card(card["pin"], f["sign.crt"], f["enc.crt"],
                             "-----BEGIN CERTIFICATE-----", f["kms.crt"], f["envelope.der"])
        assert e.value.code == 0x4000C
        token.write_card(card["pin"], f["sign.crt"], f["enc.crt"], f["ca.crt"], f["kms.crt"],
                         f["envelope.der"])
        assert token.login_verify(card["pin"]).device_number == "ZUL0001DEMO"


@needs_token
def test_nested_sessions_share_the_library(card):
    outer = z.Session(card["config"])
    with outer as token:
        with z.Session(card["config"]) as inner:
            assert inner.equipment_id() == "ZUL0001DEMO"
        # The inner one ended; the outer one still holds the library.
        assert token.equipment_id() == "ZUL0001DEMO"
        with pytest.raises(ValueError, match="different configuration"):
            with z.Session("%s|10004|DEMOAPP|OTHER|" % MODULE):
                pass
        assert token.equipment_id() == "ZUL0001DEMO"
    with pytest.raises(z.NotInitialisedError):
        outer.equipment_id()
    # The last one out finalised: the library itself answers no card now.
    out = ctypes.create_string_buffer(8000)
    length = ctypes.c_uint32(len(out))
    assert z.load_library().ZUL_AppGetSignCert(1, out, ctypes.byref(length)) == z.ERR_NO_CARD
