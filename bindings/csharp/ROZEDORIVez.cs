// ROZEDORIVez for C# hosts: drop this one file into a project.
//
// NativeMethods declares every export as the DLL has it (__stdcall,
// undecorated names, byte arrays for the code page 936 texts). Zul wraps
// them: strings in and out (code page 936 converted with
// Encoding.GetEncoding(936)), and a result code other than 0 thrown as a
// ZulException carrying the code and its text.
//
// On Windows the DLL is 32-bit: build the host for x86. On Mono, the
// library is found as libROZEDORIVez.so on the loader's path. Code page 936
// needs the I18N CJK assembly on Mono (Debian: libmono-i18n-cjk4.0-cil) and,
// on .NET Core / .NET 5+, CodePagesEncodingProvider registered first:
//   Encoding.RegisterProvider(CodePagesEncodingProvider.Instance);
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace ROZEDORIVez
{
    /// <summary>The exports exactly as the library declares them.</summary>
    public static class NativeMethods
    {
        private const string Library = "ROZEDORIVez";
        private const CallingConvention Call = CallingConvention.StdCall;

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern uint ZUL_DllInitialize(byte[] configuration);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern uint ZUL_DllFinalize();

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern uint ZUL_GetDllVersion(byte[] text);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern uint ZUL_AppSignData(uint algorithm, byte[] pin, byte[] data,
                                                  uint dataLength, byte[] signatureText,
                                                  ref uint signatureTextLength);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern uint ZUL_AppGetSignCert(uint algorithm, byte[] certificateText,
                                                     ref uint certificateTextLength);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern uint ZUL_AppWriteCard(uint algorithm, byte[] pin,
                                                   byte[] signCert, uint signCertLength,
                                                   byte[] encCert, uint encCertLength,
                                                   byte[] caCert, uint caCertLength,
                                                   byte[] kmsKey, uint kmsKeyLength,
                                                   byte[] envelope, uint envelopeLength);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern uint ZUL_GetCertInfo(byte[] certText, uint certTextLength, uint item,
                                                  byte[] output, ref uint outputLength);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern uint ZUL_AppPackData(byte[] data, uint dataLength, byte[] output,
                                                  ref uint outputLength);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern uint ZUL_AppLoginVerify(uint algorithm, byte[] pin,
                                                     byte[] certificateText,
                                                     ref uint certificateTextLength,
                                                     byte[] deviceNumber,
                                                     ref uint deviceNumberLength,
                                                     out uint algorithmId);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern uint ZUL_AppGetEquipID(byte[] equipmentId,
                                                    ref uint equipmentIdLength);

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern uint ZUL_InitLogFile(byte[] directory);

        // The text belongs to the calling thread until its next call: copy it
        // at once (Zul.ErrorText does).
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        public static extern IntPtr ZUL_GetErrInfo(uint code);
    }

    /// <summary>Result codes a host branches on.</summary>
    public static class ZulCode
    {
        public const uint Ok = 0x00000000;
        public const uint CategoryMask = 0x00FF0000;
        public const uint NoCard = 0x00100000;
        public const uint NoProvider = 0x00110000;
        public const uint ObjectCount = 0x00220000; // detail: objects found
        public const uint Input = 0x00270000;
        public const uint BufferTooSmall = 0x00290000;
        public const uint Base64BufferTooSmall = 0x00050002;
        public const uint DeviceNumberBufferTooSmall = Input;
        public const uint Mismatch = 0x002A0000;
        public const uint NotSupported = 0x003B0000;
        public const uint Login = 0x00610000;
        public const uint PinIncorrect = 0x006100A0;
        public const uint PinLocked = 0x006100A4;

        public static uint Category(uint code) { return code & CategoryMask; }
        public static uint Detail(uint code) { return code & ~CategoryMask; }
    }

    /// <summary>A result code other than 0, with its text.</summary>
    public class ZulException : Exception
    {
        public uint Code { get; private set; }
        public string Text { get; private set; }
        public string Function { get; private set; }

        public ZulException(string function, uint code)
            : this(function, code, Zul.ErrorText(code)) { }

        private ZulException(string function, uint code, string text)
            : base(string.Format("{0} failed: 0x{1:x8} {2}", function, code, text))
        {
            Function = function;
            Code = code;
            Text = text;
        }
    }

    /// <summary>Output forms of a certificate field (bits 16..23 of the item).</summary>
    public enum CertForm : uint { Raw = 0, Base64 = 0x010000, Hex = 0x020000 }

    /// <summary>What ZUL_AppLoginVerify proves and returns.</summary>
    public sealed class LoginResult
    {
        public string Certificate; // Base64
        public string DeviceNumber;
        public uint AlgorithmId;
    }

    /// <summary>The library initialised for the token calls until disposed:
    /// using (new ZulSession(configuration)) { ... }</summary>
    public sealed class ZulSession : IDisposable
    {
        public ZulSession(string configuration) { Zul.Initialize(configuration); }
        public void Dispose() { Zul.FinalizeLibrary(); }
    }

    /// <summary>The exports with strings and exceptions.</summary>
    public static class Zul
    {
        public const uint SignatureTextCapacity = 4 * ((400 + 2) / 3);
        public const uint CertificateTextCapacity = 8000;
        public const uint DeviceNumberCapacity = 100;
        public const uint EquipmentIdCapacity = 16;
        private const uint FieldCapacity = 2048; // raw 1023, hex 2 * 1023 + 1

        /// <summary>Code page 936, the encoding of every text of the library.</summary>
        public static readonly Encoding Gbk = Encoding.GetEncoding(936);

        /// <summary>A string as a zero-terminated code page 936 byte array.</summary>
        public static byte[] ToNative(string text)
        {
            byte[] bytes = Gbk.GetBytes(text);
            Array.Resize(ref bytes, bytes.Length + 1);
            return bytes;
        }

        /// <summary>The first <paramref name="length"/> bytes as a string.</summary>
        public static string FromNative(byte[] bytes, uint length)
        {
            return Gbk.GetString(bytes, 0, (int)length);
        }

        private static void Check(string function, uint code)
        {
            if (code != ZulCode.Ok) throw new ZulException(function, code);
        }

        private static byte[] Ascii(string base64)
        {
            return Encoding.ASCII.GetBytes(base64);
        }

        public static string ErrorText(uint code)
        {
            IntPtr text = NativeMethods.ZUL_GetErrInfo(code);
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0) ++length;
            byte[] bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            return Gbk.GetString(bytes);
        }

        /// <summary>Configures the providers (ZUL_DllInitialize).</summary>
        public static void Initialize(string configuration)
        {
            Check("ZUL_DllInitialize", NativeMethods.ZUL_DllInitialize(ToNative(configuration)));
        }

        /// <summary>Finalises and unloads the providers (ZUL_DllFinalize).</summary>
        public static void FinalizeLibrary()
        {
            NativeMethods.ZUL_DllFinalize();
        }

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
            return NativeMethods.ZUL_InitLogFile(ToNative(directory));
        }

        /// <summary>Signs data with the token's signing key; Base64 signature.</summary>
        public static string SignData(uint algorithm, string pin, byte[] data)
        {
            byte[] text = new byte[SignatureTextCapacity];
            uint length = (uint)text.Length;
            Check("ZUL_AppSignData", NativeMethods.ZUL_AppSignData(
                algorithm, ToNative(pin), data, (uint)data.Length, text, ref length));
            return Encoding.ASCII.GetString(text, 0, (int)length);
        }

        /// <summary>The token's signing certificate as Base64, without a PIN.</summary>
        public static string GetSignCert(uint algorithm)
        {
            byte[] text = new byte[CertificateTextCapacity];
            uint length = (uint)text.Length;
            Check("ZUL_AppGetSignCert", NativeMethods.ZUL_AppGetSignCert(algorithm, text,
                                                                          ref length));
            return Encoding.ASCII.GetString(text, 0, (int)length);
        }

        /// <summary>Issues the card; every input is one run of Base64. After a
        /// failure the token may be partly written: call again.</summary>
        public static void WriteCard(uint algorithm, string pin, string signCert, string encCert,
                                     string caCert, string kmsKey, string envelope)
        {
            byte[] s = Ascii(signCert), e = Ascii(encCert), c = Ascii(caCert);
            byte[] k = Ascii(kmsKey), v = Ascii(envelope);
            Check("ZUL_AppWriteCard", NativeMethods.ZUL_AppWriteCard(
                algorithm, ToNative(pin), s, (uint)s.Length, e, (uint)e.Length, c,
                (uint)c.Length, k, (uint)k.Length, v, (uint)v.Length));
        }

        /// <summary>One field of a Base64 certificate as bytes.</summary>
        public static byte[] GetCertInfo(string certificate, uint item, CertForm form)
        {
            byte[] text = Ascii(certificate);
            byte[] output = new byte[FieldCapacity];
            uint length = (uint)output.Length;
            Check("ZUL_GetCertInfo", NativeMethods.ZUL_GetCertInfo(
                text, (uint)text.Length, (item & ~ZulCode.CategoryMask) | (uint)form, output,
                ref length));
            Array.Resize(ref output, (int)length);
            return output;
        }

        /// <summary>A text field (a name, the serial, a date) as a string.</summary>
        public static string CertText(string certificate, uint item)
        {
            byte[] field = GetCertInfo(certificate, item, CertForm.Raw);
            return FromNative(field, (uint)field.Length);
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

        /// <summary>Proves the operator's token and PIN.</summary>
        public static LoginResult LoginVerify(uint algorithm, string pin)
        {
            byte[] certificate = new byte[CertificateTextCapacity];
            uint certificateLength = (uint)certificate.Length;
            byte[] number = new byte[DeviceNumberCapacity];
            uint numberLength = (uint)number.Length;
            uint algorithmId;
            Check("ZUL_AppLoginVerify", NativeMethods.ZUL_AppLoginVerify(
                algorithm, ToNative(pin), certificate, ref certificateLength, number,
                ref numberLength, out algorithmId));
            return new LoginResult {
                Certificate = Encoding.ASCII.GetString(certificate, 0, (int)certificateLength),
                DeviceNumber = FromNative(number, numberLength),
                AlgorithmId = algorithmId
            };
        }

        /// <summary>The equipment ID of the first usable token (no PIN).</summary>
        public static string GetEquipID()
        {
            byte[] id = new byte[EquipmentIdCapacity];
            uint length = (uint)id.Length;
            Check("ZUL_AppGetEquipID", NativeMethods.ZUL_AppGetEquipID(id, ref length));
            return Encoding.ASCII.GetString(id, 0, (int)length);
        }
    }
}
