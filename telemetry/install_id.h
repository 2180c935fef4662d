// The anonymous install id: a random version-4 UUID in lower case, 36 characters.
#pragma once

#include <string>
#include <string_view>

namespace kpatch {

// 16 bytes from the system-preferred generator. Any thread. Empty when the generator fails:
// a machine without random bytes gets no id (and sends nothing), never a made-up one.
std::string new_install_id();
// A maker of ids: new_install_id, or a test's stand-in.
using InstallIdSource = std::string (*)();
// The random half of new_install_id, with the generator given (BCryptGenRandom's shape).
using RandomFill = long(__stdcall*)(void* algorithm, unsigned char* buffer, unsigned long size, unsigned long flags);
std::string install_id_from_generator(RandomFill fill);
// Exactly 36 characters, "-" at 8, 13, 18 and 23, lower-case hexadecimal elsewhere.
bool is_install_id(std::string_view text);
// The formatting half of new_install_id: sets the version and variant bits of bytes.
std::string install_id_from_bytes(const unsigned char (&bytes)[16]);

}  // namespace kpatch
