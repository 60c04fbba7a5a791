// Movie handles and the playback clock: the "Movie" type, opening (Ogg Theora first, DirectShow
// otherwise), a Theora movie's sound track, the per-frame update, pause and resume of every movie
// with the window, one movie's play controls, and deletion.
#include "Main/Movie/Movie.h"

#include "Main/Base/Base.h"
#include "Main/Char/Char.h"
#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Main/Sound/Sound.h"
#include "Main/Movie/UseCLibOgg.h"

#include <cmath>

namespace Kovra {

namespace {

int g_MovieStarted = 0;
void (*g_PauseObserver)(const char*, int) = nullptr;

constexpr uint64_t kMicrosecondsX65536 = 65536000000ull;  // 1,000,000 x 65536

bool Loops(const MOVIEHANDLE_ENTRY* e) { return (e->playType & 2) != 0; }

// The rate in 16.16 fixed point, cut rather than rounded: 30 becomes 1,966,080 and 29.97 becomes
// 1,964,113. FrameAt and FrameStart must share it, or a start time could read back as a
// neighbouring frame.
uint64_t FpsFixed(double framesPerSecond) { return static_cast<uint64_t>(static_cast<int64_t>(framesPerSecond * 65536)); }

// a x b / divisor over the 128-bit product, the low 64 bits of the quotient.
uint64_t MulDiv(uint64_t a, uint64_t b, uint64_t divisor) {
    uint32_t product[4];
    Util_Math_Multiply64(a, b, product);
    return Util_Math_Divide128(product, divisor);
}

// Play time x fixed-point rate / 65,536,000,000, cut to a whole number. At 30 fps 100,000 us gives
// exactly 3, while 99,999 us still gives 2. The result is not held to the movie's length;
// Movie_Handle_Update does that.
uint32_t FrameAt(int64_t playTime, double framesPerSecond) {
    return static_cast<uint32_t>(MulDiv(static_cast<uint64_t>(playTime), FpsFixed(framesPerSecond), kMicrosecondsX65536));
}

// The first play time that the clock reads as `frame`: ceil(frame x 65,536,000,000 / r). The
// plain start time trunc(10^6 / fps x frame) can lie a microsecond before it (30 fps, frame 7:
// 233,333 us reads as frame 6), and an update in that gap would step back and count as a wrap.
int64_t FrameStart(int frame, double framesPerSecond) {
    const uint64_t r = FpsFixed(framesPerSecond);
    if (frame <= 0 || r == 0) return 0;
    uint32_t product[4];
    Util_Math_Multiply64(static_cast<uint64_t>(frame), kMicrosecondsX65536, product);
    // + (r - 1), carried through the four words.
    uint64_t add = r - 1, carry = 0;
    for (int i = 0; i < 4; ++i, add >>= 32) {
        const uint64_t sum = static_cast<uint64_t>(product[i]) + (add & 0xFFFFFFFFu) + carry;
        product[i] = static_cast<uint32_t>(sum);
        carry = sum >> 32;
    }
    // Adding r - 1 before the cutting division rounds up. Frame 7 at 30 fps: 458,752,000,000 +
    // 1,966,079, divided by 1,966,080, gives 233,334 us, which FrameAt reads as 7.
    return static_cast<int64_t>(Util_Math_Divide128(product, r));
}

int64_t Now() { return static_cast<int64_t>(GetMicrosecondCount()); }

MOVIEHANDLE_ENTRY* EntryOf(HANDLE_ENTRY_HEADER* header) { return reinterpret_cast<MOVIEHANDLE_ENTRY*>(header); }

// The handles of every movie now, lowest slot first (the type's lock is not held while they are
// worked on: an update calls the graphics core's frame callback).
int CollectMovies(HANDLE_ID* out) {
    // The array needs room for MOVIE_MAX_HANDLES. A movie may be deleted once the lock is
    // released, so callers look each handle up again and pass over null.
    HANDLE_TYPE_TABLE& table = HandleTypes[HTYPE_MOVIE];
    int count = 0;
    KOVRA_LOCK(&table.lock);
    if (table.count > 0)
        for (int slot = table.lowestUsed; slot <= table.highestUsed && count < MOVIE_MAX_HANDLES; ++slot)
            if (table.slots[slot]) out[count++] = table.slots[slot]->handle;
    KOVRA_UNLOCK(&table.lock);
    return count;
}

// Starts the clock at the current frame and the sound with it.
void StartPlaying(MOVIEHANDLE_ENTRY* e, int playType, int soundFromStart) {
    if (e->theora) {
        e->lastClock = Now();
        // The play time is set to the start of the decoder's current frame, so time spent paused
        // is not counted and the next update does not take a step back for a wrap.
        e->playTime = FrameStart(Movie_Theora_GetCurrentFrame(e->decoder), e->framesPerSecond);
        // A sound longer than the video runs by itself under the movie's play type; a shorter or
        // equal one plays in the background and is started again by Movie_Handle_Update at each
        // wrap.
        if (e->sound >= 0) PlaySoundHandle(e->sound, e->audioLonger ? playType : PLAY_BACKGROUND, soundFromStart);
    } else {
        Movie_DShow_Run(e, playType, 1);
    }
    e->newFrame = 0;
    // `stopped` says that the clock stands still, `playing` that the movie is meant to run. They
    // change together here, but Movie_PauseAll itself sets only the first.
    e->stopped = 0;
    e->playType = playType;
    e->playing = 1;
}

void CopyPath(char16_t* out, const char16_t* path) {
    int i = 0;
    for (; path && path[i] && i < MOVIE_PATH_UNITS - 1; ++i) out[i] = path[i];
    out[i] = 0;
}

}  // namespace

int Movie_System_Start() {
    if (g_MovieStarted) return -1;
    if (Handle_Type_Register(HTYPE_MOVIE, sizeof(MOVIEHANDLE_ENTRY), MOVIE_MAX_HANDLES, nullptr, Movie_Handle_OnDelete,
                             u"Movie") != 0)
        return -1;
    g_MovieStarted = 1;
    return 0;
}

int Movie_System_End() {
    if (!g_MovieStarted) return -1;
    Handle_Type_Unregister(HTYPE_MOVIE);
    g_MovieStarted = 0;
    return 0;
}

int MovieOpenParams_InitDefault(MOVIE_OPEN_PARAMS* params) {
    *params = MOVIE_OPEN_PARAMS{};
    return 0;
}

HANDLE_ID Movie_Open(const MOVIE_OPEN_PARAMS* params, const char16_t* path, int* width, int* height, int openMode,
                     int async) {
    const HANDLE_ID movie = Handle_Entry_Create(HTYPE_MOVIE, async, -1);
    if (movie < 0) return -1;
    MOVIEHANDLE_ENTRY* e = EntryOf(Handle_Entry_Lookup(movie));
    if (!e) return -1;
    e->open = *params;
    e->sound = -1;
    CopyPath(e->path, path);

    // The decoder works on this handle, so after a successful open it stays open until
    // Movie_Handle_OnDelete. When no decoder can be made it is closed at once, and
    // Movie_DShow_Open goes by the path instead.
    e->file = File_Access_Open(path, 0, 1, 0);
    if (e->file) {
        e->decoder = Movie_Theora_Open(File_Access_GetTable(), e->file, MOVIE_STOCK_SIZE, params->noYuvSurface, async);
        if (!e->decoder) {
            File_Access_Close(e->file);
            e->file = nullptr;
        }
    }
    if (e->decoder) {
        THEORA_MOVIE_INFO info;
        Movie_Theora_GetInfo(e->decoder, &info);
        e->width = info.width;
        e->height = info.height;
        if (width) *width = info.width;
        if (height) *height = info.height;
        e->framesPerSecond = info.framesPerSecond;
        e->lengthMs = Util_Math_TruncDToI(1000.0 / info.framesPerSecond * info.frameCount);
        // The same file's Vorbis stream, if it has one, is the sound track.
        SOUNDLOADING_PARAMS load;
        SoundLoadParams_InitDefault(&load);
        load.keep = 1;
        load.createKind = SOUND_CREATE_STREAM_FILE;
        load.skipFlags = ~DECODE_SKIP_OGG;
        load.oggVariant = 1;
        // A failed load is no error: the sound stays negative and the movie plays silently.
        e->sound = Sound_File_Load(&load, path, 1, -1, 0, async);
        if (e->sound >= 0) {
            e->soundLengthMs = GetSoundHandleLengthMs(e->sound);
            e->soundFrequency = GetSoundHandleFrequency(e->sound);
        }
        e->playRate = 1.0;
        e->theora = 1;
        // A video of 10,000 ms with a sound of 12,000 ms gives 1; with a sound of 10,000 ms or
        // less it gives 0. It decides whether the sound repeats by itself or with the picture.
        e->audioLonger = e->sound >= 0 && e->soundLengthMs > e->lengthMs ? 1 : 0;
        e->currentImage = Movie_Theora_GetFrameImage(e->decoder);
    } else {
        if (Movie_DShow_Open(e, path, openMode, async) == -1) {
            Log_Text_Write(u"ムービーファイルオープン処理時にエラーが発生しました");
            if (async) Handle_Entry_EndAsyncLoad(movie);
            Handle_Entry_Delete(movie);
            return -1;
        }
        if (width) *width = e->width;
        if (height) *height = e->height;
        e->currentImage = &e->frameImage;
    }
    e->newFrame = 0;
    e->stopped = 1;
    e->playing = 0;
    e->playType = PLAY_BACKGROUND;
    if (async) Handle_Entry_EndAsyncLoad(movie);
    return movie;
}

MOVIEHANDLE_ENTRY* Movie_Handle_GetEntry(HANDLE_ID movie) {
    // The type is checked before the cast, since another type's entry has another layout. Callers
    // turn the null into -1 or skip the movie.
    if (movie < 0 || Handle_TypeOf(movie) != HTYPE_MOVIE) return nullptr;
    return EntryOf(Handle_Entry_LookupUsable(movie));
}

int Movie_Handle_SetFrameCallback(HANDLE_ID movie, MOVIE_FRAME_CALLBACK callback, int user) {
    MOVIEHANDLE_ENTRY* e = Movie_Handle_GetEntry(movie);
    if (!e) return -1;
    e->frameCallback = callback;
    e->callbackValue = user;
    return 0;
}

int Movie_Handle_Update(HANDLE_ID movie, int flag) {
    MOVIEHANDLE_ENTRY* e = Movie_Handle_GetEntry(movie);
    if (!e) return -1;
    if (!e->theora) {
        Movie_DShow_Update(e, flag);
        return 0;
    }
    THEORA_MOVIE_INFO info;
    Movie_Theora_GetInfo(e->decoder, &info);
    const uint32_t frames = static_cast<uint32_t>(info.frameCount);
    if (!e->stopped) {
        const int64_t now = Now();
        const int64_t elapsed = now - e->lastClock;
        if (e->playRate < 0.999999999 || e->playRate > 1.0000000001) {
            // Speed in 16.16 fixed point: 1.5 becomes 98,304, and 16,000 us elapsed then add
            // 24,000 us of play time.
            const int64_t rate = static_cast<int64_t>(e->playRate * 65536);
            e->playTime += static_cast<int64_t>(MulDiv(static_cast<uint64_t>(elapsed), static_cast<uint64_t>(rate), 65536));
        } else {
            e->playTime += elapsed;
        }
        e->lastClock = now;
        uint32_t f = FrameAt(e->playTime, e->framesPerSecond);
        // The play time is not folded back at a wrap, so a looping movie's frame number grows past
        // the end: with 100 frames, 203 becomes 3. Without looping it stays at 99.
        if (f >= frames) f = Loops(e) ? f % frames : frames - 1;
        const uint32_t c = static_cast<uint32_t>(Movie_Theora_GetCurrentFrame(e->decoder));
        if (f != c) {
            e->newFrame = 1;
            // The decoder is moved forwards even over the end: with 100 frames, going from 98 to 2
            // takes 100 - 98 + 2 = 4 steps.
            int64_t step;
            if (f < c) {
                // Wrapped: the sound starts again with the picture, unless it outlasts the video.
                step = static_cast<int64_t>(frames) - c + f;
                if (!e->audioLonger && e->sound >= 0) PlaySoundHandle(e->sound, PLAY_BACKGROUND, 1);
            } else {
                step = static_cast<int64_t>(f) - c;
            }
            Movie_Theora_SkipFrames(e->decoder, static_cast<int>(step));
            e->lastFrameChangeMs = static_cast<int>(now / 1000);
        } else if (f == frames - 1 && !Loops(e)) {
            // The movie has ended once its sound has.
            if (e->sound < 0 || IsSoundHandlePlaying(e->sound) != 1) {
                e->playing = 0;
                e->stopped = 1;
            }
        }
    }
    // Called on each update of a Theora movie, even a stopped one or one whose frame is unchanged.
    // Movie_DShow_Update calls it only for a new sample.
    if (e->frameCallback) {
        e->frameCallback(e, e->callbackValue);
        e->callbackRan = 1;
    }
    return 0;
}

int Movie_PauseAll() {
    if (g_PauseObserver) g_PauseObserver("Movie_PauseAll", -1);
    if (!g_MovieStarted) return -1;
    HANDLE_ID movies[MOVIE_MAX_HANDLES];
    const int count = CollectMovies(movies);
    for (int i = 0; i < count; ++i) {
        MOVIEHANDLE_ENTRY* e = Movie_Handle_GetEntry(movies[i]);
        if (!e || e->stopped) continue;
        if (e->theora) {
            if (e->sound >= 0) StopSoundHandle(e->sound);
            // One more update while the clock still runs brings the picture up to this moment;
            // with `stopped` already set it would leave the play time alone.
            Movie_Handle_Update(movies[i], 0);
            e->stopped = 1;
        } else if (Movie_DShow_Pause(e) >= 0) {
            e->stopped = 1;
        }
    }
    return 0;
}

int Movie_ResumeAll() {
    if (g_PauseObserver) g_PauseObserver("Movie_ResumeAll", -1);
    if (!g_MovieStarted) return -1;
    HANDLE_ID movies[MOVIE_MAX_HANDLES];
    const int count = CollectMovies(movies);
    for (int i = 0; i < count; ++i) {
        MOVIEHANDLE_ENTRY* e = Movie_Handle_GetEntry(movies[i]);
        // Movies halted by Movie_PauseAll pass this test. Movie_Handle_Pause and the end of a
        // movie clear `playing`, so those stay still.
        if (!e || !e->stopped || !e->playing) continue;
        StartPlaying(e, e->playType == 0 ? PLAY_BACKGROUND : e->playType, 0);
    }
    return 0;
}

int Movie_Handle_MarkSurfaceLost(HANDLE_ID movie) {
    MOVIEHANDLE_ENTRY* e = Movie_Handle_GetEntry(movie);
    if (!e) return -1;
    if (e->theora) Movie_Theora_SetSurfaceLost(e->decoder);
    return 0;
}

int Movie_Handle_OnDelete(HANDLE_ENTRY_HEADER* header) {
    MOVIEHANDLE_ENTRY* e = EntryOf(header);
    Movie_DShow_Close(e);
    if (e->theora) {
        // Closing the decoder ends and joins its thread.
        Movie_Theora_Close(e->decoder);
        // Closed only after the decoder, whose thread could otherwise still be using the file.
        File_Access_Close(e->file);
        e->file = nullptr;
        if (e->sound >= 0) Handle_Entry_Delete(e->sound);
        e->sound = -1;
        e->decoder = nullptr;
        e->theora = 0;
    }
    // A DirectShow movie's pixels are the renderer's frame buffer, which the renderer frees
    // itself, so `pixelsBorrowed` keeps them from being freed a second time.
    if (e->frameImage.pixels && !e->pixelsBorrowed) KV_FREE(e->frameImage.pixels);
    e->frameImage.pixels = nullptr;
    return 0;
}

int Movie_Handle_Play(HANDLE_ID movie, int playType) {
    MOVIEHANDLE_ENTRY* e = Movie_Handle_GetEntry(movie);
    if (!e) return -1;
    if (playType != PLAY_LOOPED) playType = PLAY_BACKGROUND;
    if (!e->stopped) {
        e->playType = playType;
        return 0;
    }
    int fromStart = 0;
    if (e->theora) {
        THEORA_MOVIE_INFO info;
        Movie_Theora_GetInfo(e->decoder, &info);
        int frame = Movie_Theora_GetCurrentFrame(e->decoder);
        // A movie that has ended plays again from its start.
        if (!e->playing && frame == info.frameCount - 1 && info.frameCount > 1) {
            Movie_Theora_SeekFrame(e->decoder, 0);
            e->newFrame = 1;
            frame = 0;
        }
        // The sound restarts only together with frame 0; from a later frame it goes on where it
        // was stopped.
        fromStart = frame == 0 ? 1 : 0;
    }
    StartPlaying(e, playType, fromStart);
    return 0;
}

int Movie_Handle_Pause(HANDLE_ID movie) {
    MOVIEHANDLE_ENTRY* e = Movie_Handle_GetEntry(movie);
    if (!e) return -1;
    if (!e->stopped) {
        if (e->theora) {
            if (e->sound >= 0) StopSoundHandle(e->sound);
            Movie_Handle_Update(movie, 0);
            e->stopped = 1;
        } else if (Movie_DShow_Pause(e) >= 0) {
            e->stopped = 1;
        }
    }
    // Cleared even when the movie was already stopped, so one halted by Movie_PauseAll is not
    // started again by Movie_ResumeAll.
    e->playing = 0;
    return 0;
}

int Movie_Handle_SeekFrame(HANDLE_ID movie, int frame) {
    MOVIEHANDLE_ENTRY* e = Movie_Handle_GetEntry(movie);
    if (!e || !e->theora) return -1;
    Movie_Theora_SeekFrame(e->decoder, frame);
    const int now = Movie_Theora_GetCurrentFrame(e->decoder);
    e->playTime = FrameStart(now, e->framesPerSecond);
    // Without this the time before the seek would be added by the next update.
    e->lastClock = Now();
    e->newFrame = 1;
    // The sound track can only be started again from its start.
    if (now == 0 && !e->stopped && e->sound >= 0)
        PlaySoundHandle(e->sound, e->audioLonger ? e->playType : PLAY_BACKGROUND, 1);
    return 0;
}

int Movie_Handle_IsPlaying(HANDLE_ID movie) {
    MOVIEHANDLE_ENTRY* e = Movie_Handle_GetEntry(movie);
    if (!e) return -1;
    // A movie halted by Movie_PauseAll can still answer 1, as the pause leaves `playing` set for
    // Movie_ResumeAll.
    return e->playing ? 1 : 0;
}

int Movie_Handle_GetCurrentFrame(HANDLE_ID movie) {
    MOVIEHANDLE_ENTRY* e = Movie_Handle_GetEntry(movie);
    // Frame numbers come from the Theora decoder, so a DirectShow movie gets -1.
    if (!e || !e->theora) return -1;
    return Movie_Theora_GetCurrentFrame(e->decoder);
}

namespace test {
uint32_t Movie_Clock_FrameAt(int64_t playTime, double framesPerSecond) { return FrameAt(playTime, framesPerSecond); }
int64_t Movie_Clock_FrameStart(int frame, double framesPerSecond) { return FrameStart(frame, framesPerSecond); }
void Movie_SetPauseObserver(void (*observer)(const char*, int)) { g_PauseObserver = observer; }
}  // namespace test

}  // namespace Kovra
