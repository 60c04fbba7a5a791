// The sound thread, which refills stream sounds every 10 ms on machines with more than one
// logical processor, and MIDI under MCI: the notify handler that replays a looped piece or closes
// the device, the stop and the playing flag.
#include "Main/Log/Log.h"
#include "Main/SysLib/SysLib.h"
#include "Main/Base/Thread.h"
#include "Main/Windows/SoundWin.h"
#include "Main/Windows/Window.h"
#include "Platform/Kernel/File.h"
#include "Platform/Mci/Mci.h"

#include <atomic>

namespace Kovra {
namespace {
constexpr int STOP_RUNNING = 0;
constexpr int STOP_REQUESTED = 1;
constexpr int STOP_DONE = 2;

struct SOUND_THREAD_STATE {
    win::HANDLE thread;
    win::DWORD threadId;
    std::atomic<int> stop;
};
SOUND_THREAD_STATE g_thread{nullptr, 0, {STOP_RUNNING}};

// A piece, once opened, would set the device, the loop flag and the temporary file; nothing here
// opens one.
struct MIDI_STATE {
    int loop;
    int playing;
    win::MCIDEVICEID device;
    int temporaryFile;
    char16_t temporaryName[260];
};
MIDI_STATE g_midi{};

using MciSend = uint32_t (*)(uint32_t, uint32_t, uintptr_t, uintptr_t);
MciSend g_mciSend = nullptr;

uint32_t SendMci(uint32_t device, uint32_t message, uintptr_t flags, uintptr_t parameters) {
    if (g_mciSend) return g_mciSend(device, message, flags, parameters);
    auto send = reinterpret_cast<decltype(&win::mciSendCommandW)>(SysLib.mciSendCommandW);
    return send ? send(device, message, flags, parameters) : win::MCIERR_INVALID_DEVICE_ID;
}

LOCK_RECORD* TypeLock(int type) { return &HandleTypes[type].lock; }

win::DWORD ThreadProcedure(void*) {
    while (g_thread.stop.load() != STOP_REQUESTED && g_Sound.started.load()) {
        KOVRA_LOCK(TypeLock(HTYPE_SOUND));
        Sound_Streams_RefillAll();
        Sound_PlayList_DropStopped();
        KOVRA_UNLOCK(TypeLock(HTYPE_SOUND));
        KOVRA_LOCK(TypeLock(HTYPE_SOFTSOUND));
        Sound_SoftPlayers_FeedAll();
        KOVRA_UNLOCK(TypeLock(HTYPE_SOFTSOUND));
        OsThread_SleepMs(10);
    }
    g_thread.stop.store(STOP_DONE);
    return 0;
}
}  // namespace

int SoundWin_Thread_Start() {
    g_thread.thread = nullptr;
    if (g_Window.processorCount > 1) {
        g_thread.stop.store(STOP_RUNNING);
        g_thread.thread =
            win::CreateThread(nullptr, 0, ThreadProcedure, nullptr, win::CREATE_SUSPENDED, &g_thread.threadId);
        // Time-critical is best effort: without the right to raise it the thread runs at the
        // normal level, which a 10 ms refill does not need more than.
        if (g_thread.thread) {
            win::SetThreadPriority(g_thread.thread, win::THREAD_PRIORITY_TIME_CRITICAL);
            win::ResumeThread(g_thread.thread);
        }
    }
    Log_Text_Write(u"DirectSound の初期化は正常に終了しました\n");
    return 0;
}

int SoundWin_Thread_Stop() {
    if (!SoundWin_IsDevicePresent()) return -1;
    if (!g_thread.thread) return 0;
    g_thread.stop.store(STOP_REQUESTED);
    // The pump runs while the thread finishes its pass, unless the program is ending.
    if (Sound_Pump() == 0) {
        while (g_thread.stop.load() == STOP_REQUESTED) {
            OsThread_SleepMs(2);
            if (Sound_Pump() != 0) break;
        }
    }
    // Whatever the pump said, the thread is waited for: the sound system's end deletes the locks
    // and the sounds it walks.
    win::WaitForSingleObject(g_thread.thread, win::INFINITE);
    win::CloseHandle(g_thread.thread);
    g_thread.thread = nullptr;
    return 0;
}

int Sound_Midi_OnMciNotify() {
    if (g_midi.loop == 1) {
        win::MCI_PLAY_PARMS play{reinterpret_cast<uintptr_t>(GetEngineWindowHandle()), 0, 0};
        SendMci(g_midi.device, win::MCI_PLAY, win::MCI_FROM | win::MCI_NOTIFY, reinterpret_cast<uintptr_t>(&play));
        g_midi.playing = 1;
    } else if (g_midi.playing == 1) {
        SendMci(g_midi.device, win::MCI_CLOSE, 0, 0);
        g_midi.playing = 0;
    }
    return 0;
}

int SoundWin_Midi_Stop(HANDLE_ENTRY_HEADER*) {
    Sound_Midi_OnMciNotify();
    for (int i = 0; i < 5; ++i) Sound_Pump();
    if (g_midi.temporaryFile) {
        win::DeleteFileW(g_midi.temporaryName);
        g_midi.temporaryFile = 0;
    }
    return 0;
}

int SoundWin_Midi_IsPlaying(HANDLE_ENTRY_HEADER*) { return g_midi.playing; }

namespace test {
void Sound_SetMciSend(MciSend send) { g_mciSend = send; }
void Sound_Midi_SetState(int loop, int playing) {
    g_midi.loop = loop;
    g_midi.playing = playing;
}
int Sound_Midi_Playing() { return g_midi.playing; }
bool Sound_Thread_Running() { return g_thread.thread != nullptr; }
}  // namespace test

}  // namespace Kovra
