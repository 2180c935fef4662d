// Helpers shared by the telemetry tests.
#pragma once

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

#include <string>

namespace kest_test {

// Whether Python's json module (strict: well-formed JSON only) reads body as one object.
inline bool python_reads_json_object(const std::string& body) {
    TempDir dir;
    std::wstring file = dir / L"body.json";
    if (!write_file(file, body)) return false;
    return run_unix_program({"/usr/bin/python3", "-I", "-c",
                             "import json,sys\n"
                             "v = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8'))\n"
                             "sys.exit(0 if isinstance(v, dict) else 1)",
                             unix_path(file)}) == 0;
}

}  // namespace kest_test
