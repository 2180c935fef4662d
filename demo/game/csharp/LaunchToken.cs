// The Kest launch-token check for a C# game client (the V2 client), written from the token's
// definition in launcher/core/launch_token.h and checked against demo/game/launch_token_vectors.txt.
// Needs only the .NET base library (HMACSHA256): Unity, Mono and .NET alike.
//
// The launcher starts the game with KEST_LAUNCH_TOKEN = "<unix time>.<mac>": the time in whole
// seconds (decimal, no sign, no leading zeros) and the HMAC-SHA256 of exactly that text, keyed
// with the 32-byte launch-token key, as 64 lowercase hex digits.
using System;
using System.Security.Cryptography;
using System.Text;

namespace Kest.Game
{
    public enum TokenVerdict { Valid, Missing, Malformed, BadSignature, Expired, FromTheFuture }

    public static class LaunchToken
    {
        // A genuine token is seconds old: five minutes covers a slow start, a minute ahead a
        // clock correction, and a copied token stops working soon.
        public const long MaxAgeSeconds = 300;
        public const long MaxAheadSeconds = 60;

        // The 64 hex digits of KEST_LAUNCH_TOKEN_KEY as its 32 bytes.
        public static byte[] KeyFromHex(string hex)
        {
            if (hex == null || hex.Length != 64) throw new ArgumentException("the key is 64 hex digits");
            var key = new byte[32];
            for (int i = 0; i < 32; i++) key[i] = Convert.ToByte(hex.Substring(i * 2, 2), 16);
            return key;
        }

        public static string Make(byte[] key, long now)
        {
            string time = now.ToString(System.Globalization.CultureInfo.InvariantCulture);
            return time + "." + MacHex(key, time);
        }

        public static TokenVerdict Check(string token, byte[] key, long now,
                                         long maxAge = MaxAgeSeconds, long maxAhead = MaxAheadSeconds)
        {
            if (string.IsNullOrEmpty(token)) return TokenVerdict.Missing;
            int dot = token.IndexOf('.');
            if (dot < 0) return TokenVerdict.Malformed;
            string time = token.Substring(0, dot), mac = token.Substring(dot + 1);
            long value;
            if (!ParseTime(time, out value) || mac.Length != 64 || !IsLowercaseHex(mac)) return TokenVerdict.Malformed;
            if (!EqualInConstantTime(MacHex(key, time), mac)) return TokenVerdict.BadSignature;
            // Compared without overflow: value and now may lie anywhere in the long range.
            if (value > now)
                return (ulong)value - (ulong)now > (ulong)maxAhead ? TokenVerdict.FromTheFuture : TokenVerdict.Valid;
            return (ulong)now - (ulong)value > (ulong)maxAge ? TokenVerdict.Expired : TokenVerdict.Valid;
        }

        public static TokenVerdict CheckFromEnvironment(byte[] key)
        {
            string token = Environment.GetEnvironmentVariable("KEST_LAUNCH_TOKEN");
            return Check(token, key, DateTimeOffset.UtcNow.ToUnixTimeSeconds());
        }

        // Decimal digits, "0" or no leading zero, within a long.
        static bool ParseTime(string text, out long value)
        {
            value = 0;
            if (text.Length == 0 || text.Length > 19 || (text.Length > 1 && text[0] == '0')) return false;
            ulong v = 0;
            foreach (char c in text)
            {
                if (c < '0' || c > '9') return false;
                v = v * 10 + (ulong)(c - '0');
            }
            if (v > long.MaxValue) return false;
            value = (long)v;
            return true;
        }

        static bool IsLowercaseHex(string text)
        {
            foreach (char c in text)
                if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
            return true;
        }

        static string MacHex(byte[] key, string time)
        {
            using (var hmac = new HMACSHA256(key))
            {
                byte[] mac = hmac.ComputeHash(Encoding.ASCII.GetBytes(time));
                var hex = new StringBuilder(64);
                foreach (byte b in mac) hex.Append(b.ToString("x2"));
                return hex.ToString();
            }
        }

        // No early exit, so the time taken does not tell how much of a forged MAC was right.
        static bool EqualInConstantTime(string a, string b)
        {
            if (a.Length != b.Length) return false;
            int difference = 0;
            for (int i = 0; i < a.Length; i++) difference |= a[i] ^ b[i];
            return difference == 0;
        }
    }
}
