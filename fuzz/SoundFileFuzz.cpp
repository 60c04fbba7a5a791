// libFuzzer target over a sound file loaded from disk and played: LoadSoundFromFile's memory
// sound (the WAVE reader straight from the file, else the whole file's image and every decoder),
// and the two stream sounds (over the file's image and over the open file), each played on the
// mixer's manual clock with the stream refilled after every 10 ms of output, as the sound thread
// refills it, stopped and played again half-way, then deleted. Nothing may stay allocated.
//
// The first byte chooses: bits 0-1 the kind (memory through LoadSoundFromFile, a stream over the
// image, a stream over the file, a memory sound of ten buffers), bit 2 a looped play, bit 3 the
// second play from the start (else where it stopped), bits 4-7 the length of the run (32 to 272
// steps of 10 ms). The rest is the file.
#include "FuzzSupport.h"

#include "Kovra.h"
#include "Main/Memory/Memory.h"
#include "Main/Sound/Sound.h"
#include "Main/SysLib/SysLib.h"
#include "Main/Windows/SoundWin.h"
#include "Platform/DirectSound/DirectSound.h"
#include "Platform/Kernel/Kernel.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Kovra;

namespace {

constexpr int kStepFrames = 441;
std::string g_path;
std::u16string g_widePath;

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "soundfile fuzz: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    SetLogFileEnabled(0);
    // The mixer's manual clock, and no sound thread (one processor as far as the sound system
    // knows): every refill is the target's own.
    win::test::DirectSound_SetManualClock(true);
    SysLib_LoadAll();
    win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED);
    if (Sound_System_Start() != 0 || !SoundWin_IsDevicePresent()) {
        std::fprintf(stderr, "soundfile fuzz: the sound system did not start\n");
        std::abort();
    }
    g_path = FuzzInputFileName("soundfile", ".wav");
    g_widePath.assign(g_path.begin(), g_path.end());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    WriteFuzzInputFile(g_path, data + 1, size - 1);
    const int kind = flags & 3;
    const int playType = flags & 4 ? PLAY_LOOPED : PLAY_BACKGROUND;
    const int secondFromStart = (flags >> 3) & 1;
    const int steps = 32 + (flags >> 4) * 16;

    const int blocks = Memory_Stats_GetCount();
    HANDLE_ID sound;
    if (kind == 0) {
        sound = LoadSoundFromFile(g_path.c_str(), 1, -1);
    } else {
        SOUNDLOADING_PARAMS params;
        SoundLoadParams_InitDefault(&params);
        params.createKind = kind == 1 ? SOUND_CREATE_STREAM_IMAGE : kind == 2 ? SOUND_CREATE_STREAM_FILE
                                                                            : SOUND_CREATE_MEMORY;
        sound = Sound_File_Load(&params, g_widePath.c_str(), kind == 3 ? SOUND_MAX_BUFFERS : 1, -1, 0, 0);
    }
    if (sound != -1) {
        Check(GetSoundHandleLengthMs(sound) >= 0, "a loaded sound has no length");
        std::vector<int16_t> out(size_t(kStepFrames) * 2);
        if (PlaySoundHandle(sound, playType, 1) == 0) {
            for (int step = 0; step < steps; ++step) {
                win::test::DirectSound_Render(out.data(), kStepFrames);
                Sound_Streams_RefillAll();
                if (step == steps / 2) {
                    StopSoundHandle(sound);
                    PlaySoundHandle(sound, playType, secondFromStart);
                }
            }
            Check(IsSoundHandlePlaying(sound) >= 0, "a played sound cannot be asked");
        }
        Check(Handle_DeleteAny(sound) == 0, "the sound cannot be deleted");
    }
    Check(Memory_Stats_GetCount() == blocks, "the sound left engine blocks allocated");
    return 0;
}
