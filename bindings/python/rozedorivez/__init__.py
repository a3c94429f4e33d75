"""The ROZEDORIVez token library from Python.

Every export of the library is wrapped: bytes or str in, bytes or str out,
and a failing result code raised as a ZulError carrying the code and its
text. Texts of the library are code page 936 (GBK); str arguments are
encoded to it and texts are decoded from it. A str argument holding a
character code page 936 lacks is a ValueError naming the argument, raised
before any call, so that no altered PIN ever reaches the token.

The token functions live on a Session, which initialises the library on
entry and finalises it on exit::

    with rozedorivez.Session(configuration) as token:
        signature = token.sign(data, pin)

Sessions nest: the library is initialised by the outermost one and
finalised when it ends. A token function outside its Session's with block
raises NotInitialisedError.
"""

import ctypes
import ctypes.util
import glob
import os
import sys
import threading
from typing import NamedTuple, Optional, Union

__all__ = [
    "ZulError", "PinIncorrectError", "PinLockedError", "NoCardError", "NoProviderError",
    "NotInitialisedError", "Session", "LoginResult", "error_text", "cert_info", "cert_text", "pack",
    "host_version", "set_log_directory", "load_library", "category", "detail",
]

ENCODING = "gbk"  # code page 936

# Result codes a host branches on (the C header's ZUL_OK, ZUL_ERR_...).
OK = 0x00000000
CATEGORY_MASK = 0x00FF0000
ERR_NO_CARD = 0x00100000
ERR_NO_PROVIDER = 0x00110000
ERR_OBJECT_COUNT = 0x00220000
ERR_INPUT = 0x00270000
ERR_BUFFER_TOO_SMALL = 0x00290000
ERR_BASE64_BUFFER_TOO_SMALL = 0x00050002
ERR_DEVICE_NUMBER_BUFFER_TOO_SMALL = ERR_INPUT
ERR_MISMATCH = 0x002A0000
ERR_NOT_SUPPORTED = 0x003B0000
ERR_LOGIN = 0x00610000
ERR_PIN_INCORRECT = 0x006100A0
ERR_PIN_LOCKED = 0x006100A4

# BEGIN GENERATED ITEMS
# Certificate items of cert_info/cert_text and the flags of the item code,
# written from include/ROZEDORIVez.h by bindings/item_names.py (edit the
# header, then run it). Each item's comment is its name in `zul items`.
ITEM_NUMBER_MASK = 0x3FF
ITEM_UTF8 = 0x400
ITEM_SERIAL_RAW = 0x1000000
ITEM_SERIAL_UPPER = 0x2000000
ITEM_SERIAL = 1  # serial
ITEM_SIGNATURE_ALGORITHM = 2  # signature-algorithm
ITEM_SIGNATURE_ALGORITHM_AGAIN = 3  # signature-algorithm.again
ITEM_ISSUER_C = 5  # issuer.c
ITEM_ISSUER_O = 6  # issuer.o
ITEM_ISSUER_OU = 7  # issuer.ou
ITEM_ISSUER_ST = 8  # issuer.st
ITEM_ISSUER_CN = 9  # issuer.cn
ITEM_ISSUER_L = 10  # issuer.l
ITEM_ISSUER_TITLE = 11  # issuer.title
ITEM_ISSUER_SURNAME = 12  # issuer.surname
ITEM_ISSUER_GIVENNAME = 13  # issuer.givenname
ITEM_ISSUER_EMAIL = 15  # issuer.email
ITEM_ISSUER_POSTALADDRESS = 16  # issuer.postaladdress
ITEM_ISSUER_POBOX = 17  # issuer.pobox
ITEM_ISSUER_POSTALCODE = 18  # issuer.postalcode
ITEM_ISSUER_TELEPHONE = 19  # issuer.telephone
ITEM_ISSUER_TELEX = 20  # issuer.telex
ITEM_NOT_BEFORE = 21  # not-before
ITEM_NOT_AFTER = 22  # not-after
ITEM_SUBJECT_C = 23  # subject.c
ITEM_SUBJECT_O = 24  # subject.o
ITEM_SUBJECT_OU = 25  # subject.ou
ITEM_SUBJECT_ST = 26  # subject.st
ITEM_SUBJECT_CN = 27  # subject.cn
ITEM_SUBJECT_L = 28  # subject.l
ITEM_SUBJECT_TITLE = 29  # subject.title
ITEM_SUBJECT_SURNAME = 30  # subject.surname
ITEM_SUBJECT_GIVENNAME = 31  # subject.givenname
ITEM_SUBJECT_EMAIL = 33  # subject.email
ITEM_SUBJECT_POSTALADDRESS = 34  # subject.postaladdress
ITEM_SUBJECT_POBOX = 35  # subject.pobox
ITEM_SUBJECT_POSTALCODE = 36  # subject.postalcode
ITEM_SUBJECT_TELEPHONE = 37  # subject.telephone
ITEM_SUBJECT_TELEX = 38  # subject.telex
ITEM_PUBLIC_KEY = 39  # public-key
ITEM_PUBLIC_KEY_AGAIN = 40  # public-key.again
ITEM_ISSUER_UNIQUE_ID = 41  # issuer-unique-id
ITEM_SUBJECT_UNIQUE_ID = 42  # subject-unique-id
ITEM_SAN_EMAIL = 43  # san.email
ITEM_CRL_DISTRIBUTION_POINT = 45  # crl-distribution-point
ITEM_OID_1_3_6_1_4_1_5315_100_5_1 = 52  # 1.3.6.1.4.1.5315.100.5.1
ITEM_OID_1_3_6_1_4_1_5315_100_5_2 = 53  # 1.3.6.1.4.1.5315.100.5.2
ITEM_OID_1_3_6_1_4_1_5315_100_5_3 = 54  # 1.3.6.1.4.1.5315.100.5.3
ITEM_OID_1_3_6_1_4_1_5315_100_2_3 = 55  # 1.3.6.1.4.1.5315.100.2.3
ITEM_OID_1_3_6_1_4_1_5315_100_2_4 = 57  # 1.3.6.1.4.1.5315.100.2.4
ITEM_SAN_DNS = 58  # san.dns
ITEM_SAN_IP = 59  # san.ip
ITEM_OID_1_3_6_1_4_1_5315_100_5_6 = 60  # 1.3.6.1.4.1.5315.100.5.6
ITEM_OID_1_3_6_1_4_1_5315_100_5_8 = 69  # 1.3.6.1.4.1.5315.100.5.8
ITEM_DEVICE_NUMBER = 70  # device-number
ITEM_OID_1_3_6_1_4_1_5315_100_5_11 = 71  # 1.3.6.1.4.1.5315.100.5.11
ITEM_OID_1_3_6_1_4_1_5315_100_5_12 = 72  # 1.3.6.1.4.1.5315.100.5.12
ITEM_OID_1_3_6_1_4_1_5315_100_2_1 = 74  # 1.3.6.1.4.1.5315.100.2.1
ITEM_AUTHORITY_KEY_ID = 75  # authority-key-id
ITEM_SUBJECT_KEY_ID = 76  # subject-key-id
ITEM_OCSP = 77  # ocsp
ITEM_OCSP_LAST = 78  # ocsp.last
ITEM_CRL_DISTRIBUTION_POINT_LAST = 79  # crl-distribution-point.last
ITEM_OID_1_2_86_11_7_1 = 81  # 1.2.86.11.7.1
ITEM_OID_1_2_86_11_7_2 = 82  # 1.2.86.11.7.2
ITEM_OID_1_2_86_11_7_3 = 83  # 1.2.86.11.7.3
ITEM_OID_1_2_86_11_7_4 = 84  # 1.2.86.11.7.4
ITEM_OID_1_2_86_11_7_5 = 85  # 1.2.86.11.7.5
ITEM_SUBJECT_SERIALNUMBER = 88  # subject.serialnumber
ITEM_SUBJECT_DESCRIPTION = 89  # subject.description
ITEM_OID_2_16_840_1_113731_9 = 100  # 2.16.840.1.113731.9
ITEM_OID_2_16_840_1_113731_10 = 101  # 2.16.840.1.113731.10
ITEM_OID_2_16_840_1_113731_11 = 102  # 2.16.840.1.113731.11
ITEM_OID_2_16_840_1_113731_14 = 103  # 2.16.840.1.113731.14
ITEM_OID_2_16_840_1_113731_15 = 104  # 2.16.840.1.113731.15
ITEM_OID_2_16_840_1_113731_16 = 105  # 2.16.840.1.113731.16
ITEM_OID_2_16_840_1_113731_17 = 106  # 2.16.840.1.113731.17
ITEM_OID_2_16_840_1_113731_22 = 107  # 2.16.840.1.113731.22
ITEM_OID_2_16_840_1_113731_23 = 108  # 2.16.840.1.113731.23
ITEM_OID_2_16_840_1_113731_24 = 109  # 2.16.840.1.113731.24
ITEM_OID_2_16_840_1_113731_25 = 110  # 2.16.840.1.113731.25
ITEM_OID_2_16_840_1_113731_29 = 111  # 2.16.840.1.113731.29
ITEM_SAN_URI = 112  # san.uri
ITEM_IAN_EMAIL = 113  # ian.email
ITEM_IAN_URI = 114  # ian.uri
ITEM_SAN_OTHERNAME = 116  # san.othername
ITEM_SUBJECT_GENERATIONQUALIFIER = 118  # subject.generationqualifier
ITEM_ISSUER_GENERATIONQUALIFIER = 119  # issuer.generationqualifier
ITEM_OID_1_2_86_11_7_9 = 131  # 1.2.86.11.7.9
ITEM_OID_1_2_86_11_7_11 = 132  # 1.2.86.11.7.11
ITEM_OID_1_2_156_10260_4_1_1 = 141  # 1.2.156.10260.4.1.1
ITEM_OID_1_2_156_10260_4_1_2 = 142  # 1.2.156.10260.4.1.2
ITEM_OID_1_2_156_10260_4_1_4 = 143  # 1.2.156.10260.4.1.4
ITEM_OID_1_2_156_10260_4_1_3 = 144  # 1.2.156.10260.4.1.3
ITEM_OID_1_2_156_10260_4_1_5 = 145  # 1.2.156.10260.4.1.5
ITEM_OID_1_2_156_10260_4_1_1_TYPE = 230  # 1.2.156.10260.4.1.1.type
ITEM_OID_1_2_156_10260_4_1_1_NUMBER = 231  # 1.2.156.10260.4.1.1.number
ITEM_VERSION = 0  # version
ITEM_KEY_USAGE = 44  # key-usage
ITEM_PRIVATE_NUMBER = 73  # private-number
ITEM_CA = 80  # ca
ITEM_NETSCAPE_CERT_TYPE = 86  # netscape-cert-type


def item_subject_ou_at(i: int) -> int:
    """The subject's i-th unit (subject.ou[i]), i from 0 to 31."""
    return 220 + i
# END GENERATED ITEMS

_FORMS = {"raw": 0, "base64": 1, "hex": 2}

# Capacities (see the C header's sizing macros).
_SIGNATURE_CAPACITY = 4 * ((400 + 2) // 3)
_CERTIFICATE_CAPACITY = 8000
_DEVICE_NUMBER_CAPACITY = 100
_EQUIPMENT_ID_CAPACITY = 16
_FIELD_CAPACITY = 2048  # raw 1023 bytes, hex 2 * 1023 + 1, Base64 1364


def category(code: int) -> int:
    """The category of a code (bits 16..23), e.g. ERR_LOGIN."""
    return code & CATEGORY_MASK


def detail(code: int) -> int:
    """The detail of a code: a provider's CK_RV, an object count, ..."""
    return code & ~CATEGORY_MASK & 0xFFFFFFFF


class ZulError(Exception):
    """A result code other than 0, with its text and the export that gave it."""

    def __init__(self, code: int, function: str, text: Optional[str] = None):
        self.code = code
        self.function = function
        self.text = error_text(code) if text is None else text
        super().__init__("%s failed: 0x%08x %s" % (function, code, self.text))

    def __reduce__(self):
        # Pickled (multiprocessing, logging handlers) with what the
        # constructor takes, the text included: no library call to unpickle.
        return (type(self), (self.code, self.function, self.text))


class PinIncorrectError(ZulError):
    """The token refused the PIN (0x6100A0)."""


class PinLockedError(ZulError):
    """The PIN is locked (0x6100A4): the token must be unblocked."""


class NoCardError(ZulError):
    """No usable token, or the library is not initialised (0x100000)."""


class NoProviderError(ZulError):
    """No configured provider library could be loaded (0x110000)."""


class NotInitialisedError(NoCardError):
    """A token function called outside its Session's with block (the
    library would answer 0x100000)."""

    def __init__(self, code: int = ERR_NO_CARD, function: str = "",
                 text: Optional[str] = None):
        super().__init__(code, function, "not initialised: call it inside "
                         "'with Session(configuration) as token:'" if text is None else text)


_ERRORS = {ERR_PIN_INCORRECT: PinIncorrectError, ERR_PIN_LOCKED: PinLockedError,
           ERR_NO_CARD: NoCardError, ERR_NO_PROVIDER: NoProviderError}


def _raise_for(code: int, function: str) -> None:
    if code != OK:
        raise _ERRORS.get(code, ZulError)(code, function)


def _library_names():
    if sys.platform == "win32":
        return ["ROZEDORIVez.dll"]
    if sys.platform == "darwin":
        return ["libROZEDORIVez.dylib"]
    return ["libROZEDORIVez.so.1", "libROZEDORIVez.so"]


def _candidates():
    explicit = os.environ.get("ROZEDORIVEZ_LIBRARY")
    if explicit:
        return [explicit]
    here = os.path.dirname(os.path.abspath(__file__))
    # Beside the package, versioned names (libROZEDORIVez.so.1.0.0) included.
    found = sorted(glob.glob(os.path.join(here, _library_names()[-1] + "*")))
    system = ctypes.util.find_library("ROZEDORIVez")
    return found + ([system] if system else []) + _library_names()


_U32 = ctypes.c_uint32
_P_U32 = ctypes.POINTER(ctypes.c_uint32)
_PROTOTYPES = {
    "ZUL_DllInitialize": (_U32, [ctypes.c_char_p]),
    "ZUL_DllFinalize": (_U32, []),
    "ZUL_GetDllVersion": (_U32, [ctypes.c_char_p]),
    "ZUL_AppSignData": (_U32, [_U32, ctypes.c_char_p, ctypes.c_char_p, _U32, ctypes.c_char_p,
                               _P_U32]),
    "ZUL_AppGetSignCert": (_U32, [_U32, ctypes.c_char_p, _P_U32]),
    "ZUL_AppWriteCard": (_U32, [_U32, ctypes.c_char_p] + [ctypes.c_char_p, _U32] * 5),
    "ZUL_GetCertInfo": (_U32, [ctypes.c_char_p, _U32, _U32, ctypes.c_char_p, _P_U32]),
    "ZUL_AppPackData": (_U32, [ctypes.c_char_p, _U32, ctypes.c_char_p, _P_U32]),
    "ZUL_AppLoginVerify": (_U32, [_U32, ctypes.c_char_p, ctypes.c_char_p, _P_U32,
                                  ctypes.c_char_p, _P_U32, _P_U32]),
    "ZUL_AppGetEquipID": (_U32, [ctypes.c_char_p, _P_U32]),
    "ZUL_InitLogFile": (_U32, [ctypes.c_char_p]),
    "ZUL_GetErrInfo": (ctypes.c_char_p, [_U32]),
}

_lib = None
_lib_lock = threading.Lock()


def load_library(path: Optional[str] = None):
    """Loads the library (once) and returns the ctypes handle.

    Without a path: ROZEDORIVEZ_LIBRARY, a copy beside this package, then
    the system's search path. The exports are __stdcall on Windows (WinDLL).
    """
    global _lib
    with _lib_lock:
        if _lib is not None and path is None:
            return _lib
        loader = ctypes.WinDLL if sys.platform == "win32" else ctypes.CDLL
        errors = []
        for candidate in [path] if path else _candidates():
            try:
                lib = loader(candidate)
                break
            except OSError as e:
                errors.append("%s: %s" % (candidate, e))
        else:
            raise OSError("ROZEDORIVez library not found (set ROZEDORIVEZ_LIBRARY):\n  "
                          + "\n  ".join(errors))
        for name, (result, arguments) in _PROTOTYPES.items():
            function = getattr(lib, name)
            function.restype = result
            function.argtypes = arguments
        _lib = lib
        return lib


def _encoded(value: Union[str, bytes], encoding: str, form: str, argument: str) -> bytes:
    if not isinstance(value, str):
        return bytes(value)
    try:
        return value.encode(encoding)
    except UnicodeEncodeError as e:
        raise ValueError("%s: the character U+%04X at index %d has no %s form"
                         % (argument, ord(e.object[e.start]), e.start, form)) from e


def _text(value: Union[str, bytes], argument: str) -> bytes:
    """A text argument as code page 936 bytes. A character that code page
    936 cannot encode is a ValueError naming the argument, raised before
    any call, so that no altered PIN ever reaches the token."""
    return _encoded(value, ENCODING, "code page 936", argument)


def _base64(value: Union[str, bytes], argument: str) -> bytes:
    return _encoded(value, "ascii", "Base64", argument)


def error_text(code: int) -> str:
    """The library's text of a result code, e.g. '[登录失败,口令错]'."""
    return error_text_bytes(code).decode(ENCODING, errors="replace")


def error_text_bytes(code: int) -> bytes:
    """The text of a result code as the library's code page 936 bytes."""
    # The buffer belongs to this thread until its next call: copied at once.
    return load_library().ZUL_GetErrInfo(code & 0xFFFFFFFF)


def host_version() -> str:
    """ZUL_GetDllVersion: the file version of the program that started the
    process (not the library's), as 'a.b.c.d'."""
    buffer = ctypes.create_string_buffer(24)
    _raise_for(load_library().ZUL_GetDllVersion(buffer), "ZUL_GetDllVersion")
    return buffer.value.decode("ascii")


def set_log_directory(directory: Union[str, bytes]) -> int:
    """ZUL_InitLogFile: the daily log goes to <directory>/LOG/. Returns the
    export's own result: 1 set, 0 not usable, 0xFFFFFFFF set but not purged."""
    return load_library().ZUL_InitLogFile(_text(os.fspath(directory), "directory"))


def cert_info(certificate: Union[str, bytes], item: int, form: str = "raw") -> bytes:
    """One field of a Base64 certificate (ZUL_GetCertInfo), as bytes.

    form: 'raw' (names in code page 936, or UTF-8 with ITEM_UTF8), 'hex'
    (lowercase digits) or 'base64'; anything else is a ValueError. An
    absent field gives b''.
    """
    if form not in _FORMS:
        raise ValueError("form must be one of %s, not %r" % (", ".join(map(repr, _FORMS)), form))
    text = _base64(certificate, "certificate")
    out = ctypes.create_string_buffer(_FIELD_CAPACITY)
    length = _U32(len(out))
    code = (item & ~CATEGORY_MASK) | (_FORMS[form] << 16)
    _raise_for(load_library().ZUL_GetCertInfo(text, len(text), code, out, ctypes.byref(length)),
               "ZUL_GetCertInfo")
    return out.raw[:length.value]


def cert_text(certificate: Union[str, bytes], item: int) -> str:
    """A text field of a Base64 certificate as str (e.g. ITEM_SUBJECT_CN);
    with ITEM_UTF8 in the item the library answers UTF-8, decoded as such."""
    return cert_info(certificate, item).decode("utf-8" if item & ITEM_UTF8 else ENCODING)


def pack(data: bytes) -> str:
    """ZUL_AppPackData: the data packed for transport, as hexadecimal text."""
    data = bytes(data)
    out = ctypes.create_string_buffer(2 * len(data) + 33)
    length = _U32(len(out))
    _raise_for(load_library().ZUL_AppPackData(data, len(data), out, ctypes.byref(length)),
               "ZUL_AppPackData")
    return out.raw[:length.value].decode("ascii")


class LoginResult(NamedTuple):
    """What ZUL_AppLoginVerify proves and returns."""
    certificate: str  # the signing certificate, Base64
    device_number: str
    algorithm_id: int


# The library has one configuration per process: the open Sessions are
# counted, the outermost initialises and the last one out finalises.
_session_lock = threading.Lock()
_session_depth = 0
_session_configuration = b""


class Session:
    """The library initialised with a configuration string, for the token
    functions. Use it as a context manager: ZUL_DllInitialize on entry of
    the outermost Session, ZUL_DllFinalize when the last one ends. A Session
    opened while another is open must name the same configuration (the
    library keeps one per process); another one is a ValueError."""

    def __init__(self, configuration: Union[str, bytes],
                 log_directory: Optional[Union[str, bytes]] = None):
        self._configuration = _text(configuration, "configuration")
        self._log_directory = (None if log_directory is None
                               else _text(os.fspath(log_directory), "log_directory"))
        self._lib = load_library()
        self._depth = 0

    def __enter__(self) -> "Session":
        global _session_depth, _session_configuration
        with _session_lock:
            if _session_depth and self._configuration != _session_configuration:
                raise ValueError("another Session with a different configuration is open: the "
                                 "library has one configuration per process")
            if self._log_directory is not None:
                set_log_directory(self._log_directory)
            if not _session_depth:
                _raise_for(self._lib.ZUL_DllInitialize(self._configuration),
                           "ZUL_DllInitialize")
                _session_configuration = self._configuration
            _session_depth += 1
            self._depth += 1
        return self

    def __exit__(self, *exc) -> None:
        global _session_depth
        with _session_lock:
            self._depth -= 1
            _session_depth -= 1
            if not _session_depth:
                self._lib.ZUL_DllFinalize()

    def _open(self, function: str):
        if not self._depth:
            raise NotInitialisedError(function=function)
        return self._lib

    def sign(self, data: bytes, pin: Union[str, bytes], algorithm: int = 1) -> str:
        """Signs data (SHA-1, RSA PKCS#1 v1.5) with the token's signing key;
        returns the signature as Base64."""
        data = bytes(data)
        pin_bytes = _text(pin, "pin")
        out = ctypes.create_string_buffer(_SIGNATURE_CAPACITY)
        length = _U32(len(out))
        lib = self._open("ZUL_AppSignData")
        _raise_for(lib.ZUL_AppSignData(algorithm, pin_bytes, data, len(data), out,
                                       ctypes.byref(length)), "ZUL_AppSignData")
        return out.raw[:length.value].decode("ascii")

    def sign_certificate(self, algorithm: int = 1) -> str:
        """The token's signing certificate as Base64, read without a PIN."""
        out = ctypes.create_string_buffer(_CERTIFICATE_CAPACITY)
        length = _U32(len(out))
        lib = self._open("ZUL_AppGetSignCert")
        _raise_for(lib.ZUL_AppGetSignCert(algorithm, out, ctypes.byref(length)),
                   "ZUL_AppGetSignCert")
        return out.raw[:length.value].decode("ascii")

    def login_verify(self, pin: Union[str, bytes], algorithm: int = 1) -> LoginResult:
        """Proves the operator's token and PIN."""
        pin_bytes = _text(pin, "pin")
        certificate = ctypes.create_string_buffer(_CERTIFICATE_CAPACITY)
        certificate_length = _U32(len(certificate))
        number = ctypes.create_string_buffer(_DEVICE_NUMBER_CAPACITY)
        number_length = _U32(len(number))
        algorithm_id = _U32(0)
        lib = self._open("ZUL_AppLoginVerify")
        _raise_for(lib.ZUL_AppLoginVerify(
            algorithm, pin_bytes, certificate, ctypes.byref(certificate_length), number,
            ctypes.byref(number_length), ctypes.byref(algorithm_id)), "ZUL_AppLoginVerify")
        return LoginResult(certificate.raw[:certificate_length.value].decode("ascii"),
                           number.raw[:number_length.value].decode(ENCODING),
                           algorithm_id.value)

    def equipment_id(self) -> str:
        """The equipment ID of the first usable token (no PIN)."""
        out = ctypes.create_string_buffer(_EQUIPMENT_ID_CAPACITY)
        length = _U32(len(out))
        lib = self._open("ZUL_AppGetEquipID")
        _raise_for(lib.ZUL_AppGetEquipID(out, ctypes.byref(length)), "ZUL_AppGetEquipID")
        return out.raw[:length.value].decode("ascii")

    def write_card(self, pin: Union[str, bytes], sign_cert, enc_cert, ca_cert, kms_key,
                   envelope, algorithm: int = 1) -> None:
        """Issues the card (ZUL_AppWriteCard). Every input is Base64 (str or
        bytes, one run, no header lines). After a failure the token may be
        partly written: call again with the same inputs."""
        pin_bytes = _text(pin, "pin")
        texts = [_base64(t, n) for n, t in (("sign_cert", sign_cert), ("enc_cert", enc_cert),
                                            ("ca_cert", ca_cert), ("kms_key", kms_key),
                                            ("envelope", envelope))]
        arguments = []
        for t in texts:
            arguments += [t, len(t)]
        lib = self._open("ZUL_AppWriteCard")
        _raise_for(lib.ZUL_AppWriteCard(algorithm, pin_bytes, *arguments),
                   "ZUL_AppWriteCard")
