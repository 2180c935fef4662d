/* A probe DLL that imports kest_audio_codec.dll: without that file it cannot load (126). */
#include <windows.h>

__declspec(dllimport) int kest_audio_codec_version(void);
__declspec(dllexport) int kest_audio_ready(void) { return kest_audio_codec_version() > 0; }
