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
        byte[] key = Zul.GetCertInfo(cert, 39, CertForm.Raw);
        Same("public key hex", Encoding.ASCII.GetString(Zul.GetCertInfo(cert, 39, CertForm.Hex)),
             BitConverter.ToString(key).Replace("-", "").ToLowerInvariant());
        Same("public key Base64", Encoding.ASCII.GetString(Zul.GetCertInfo(cert, 39, CertForm.Base64)),
             Convert.ToBase64String(key));
        Throws("certinfo of a PEM header", 0x4000C,
               () => Zul.CertText("-----BEGIN CERTIFICATE-----", 27));
        Expect("pack hello", Zul.PackData(Encoding.ASCII.GetBytes("hello")));
        Throws("host version of mono", 0xFFFFFFFF, () => Zul.HostVersion());
        string logs = Path.Combine(Path.GetTempPath(), "zul-csharp-" + Environment.TickCount);
        Same("log directory", Zul.InitLogFile(logs).ToString(), "1");
        ZulException input = Throws("bad configuration", ZulCode.Input,
                                    () => Zul.Initialize("x.dl|10001|A|C|"));
        if (input != null) Same("bad configuration text", input.Text, expected["errtext 0x270000"]);
        Throws("no card before initialisation", ZulCode.NoCard, () => Zul.GetEquipID());

        // On the card.
        using (new ZulSession(configuration)) {
            Expect("equipid", Zul.GetEquipID());
            LoginResult login = Zul.LoginVerify(1, pin);
            Expect("device number", login.DeviceNumber);
            Same("algorithm id", login.AlgorithmId.ToString("x"), "10004");
            ZulException wrong = Throws("wrong PIN", ZulCode.PinIncorrect,
                                        () => Zul.LoginVerify(1, "000000"));
            if (wrong != null) Expect("errtext 0x6100a0", wrong.Text);

            string signCert = Zul.GetSignCert(1);
            Same("signing certificate", signCert, Base64OfCertificate(Path.Combine(card, "sign.crt")));
            byte[] document = Zul.Gbk.GetBytes("合同 2026-12-24: signed from C#\n");
            string signature = Zul.SignData(1, pin, document);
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

            // Issuing again with the same inputs rewrites the card.
            Zul.WriteCard(1, pin, signCert, Base64OfCertificate(Path.Combine(card, "enc.crt")),
                          Base64OfCertificate(Path.Combine(card, "ca.crt")),
                          Base64OfCertificate(Path.Combine(card, "kms.crt")),
                          Convert.ToBase64String(File.ReadAllBytes(Path.Combine(card, "envelope.der"))));
            Expect("device number", Zul.LoginVerify(1, pin).DeviceNumber);
        }
        Throws("no card after finalisation", ZulCode.NoCard, () => Zul.GetSignCert(1));
        True("log written", Directory.GetFiles(Path.Combine(logs, "LOG"), "log_*.txt").Length > 0);
        Directory.Delete(logs, true);

        Console.WriteLine(failures == 0 ? "every check passed" : failures + " failures");
        return failures == 0 ? 0 : 1;
    }
}
