// Debian's nginx (package nginx-light) serving a Windows folder on a free loopback port, for
// tests of the HTTP behaviour that a real static host has: keep-alive connections, ETag and
// Last-Modified, Range and If-Range. Started with a config the test writes into a temp
// folder, stopped when the object goes. Every request is logged with its Range header.
#pragma once

#include "tests/support/temp_dir.h"

#include <string>
#include <string_view>

namespace kest_test {

inline constexpr char kNginxProgram[] = "/usr/sbin/nginx";

class NginxServer {
public:
    explicit NginxServer(const std::wstring& root);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool ok() const { return port_ != 0; }
    const std::string& error() const { return error_; }
    std::wstring url(std::wstring_view path = L"/") const;
    // One line per request: "METHOD URI range=\"...\" if_range=\"...\" STATUS BYTES_SENT".
    std::string access_log() const;

private:
    TempDir folder_;
    std::string conf_;
    int port_ = 0;
    std::string error_;
};

}  // namespace kest_test
