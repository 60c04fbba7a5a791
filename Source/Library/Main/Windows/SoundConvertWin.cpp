// The converter's platform part. The decoders after the engine's WAVE reader (Ogg Vorbis, the ACM
// decoders of compressed WAVE and MPEG audio, the DirectShow MP3 decoder) are not part of this
// build yet: their tries refuse every source, so only WAVE files decode, and start has no
// library to load.
#include "Main/SoundConvert/SoundConvert.h"

namespace Kovra {

int SoundConvert_Platform_Start() { return 0; }
int SoundConvert_Platform_End() { return 0; }
int SoundConvert_Ogg_Open(PCM_DECODER*) { return -1; }
int SoundConvert_Platform_Open(PCM_DECODER*, int) { return -1; }

}  // namespace Kovra
