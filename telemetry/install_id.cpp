/*
 * Makes and checks the anonymous install id. Sixteen random bytes get the version-4 and variant
 * bits and are printed as 36 lower-case hex characters with four dashes, which is exactly the
 * shape is_install_id accepts.
 */
#include "telemetry/install_id.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstdio>

namespace kpatch {

std::string install_id_from_bytes(const unsigned char (&in)[16]) {
    unsigned char b[16];
    for (int i = 0; i < 16; ++i) b[i] = in[i];
    // Byte 6's high nibble becomes 4 and byte 8's top two bits become binary 10: 0xFF turns into
    // 0x4F and 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    // The 36 characters and the terminator fit in 40.
    char text[40];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

std::string install_id_from_generator(RandomFill fill) {
    unsigned char bytes[16] = {};
    // A failed generator leaves zeros: that id would be every such machine's, for good.
    if (!BCRYPT_SUCCESS(fill(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return {};
    return install_id_from_bytes(bytes);
}

std::string new_install_id() { return install_id_from_generator(&BCryptGenRandom); }

bool is_install_id(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // The dashes fall after hex groups of 8, 4, 4 and 4 digits. The last group has 12 digits,
        // at positions 24 to 35.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace kpatch
