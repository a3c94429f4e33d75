// The C# binding against the Linux library and the issued SoftHSM2 card:
// every export called, texts compared with what the C side printed for the
// same calls (the expected file), the signature verified with the
// certificate's public key.
//   mono BindingTest.exe EXPECTED_FILE CERT.b64 CARD_DIR
// The PIN comes from ZUL_PIN, the configuration from ZUL_CONFIG.
using System;
using System.Collections.Generic;
using System.IO;
using System.Security.Cryptography;
using System.Security.Cryptography.X509Certificates;
using System.Text;
using ROZEDORIVez;

static class BindingTest
{
    static int failures;
    static Dictionary<string, string> expected = new Dictionary<string, string>();

    static void Same(string what, string actual, string wanted)
    {
        if (actual == wanted) {
            Console.WriteLine("ok   {0}: {1}", what, actual.Length > 60 ? actual.Substring(0, 60) + "..." : actual);
        } else {
            Console.WriteLine("FAIL {0}: got '{1}', expected '{2}'", what, actual, wanted);
            ++failures;
        }
    }

    static void Expect(string what, string actual) { Same(what, actual, expected[what]); }

    static void True(string what, bool condition) { Same(what, condition.ToString(), "True"); }

    // The call must fail with this code.
    static ZulException Throws(string what, uint code, Action call)
    {
        try {
            call();
        } catch (ZulException e) {
            Same(what, string.Format("0x{0:x8}", e.Code), string.Format("0x{0:x8}", code));
            return e;
        }
        Same(what, "no exception", string.Format("0x{0:x8}", code));
        return null;
    }

    // The call must throw exactly this type of exception.
    static T Throws<T>(string what, Action call) where T : Exception
    {
        try {
            call();
        } catch (Exception e) {
            Same(what, e.GetType().Name, typeof(T).Name);
            return e as T;
        }
        Same(what, "no exception", typeof(T).Name);
        return null;
    }

    // Lines of the day's log files so far.
    static int LogLines(string logs)
    {
        string folder = Path.Combine(logs, "LOG");
        if (!Directory.Exists(folder)) return 0;
        int n = 0;
        foreach (string f in Directory.GetFiles(folder, "log_*.txt")) n += File.ReadAllLines(f).Length;
        return n;
    }

    // A text argument code page 936 cannot encode is refused before any
    // call: an ArgumentException naming it, and nothing reached the library
    // (no log line; a PIN that reached the token would spend a try and log
    // the refused login).
    static void RefusedBeforeAnyCall(string what, string argument, string logs, Action call)
    {
        int before = LogLines(logs);
        ArgumentException e = Throws<ArgumentException>(what, call);
        if (e != null) Same(what + ": argument", e.ParamName, argument);
        Same(what + ": no log line", LogLines(logs).ToString(), before.ToString());
    }

    static string Base64OfCertificate(string path)
    {
        var lines = new StringBuilder();
        foreach (string line in File.ReadAllLines(path))
            if (!line.StartsWith("-----")) lines.Append(line.Trim());
        return lines.ToString();
    }

    static int Main(string[] args)
    {
        Console.OutputEncoding = new UTF8Encoding(false);
        foreach (string line in File.ReadAllLines(args[0], Encoding.UTF8)) {
            int at = line.IndexOf('=');
            if (at > 0) expected[line.Substring(0, at)] = line.Substring(at + 1);
        }
        string cert = File.ReadAllText(args[1]).Trim();
        string card = args[2];
        string pin = Environment.GetEnvironmentVariable("ZUL_PIN");
        string configuration = Environment.GetEnvironmentVariable("ZUL_CONFIG");

        // Without a token.
        foreach (uint code in new uint[] { 0x6100A0, 0x6100A4, 0x270005, 0x220002, 0x80730001 })
            Expect(string.Format("errtext 0x{0:x}", code), Zul.ErrorText(code));
        foreach (uint item in new uint[] { 1, 9, 24, 27 })
            Expect("certinfo " + item, Zul.CertText(cert, item));
        byte[] der = Convert.FromBase64String(cert);
        Same("certinfo of the DER", Zul.CertText(der, CertItem.SubjectCn), expected["certinfo 27"]);
        Same("certinfo of PEM lines",
             Zul.CertText("-----BEGIN CERTIFICATE-----\r\n" + Convert.ToBase64String(der, Base64FormattingOptions.InsertLineBreaks) +
                          "\r\n-----END CERTIFICATE-----\r\n", CertItem.SubjectCn), expected["certinfo 27"]);
        // Names as UTF-8: the same text, decoded as UTF-8.
        foreach (uint item in new uint[] { CertItem.IssuerCn, CertItem.SubjectO,
                                           CertItem.SubjectCn })
            Same("certinfo UTF-8 " + item, Zul.CertText(cert, item | CertItem.Utf8), expected["certinfo " + item]);
        byte[] key = Zul.GetCertInfo(cert, CertItem.PublicKey, CertForm.Raw);
        Same("public key hex", Encoding.ASCII.GetString(Zul.GetCertInfo(cert, 39, CertForm.Hex)),
             BitConverter.ToString(key).Replace("-", "").ToLowerInvariant());
        Same("public key Base64", Encoding.ASCII.GetString(Zul.GetCertInfo(cert, 39, CertForm.Base64)),
             Convert.ToBase64String(key));
        Throws<ArgumentException>("certinfo of a text that is not Base64",
                                  () => Zul.CertText("MIIB*MIIB", 27));
        Expect("pack hello", Zul.PackData(Encoding.ASCII.GetBytes("hello")));
        Throws("host version of mono", 0xFFFFFFFF, () => Zul.HostVersion());
        string logs = Path.Combine(Path.GetTempPath(), "zul-csharp-" + Environment.TickCount);
        Same("log directory", Zul.InitLogFile(logs).ToString(), "1");
        ZulException input = Throws("bad configuration", (uint)ZulResult.Input,
                                    () => new ZulSession("x.dl|10001|A|C|"));
        if (input != null) Same("bad configuration text", input.Text, expected["errtext 0x270000"]);
        Throws<NoProviderException>("no provider", () => new ZulSession("./no-such-provider.so|10001|A|C|"));
        const string emoji = "\U0001F600";
        RefusedBeforeAnyCall("configuration with an emoji", "configuration", logs,
                             () => new ZulSession(configuration + emoji));
        RefusedBeforeAnyCall("log directory with an emoji", "directory", logs,
                             () => Zul.InitLogFile(logs + emoji));

        // On the card.
        ZulSession outer;
        using (var token = outer = new ZulSession(configuration)) {
            Expect("equipid", token.GetEquipmentId());
            LoginResult login = token.LoginVerify(pin);
            Expect("device number", login.DeviceNumber);
            Same("algorithm id", login.AlgorithmId.ToString("x"), "10004");
            int logged = LogLines(logs);
            var wrong = Throws<PinIncorrectException>("wrong PIN", () => token.LoginVerify("000000"));
            if (wrong != null) {
                Expect("errtext 0x6100a0", wrong.Text);
                Same("wrong PIN category", wrong.Category.ToString(), "Login");
                Same("wrong PIN result", wrong.Result.ToString(), "PinIncorrect");
            }
            True("a PIN that reached the token is logged", LogLines(logs) > logged);

            // Characters code page 936 lacks: refused before the token sees a PIN.
            byte[] document = Zul.Gbk.GetBytes("合同 2026-12-24: signed from C#\n");
            RefusedBeforeAnyCall("sign with an emoji PIN", "pin", logs,
                                 () => token.SignData(document, pin + emoji));
            RefusedBeforeAnyCall("login with an emoji PIN", "pin", logs,
                                 () => token.LoginVerify(pin + emoji));
            RefusedBeforeAnyCall("issue with an emoji PIN", "pin", logs,
                                 () => token.WriteCard(pin + emoji, "A", "A", "A", "A", "A"));
            Expect("device number", token.LoginVerify(pin).DeviceNumber);

            // Sessions nest; another configuration is refused while one is open.
            using (var inner = new ZulSession(configuration)) Expect("equipid", inner.GetEquipmentId());
            Expect("equipid", token.GetEquipmentId());
            Throws<InvalidOperationException>("another configuration",
                                              () => new ZulSession(configuration.Replace("|OPER|", "|OTHER|")));

            string signCert = token.GetSignCert();
            Same("signing certificate", signCert, Base64OfCertificate(Path.Combine(card, "sign.crt")));
            string signature = token.SignData(document, Zul.ToNative(pin));
            Same("signature length", signature.Length.ToString(), "172");
            var rsa = (RSA)new X509Certificate2(Convert.FromBase64String(signCert)).PublicKey.Key;
            var sha1 = SHA1.Create();
            byte[] digest = sha1.ComputeHash(document);
            var verifier = new RSAPKCS1SignatureDeformatter(rsa);
            verifier.SetHashAlgorithm("SHA1");
            True("signature verifies", verifier.VerifySignature(digest, Convert.FromBase64String(signature)));
            document[0] ^= 1;
            True("altered document refused",
                 !verifier.VerifySignature(sha1.ComputeHash(document), Convert.FromBase64String(signature)));

            // Issuing again with the same inputs rewrites the card: the PEM
            // files as they are, then the same inputs as DER.
            string envelope = Convert.ToBase64String(File.ReadAllBytes(Path.Combine(card, "envelope.der")));
            token.WriteCard(pin, File.ReadAllText(Path.Combine(card, "sign.crt")),
                            File.ReadAllText(Path.Combine(card, "enc.crt")),
                            File.ReadAllText(Path.Combine(card, "ca.crt")),
                            File.ReadAllText(Path.Combine(card, "kms.crt")), envelope);
            Expect("device number", token.LoginVerify(pin).DeviceNumber);
            Func<string, byte[]> derOf = name => Convert.FromBase64String(Base64OfCertificate(Path.Combine(card, name)));
            token.WriteCard(pin, derOf("sign.crt"), derOf("enc.crt"), derOf("ca.crt"), derOf("kms.crt"),
                            File.ReadAllBytes(Path.Combine(card, "envelope.der")));
            Expect("device number", token.LoginVerify(pin).DeviceNumber);
        }
        var late = Throws<NotInitializedException>("token call after disposal", () => outer.GetSignCert());
        if (late != null) {
            True("says not initialised", late.Message.Contains("not initialised"));
            True("is a no-card exception", late is NoCardException && late.Code == (uint)ZulResult.NoCard);
        }
        True("log written", Directory.GetFiles(Path.Combine(logs, "LOG"), "log_*.txt").Length > 0);
        Directory.Delete(logs, true);

        Console.WriteLine(failures == 0 ? "every check passed" : failures + " failures");
        return failures == 0 ? 0 : 1;
    }
}
