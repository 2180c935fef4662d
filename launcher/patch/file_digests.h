// The hashes of a downloaded file, computed while its bytes arrive: a file is never read
// back only to be checked. Every hash the index can carry for a file is fed here, so a new
// one is one more member and one more line in update().
#pragma once

#include "launcher/patch/md5.h"
#include "launcher/patch/sha256.h"

#include <cstddef>
#include <string>

namespace kpatch {

class FileDigests {
public:
    void update(const void* data, std::size_t size) {
        md5_.update(data, size);
        sha256_.update(data, size);
    }
    // Each ends its digest (once): the lowercase hexadecimal hash of every byte fed.
    std::string md5_hex() { return md5_.finish_hex(); }
    std::string sha256_hex() { return sha256_.finish_hex(); }
    void reset() { *this = FileDigests(); }

private:
    Md5 md5_;
    Sha256 sha256_;
};

}  // namespace kpatch
