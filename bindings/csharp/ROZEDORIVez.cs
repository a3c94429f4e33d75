// ROZEDORIVez for C# hosts: drop this one file into a project.
//
//   using (var token = new ZulSession(configuration)) {
//       string signature = token.SignData(data, pin);
//   }
//
// ZulSession initialises the library for the token calls (sign, log in,
// certificate, equipment ID, card issue) until disposed; Zul holds the calls
// that need no initialisation (error texts, certificate fields, packing, the
// log). A result code other than 0 is thrown as a ZulException, or one of
// its subclasses for the codes a host branches on (PinIncorrectException,
// PinLockedException, NoCardException, NoProviderException).
//
// Every text crossing the interface is code page 936. A string holding a
// character code page 936 cannot encode is refused with an ArgumentException
// before any call, so that no altered PIN ever reaches the token.
//
// On Windows the DLL is 32-bit: build the host for x86. On Mono, the
// library is found as libROZEDORIVez.so on the loader's path. Code page 936
// needs the I18N CJK assembly on Mono (Debian: libmono-i18n-cjk4.0-cil) and,
// on .NET Core / .NET 5+, the code-page provider registered once at start:
//   Encoding.RegisterProvider(CodePagesEncodingProvider.Instance);
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace ROZEDORIVez
{
    // The exports exactly as the library declares them.
    internal static class NativeMethods
    {
        private const string Library = "ROZEDORIVez";
        private const CallingConvention Call = CallingConvention.StdCall;

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern uint ZUL_DllInitialize(byte[] configuration);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern uint ZUL_DllFinalize();

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern uint ZUL_GetDllVersion(byte[] text);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern uint ZUL_AppSignData(uint algorithm, byte[] pin, byte[] data,
                                                    uint dataLength, byte[] signatureText,
                                                    ref uint signatureTextLength);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern uint ZUL_AppGetSignCert(uint algorithm, byte[] certificateText,
                                                       ref uint certificateTextLength);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern uint ZUL_AppWriteCard(uint algorithm, byte[] pin,
                                                     byte[] signCert, uint signCertLength,
                                                     byte[] encCert, uint encCertLength,
                                                     byte[] caCert, uint caCertLength,
                                                     byte[] kmsKey, uint kmsKeyLength,
                                                     byte[] envelope, uint envelopeLength);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern uint ZUL_GetCertInfo(byte[] certText, uint certTextLength,
                                                    uint item, byte[] output,
                                                    ref uint outputLength);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern uint ZUL_AppPackData(byte[] data, uint dataLength, byte[] output,
                                                    ref uint outputLength);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern uint ZUL_AppLoginVerify(uint algorithm, byte[] pin,
                                                       byte[] certificateText,
                                                       ref uint certificateTextLength,
                                                       byte[] deviceNumber,
                                                       ref uint deviceNumberLength,
                                                       out uint algorithmId);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern uint ZUL_AppGetEquipID(byte[] equipmentId,
                                                      ref uint equipmentIdLength);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern uint ZUL_InitLogFile(byte[] directory);

        // The text belongs to the calling thread until its next call: copied
        // at once (Zul.ErrorText).
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern IntPtr ZUL_GetErrInfo(uint code);
    }

    /// <summary>Result codes a host branches on (the header's ZUL_OK,
    /// ZUL_ERR_...). A code is its category (bits 16..23) plus a detail,
    /// often the provider's answer: see ZulException.Category.</summary>
    public enum ZulResult : uint
    {
        Ok = 0x00000000,
        NoCard = 0x00100000,
        NoProvider = 0x00110000,
        ObjectCount = 0x00220000,  // detail: the number of objects found
        Input = 0x00270000,        // also: device number buffer too small
        BufferTooSmall = 0x00290000,
        Base64BufferTooSmall = 0x00050002,
        Mismatch = 0x002A0000,
        Selection = 0x00390000,    // the selection word matches no entry, or several
        NotSupported = 0x003B0000, // the build carries no key material for it
        OpenSession = 0x00600000,  // detail: C_OpenSession's answer
        Login = 0x00610000,        // detail: C_Login's answer
        PinIncorrect = 0x006100A0,
        PinLocked = 0x006100A4,
    }

    // BEGIN GENERATED ITEMS
    // Written from include/ROZEDORIVez.h by bindings/item_names.py (edit the
    // header, then run it).
    /// <summary>Certificate items of Zul.GetCertInfo (bits 0..9 of the item
    /// code) and the flags combined with them; each item's text is its name
    /// in <c>zul items</c>.</summary>
    public static partial class CertItem
    {
        /// <summary>Mask of the item number in an item code, bits 0..9.</summary>
        public const uint NumberMask = 0x3FF;
        /// <summary>Names as UTF-8 instead of code page 936; Zul.CertText decodes them as such.</summary>
        public const uint Utf8 = 0x400;
        /// <summary>Serial form (bits 24..31, CertItem.Serial only): the serial's bytes.</summary>
        public const uint SerialRaw = 0x1000000;
        /// <summary>Serial form (bits 24..31, CertItem.Serial only): uppercase hexadecimal.</summary>
        public const uint SerialUpper = 0x2000000;
        /// <summary>serial: the serial number, lowercase hexadecimal text unless a serial form asks otherwise (CertItem.SerialRaw, CertItem.SerialUpper).</summary>
        public const uint Serial = 1;
        /// <summary>signature-algorithm: the signature algorithm's name; empty when not recognised.</summary>
        public const uint SignatureAlgorithm = 2;
        /// <summary>signature-algorithm.again: the same answer as CertItem.SignatureAlgorithm.</summary>
        public const uint SignatureAlgorithmAgain = 3;
        /// <summary>issuer.c: the issuer's countryName.</summary>
        public const uint IssuerC = 5;
        /// <summary>issuer.o: the issuer's organizationName.</summary>
        public const uint IssuerO = 6;
        /// <summary>issuer.ou: the issuer's organizationalUnitName: every unit, joined by `||`.</summary>
        public const uint IssuerOu = 7;
        /// <summary>issuer.st: the issuer's stateOrProvinceName.</summary>
        public const uint IssuerSt = 8;
        /// <summary>issuer.cn: the issuer's commonName.</summary>
        public const uint IssuerCn = 9;
        /// <summary>issuer.l: the issuer's localityName.</summary>
        public const uint IssuerL = 10;
        /// <summary>issuer.title: the issuer's title.</summary>
        public const uint IssuerTitle = 11;
        /// <summary>issuer.surname: the issuer's surname.</summary>
        public const uint IssuerSurname = 12;
        /// <summary>issuer.givenname: the issuer's givenName.</summary>
        public const uint IssuerGivenname = 13;
        /// <summary>issuer.email: the issuer's emailAddress.</summary>
        public const uint IssuerEmail = 15;
        /// <summary>issuer.postaladdress: the issuer's postalAddress.</summary>
        public const uint IssuerPostaladdress = 16;
        /// <summary>issuer.pobox: the issuer's postOfficeBox.</summary>
        public const uint IssuerPobox = 17;
        /// <summary>issuer.postalcode: the issuer's postalCode.</summary>
        public const uint IssuerPostalcode = 18;
        /// <summary>issuer.telephone: the issuer's telephoneNumber.</summary>
        public const uint IssuerTelephone = 19;
        /// <summary>issuer.telex: the issuer's telexNumber.</summary>
        public const uint IssuerTelex = 20;
        /// <summary>not-before: the start of validity, YYYYMMDDHHMMSS.</summary>
        public const uint NotBefore = 21;
        /// <summary>not-after: the end of validity, YYYYMMDDHHMMSS.</summary>
        public const uint NotAfter = 22;
        /// <summary>subject.c: the subject's countryName.</summary>
        public const uint SubjectC = 23;
        /// <summary>subject.o: the subject's organizationName.</summary>
        public const uint SubjectO = 24;
        /// <summary>subject.ou: the subject's organizationalUnitName: the first unit (CertItem.SubjectOuAt for each).</summary>
        public const uint SubjectOu = 25;
        /// <summary>subject.st: the subject's stateOrProvinceName.</summary>
        public const uint SubjectSt = 26;
        /// <summary>subject.cn: the subject's commonName.</summary>
        public const uint SubjectCn = 27;
        /// <summary>subject.l: the subject's localityName.</summary>
        public const uint SubjectL = 28;
        /// <summary>subject.title: the subject's title.</summary>
        public const uint SubjectTitle = 29;
        /// <summary>subject.surname: the subject's surname.</summary>
        public const uint SubjectSurname = 30;
        /// <summary>subject.givenname: the subject's givenName.</summary>
        public const uint SubjectGivenname = 31;
        /// <summary>subject.email: the subject's emailAddress, or the alternative name's rfc822Name.</summary>
        public const uint SubjectEmail = 33;
        /// <summary>subject.postaladdress: the subject's postalAddress.</summary>
        public const uint SubjectPostaladdress = 34;
        /// <summary>subject.pobox: the subject's postOfficeBox.</summary>
        public const uint SubjectPobox = 35;
        /// <summary>subject.postalcode: the subject's postalCode.</summary>
        public const uint SubjectPostalcode = 36;
        /// <summary>subject.telephone: the subject's telephoneNumber.</summary>
        public const uint SubjectTelephone = 37;
        /// <summary>subject.telex: the subject's telexNumber.</summary>
        public const uint SubjectTelex = 38;
        /// <summary>public-key: the subject public key, DER (for RSA the RSAPublicKey); bytes.</summary>
        public const uint PublicKey = 39;
        /// <summary>public-key.again: the same answer as CertItem.PublicKey.</summary>
        public const uint PublicKeyAgain = 40;
        /// <summary>issuer-unique-id: the issuerUniqueID; bytes.</summary>
        public const uint IssuerUniqueId = 41;
        /// <summary>subject-unique-id: the subjectUniqueID; bytes.</summary>
        public const uint SubjectUniqueId = 42;
        /// <summary>san.email: the alternative name's rfc822Name, or the subject's emailAddress.</summary>
        public const uint SanEmail = 43;
        /// <summary>crl-distribution-point: the first CRL distribution point's name.</summary>
        public const uint CrlDistributionPoint = 45;
        /// <summary>1.3.6.1.4.1.5315.100.5.1: extension 1.3.6.1.4.1.5315.100.5.1.</summary>
        public const uint Oid_1_3_6_1_4_1_5315_100_5_1 = 52;
        /// <summary>1.3.6.1.4.1.5315.100.5.2: extension 1.3.6.1.4.1.5315.100.5.2.</summary>
        public const uint Oid_1_3_6_1_4_1_5315_100_5_2 = 53;
        /// <summary>1.3.6.1.4.1.5315.100.5.3: extension 1.3.6.1.4.1.5315.100.5.3.</summary>
        public const uint Oid_1_3_6_1_4_1_5315_100_5_3 = 54;
        /// <summary>1.3.6.1.4.1.5315.100.2.3: extension 1.3.6.1.4.1.5315.100.2.3.</summary>
        public const uint Oid_1_3_6_1_4_1_5315_100_2_3 = 55;
        /// <summary>1.3.6.1.4.1.5315.100.2.4: extension 1.3.6.1.4.1.5315.100.2.4.</summary>
        public const uint Oid_1_3_6_1_4_1_5315_100_2_4 = 57;
        /// <summary>san.dns: the alternative name's dNSName values, joined by `;`.</summary>
        public const uint SanDns = 58;
        /// <summary>san.ip: the alternative name's iPAddress, or extension 1.3.6.1.4.1.5315.100.5.5; bytes.</summary>
        public const uint SanIp = 59;
        /// <summary>1.3.6.1.4.1.5315.100.5.6: extension 1.3.6.1.4.1.5315.100.5.6.</summary>
        public const uint Oid_1_3_6_1_4_1_5315_100_5_6 = 60;
        /// <summary>1.3.6.1.4.1.5315.100.5.8: extension 1.3.6.1.4.1.5315.100.5.8.</summary>
        public const uint Oid_1_3_6_1_4_1_5315_100_5_8 = 69;
        /// <summary>device-number: the device number, extension 1.3.6.1.4.1.5315.100.5.9.</summary>
        public const uint DeviceNumber = 70;
        /// <summary>1.3.6.1.4.1.5315.100.5.11: extension 1.3.6.1.4.1.5315.100.5.11.</summary>
        public const uint Oid_1_3_6_1_4_1_5315_100_5_11 = 71;
        /// <summary>1.3.6.1.4.1.5315.100.5.12: extension 1.3.6.1.4.1.5315.100.5.12.</summary>
        public const uint Oid_1_3_6_1_4_1_5315_100_5_12 = 72;
        /// <summary>1.3.6.1.4.1.5315.100.2.1: extension 1.3.6.1.4.1.5315.100.2.1.</summary>
        public const uint Oid_1_3_6_1_4_1_5315_100_2_1 = 74;
        /// <summary>authority-key-id: the authority key identifier, 1 to 20 bytes.</summary>
        public const uint AuthorityKeyId = 75;
        /// <summary>subject-key-id: the subject key identifier, 1 to 20 bytes.</summary>
        public const uint SubjectKeyId = 76;
        /// <summary>ocsp: the first OCSP responder's URI.</summary>
        public const uint Ocsp = 77;
        /// <summary>ocsp.last: the last of the later OCSP responders' URIs.</summary>
        public const uint OcspLast = 78;
        /// <summary>crl-distribution-point.last: the last of the later CRL distribution points' names.</summary>
        public const uint CrlDistributionPointLast = 79;
        /// <summary>1.2.86.11.7.1: extension 1.2.86.11.7.1.</summary>
        public const uint Oid_1_2_86_11_7_1 = 81;
        /// <summary>1.2.86.11.7.2: extension 1.2.86.11.7.2.</summary>
        public const uint Oid_1_2_86_11_7_2 = 82;
        /// <summary>1.2.86.11.7.3: extension 1.2.86.11.7.3.</summary>
        public const uint Oid_1_2_86_11_7_3 = 83;
        /// <summary>1.2.86.11.7.4: extension 1.2.86.11.7.4.</summary>
        public const uint Oid_1_2_86_11_7_4 = 84;
        /// <summary>1.2.86.11.7.5: extension 1.2.86.11.7.5.</summary>
        public const uint Oid_1_2_86_11_7_5 = 85;
        /// <summary>subject.serialnumber: the subject's serialNumber.</summary>
        public const uint SubjectSerialnumber = 88;
        /// <summary>subject.description: the subject's description.</summary>
        public const uint SubjectDescription = 89;
        /// <summary>2.16.840.1.113731.9: extension 2.16.840.1.113731.9.</summary>
        public const uint Oid_2_16_840_1_113731_9 = 100;
        /// <summary>2.16.840.1.113731.10: extension 2.16.840.1.113731.10.</summary>
        public const uint Oid_2_16_840_1_113731_10 = 101;
        /// <summary>2.16.840.1.113731.11: extension 2.16.840.1.113731.11.</summary>
        public const uint Oid_2_16_840_1_113731_11 = 102;
        /// <summary>2.16.840.1.113731.14: extension 2.16.840.1.113731.14.</summary>
        public const uint Oid_2_16_840_1_113731_14 = 103;
        /// <summary>2.16.840.1.113731.15: extension 2.16.840.1.113731.15.</summary>
        public const uint Oid_2_16_840_1_113731_15 = 104;
        /// <summary>2.16.840.1.113731.16: extension 2.16.840.1.113731.16.</summary>
        public const uint Oid_2_16_840_1_113731_16 = 105;
        /// <summary>2.16.840.1.113731.17: extension 2.16.840.1.113731.17.</summary>
        public const uint Oid_2_16_840_1_113731_17 = 106;
        /// <summary>2.16.840.1.113731.22: extension 2.16.840.1.113731.22.</summary>
        public const uint Oid_2_16_840_1_113731_22 = 107;
        /// <summary>2.16.840.1.113731.23: extension 2.16.840.1.113731.23.</summary>
        public const uint Oid_2_16_840_1_113731_23 = 108;
        /// <summary>2.16.840.1.113731.24: extension 2.16.840.1.113731.24.</summary>
        public const uint Oid_2_16_840_1_113731_24 = 109;
        /// <summary>2.16.840.1.113731.25: extension 2.16.840.1.113731.25.</summary>
        public const uint Oid_2_16_840_1_113731_25 = 110;
        /// <summary>2.16.840.1.113731.29: extension 2.16.840.1.113731.29.</summary>
        public const uint Oid_2_16_840_1_113731_29 = 111;
        /// <summary>san.uri: the alternative name's uniformResourceIdentifier, or a 10-byte otherName's value.</summary>
        public const uint SanUri = 112;
        /// <summary>ian.email: the issuer alternative name's rfc822Name.</summary>
        public const uint IanEmail = 113;
        /// <summary>ian.uri: the issuer alternative name's uniformResourceIdentifier.</summary>
        public const uint IanUri = 114;
        /// <summary>san.othername: the value of an alternative name's otherName with a 9-byte type; bytes.</summary>
        public const uint SanOthername = 116;
        /// <summary>subject.generationqualifier: the subject's generationQualifier.</summary>
        public const uint SubjectGenerationqualifier = 118;
        /// <summary>issuer.generationqualifier: the issuer's generationQualifier.</summary>
        public const uint IssuerGenerationqualifier = 119;
        /// <summary>1.2.86.11.7.9: extension 1.2.86.11.7.9.</summary>
        public const uint Oid_1_2_86_11_7_9 = 131;
        /// <summary>1.2.86.11.7.11: extension 1.2.86.11.7.11.</summary>
        public const uint Oid_1_2_86_11_7_11 = 132;
        /// <summary>1.2.156.10260.4.1.1: extension 1.2.156.10260.4.1.1: type digit and number.</summary>
        public const uint Oid_1_2_156_10260_4_1_1 = 141;
        /// <summary>1.2.156.10260.4.1.2: extension 1.2.156.10260.4.1.2.</summary>
        public const uint Oid_1_2_156_10260_4_1_2 = 142;
        /// <summary>1.2.156.10260.4.1.4: extension 1.2.156.10260.4.1.4.</summary>
        public const uint Oid_1_2_156_10260_4_1_4 = 143;
        /// <summary>1.2.156.10260.4.1.3: extension 1.2.156.10260.4.1.3.</summary>
        public const uint Oid_1_2_156_10260_4_1_3 = 144;
        /// <summary>1.2.156.10260.4.1.5: extension 1.2.156.10260.4.1.5.</summary>
        public const uint Oid_1_2_156_10260_4_1_5 = 145;
        /// <summary>1.2.156.10260.4.1.1.type: extension 1.2.156.10260.4.1.1: the type digit.</summary>
        public const uint Oid_1_2_156_10260_4_1_1_Type = 230;
        /// <summary>1.2.156.10260.4.1.1.number: extension 1.2.156.10260.4.1.1: the number.</summary>
        public const uint Oid_1_2_156_10260_4_1_1_Number = 231;
        /// <summary>version: answered only by a number, so empty through ZUL_GetCertInfo.</summary>
        public const uint Version = 0;
        /// <summary>key-usage: answered only by a number, so empty through ZUL_GetCertInfo.</summary>
        public const uint KeyUsage = 44;
        /// <summary>private-number: answered only by a number (extension 1.3.6.1.4.1.5315.100.2.2), so empty through ZUL_GetCertInfo.</summary>
        public const uint PrivateNumber = 73;
        /// <summary>ca: answered only by a number (basicConstraints cA), so empty through ZUL_GetCertInfo.</summary>
        public const uint Ca = 80;
        /// <summary>netscape-cert-type: answered only by a number, so empty through ZUL_GetCertInfo.</summary>
        public const uint NetscapeCertType = 86;
        /// <summary>subject.ou[i]: the subject's i-th organizationalUnitName, i from 0 to 31.</summary>
        public static uint SubjectOuAt(uint i) { return 220u + i; }
    }
    // END GENERATED ITEMS

    /// <summary>The earlier names of some items.</summary>
    public static partial class CertItem
    {
        [Obsolete("use CertItem.IssuerC")] public const uint IssuerCountry = IssuerC;
        [Obsolete("use CertItem.IssuerO")] public const uint IssuerOrganization = IssuerO;
        [Obsolete("use CertItem.IssuerOu")] public const uint IssuerUnit = IssuerOu;
        [Obsolete("use CertItem.IssuerCn")] public const uint IssuerCommonName = IssuerCn;
        [Obsolete("use CertItem.SubjectC")] public const uint SubjectCountry = SubjectC;
        [Obsolete("use CertItem.SubjectO")] public const uint SubjectOrganization = SubjectO;
        [Obsolete("use CertItem.SubjectOu")] public const uint SubjectUnit = SubjectOu;
        [Obsolete("use CertItem.SubjectCn")] public const uint SubjectCommonName = SubjectCn;
    }

    /// <summary>Output forms of a certificate field (bits 16..23 of the item).</summary>
    public enum CertForm : uint { Raw = 0, Base64 = 0x010000, Hex = 0x020000 }

    /// <summary>A result code other than 0, with its text.</summary>
    public class ZulException : Exception
    {
        private const uint CategoryMask = 0x00FF0000;

        public uint Code { get; private set; }
        public string Text { get; private set; }
        public string Function { get; private set; }
        /// <summary>The code as a ZulResult (a value the enum may not name).</summary>
        public ZulResult Result { get { return (ZulResult)Code; } }
        /// <summary>The category: the code with detail 0 (e.g. ZulResult.Login).</summary>
        public ZulResult Category { get { return (ZulResult)(Code & CategoryMask); } }
        /// <summary>The detail: the provider's answer, an object count, ...</summary>
        public uint Detail { get { return Code & ~CategoryMask; } }

        public ZulException(string function, uint code)
            : this(function, code, Zul.ErrorText(code)) { }

        protected ZulException(string function, uint code, string text)
            : base(string.Format("{0} failed: 0x{1:x8} {2}", function, code, text))
        {
            Function = function;
            Code = code;
            Text = text;
        }

        // The exception of a code: a subclass for the codes a host branches on.
        internal static ZulException For(string function, uint code)
        {
            switch ((ZulResult)code) {
                case ZulResult.PinIncorrect: return new PinIncorrectException(function, code);
                case ZulResult.PinLocked: return new PinLockedException(function, code);
                case ZulResult.NoCard: return new NoCardException(function, code);
                case ZulResult.NoProvider: return new NoProviderException(function, code);
                default: return new ZulException(function, code);
            }
        }
    }

    /// <summary>The token refused the PIN (0x6100A0); the token counts the tries.</summary>
    public class PinIncorrectException : ZulException
    {
        public PinIncorrectException(string function, uint code) : base(function, code) { }
    }

    /// <summary>The PIN is locked (0x6100A4): the token must be unblocked by its issuer.</summary>
    public class PinLockedException : ZulException
    {
        public PinLockedException(string function, uint code) : base(function, code) { }
    }

    /// <summary>No usable token (0x100000).</summary>
    public class NoCardException : ZulException
    {
        public NoCardException(string function, uint code) : base(function, code) { }
        protected NoCardException(string function, uint code, string text)
            : base(function, code, text) { }
    }

    /// <summary>No configured provider library could be loaded (0x110000).</summary>
    public class NoProviderException : ZulException
    {
        public NoProviderException(string function, uint code) : base(function, code) { }
    }

    /// <summary>A token call on a ZulSession already disposed: the library
    /// would answer 0x100000.</summary>
    public class NotInitializedException : NoCardException
    {
        public NotInitializedException(string function)
            : base(function, (uint)ZulResult.NoCard,
                   "not initialised: call it on a ZulSession before it is disposed") { }
    }

    /// <summary>What ZulSession.LoginVerify proves and returns.</summary>
    public sealed class LoginResult
    {
        public string Certificate { get; internal set; } // Base64
        public string DeviceNumber { get; internal set; }
        public uint AlgorithmId { get; internal set; }
    }

    /// <summary>The library initialised for the token calls until disposed:
    /// <c>using (var token = new ZulSession(configuration)) { ... }</c>.
    /// Sessions nest: the first one initialises the library, the last one
    /// disposed finalises it. A session opened while another is open must
    /// name the same configuration (the library keeps one per process);
    /// another one is an InvalidOperationException.</summary>
    public sealed class ZulSession : IDisposable
    {
        private static readonly object Lock = new object();
        private static int depth;
        private static string openConfiguration;
        private bool open;

        public const uint SignatureTextCapacity = 4 * ((400 + 2) / 3);
        public const uint CertificateTextCapacity = 8000;
        public const uint DeviceNumberCapacity = 100;
        public const uint EquipmentIdCapacity = 16;

        /// <summary>Initialises the library with the configuration string
        /// (ZUL_DllInitialize), after naming the log directory when one is given.</summary>
        public ZulSession(string configuration, string logDirectory = null)
        {
            byte[] native = Zul.ToNative(configuration, "configuration");
            lock (Lock) {
                if (depth > 0 && configuration != openConfiguration)
                    throw new InvalidOperationException(
                        "another ZulSession with a different configuration is open: the library " +
                        "has one configuration per process");
                if (logDirectory != null) Zul.InitLogFile(logDirectory);
                if (depth == 0) {
                    Check("ZUL_DllInitialize", NativeMethods.ZUL_DllInitialize(native));
                    openConfiguration = configuration;
                }
                ++depth;
                open = true;
            }
        }

        /// <summary>Ends this session; the last one finalises the library.</summary>
        public void Dispose()
        {
            lock (Lock) {
                if (!open) return;
                open = false;
                if (--depth == 0) NativeMethods.ZUL_DllFinalize();
            }
        }

        private void Opened(string function)
        {
            if (!open) throw new NotInitializedException(function);
        }

        private static void Check(string function, uint code) { Zul.Check(function, code); }

        /// <summary>Signs data (SHA-1, RSA PKCS#1 v1.5) with the token's
        /// signing key; the signature as Base64.</summary>
        public string SignData(byte[] data, string pin, uint algorithm = 1)
        {
            return SignData(data, Zul.ToNative(pin, "pin"), algorithm);
        }

        /// <summary>SignData with the PIN as code page 936 bytes.</summary>
        public string SignData(byte[] data, byte[] pin, uint algorithm = 1)
        {
            Opened("ZUL_AppSignData");
            byte[] text = new byte[SignatureTextCapacity];
            uint length = (uint)text.Length;
            Check("ZUL_AppSignData", NativeMethods.ZUL_AppSignData(
                algorithm, Zul.Terminated(pin, "pin"), data, (uint)data.Length, text, ref length));
            return Encoding.ASCII.GetString(text, 0, (int)length);
        }

        /// <summary>The token's signing certificate as Base64, without a PIN.</summary>
        public string GetSignCert(uint algorithm = 1)
        {
            Opened("ZUL_AppGetSignCert");
            byte[] text = new byte[CertificateTextCapacity];
            uint length = (uint)text.Length;
            Check("ZUL_AppGetSignCert", NativeMethods.ZUL_AppGetSignCert(algorithm, text,
                                                                          ref length));
            return Encoding.ASCII.GetString(text, 0, (int)length);
        }

        /// <summary>Proves the operator's token and PIN.</summary>
        public LoginResult LoginVerify(string pin, uint algorithm = 1)
        {
            return LoginVerify(Zul.ToNative(pin, "pin"), algorithm);
        }

        /// <summary>LoginVerify with the PIN as code page 936 bytes.</summary>
        public LoginResult LoginVerify(byte[] pin, uint algorithm = 1)
        {
            Opened("ZUL_AppLoginVerify");
            byte[] certificate = new byte[CertificateTextCapacity];
            uint certificateLength = (uint)certificate.Length;
            byte[] number = new byte[DeviceNumberCapacity];
            uint numberLength = (uint)number.Length;
            uint algorithmId;
            Check("ZUL_AppLoginVerify", NativeMethods.ZUL_AppLoginVerify(
                algorithm, Zul.Terminated(pin, "pin"), certificate, ref certificateLength,
                number, ref numberLength, out algorithmId));
            return new LoginResult {
                Certificate = Encoding.ASCII.GetString(certificate, 0, (int)certificateLength),
                DeviceNumber = Zul.FromNative(number, numberLength),
                AlgorithmId = algorithmId
            };
        }

        /// <summary>The equipment ID of the first usable token (no PIN).</summary>
        public string GetEquipmentId()
        {
            Opened("ZUL_AppGetEquipID");
            byte[] id = new byte[EquipmentIdCapacity];
            uint length = (uint)id.Length;
            Check("ZUL_AppGetEquipID", NativeMethods.ZUL_AppGetEquipID(id, ref length));
            return Encoding.ASCII.GetString(id, 0, (int)length);
        }

        /// <summary>Issues the card. The certificates may be PEM (header
        /// lines and line breaks are dropped) or Base64; the KMS key is its
        /// certificate or its DER RSAPublicKey in the same forms; the
        /// envelope is Base64. After a failure the token may be partly
        /// written: call again with the same inputs.</summary>
        public void WriteCard(string pin, string signCert, string encCert, string caCert,
                              string kmsKey, string envelope, uint algorithm = 1)
        {
            byte[] nativePin = Zul.ToNative(pin, "pin");
            WriteCardBase64(nativePin, Zul.Base64Text(signCert, "signCert"),
                            Zul.Base64Text(encCert, "encCert"), Zul.Base64Text(caCert, "caCert"),
                            Zul.Base64Text(kmsKey, "kmsKey"), Zul.Base64Text(envelope, "envelope"),
                            algorithm);
        }

        /// <summary>WriteCard with DER inputs (the PIN as a string or as
        /// code page 936 bytes).</summary>
        public void WriteCard(string pin, byte[] signCert, byte[] encCert, byte[] caCert,
                              byte[] kmsKey, byte[] envelope, uint algorithm = 1)
        {
            WriteCard(Zul.ToNative(pin, "pin"), signCert, encCert, caCert, kmsKey, envelope,
                      algorithm);
        }

        public void WriteCard(byte[] pin, byte[] signCert, byte[] encCert, byte[] caCert,
                              byte[] kmsKey, byte[] envelope, uint algorithm = 1)
        {
            WriteCardBase64(Zul.Terminated(pin, "pin"), Zul.Base64Bytes(signCert),
                            Zul.Base64Bytes(encCert), Zul.Base64Bytes(caCert),
                            Zul.Base64Bytes(kmsKey), Zul.Base64Bytes(envelope), algorithm);
        }

        private void WriteCardBase64(byte[] pin, byte[] s, byte[] e, byte[] c, byte[] k,
                                     byte[] v, uint algorithm)
        {
            Opened("ZUL_AppWriteCard");
            Check("ZUL_AppWriteCard", NativeMethods.ZUL_AppWriteCard(
                algorithm, pin, s, (uint)s.Length, e, (uint)e.Length, c, (uint)c.Length, k,
                (uint)k.Length, v, (uint)v.Length));
        }
    }

    /// <summary>The calls that need no initialisation, and the text conversions.</summary>
    public static class Zul
    {
        private const uint FieldCapacity = 2048; // raw 1023, hex 2 * 1023 + 1, Base64 1364
        private static Encoding gbk;

        /// <summary>Code page 936, the encoding of every text of the library;
        /// encoding a character it lacks throws (no replacement).</summary>
        public static Encoding Gbk
        {
            get {
                if (gbk == null) {
                    try {
                        gbk = Encoding.GetEncoding(936, EncoderFallback.ExceptionFallback,
                                                   DecoderFallback.ReplacementFallback);
                    } catch (Exception e) {
                        throw new NotSupportedException(
                            "code page 936 is not available: on .NET Core and .NET 5+ call " +
                            "Encoding.RegisterProvider(CodePagesEncodingProvider.Instance) once " +
                            "at start; on Mono install the I18N CJK assembly", e);
                    }
                }
                return gbk;
            }
        }

        /// <summary>A string as a zero-terminated code page 936 byte array;
        /// a character code page 936 cannot encode is an ArgumentException
        /// naming <paramref name="argument"/>.</summary>
        public static byte[] ToNative(string text, string argument = "text")
        {
            if (text == null) throw new ArgumentNullException(argument);
            byte[] bytes;
            try {
                bytes = Gbk.GetBytes(text);
            } catch (EncoderFallbackException e) {
                throw new ArgumentException(string.Format(
                    "{0}: the character U+{1:X4} at index {2} has no code page 936 form",
                    argument, e.IsUnknownSurrogate()
                                  ? char.ConvertToUtf32(e.CharUnknownHigh, e.CharUnknownLow)
                                  : e.CharUnknown, e.Index), argument, e);
            }
            Array.Resize(ref bytes, bytes.Length + 1);
            return bytes;
        }

        /// <summary>The first <paramref name="length"/> bytes as a string.</summary>
        public static string FromNative(byte[] bytes, uint length)
        {
            return Gbk.GetString(bytes, 0, (int)length);
        }

        // Code page 936 bytes of a caller, zero-terminated (a terminator inside
        // would cut them short: refused).
        internal static byte[] Terminated(byte[] bytes, string argument)
        {
            if (bytes == null) throw new ArgumentNullException(argument);
            int end = Array.IndexOf(bytes, (byte)0);
            if (end >= 0 && end != bytes.Length - 1)
                throw new ArgumentException(argument + ": a zero byte inside the text", argument);
            if (end == bytes.Length - 1) return bytes;
            byte[] copy = new byte[bytes.Length + 1];
            Array.Copy(bytes, copy, bytes.Length);
            return copy;
        }

        // One run of Base64 from Base64 or PEM text: header lines and every
        // space and line break dropped; anything else outside the alphabet is
        // an ArgumentException.
        internal static byte[] Base64Text(string text, string argument)
        {
            if (text == null) throw new ArgumentNullException(argument);
            var run = new StringBuilder(text.Length);
            foreach (string line in text.Split('\n')) {
                string l = line.Trim();
                if (l.StartsWith("-----")) continue;
                foreach (char ch in l) {
                    if (char.IsWhiteSpace(ch)) continue;
                    bool alphabet = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                                    (ch >= '0' && ch <= '9') || ch == '+' || ch == '/' || ch == '=';
                    if (!alphabet)
                        throw new ArgumentException(string.Format(
                            "{0}: '{1}' is neither Base64 nor a PEM header line", argument, ch),
                            argument);
                    run.Append(ch);
                }
            }
            return Encoding.ASCII.GetBytes(run.ToString());
        }

        internal static byte[] Base64Bytes(byte[] der)
        {
            if (der == null) throw new ArgumentNullException("der");
            return Encoding.ASCII.GetBytes(Convert.ToBase64String(der));
        }

        internal static void Check(string function, uint code)
        {
            if (code != (uint)ZulResult.Ok) throw ZulException.For(function, code);
        }

        /// <summary>The library's text of a result code.</summary>
        public static string ErrorText(uint code)
        {
            IntPtr text = NativeMethods.ZUL_GetErrInfo(code);
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0) ++length;
            byte[] bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            return Gbk.GetString(bytes);
        }

        public static string ErrorText(ZulResult code) { return ErrorText((uint)code); }

        /// <summary>The host executable's file version (not the library's).</summary>
        public static string HostVersion()
        {
            byte[] text = new byte[24];
            Check("ZUL_GetDllVersion", NativeMethods.ZUL_GetDllVersion(text));
            return Encoding.ASCII.GetString(text, 0, Array.IndexOf(text, (byte)0));
        }

        /// <summary>The daily log in directory/LOG/; the export's own result
        /// (1 set, 0 not usable, 0xFFFFFFFF set but not purged).</summary>
        public static uint InitLogFile(string directory)
        {
            return NativeMethods.ZUL_InitLogFile(ToNative(directory, "directory"));
        }

        /// <summary>One field of a certificate (Base64 or PEM) as bytes.</summary>
        public static byte[] GetCertInfo(string certificate, uint item, CertForm form)
        {
            return CertInfo(Base64Text(certificate, "certificate"), item, form);
        }

        /// <summary>One field of a DER certificate as bytes.</summary>
        public static byte[] GetCertInfo(byte[] certificate, uint item, CertForm form)
        {
            return CertInfo(Base64Bytes(certificate), item, form);
        }

        private static byte[] CertInfo(byte[] text, uint item, CertForm form)
        {
            byte[] output = new byte[FieldCapacity];
            uint length = (uint)output.Length;
            Check("ZUL_GetCertInfo", NativeMethods.ZUL_GetCertInfo(
                text, (uint)text.Length, (item & ~0x00FF0000u) | (uint)form, output, ref length));
            Array.Resize(ref output, (int)length);
            return output;
        }

        /// <summary>A text field (a name, the serial, a date) as a string;
        /// with CertItem.Utf8 in the item the answer is UTF-8, decoded as such.</summary>
        public static string CertText(string certificate, uint item)
        {
            return Decode(GetCertInfo(certificate, item, CertForm.Raw), item);
        }

        public static string CertText(byte[] certificate, uint item)
        {
            return Decode(GetCertInfo(certificate, item, CertForm.Raw), item);
        }

        private static string Decode(byte[] field, uint item)
        {
            return (item & CertItem.Utf8) != 0 ? Encoding.UTF8.GetString(field)
                                                : FromNative(field, (uint)field.Length);
        }

        /// <summary>Packs data for transport: lowercase hexadecimal text.</summary>
        public static string PackData(byte[] data)
        {
            byte[] output = new byte[2 * data.Length + 33]; // more than 2n + 32
            uint length = (uint)output.Length;
            Check("ZUL_AppPackData", NativeMethods.ZUL_AppPackData(data, (uint)data.Length,
                                                                    output, ref length));
            return Encoding.ASCII.GetString(output, 0, (int)length);
        }
    }
}
