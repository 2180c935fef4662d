// The hashes of a downloaded file, computed while its bytes arrive: a file is never read
// back only to be checked. Every hash the index can carry for a file is fed here, so a new
// one is one more member and one more line in update().
#pragma once

#include "launcher/patch/md5.h"

#include <cstddef>
#include <string>

namespace kpatch {

class FileDigests {
public:
    void update(const void* data, std::size_t size) { md5_.update(data, size); }
    // Ends the digests (once); the lowercase hexadecimal MD5 of every byte fed.
    std::string md5_hex() { return md5_.finish_hex(); }
    void reset() { *this = FileDigests(); }

private:
    Md5 md5_;
};

}  // namespace kpatch
