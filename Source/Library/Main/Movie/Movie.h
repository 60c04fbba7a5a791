// Movie handles: the "Movie" handle type, opening a movie file (Ogg Theora by the engine's own
// decoder, anything else through DirectShow), the playback clock and frame selection of Theora
// movies with their sound track, pausing and resuming every movie with the window, and the frame
// callback through which the graphics core copies new frames into a movie's graph.
#pragma once

#include "Kovra.h"
#include "Main/BaseImage/BaseImage.h"
#include "Main/File/File.h"
#include "Main/Handle/Handle.h"

#include <cstdint>

namespace win {
struct IGraphBuilder;
struct IMediaControl;
struct IMediaSeeking;
struct IBasicAudio;
}  // namespace win

namespace Kovra {

class K_CMovieRender;

constexpr int MOVIE_MAX_HANDLES = 100;
constexpr int MOVIE_PATH_UNITS = 1536;

struct MOVIE_OPEN_PARAMS {
    int alphaInRightHalf;  // the picture carries its alpha in its right half
    int useAlphaChannel;   // a 32-bit frame keeps its alpha channel
    int noYuvSurface;      // the Theora decoder makes no YUV surface
};

struct THEORA_PLAYER_STATE;
struct MOVIEHANDLE_ENTRY;
using MOVIE_FRAME_CALLBACK = int (*)(MOVIEHANDLE_ENTRY* entry, int user);

struct MOVIEHANDLE_ENTRY {
    HANDLE_ENTRY_HEADER header;
    int playType;  // PLAY_BACKGROUND after opening; bit 1 (as in PLAY_LOOPED) loops
    int theora;    // 1: the Ogg Theora decoder plays this movie
    THEORA_PLAYER_STATE* decoder;
    int64_t lastClock;  // microseconds at the last clock update
    int64_t playTime;   // microseconds of movie time played
    int lengthMs;
    FileAccessHandle file;
    double framesPerSecond;
    int audioLonger;  // the sound track lasts longer than the video
    HANDLE_ID sound;
    int soundFrequency;
    int soundLengthMs;
    double playRate;
    int lastFrameChangeMs;
    int64_t stopPosition;  // DirectShow, 100 ns units
    int width, height;     // the picture size reported at open
    MOVIE_OPEN_PARAMS open;
    int playing;  // meant to play: a resume restarts it
    int stopped;  // the clock does not advance
    int callbackRan;
    BaseImage frameImage;  // the DirectShow frame
    int pixelsBorrowed;
    int frameFormat;      // 2: the frame cannot be copied into a graph row by row
    int rendererAlpha32;  // the movie renderer delivers 32-bit frames with alpha
    int newFrame;
    BaseImage* currentImage;  // the current frame as a 32-bit picture
    MOVIE_FRAME_CALLBACK frameCallback;
    int callbackValue;
    int64_t duration;  // DirectShow, 100 ns units
    int temporaryFile;
    char16_t path[MOVIE_PATH_UNITS];
    // DirectShow: the graph and its interfaces, and the renderer the graph holds.
    win::IGraphBuilder* graph;
    win::IMediaControl* control;
    win::IMediaSeeking* seeking;
    win::IBasicAudio* audio;
    K_CMovieRender* renderer;
};

int Movie_System_Start();
int Movie_System_End();
// Fills the open settings from the global ones (no setter in this system: all 0).
int MovieOpenParams_InitDefault(MOVIE_OPEN_PARAMS* params);
// The new "Movie" handle with the frame size in the out arguments (either may be null), or -1
// (logged); a failed open leaves no handle.
HANDLE_ID Movie_Open(const MOVIE_OPEN_PARAMS* params, const char16_t* path, int* width, int* height, int openMode,
                     int async);
// The entry, or null for an invalid handle or one still loading.
MOVIEHANDLE_ENTRY* Movie_Handle_GetEntry(HANDLE_ID movie);
// The callback the movie layer calls at every update; -1 for an invalid handle.
int Movie_Handle_SetFrameCallback(HANDLE_ID movie, MOVIE_FRAME_CALLBACK callback, int user);
// The per-frame update: the clock, the frame shown, the end rule, then the frame callback.
int Movie_Handle_Update(HANDLE_ID movie, int flag);
int Movie_PauseAll();
int Movie_ResumeAll();
int Movie_Handle_MarkSurfaceLost(HANDLE_ID movie);
int Movie_Handle_OnDelete(HANDLE_ENTRY_HEADER* entry);

// One movie's play controls (the public graph operations act through these).
int Movie_Handle_Play(HANDLE_ID movie, int playType);
int Movie_Handle_Pause(HANDLE_ID movie);
int Movie_Handle_SeekFrame(HANDLE_ID movie, int frame);
// 1 while playing, 0 when not, -1 for a bad handle.
int Movie_Handle_IsPlaying(HANDLE_ID movie);
int Movie_Handle_GetCurrentFrame(HANDLE_ID movie);

// Brings the decoder's RGB frame image and/or YUV surface to the current frame; 1 when something
// was updated, 0 otherwise.
int Movie_Theora_UpdateFrame(THEORA_PLAYER_STATE* decoder, int toRgb, int toYuv, int async);
// The decoder's YUV surface, or null when it has none.
void* Movie_Theora_GetYuvSurface(THEORA_PLAYER_STATE* decoder);
int Movie_Theora_BuildYuvTables();

// The DirectShow player. Open builds the graph that renders the file (a file inside an archive
// through a temporary copy, deleted on close) into the engine's renderer and fills the entry's
// width, height and frame image; -1 (logged) when it cannot. Update takes a new frame and loops
// or pauses at the stop position; Pause is -1 without a graph.
int Movie_DShow_Open(MOVIEHANDLE_ENTRY* entry, const char16_t* path, int openMode, int async);
int Movie_DShow_Update(MOVIEHANDLE_ENTRY* entry, int flag);
int Movie_DShow_Pause(MOVIEHANDLE_ENTRY* entry);
int Movie_DShow_Run(MOVIEHANDLE_ENTRY* entry, int playType, int flag);
int Movie_DShow_Close(MOVIEHANDLE_ENTRY* entry);

namespace test {
// The frame the clock selects for a play time: low 32 bits of time x trunc(fps x 65536) /
// (1,000,000 x 65536), 128-bit arithmetic.
uint32_t Movie_Clock_FrameAt(int64_t playTime, double framesPerSecond);
// The play time the clock restarts from at frame c: the first microsecond the clock reads as c.
int64_t Movie_Clock_FrameStart(int frame, double framesPerSecond);
// Observes Movie_PauseAll and Movie_ResumeAll (operation name, argument -1), so that tests can see
// when and in which order they run. Null: no observer.
void Movie_SetPauseObserver(void (*observer)(const char* operation, int argument));
}  // namespace test

}  // namespace Kovra
