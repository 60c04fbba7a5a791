// Stream sounds are not part of this build yet. Adding a data source refuses, so the loader's
// stream route (create kinds 2 and 3, sounds over 180 seconds, sounds whose buffer cannot be made)
// fails the load and no stream sound ever exists; the operations on one refuse as well.
#include "Main/Sound/Sound.h"

namespace Kovra {

int Sound_Stream_AddFile(const SOUNDLOADING_PARAMS*, HANDLE_ID, const char16_t*, int) { return -1; }
int Sound_Stream_AddImage(const SOUNDLOADING_PARAMS*, const void*, int, HANDLE_ID, int, HANDLE_ID, int) { return -1; }
int Sound_Stream_Prepare(HANDLE_ID, int) { return -1; }
int Sound_Stream_Play(SOUNDHANDLE_ENTRY*, int, int) { return -1; }
int Sound_Stream_Stop(SOUNDHANDLE_ENTRY*) { return -1; }
int Sound_Stream_IsPlaying(SOUNDHANDLE_ENTRY*) { return -1; }
int Sound_Stream_GetLengthSamples(SOUNDHANDLE_ENTRY*) { return -1; }

}  // namespace Kovra
