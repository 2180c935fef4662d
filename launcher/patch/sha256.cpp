/*
 * Implements SHA-256 with two interchangeable block functions: a portable one and, on GCC-style
 * x86 builds whose CPU reports the SHA extensions, one using them. Each Sha256 picks its function
 * once in the constructor and calls it through blocks_. update gathers input into 64-byte blocks,
 * and finish pads, appends the bit length and writes the state out big-endian; finish_hex and
 * sha256_hex wrap that as lowercase hex.
 */
#include "launcher/patch/sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#include <immintrin.h>
// Only GCC-compatible compilers on x86 get the CPU path, since cpuid.h and the target attribute
// are their extensions.
#define KEST_SHA256_X86 1
#endif

namespace kpatch {
namespace {

// The 64 round constants, one per round; cpu_blocks reads them four at a time.
constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Every call passes a count from 2 to 25, so neither shift reaches 32.
inline std::uint32_t rotr(std::uint32_t x, int c) { return (x >> c) | (x << (32 - c)); }

void portable_block(std::uint32_t* state, const std::uint8_t* p) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = std::uint32_t(p[i * 4]) << 24 | std::uint32_t(p[i * 4 + 1]) << 16 | std::uint32_t(p[i * 4 + 2]) << 8 |
               std::uint32_t(p[i * 4 + 3]);
    for (int i = 16; i < 64; ++i) {
        std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    // Rounds run on working copies, and their results are added into state, not stored over it.
    for (int i = 0; i < 64; ++i) {
        std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        std::uint32_t ch = (e & f) ^ (~e & g);
        std::uint32_t t1 = h + s1 + ch + kRound[i] + w[i];
        std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        std::uint32_t t2 = s0 + maj;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

void portable_blocks(std::uint32_t* state, const std::uint8_t* p, std::size_t count) {
    for (; count > 0; --count, p += 64) portable_block(state, p);
}

#ifdef KEST_SHA256_X86
bool cpu_has_sha() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    // Leaf 1 ECX bits 9 and 19 report SSSE3 and SSE4.1, and leaf 7 EBX bit 29 reports the SHA
    // extensions; cpu_blocks uses instructions from all three.
    const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && (b & (1u << 29));
}

// The rounds on the SHA extensions: the state lives as ABEF and CDGH, four rounds per
// group of four message words, the schedule from the last four groups.
__attribute__((target("sha,sse4.1,ssse3"))) void cpu_blocks(std::uint32_t* state, const std::uint8_t* p,
                                                             std::size_t count) {
    // Reverses the bytes in each 32-bit lane so loaded message words come out big-endian, as
    // SHA-256 reads them.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // These four lines reorder a..h into the ABEF and CDGH layout that the rnds2 instruction
    // expects; the end of the function undoes it.
    __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; count > 0; --count, p += 64) {
        const __m128i abef_before = abef, cdgh_before = cdgh;
        __m128i m[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            __m128i words;
            if (g < 4) {
                words = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), byte_swap);
            } else {
                // m is a ring of the last four word groups, indexed by g & 3; from the fifth group
                // on, words are derived from it, with the shifted pair supplying the words seven
                // back.
                const __m128i w7 = _mm_alignr_epi8(m[(g - 1) & 3], m[(g - 2) & 3], 4);
                words = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(m[g & 3], m[(g - 3) & 3]), w7),
                                             m[(g - 1) & 3]);
            }
            m[g & 3] = words;
            __m128i k = _mm_add_epi32(words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * g)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
            // Each rnds2 does two rounds: the low pair of k first, then the high pair moved down
            // by the 0x0E shuffle.
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(k, 0x0E));
        }
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}
#endif

}  // namespace

bool Sha256::has_cpu_rounds() {
#ifdef KEST_SHA256_X86
    // The cpuid query runs once, and the static is initialised safely even when several threads
    // hash at once.
    static const bool has = cpu_has_sha();
    return has;
#else
    return false;
#endif
}

Sha256::Sha256(Sha256Rounds rounds)
    : blocks_(portable_blocks),
      state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {
#ifdef KEST_SHA256_X86
    // Any request other than Best, or a CPU without the extensions, keeps the portable rounds.
    if (rounds == Sha256Rounds::Best && has_cpu_rounds()) blocks_ = cpu_blocks;
#endif
}

void Sha256::update(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    length_ += size;
    // Tops up a partly filled buffer first: with 10 bytes buffered and 100 given, 54 complete a
    // block and the other 46 are buffered, leaving no whole blocks to pass directly.
    if (buffered_) {
        std::size_t take = std::min(size, sizeof buffer_ - buffered_);
        std::memcpy(buffer_ + buffered_, p, take);
        buffered_ += take;
        p += take;
        size -= take;
        if (buffered_ < sizeof buffer_) return;
        blocks_(state_, buffer_, 1);
        buffered_ = 0;
    }
    blocks_(state_, p, size / 64);
    p += size / 64 * 64;
    size %= 64;
    std::memcpy(buffer_, p, size);
    buffered_ = size;
}

std::array<std::uint8_t, 32> Sha256::finish() {
    // The bit length is taken before padding, because the update calls below also add to length_.
    std::uint64_t bits = length_ * 8;
    static const std::uint8_t kPad[64] = {0x80};
    // Pads to 56 bytes past a block boundary, leaving 8 for the length: 10 buffered bytes take 46
    // of padding, while 60 take 60 and spill into a second block.
    std::size_t pad = buffered_ < 56 ? 56 - buffered_ : 120 - buffered_;
    update(kPad, pad);
    std::uint8_t len[8];
    // The length, and then each digest word, is written most significant byte first.
    for (int i = 0; i < 8; ++i) len[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    update(len, 8);
    std::array<std::uint8_t, 32> out;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) out[i * 4 + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
    return out;
}

std::string Sha256::finish_hex() {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : finish()) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

std::string sha256_hex(std::string_view data) {
    Sha256 sha;
    sha.update(data.data(), data.size());
    return sha.finish_hex();
}

// Only lowercase digits are accepted, exactly as finish_hex writes them.
bool is_sha256_hex(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace kpatch
