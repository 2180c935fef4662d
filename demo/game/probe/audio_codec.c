/* A dependency the "missing-dll" demo leaves out of the game, so that its probe fails. */
#include <windows.h>

__declspec(dllexport) int kest_audio_codec_version(void) { return 3; }
