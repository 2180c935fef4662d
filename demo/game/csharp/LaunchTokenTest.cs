// Checks LaunchToken.cs against the shared test vectors and the verdict rules.
// Usage: mono LaunchTokenTest.exe path/to/launch_token_vectors.txt
using System;
using System.IO;
using Kest.Game;

static class LaunchTokenTest
{
    static int failures = 0;

    static void Expect(bool ok, string what)
    {
        Console.WriteLine((ok ? "ok: " : "FAIL: ") + what);
        if (!ok) failures++;
    }

    static int Main(string[] args)
    {
        int vectors = 0;
        foreach (string raw in File.ReadAllLines(args[0]))
        {
            string line = raw.Trim();
            if (line.Length == 0 || line.StartsWith("#")) continue;
            string[] f = line.Split(' ');
            byte[] key = LaunchToken.KeyFromHex(f[0]);
            long time = long.Parse(f[1]);
            Expect(LaunchToken.Make(key, time) == f[2], "made as the launcher makes it at " + f[1]);
            Expect(LaunchToken.Check(f[2], key, time) == TokenVerdict.Valid, "accepted at " + f[1]);
            vectors++;
        }
        Expect(vectors >= 4, "read " + vectors + " vectors");

        byte[] k = LaunchToken.KeyFromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
        string good = "1700000000.227b1e2d26eb294a1ac4aa2232fc8509d4d32b88bf9549ad059e685dd8c94ad1";
        var cases = new[] {
            Tuple.Create("", 1700000000L, TokenVerdict.Missing),
            Tuple.Create((string)null, 1700000000L, TokenVerdict.Missing),
            Tuple.Create("1700000000", 1700000000L, TokenVerdict.Malformed),
            Tuple.Create(good.ToUpperInvariant(), 1700000000L, TokenVerdict.Malformed),
            Tuple.Create("0" + good, 1700000000L, TokenVerdict.Malformed),
            Tuple.Create("+" + good, 1700000000L, TokenVerdict.Malformed),
            Tuple.Create(good + "0", 1700000000L, TokenVerdict.Malformed),
            Tuple.Create(good.Substring(0, good.Length - 1) + "0", 1700000000L, TokenVerdict.BadSignature),
            Tuple.Create("1700000001" + good.Substring(10), 1700000000L, TokenVerdict.BadSignature),
            Tuple.Create(good, 1700000300L, TokenVerdict.Valid),
            Tuple.Create(good, 1700000301L, TokenVerdict.Expired),
            Tuple.Create(good, 1699999940L, TokenVerdict.Valid),
            Tuple.Create(good, 1699999939L, TokenVerdict.FromTheFuture),
            Tuple.Create(good, long.MinValue, TokenVerdict.FromTheFuture),
            Tuple.Create(good, long.MaxValue, TokenVerdict.Expired),
        };
        foreach (var c in cases)
        {
            TokenVerdict got = LaunchToken.Check(c.Item1, k, c.Item2);
            Expect(got == c.Item3, "\"" + c.Item1 + "\" at " + c.Item2 + " is " + c.Item3 + " (got " + got + ")");
        }
        Console.WriteLine(failures == 0 ? "all passed" : failures + " failed");
        return failures == 0 ? 0 : 1;
    }
}
