// The platform's floor for a first install: the same files fetched one by one with the
// plainest WinHTTP loop (a session per file, ask what is available, read exactly that,
// write it), and nothing else: no hashing, no index check, no UI. scripts/bench.sh puts
// the engine's time beside this one.
//   winhttp_floor.exe <base URL ending in "/"> <index.txt as a Windows path> <output file>
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Internet {
    HINTERNET h;
    explicit Internet(HINTERNET handle) : h(handle) {}
    ~Internet() {
        if (h) WinHttpCloseHandle(h);
    }
};

long long fetch(const std::wstring& host, INTERNET_PORT port, const std::wstring& path, HANDLE out) {
    Internet session(WinHttpOpen(L"floor", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, nullptr, nullptr, 0));
    Internet connection(WinHttpConnect(session.h, host.c_str(), port, 0));
    Internet request(WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
    if (!request.h || !WinHttpSendRequest(request.h, nullptr, 0, nullptr, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.h, nullptr))
        return -1;
    SetFilePointer(out, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(out);
    long long total = 0;
    std::vector<char> buffer;
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.h, &available)) return -1;
        if (available == 0) return total;
        if (buffer.size() < available) buffer.resize(available);
        DWORD read = 0, written = 0;
        if (!WinHttpReadData(request.h, buffer.data(), available, &read) || read == 0) return -1;
        WriteFile(out, buffer.data(), read, &written, nullptr);
        total += read;
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: winhttp_floor <base url> <index.txt> <output file>\n");
        return 2;
    }
    wchar_t host[256] = {}, path[2048] = {};
    URL_COMPONENTS parts{sizeof parts};
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 2048;
    if (!WinHttpCrackUrl(argv[1], 0, 0, &parts)) return 2;
    std::ifstream index(argv[2], std::ios::binary);
    std::vector<std::wstring> files;
    for (std::string line; std::getline(index, line);)
        if (auto eq = line.find('='); eq != std::string::npos) {
            std::wstring name(eq, L'\0');  // UTF-8 in the index
            name.resize(MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(eq), name.data(), static_cast<int>(eq)));
            files.push_back(std::move(name));
        }
    HANDLE out = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return 2;
    auto start = std::chrono::steady_clock::now();
    long long bytes = 0;
    for (const std::wstring& f : files) {
        long long got = fetch(host, parts.nPort, std::wstring(path) + L"get/" + f, out);
        if (got < 0) {
            std::printf("error=%ls\n", f.c_str());
            return 1;
        }
        bytes += got;
    }
    CloseHandle(out);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("floor files=%zu bytes=%lld seconds=%.3f\n", files.size(), bytes, seconds);
    return 0;
}
