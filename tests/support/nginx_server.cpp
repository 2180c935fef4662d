/*
 * Runs nginx as a daemonised Linux process under Wine to serve a Windows folder over loopback. The
 * constructor maps both folders to Unix paths and writes a config that keeps the pid file, logs
 * and temp folders inside the object's TempDir. It then tries up to five free ports, and port_ is
 * set only when nginx reports a successful start. The destructor sends the stop signal with the
 * same config and waits for the pid file to vanish.
 */
#include <winsock2.h>

#include "tests/support/nginx_server.h"

#include "tests/support/files.h"
#include "tests/support/test_server.h"

namespace kest_test {
namespace {

// A port nobody listens on right now: bound to port 0, read back, released.
int free_loopback_port() {
    // Winsock is started and cleaned up within this call; 0 comes back on any failure.
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
    int port = 0;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (s != INVALID_SOCKET && bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (s != INVALID_SOCKET) closesocket(s);
    WSACleanup();
    return port;
}

}  // namespace

NginxServer::NginxServer(const std::wstring& root) {
    const std::string dir = unix_path(folder_.path());
    const std::string served = unix_path(root);
    if (dir.empty() || served.empty()) {
        error_ = "cannot map the folders to Unix paths (not running under Wine?)";
        return;
    }
    if (GetFileAttributesW(L"Z:\\usr\\sbin\\nginx") == INVALID_FILE_ATTRIBUTES) {
        error_ = "nginx is not installed (scripts/bootstrap.sh installs nginx-light)";
        return;
    }
    conf_ = dir + "/nginx.conf";
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
        const int port = free_loopback_port();
        const std::string conf =
            "daemon on;\nworker_processes 1;\nuser root;\npid " + dir + "/nginx.pid;\nerror_log " + dir +
            "/error.log;\nevents { worker_connections 64; }\nhttp {\n"
            "  log_format kest '$request_method $uri range=\"$http_range\" if_range=\"$http_if_range\" $status "
            "$body_bytes_sent';\n  access_log " +
            dir + "/access.log kest;\n  client_body_temp_path " + dir + "/body;\n  proxy_temp_path " + dir +
            "/proxy;\n  fastcgi_temp_path " + dir + "/fastcgi;\n  uwsgi_temp_path " + dir +
            "/uwsgi;\n  scgi_temp_path " + dir + "/scgi;\n  server { listen 127.0.0.1:" + std::to_string(port) +
            "; root " + served + "; }\n}\n";
        // A failed port lookup or config write uses up one of the five attempts. The port is
        // released before nginx binds it, so another process may take it in between; a failed
        // start then tries a new port.
        if (port == 0 || !write_file(folder_ / L"nginx.conf", conf)) continue;
        // The master detaches; it is ready when this returns 0.
        if (run_unix_program({kNginxProgram, "-c", conf_, "-e", dir + "/error.log"}) == 0) port_ = port;
    }
    if (port_ == 0) error_ = "nginx did not start: " + read_file(folder_ / L"error.log");
}

NginxServer::~NginxServer() {
    if (port_ == 0) return;
    // The pid-file wait below makes up to 100 checks 50 ms apart, so the destructor blocks about 5
    // s at most.
    run_unix_program({kNginxProgram, "-c", conf_, "-e", unix_path(folder_ / L"error.log"), "-s", "stop"});
    // The master removes its pid file as it exits.
    for (int i = 0; i < 100 && GetFileAttributesW((folder_ / L"nginx.pid").c_str()) != INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(50);
}

std::wstring NginxServer::url(std::wstring_view path) const {
    return L"http://127.0.0.1:" + std::to_wstring(port_) + std::wstring(path);
}

std::string NginxServer::access_log() const { return read_file(folder_ / L"access.log"); }

}  // namespace kest_test
