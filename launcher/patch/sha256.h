// SHA-256 (FIPS 180-4), the second hash of a file in the update index. Portable C++ like
// md5.h (the publishing tool builds the same file natively), with the x86 SHA instructions
// where the processor has them: every downloaded byte is hashed, and the portable rounds
// cost more than twice MD5's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kpatch {

// Which rounds a hash runs: the processor's SHA instructions when it has them, or the
// portable ones (the same digest, for comparing the two).
enum class Sha256Rounds { Best, Portable };

class Sha256 {
public:
    explicit Sha256(Sha256Rounds rounds = Sha256Rounds::Best);
    // Whether Best runs on the processor's SHA instructions on this machine.
    static bool has_cpu_rounds();
    void update(const void* data, std::size_t size);
    std::array<std::uint8_t, 32> finish();
    std::string finish_hex();  // 64 lowercase hexadecimal characters

private:
    using Blocks = void (*)(std::uint32_t* state, const std::uint8_t* p, std::size_t count);
    Blocks blocks_;
    std::uint32_t state_[8];
    std::uint64_t length_ = 0;  // bytes so far
    std::uint8_t buffer_[64];
    std::size_t buffered_ = 0;
};

std::string sha256_hex(std::string_view data);

// 64 lowercase hexadecimal characters: the only form the index carries.
bool is_sha256_hex(std::string_view text);

}  // namespace kpatch
