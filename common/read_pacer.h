// Sizes the reads of a response body. A read asks for what has arrived and, beyond it, for
// what the recent rate brings in a short wait: on a fast connection that is a few hundred
// KiB per call (each socket read is a round trip through the system; under Wine, two trips
// to its server), on a trickling one only what is there, so the caller sees a stop or a
// stalled transfer after every read. A connection whose rate falls sharply in the middle of
// a read holds that read until the promised bytes have come or the receive time-out passes
// with none (a synchronous read waits for all it asked for). Time is passed in.
#pragma once

#include <algorithm>
#include <cstdint>

namespace kpatch {

inline constexpr std::uint64_t kReadPieceMaxBytes = 256 * 1024;
inline constexpr double kReadWaitSeconds = 0.05;

class ReadPacer {
public:
    // The bytes to ask for when `available` have arrived and `remaining` are still to come
    // (0: the body's length is unknown).
    std::uint64_t next_read(std::uint64_t available, std::uint64_t remaining) const {
        std::uint64_t ask = available;
        if (seconds_ >= kMinSeconds)
            ask = std::max(ask, static_cast<std::uint64_t>(static_cast<double>(bytes_) / seconds_ * kReadWaitSeconds));
        ask = std::min(ask, std::max(available, kReadPieceMaxBytes));
        if (remaining != 0) ask = std::min(ask, remaining);
        return ask;
    }

    // One read: its bytes and how long it took from asking what had arrived to its end.
    // Older reads count less: the rate follows a connection that slows down.
    void record(std::uint64_t bytes, double seconds) {
        bytes_ += static_cast<double>(bytes);
        seconds_ += std::max(seconds, 0.0);
        if (seconds_ > kWindowSeconds) {
            bytes_ /= 2;
            seconds_ /= 2;
        }
    }

private:
    static constexpr double kMinSeconds = 0.01;    // less says nothing about the rate
    static constexpr double kWindowSeconds = 0.5;  // about how far back the rate looks
    double bytes_ = 0;
    double seconds_ = 0;
};

}  // namespace kpatch
