// The DirectSound back end: the device with its primary and silent buffers, the device report,
// and the platform side of every playback-buffer operation.
#include "Main/Windows/SoundWin.h"

#include "Main/Base/Base.h"
#include "Main/Log/Log.h"
#include "Main/SysLib/SysLib.h"

#include <algorithm>
#include <cstring>

namespace Kovra {
namespace {
// Drives one DirectSound device and turns the engine's playback-buffer calls into calls on
// IDirectSoundBuffer. SoundWin_Start has to succeed first: it fills the shared g_SoundWin, whose
// device SoundBuffer_Platform_Create uses to make a buffer's platform object. The other
// SoundBuffer_Platform functions work on that object alone and never touch g_SoundWin. DirectSound
// results are reduced to 0 or -1, though the stop, position, frequency and volume setters return 0
// whatever happens. SoundWin_End releases the two shared buffers, then the device, after which a
// new start is possible.
struct SOUNDWIN_STATE {
    win::IDirectSound* device;
    win::IDirectSoundBuffer* primary;
    win::IDirectSoundBuffer* silent;
};
SOUNDWIN_STATE g_SoundWin = {};

// The three CTRL flags are what SetVolume, SetPan and SetFrequency need on a buffer. GLOBALFOCUS
// keeps it audible while another program has the focus, and GETCURRENTPOSITION2 asks for the more
// accurate play cursor.
constexpr win::DWORD BUFFER_FLAGS = win::DSBCAPS_GETCURRENTPOSITION2 | win::DSBCAPS_GLOBALFOCUS |
                                    win::DSBCAPS_CTRLVOLUME | win::DSBCAPS_CTRLPAN |
                                    win::DSBCAPS_CTRLFREQUENCY | win::DSBCAPS_STATIC;  // 0x180E2
// The retry keeps the frequency control (0xE2): every buffer's frequency is read and set.
constexpr win::DWORD BUFFER_FLAGS_RETRY =
    win::DSBCAPS_CTRLVOLUME | win::DSBCAPS_CTRLPAN | win::DSBCAPS_CTRLFREQUENCY | win::DSBCAPS_STATIC;

WAVEFORMATEX PcmFormat(int channels, int rate, int bits) {
    WAVEFORMATEX f{};
    f.wFormatTag = win::WAVE_FORMAT_PCM;
    f.nChannels = static_cast<uint16_t>(channels);
    f.nSamplesPerSec = static_cast<uint32_t>(rate);
    f.wBitsPerSample = static_cast<uint16_t>(bits);
    // Bytes per frame, set before the byte rate that is built on it: 2 channels of 16 bits give 4,
    // and at 44100 Hz that makes 176400 bytes a second.
    f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
    return f;
}

// Clearing the pointer matters as much as the release: while it is set, SoundWin_Start refuses to
// run and SoundWin_IsDevicePresent reports 1.
void ReleaseDevice() {
    if (g_SoundWin.device) g_SoundWin.device->Release();
    g_SoundWin.device = nullptr;
}

// Formats a line of the device report into the log as it stands (no line end added).
void LogReport(const char16_t* format, ...) {
    char16_t line[512];
    va_list args;
    va_start(args, format);
    Text_Wide_PrintfV(line, format, args);
    va_end(args);
    Log_Text_Write(line);
}

const char16_t* Ok(win::DWORD flags, win::DWORD flag) { return (flags & flag) ? u"OK" : u"NO"; }

// Called by DirectSound once per device; returning TRUE asks for the next one, FALSE would end the
// enumeration.
win::BOOL LogDevice(win::GUID*, win::LPCWSTR description, win::LPCWSTR module, void*) {
    LogReport(u"Module Name : %15s   Description : %s ", module, description);
    return win::TRUE;
}

// Failure here is logged but does not fail the start. Each failing path leaves the pointer null,
// so SoundWin_End skips the buffer.
void StartSilentBuffer() {
    WAVEFORMATEX format = PcmFormat(2, 44100, 16);
    win::DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = win::DSBCAPS_GLOBALFOCUS | win::DSBCAPS_STATIC;
    // 100 frames of 4 bytes, a little over 2 ms at 44100 Hz.
    desc.dwBufferBytes = 400;
    desc.lpwfxFormat = &format;
    if (g_SoundWin.device->CreateSoundBuffer(&desc, &g_SoundWin.silent, nullptr) != win::DS_OK) {
        Log_Format_Write(u"無音バッファの作成に失敗しました");
        g_SoundWin.silent = nullptr;
        return;
    }
    void *first, *second;
    win::DWORD firstBytes, secondBytes;
    if (g_SoundWin.silent->Lock(0, 400, &first, &firstBytes, &second, &secondBytes, 0) != win::DS_OK) {
        Log_Format_Write(u"無音バッファのロックに失敗しました");
        g_SoundWin.silent->Release();
        g_SoundWin.silent = nullptr;
        return;
    }
    // A new buffer's contents are not defined, so it is zeroed (silence in 16-bit PCM) before it
    // plays.
    std::memset(first, 0, firstBytes);
    if (second) std::memset(second, 0, secondBytes);
    g_SoundWin.silent->Unlock(first, firstBytes, second, secondBytes);
    // Loops until SoundWin_End stops it.
    g_SoundWin.silent->Play(0, 0, win::DSBPLAY_LOOPING);
}

// Writes the device list and the capabilities to the log. Two indents are opened, so each early
// return has to pop both; the normal path pops the inner one after the list and the outer one at
// the end.
void LogDeviceReport() {
    Log_Indent_Push();
    win::DSCAPS caps{};
    // DirectSound checks dwSize to learn which structure it was given, so it is set before
    // GetCaps.
    caps.dwSize = sizeof caps;
    g_SoundWin.device->GetCaps(&caps);
    Log_Text_Write(u"DirectSound デバイスを列挙します\n");
    Log_Indent_Push();
    win::HMODULE library = win::LoadLibraryW(u"DSound.DLL");
    if (!library) {
        Log_Text_Write(u"DSOUND.DLL のロードに失敗しました\n");
        Log_Indent_Pop();
        Log_Indent_Pop();
        return;
    }
    // The function is looked up at run time; decltype only borrows its signature and does not link
    // to it.
    auto enumerate = reinterpret_cast<decltype(&win::DirectSoundEnumerateW)>(
        win::GetProcAddress(library, "DirectSoundEnumerateW"));
    if (!enumerate) {
        win::FreeLibrary(library);
        Log_Text_Write(u"DirectSound デバイスの列挙用関数のポインタ取得に失敗しました\n");
        Log_Indent_Pop();
        Log_Indent_Pop();
        return;
    }
    // The library has to stay loaded while the enumeration calls back, so it is freed only after
    // this.
    enumerate(&LogDevice, nullptr);
    Log_Indent_Pop();
    LogReport(u"最大サンプリングレート:%.2fKHz 最小サンプリングレート:%.2fKHz ",
              caps.dwMaxSecondarySampleRate / 1000.0, caps.dwMinSecondarySampleRate / 1000.0);
    LogReport(u"総サウンドメモリ領域:%.2fKB 空きサウンドメモリ領域:%.2fKB \n", caps.dwTotalHwMemBytes / 1024.0,
              caps.dwFreeHwMemBytes / 1024.0);
    Log_Text_Write(u"利用可能サンプリング精度\n");
    LogReport(u"  Primary    16bit = %s  8bit = %s ", Ok(caps.dwFlags, win::DSCAPS_PRIMARY16BIT),
              Ok(caps.dwFlags, win::DSCAPS_PRIMARY8BIT));
    LogReport(u"  Secondary  16bit = %s  8bit = %s \n", Ok(caps.dwFlags, win::DSCAPS_SECONDARY16BIT),
              Ok(caps.dwFlags, win::DSCAPS_SECONDARY8BIT));
    Log_Text_Write(u"利用可能チャンネル\n");
    LogReport(u"  Primary    MONO = %s   STEREO = %s ", Ok(caps.dwFlags, win::DSCAPS_PRIMARYMONO),
              Ok(caps.dwFlags, win::DSCAPS_PRIMARYSTEREO));
    LogReport(u"  Secondary  MONO = %s   STEREO = %s \n", Ok(caps.dwFlags, win::DSCAPS_SECONDARYMONO),
              Ok(caps.dwFlags, win::DSCAPS_SECONDARYSTEREO));
    Log_Indent_Pop();
    win::FreeLibrary(library);
}

// Covers both a null playback buffer and one without a platform object, so callers may use
// buffer->platform directly once this is non-null.
win::IDirectSoundBuffer* Platform(PLAYBACK_BUFFER* b) { return b ? b->platform : nullptr; }
}  // namespace

// Failures up to and including the primary buffer's creation release the device and return -1, so
// the start can be tried again. Later steps only log their failures.
int SoundWin_Start() {
    if (g_SoundWin.device) return -1;
    Log_Text_Write(u"DirectSound の初期化を行います\n");
    Log_Text_Write(u"DirectSound インターフェースの取得を行います....  ");
    void* object = nullptr;
    if (SysLib_CreateComInstance(win::CLSID_DirectSound, nullptr, win::CLSCTX_ALL, win::IID_IDirectSound, &object,
                                 0) < 0 ||
        !object) {
        Log_Text_Write(u"DirectSoundインターフェースの取得に失敗しました\n");
        g_SoundWin.device = nullptr;
        return -1;
    }
    g_SoundWin.device = static_cast<win::IDirectSound*>(object);
    Log_Text_Write(u"成功\n");
    Log_Text_Write(u"引き続きインターフェースの初期化処理...  ");
    // An object made through COM has to be initialized before other use; null picks the default
    // playback device.
    win::HRESULT hr = g_SoundWin.device->Initialize(nullptr);
    if (hr != win::DS_OK) {
        Log_Text_Write(u"初期化に失敗しました\n");
        Log_Format_Write(u"エラーコード %x", static_cast<unsigned>(hr));
        ReleaseDevice();
        return -1;
    }
    Log_Text_Write(u"成功\n");
    // The level is set for the desktop (no window of ours).
    if (g_SoundWin.device->SetCooperativeLevel(nullptr, win::DSSCL_PRIORITY) != win::DS_OK) {
        Log_Text_Write(u"DirectSoundの協調レベルの設定に失敗しました\n");
        ReleaseDevice();
        return -1;
    }
    win::DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    // A primary buffer must be described without a size or a format, so both stay zero here and
    // the format is set afterwards with SetFormat.
    desc.dwFlags = win::DSBCAPS_PRIMARYBUFFER;
    if (g_SoundWin.device->CreateSoundBuffer(&desc, &g_SoundWin.primary, nullptr) != win::DS_OK) {
        Log_Text_Write(u"DirectSoundのプライマリサウンドバッファの作成に失敗しました\n");
        g_SoundWin.primary = nullptr;
        ReleaseDevice();
        return -1;
    }
    win::DSCAPS caps{};
    caps.dwSize = sizeof caps;
    g_SoundWin.device->GetCaps(&caps);
    // The engine's rate, capped by what the device can take: a limit of 48000 with 44100 asked for
    // gives 44100.
    const int rate = static_cast<int>(
        std::min<win::DWORD>(caps.dwMaxSecondarySampleRate, static_cast<win::DWORD>(g_Sound.outputSampleRate)));
    WAVEFORMATEX primary = PcmFormat((caps.dwFlags & win::DSCAPS_PRIMARYSTEREO) ? 2 : 1, rate,
                                     (caps.dwFlags & win::DSCAPS_PRIMARY16BIT) ? 16 : 8);
    // Allowed because of the priority level set above. If it fails, the device keeps its own
    // primary format and the start goes on.
    if (g_SoundWin.primary->SetFormat(&primary) != win::DS_OK)
        Log_Text_Write(u"DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました\n");
    StartSilentBuffer();
    LogDeviceReport();
    return 0;
}

// Works without an open device too, since each pointer is tested. The buffers go before the device
// that made them.
int SoundWin_End() {
    // No MIDI piece is ever opened, so there is no temporary MIDI file to delete.
    g_Sound.currentMusic = -1;
    if (g_SoundWin.primary) {
        g_SoundWin.primary->Stop();
        g_SoundWin.primary->Release();
        g_SoundWin.primary = nullptr;
    }
    if (g_SoundWin.silent) {
        g_SoundWin.silent->Stop();
        g_SoundWin.silent->Release();
        g_SoundWin.silent = nullptr;
    }
    ReleaseDevice();
    Log_Text_Write(u"DirectSound の終了処理は正常に終了しました\n");
    return 0;
}

int SoundWin_IsDevicePresent() { return g_SoundWin.device ? 1 : 0; }

// Makes a new, separate buffer: with a source only the format is taken over, not its samples.
// Without one, format must not be null.
int SoundBuffer_Platform_Create(PLAYBACK_BUFFER* buffer, int bytes, const WAVEFORMATEX* format,
                                PLAYBACK_BUFFER* source) {
    buffer->platform = nullptr;
    if (!g_SoundWin.device || bytes <= 0) return -1;
    WAVEFORMATEX f = source ? source->format : *format;
    win::DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = BUFFER_FLAGS;
    desc.dwBufferBytes = static_cast<win::DWORD>(bytes);
    desc.lpwfxFormat = &f;
    if (g_SoundWin.device->CreateSoundBuffer(&desc, &buffer->platform, nullptr) == win::DS_OK) return 0;
    // Second try without global focus and the accurate cursor, for a device that refuses the full
    // set.
    desc.dwFlags = BUFFER_FLAGS_RETRY;
    if (g_SoundWin.device->CreateSoundBuffer(&desc, &buffer->platform, nullptr) == win::DS_OK) return 0;
    buffer->platform = nullptr;
    return -1;
}

int SoundBuffer_Platform_Release(PLAYBACK_BUFFER* buffer) {
    if (buffer->platform) buffer->platform->Release();
    buffer->platform = nullptr;
    return 0;
}

int SoundBuffer_Platform_HasObject(PLAYBACK_BUFFER* buffer) { return buffer->platform ? 1 : 0; }

// The status call's failure gives -1, so callers must not read every non-zero result as playing.
int SoundBuffer_Platform_IsPlaying(PLAYBACK_BUFFER* buffer) {
    win::DWORD status = 0;
    if (!Platform(buffer) || buffer->platform->GetStatus(&status) != win::DS_OK) return -1;
    return (status & win::DSBSTATUS_PLAYING) ? 1 : 0;
}

// The range may run past the buffer's end and is then returned in two pieces: 300 bytes from
// offset 200 of a 400-byte buffer give 200 bytes first and 100 second. Without a wrap the second
// piece is null with 0 bytes. The second outputs may be omitted, firstBytes may not. On -1 the
// sizes are left untouched.
int SoundBuffer_Platform_Lock(PLAYBACK_BUFFER* buffer, int offset, int bytes, void** first, int* firstBytes,
                              void** second, int* secondBytes) {
    if (!Platform(buffer) || offset < 0 || bytes < 0) return -1;
    win::DWORD n1 = 0, n2 = 0;
    void* p2 = nullptr;
    if (buffer->platform->Lock(static_cast<win::DWORD>(offset), static_cast<win::DWORD>(bytes), first, &n1, &p2,
                               &n2, 0) != win::DS_OK)
        return -1;
    *firstBytes = static_cast<int>(n1);
    if (second) *second = p2;
    if (secondBytes) *secondBytes = static_cast<int>(n2);
    return 0;
}

// Takes back the pointers that the lock returned, with the number of bytes written to each piece.
int SoundBuffer_Platform_Unlock(PLAYBACK_BUFFER* buffer, void* first, int firstBytes, void* second,
                                int secondBytes) {
    if (!Platform(buffer)) return -1;
    return buffer->platform->Unlock(first, static_cast<win::DWORD>(firstBytes), second,
                                    static_cast<win::DWORD>(secondBytes)) == win::DS_OK
               ? 0
               : -1;
}

// Starts from the current position; to play from the beginning, set the position first.
int SoundBuffer_Platform_Play(PLAYBACK_BUFFER* buffer, int loop) {
    if (!Platform(buffer)) return -1;
    return buffer->platform->Play(0, 0, loop ? win::DSBPLAY_LOOPING : 0) == win::DS_OK ? 0 : -1;
}

// The position is kept, so a later play resumes where this stopped.
int SoundBuffer_Platform_Stop(PLAYBACK_BUFFER* buffer) {
    if (Platform(buffer)) buffer->platform->Stop();
    return 0;
}

// Byte offsets into the buffer. Both are 0 when there is no platform object, and either output may
// be null.
int SoundBuffer_Platform_GetPosition(PLAYBACK_BUFFER* buffer, int* play, int* write) {
    win::DWORD p = 0, w = 0;
    if (Platform(buffer)) buffer->platform->GetCurrentPosition(&p, &w);
    if (play) *play = static_cast<int>(p);
    if (write) *write = static_cast<int>(w);
    return 0;
}

int SoundBuffer_Platform_SetPosition(PLAYBACK_BUFFER* buffer, int position) {
    if (Platform(buffer)) buffer->platform->SetCurrentPosition(static_cast<win::DWORD>(position));
    return 0;
}

// On -1 the output is not written.
int SoundBuffer_Platform_GetFrequency(PLAYBACK_BUFFER* buffer, int* frequency) {
    win::DWORD f = 0;
    if (!Platform(buffer) || buffer->platform->GetFrequency(&f) != win::DS_OK) return -1;
    *frequency = static_cast<int>(f);
    return 0;
}

int SoundBuffer_Platform_SetFrequency(PLAYBACK_BUFFER* buffer, int frequency) {
    if (Platform(buffer)) buffer->platform->SetFrequency(static_cast<win::DWORD>(frequency));
    return 0;
}

// The volumes are clamped to -10000..0 but pan is not, so it must already lie in -10000..10000.
// Volumes of 0 and -2000 with pan 0 give left 10000 and right 8000, hence volume 0 and pan -2000.
void SoundWin_Volume_Convert(int channels, const int32_t volumes[SOUND_CHANNEL_VOLUMES], int pan, int* volume,
                             int* outPan) {
    auto clamp = [](int v) { return std::clamp(v, -10000, 0); };
    // More than two channels cannot be balanced by one pan, so the first volume stands for all and
    // pan passes through.
    if (std::min(channels, SOUND_CHANNEL_VOLUMES) > 2) {
        *volume = clamp(volumes[0]);
        *outPan = pan;
        return;
    }
    // Pan only weakens the far side: -5000 leaves left at 10000 and lowers right to 5000.
    const int leftWeight = pan < 0 ? 10000 : 10000 - pan;
    const int rightWeight = pan < 0 ? 10000 + pan : 10000;
    // Shifted to 0..10000 so that 0 is silence and the weight can scale it; the product reaches
    // 100000000 at most, which fits an int.
    const int left = (clamp(volumes[0]) + 10000) * leftWeight / 10000;
    const int right = (clamp(volumes[1]) + 10000) * rightWeight / 10000;
    // The louder side becomes the volume and the ratio of the quieter one becomes the pan. The
    // divisor is the larger side, so it is above 0; two silent sides take the equal branch.
    if (left > right) {
        *volume = left - 10000;
        *outPan = static_cast<int>(10000.0f / static_cast<float>(left) * static_cast<float>(right)) - 10000;
    } else if (left < right) {
        *volume = right - 10000;
        *outPan = 10000 - static_cast<int>(10000.0f / static_cast<float>(right) * static_cast<float>(left));
    } else {
        *volume = left - 10000;
        *outPan = 0;
    }
}

// Pushes the volumes and pan stored in the buffer to DirectSound; without a platform object there
// is nothing to do and it still returns 0.
int SoundBuffer_Platform_ApplyVolume(PLAYBACK_BUFFER* buffer) {
    if (!Platform(buffer)) return 0;
    int volume, pan;
    SoundWin_Volume_Convert(buffer->format.nChannels, buffer->channelVolume, buffer->pan, &volume, &pan);
    buffer->platform->SetPan(pan);
    buffer->platform->SetVolume(volume);
    return 0;
}

}  // namespace Kovra
