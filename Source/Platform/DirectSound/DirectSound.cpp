// The DirectSound device and buffer objects over the mixer and one SDL2 audio device.
#include "Platform/DirectSound/DirectSound.h"
#include "Platform/DirectSound/Mixer.h"
#include "Platform/Kernel/File.h"

#include <SDL.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace win {

// Implements DirectSound devices and buffers on top of the shared mixer. A Device claims the
// single open slot in Initialize and starts an SDL callback that pulls mixed frames, unless the
// manual clock is on and tests pull them. Each secondary Buffer holds a Voice registered with the
// mixer, and the application's calls change that voice while the audio thread reads it, mostly
// under the mixer's mutex. Buffers keep a reference on their Device, so it outlives them.
// Initialize must succeed before buffers can be created.
const CLSID CLSID_DirectSound = {0x47D4D946, 0x62E8, 0x11CF, {0x93, 0xBC, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const IID IID_IDirectSound = {0x279AFA83, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
const IID IID_IDirectSoundBuffer = {0x279AFA85, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};

namespace {
using dsound::Mixer;
using dsound::TheMixer;
using dsound::Voice;

std::atomic<bool> g_manualClock{false};
class Device;
std::atomic<Device*> g_openDevice{nullptr};  // the initialised device, at most one
// Held while a reference to the open device is handed out or its last one goes.
std::mutex g_shareLock;

void AudioCallback(void*, Uint8* stream, int length) {
    // SDL gives the length in bytes, and a stereo frame of two 16-bit samples takes 4: a request
    // of 4096 bytes renders 1024 frames.
    TheMixer().Render(reinterpret_cast<int16_t*>(stream), length / 4);
}

// The formats a secondary buffer accepts: integer PCM of 1-8 channels and 8, 16, 24 or 32 bits,
// with a consistent block align and byte rate and a rate DirectSound allows.
bool FormatAccepted(const WAVEFORMATEX& f) {
    if (f.wFormatTag != WAVE_FORMAT_PCM || f.nChannels < 1 || f.nChannels > 8) return false;
    if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16 && f.wBitsPerSample != 24 && f.wBitsPerSample != 32)
        return false;
    // For 16-bit stereo at 44100 Hz the block align must be 2 * 16 / 8 = 4 and the byte rate 44100
    // * 4 = 176400. The mixer steps through the data by the block align, so it has to match the
    // sample layout.
    if (f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8) return false;
    if (f.nSamplesPerSec < DSBFREQUENCY_MIN || f.nSamplesPerSec > DSBFREQUENCY_MAX) return false;
    return f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

class Buffer final : public IDirectSoundBuffer {
public:
    // The reference count starts at 1 for whoever receives the buffer. The device pointer is
    // stored without AddRef here; CreateSoundBuffer takes that reference once creation can no
    // longer fail.
    Buffer(Device* device, bool primary) : device_(device), primary_(primary) {}
    Voice voice{};

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDirectSoundBuffer) {
            AddRef();
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override;

    HRESULT GetStatus(DWORD* status) override {
        if (!status) return DSERR_INVALIDPARAM;
        std::lock_guard lock(TheMixer().mutex);
        *status = voice.playing ? (DSBSTATUS_PLAYING | (voice.looping ? DSBSTATUS_LOOPING : 0)) : 0;
        return DS_OK;
    }
    HRESULT Lock(DWORD offset, DWORD bytes, void** first, DWORD* firstBytes, void** second, DWORD* secondBytes,
                 DWORD) override {
        if (primary_ || !first || !firstBytes) return DSERR_INVALIDPARAM;
        // The offset must lie inside the buffer and the length may not exceed it, so a region
        // wraps at most once.
        if (offset >= voice.size || bytes > voice.size || bytes == 0) return DSERR_INVALIDPARAM;
        // A lock of the whole buffer is about to write all of it; any other lock needs the rest
        // silent.
        ClearOnce(offset == 0 && bytes == voice.size);
        // In a buffer of 1000 bytes, locking 300 from offset 900 gives 100 bytes at the end and
        // 200 from the start. A lock that wraps needs both second-region pointers; one that does
        // not wrap may leave them null.
        DWORD run = voice.size - offset;
        *first = voice.data + offset;
        if (bytes <= run) {
            *firstBytes = bytes;
            if (second) *second = nullptr;
            if (secondBytes) *secondBytes = 0;
            return DS_OK;
        }
        if (!second || !secondBytes) return DSERR_INVALIDPARAM;
        *firstBytes = run;
        *second = voice.data;
        *secondBytes = bytes - run;
        return DS_OK;
    }
    HRESULT Unlock(void* first, DWORD firstBytes, void* second, DWORD secondBytes) override {
        if (primary_) return DSERR_INVALIDPARAM;
        // Both regions must lie within this buffer's memory; a null second region stands for a
        // lock that did not wrap.
        if (!Inside(first, firstBytes) || (second && !Inside(second, secondBytes))) return DSERR_INVALIDPARAM;
        // What was written reaches the audio thread with the lock's ordering.
        std::lock_guard lock(TheMixer().mutex);
        return DS_OK;
    }
    HRESULT Play(DWORD, DWORD, DWORD flags) override {
        if (primary_) return DS_OK;
        // Clearing comes before the voice is marked as playing, so the mixer does not read memory
        // that was never written. It also keeps the memset outside the mixer's lock.
        ClearOnce(false);
        std::lock_guard lock(TheMixer().mutex);
        voice.playing = true;
        voice.looping = (flags & DSBPLAY_LOOPING) != 0;
        return DS_OK;
    }
    HRESULT Stop() override {
        std::lock_guard lock(TheMixer().mutex);
        voice.playing = false;
        return DS_OK;
    }
    HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override {
        if (primary_) return DSERR_INVALIDPARAM;
        std::lock_guard lock(TheMixer().mutex);
        // The position is fixed point with whole frames in the upper 32 bits, so the shift drops
        // the fraction between frames. Frame 10 of 4-byte frames gives byte 40.
        DWORD cursor = static_cast<DWORD>(voice.position >> 32) * voice.format.nBlockAlign;
        if (play) *play = cursor;
        if (write) {
            // The write cursor is reported one mixer block past the play cursor, wrapped at the
            // buffer's end, since Render mixes up to a block at a time.
            uint64_t ahead = uint64_t{Mixer::BLOCK_FRAMES} * voice.format.nBlockAlign;
            *write = static_cast<DWORD>((cursor + ahead) % voice.size);
        }
        return DS_OK;
    }
    HRESULT SetCurrentPosition(DWORD position) override {
        if (primary_ || position >= voice.size) return DSERR_INVALIDPARAM;
        std::lock_guard lock(TheMixer().mutex);
        // Rounds down to the start of a frame and clears the fraction: byte 10 with 4-byte frames
        // becomes frame 2, byte 8.
        voice.position = static_cast<uint64_t>(position / voice.format.nBlockAlign) << 32;
        return DS_OK;
    }
    HRESULT GetFrequency(DWORD* frequency) override {
        if (primary_ || !frequency) return DSERR_INVALIDPARAM;
        std::lock_guard lock(TheMixer().mutex);
        *frequency = voice.frequency ? voice.frequency : voice.format.nSamplesPerSec;
        return DS_OK;
    }
    HRESULT SetFrequency(DWORD frequency) override {
        if (primary_) return DSERR_INVALIDPARAM;
        if (frequency != DSBFREQUENCY_ORIGINAL && (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX))
            return DSERR_INVALIDPARAM;
        std::lock_guard lock(TheMixer().mutex);
        voice.frequency = frequency;
        return DS_OK;
    }
    HRESULT SetVolume(LONG volume) override {
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
        return SetGains(volume, voice.pan);
    }
    HRESULT GetVolume(LONG* volume) override {
        if (!volume) return DSERR_INVALIDPARAM;
        *volume = voice.volume;
        return DS_OK;
    }
    HRESULT SetPan(LONG pan) override {
        if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
        return SetGains(voice.volume, pan);
    }
    HRESULT GetPan(LONG* pan) override {
        if (!pan) return DSERR_INVALIDPARAM;
        *pan = voice.pan;
        return DS_OK;
    }
    HRESULT SetFormat(const WAVEFORMATEX* format) override {
        if (!primary_) return DSERR_INVALIDPARAM;
        if (!format || !FormatAccepted(*format)) return DSERR_BADFORMAT;
        voice.format = *format;  // the primary format is noted; the mixer's output stays as opened
        return DS_OK;
    }

private:
    Device* device_;
    bool primary_;
    std::atomic<ULONG> references_{1};
    // A new buffer holds silence. Its memory is cleared when it is first played or partly locked,
    // not at creation, since the usual first use (a lock of the whole buffer) overwrites it all.
    std::atomic<bool> cleared_{false};

    // The exchange lets only the first caller act. A first lock of the whole buffer sets the flag
    // without clearing, and the memory is then left to the writer for good.
    void ClearOnce(bool wholeLock) {
        if (cleared_.exchange(true)) return;
        if (!wholeLock) std::memset(voice.data, 0, voice.size);
    }

    bool Inside(const void* p, DWORD n) const {
        auto* b = static_cast<const uint8_t*>(p);
        return b >= voice.data && n <= voice.size && b + n <= voice.data + voice.size;
    }
    // Volume and pan are combined into one gain per side. Volume 0 with pan 2000 leaves the right
    // at 1.0 and lowers the left to 10^(-2000/2000) = 0.1. The gains are computed before locking
    // and stored together, so a mixing pass sees a matching pair.
    HRESULT SetGains(LONG volume, LONG pan) {
        float l, r;
        dsound::Voice_ComputeGains(volume, pan, &l, &r);
        std::lock_guard lock(TheMixer().mutex);
        voice.volume = volume;
        voice.pan = pan;
        voice.gainLeft = l;
        voice.gainRight = r;
        return DS_OK;
    }
};

class Device final : public IDirectSound {
public:
    Device() = default;
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDirectSound) {
            AddRef();
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        ULONG left;
        {
            // The count drops and the open slot empties under the same lock that
            // DirectSound_ShareOpenDevice holds, so a device whose last reference is going cannot
            // be handed out again. The exchange leaves the slot alone if another device holds it.
            std::lock_guard lock(g_shareLock);
            left = --references_;
            Device* self = this;
            if (left == 0) g_openDevice.compare_exchange_strong(self, nullptr);
        }
        // Deleted after the lock's scope ends, so that closing the audio device does not hold up
        // other users of the lock.
        if (left == 0) delete this;
        return left;
    }

    HRESULT Initialize(const GUID*) override {
        if (initialised_) return DSERR_ALREADYINITIALIZED;
        Device* none = nullptr;
        // Claims the slot before opening any audio, so a second device fails here while the first
        // is open. If SDL cannot open its device, the slot is given back and Initialize may be
        // tried again.
        if (!g_openDevice.compare_exchange_strong(none, this)) return DSERR_ALREADYINITIALIZED;
        if (!manual_) {
            SDL_AudioSpec want{}, have{};
            want.freq = 44100;
            want.format = AUDIO_S16SYS;
            want.channels = 2;
            want.samples = Mixer::BLOCK_FRAMES;
            want.callback = &AudioCallback;
            // No changes allowed: SDL converts to whatever the hardware takes.
            audioDevice_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
            if (audioDevice_ == 0) {
                g_openDevice = nullptr;
                return DSERR_NODRIVER;
            }
        }
        // Set while the SDL device is still paused, because the mixer divides by this rate when it
        // steps a voice. Unpausing comes last and starts the callbacks.
        TheMixer().outputRate = 44100;
        initialised_ = true;
        if (audioDevice_) SDL_PauseAudioDevice(audioDevice_, 0);
        return DS_OK;
    }
    HRESULT SetCooperativeLevel(HWND, DWORD) override { return initialised_ ? DS_OK : DSERR_UNINITIALIZED; }
    HRESULT CreateSoundBuffer(const DSBUFFERDESC* d, IDirectSoundBuffer** out, IUnknown* outer) override {
        if (!out) return DSERR_INVALIDPARAM;
        *out = nullptr;
        if (!initialised_) return DSERR_UNINITIALIZED;
        if (!d || d->dwSize != sizeof(DSBUFFERDESC) || outer) return DSERR_INVALIDPARAM;
        // A primary buffer has no memory and no mixer voice; its size and format must be left
        // empty in the description.
        if (d->dwFlags & DSBCAPS_PRIMARYBUFFER) {
            if (d->dwBufferBytes != 0 || d->lpwfxFormat) return DSERR_INVALIDPARAM;
            auto* primary = new (std::nothrow) Buffer(this, true);
            if (!primary) return DSERR_OUTOFMEMORY;
            AddRef();
            *out = primary;
            return DS_OK;
        }
        if (!d->lpwfxFormat || !FormatAccepted(*d->lpwfxFormat)) return DSERR_BADFORMAT;
        // Requiring at least one whole frame keeps the voice's frame count above 0, which the
        // mixer relies on when it wraps a looping position.
        if (d->dwBufferBytes < DSBSIZE_MIN || d->dwBufferBytes > DSBSIZE_MAX ||
            d->dwBufferBytes < d->lpwfxFormat->nBlockAlign)
            return DSERR_INVALIDPARAM;
        auto* buffer = new (std::nothrow) Buffer(this, false);
        uint8_t* data = static_cast<uint8_t*>(std::malloc(d->dwBufferBytes));
        // Either allocation may have failed, and both delete and free accept null. Plain delete is
        // right here, since the buffer is not yet in the mixer and holds no device reference.
        if (!buffer || !data) {
            delete buffer;
            std::free(data);
            return DSERR_OUTOFMEMORY;
        }
        Voice& v = buffer->voice;
        v.data = data;
        v.size = d->dwBufferBytes;
        v.format = *d->lpwfxFormat;
        v.format.cbSize = 0;
        // Only whole frames play: 10 bytes of 4-byte frames make 2 frames, and the last 2 bytes
        // are not heard.
        v.frames = v.size / v.format.nBlockAlign;
        v.gainLeft = v.gainRight = 1.0f;
        // This reference belongs to the buffer and is given back in Buffer::Release.
        AddRef();
        // Added only when the voice is complete, because the audio thread can see it from this
        // call on.
        TheMixer().Add(&v);
        *out = buffer;
        return DS_OK;
    }
    HRESULT GetCaps(DSCAPS* caps) override {
        if (!caps || caps->dwSize != sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
        if (!initialised_) return DSERR_UNINITIALIZED;
        caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                        DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO | DSCAPS_SECONDARY8BIT |
                        DSCAPS_SECONDARY16BIT;
        caps->dwMinSecondarySampleRate = DSBFREQUENCY_MIN;
        caps->dwMaxSecondarySampleRate = DSBFREQUENCY_MAX;
        // Mixing is done in software, so no hardware memory is reported.
        caps->dwTotalHwMemBytes = 0;
        caps->dwFreeHwMemBytes = 0;
        return DS_OK;
    }

private:
    friend HRESULT win::DirectSound_CreateInstance(IUnknown*, REFIID, void**);
    std::atomic<ULONG> references_{1};
    bool initialised_ = false;
    bool manual_ = false;
    // Set only after this device has started SDL's audio subsystem, so that the destructor's quit
    // pairs with a successful init.
    bool audioSubsystem_ = false;
    SDL_AudioDeviceID audioDevice_ = 0;

    ~Device() {
        // Closing ends the callbacks before the subsystem is shut down. Buffers hold device
        // references, so none of this device's voices are left by now.
        if (audioDevice_) SDL_CloseAudioDevice(audioDevice_);
        Device* self = this;
        if (initialised_) g_openDevice.compare_exchange_strong(self, nullptr);
        if (audioSubsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
};

ULONG Buffer::Release() {
    ULONG left = --references_;
    if (left != 0) return left;
    // Off the audio thread's list before the memory goes.
    if (!primary_) TheMixer().Remove(&voice);
    std::free(voice.data);
    // The pointer is copied out because the member dies with the buffer. The device is released
    // last, as this may be its final reference.
    Device* device = device_;
    delete this;
    device->Release();
    return 0;
}
}  // namespace

HRESULT DirectSound_CreateInstance(IUnknown* outer, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* device = new (std::nothrow) Device();
    if (!device) return E_OUTOFMEMORY;
    // The clock mode is fixed per device at creation; changing the flag later does not affect this
    // one.
    device->manual_ = g_manualClock;
    if (!device->manual_) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            device->Release();
            return DSERR_NODRIVER;
        }
        device->audioSubsystem_ = true;
    }
    // On success QueryInterface adds the caller's reference, and the Release below drops the one
    // from construction. For an unknown interface that Release destroys the device.
    HRESULT hr = device->QueryInterface(iid, object);
    device->Release();
    return hr;
}

HRESULT DirectSound_ShareOpenDevice(IDirectSound** device) {
    if (!device) return DSERR_INVALIDPARAM;
    // Loading the pointer and adding the reference must be one step against Device::Release, or
    // the device could be deleted between them.
    std::lock_guard lock(g_shareLock);
    *device = g_openDevice.load();
    if (!*device) return DSERR_UNINITIALIZED;
    (*device)->AddRef();
    return DS_OK;
}

HRESULT DirectSoundEnumerateW(LPDSENUMCALLBACKW callback, void* context) {
    if (!callback) return DSERR_INVALIDPARAM;
    // Device names come from SDL only when its audio is already running. Otherwise the list is
    // just the primary entry, with an empty module name.
    const bool started = SDL_WasInit(SDL_INIT_AUDIO) != 0;
    const char* driver = started ? SDL_GetCurrentAudioDriver() : nullptr;
    std::u16string module = detail::Utf8ToUtf16(driver ? driver : "");
    // The default device comes first. A false return from the callback ends the listing, which
    // still counts as success, and every entry is passed a null GUID.
    if (!callback(nullptr, u"Primary Sound Driver", module.c_str(), context)) return DS_OK;
    const int count = started ? SDL_GetNumAudioDevices(0) : 0;
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        std::u16string description = detail::Utf8ToUtf16(name ? name : "");
        if (!callback(nullptr, description.c_str(), module.c_str(), context)) break;
    }
    return DS_OK;
}

namespace test {
void DirectSound_SetManualClock(bool manual) { g_manualClock = manual; }
int DirectSound_Render(int16_t* out, int frames) {
    // Nothing is written to the output when no device is open or the frame count is not positive.
    if (!g_openDevice.load() || frames <= 0) return 0;
    TheMixer().Render(out, frames);
    return frames;
}
int DirectSound_OutputRate() { return g_openDevice.load() ? TheMixer().outputRate : 0; }
int DirectSound_VoiceCount() { return TheMixer().VoiceCount(); }
int DirectSound_PlayingCount() { return TheMixer().PlayingCount(); }
}  // namespace test

}  // namespace win
