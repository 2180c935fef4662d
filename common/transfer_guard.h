// Detects a transfer that has not died but no longer moves: a server that trickles a few
// bytes now and then keeps every time-out from firing, and would hold a download (and
// the launcher's exit) for ever. The guard looks at whole windows of time: a window in
// which fewer than the minimum bytes arrived ends the transfer. Time is passed in.
#pragma once

#include <cstdint>

namespace kpatch {

inline constexpr std::uint64_t kStallWindowMs = 30000;
inline constexpr std::uint64_t kStallMinBytesPerWindow = 30 * 1024;  // 1 KiB/s averaged over the window

class TransferGuard {
public:
    TransferGuard(std::uint64_t start_ms, std::uint64_t window_ms = kStallWindowMs,
                  std::uint64_t min_bytes = kStallMinBytesPerWindow)
        : window_start_ms_(start_ms), window_ms_(window_ms), min_bytes_(min_bytes) {}

    // After each chunk: total bytes so far and the clock. False when the last full window
    // brought fewer than the minimum bytes.
    bool still_moving(std::uint64_t total_bytes, std::uint64_t now_ms) {
        if (now_ms < window_start_ms_) window_start_ms_ = now_ms;  // a clock that went back
        if (now_ms - window_start_ms_ < window_ms_) return true;
        if (total_bytes - window_start_bytes_ < min_bytes_) return false;
        window_start_ms_ = now_ms;
        window_start_bytes_ = total_bytes;
        return true;
    }

private:
    std::uint64_t window_start_ms_;
    std::uint64_t window_start_bytes_ = 0;
    std::uint64_t window_ms_;
    std::uint64_t min_bytes_;
};

}  // namespace kpatch
