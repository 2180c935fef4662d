// SHA-256 (FIPS 180-4), the second hash of a file in the update index. Portable C++ like
// md5.h: the publishing tool builds the same file natively.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kpatch {

class Sha256 {
public:
    Sha256();
    void update(const void* data, std::size_t size);
    std::array<std::uint8_t, 32> finish();
    std::string finish_hex();  // 64 lowercase hexadecimal characters

private:
    void block(const std::uint8_t* p);
    std::uint32_t state_[8];
    std::uint64_t length_ = 0;  // bytes so far
    std::uint8_t buffer_[64];
    std::size_t buffered_ = 0;
};

std::string sha256_hex(std::string_view data);

// 64 lowercase hexadecimal characters: the only form the index carries.
bool is_sha256_hex(std::string_view text);

}  // namespace kpatch
