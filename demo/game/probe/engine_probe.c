/* The sample game's probe DLL: requirements.txt has the launcher test-load it before Play. */
#include <windows.h>

__declspec(dllexport) int kest_engine_ready(void) { return 1; }
