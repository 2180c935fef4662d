// Runs a callable when the scope ends, unless release() was called first: the undo of a
// step that is kept only when everything after it succeeds.
#pragma once

#include <utility>

namespace kpatch {

template <class F>
class scope_exit {
public:
    explicit scope_exit(F f) noexcept : f_(std::move(f)) {}
    ~scope_exit() {
        if (armed_) f_();
    }
    scope_exit(const scope_exit&) = delete;
    scope_exit& operator=(const scope_exit&) = delete;

    // Keeps what the scope did: the callable never runs.
    void release() noexcept { armed_ = false; }

private:
    F f_;
    bool armed_ = true;
};

}  // namespace kpatch
