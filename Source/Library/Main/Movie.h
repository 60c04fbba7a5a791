// What the graphics core relies on of the movie layer: the open settings, the fields of a "Movie"
// handle's entry that movie graphs read, and the calls a movie graph makes. The movie layer itself
// (Ogg Theora and DirectShow playback) is not built yet: until it is, Movie_Open opens nothing
// and returns -1, so no movie handle and no Theora decoder ever exist.
#pragma once

#include "Kovra.h"
#include "Main/BaseImage/BaseImage.h"
#include "Main/Handle.h"

namespace Kovra {

struct MOVIE_OPEN_PARAMS {
    int alphaInRightHalf;  // the picture carries its alpha in its right half
    int useAlphaChannel;   // a 32-bit frame keeps its alpha channel
    int noYuvSurface;      // the Theora decoder makes no YUV surface
};

struct THEORA_PLAYER_STATE;
struct MOVIEHANDLE_ENTRY;
using MOVIE_FRAME_CALLBACK = int (*)(MOVIEHANDLE_ENTRY* entry, int user);

// The fields of a "Movie" handle's entry that the graphics core reads.
struct MOVIEHANDLE_ENTRY {
    HANDLE_ENTRY_HEADER header;
    int theora;                     // 1: the Ogg Theora decoder plays this movie
    THEORA_PLAYER_STATE* decoder;
    int width, height;              // the frame size reported at open
    MOVIE_OPEN_PARAMS open;
    int frameFormat;                // 2: the frame cannot be copied into a graph row by row
    int rendererAlpha32;            // the movie renderer delivers 32-bit frames with alpha
    int newFrame;
    BaseImage* currentImage;        // the current frame as a 32-bit picture
    MOVIE_FRAME_CALLBACK frameCallback;
    int callbackValue;
};

// Fills the open settings from the global ones (no setter in this system: all 0).
int MovieOpenParams_InitDefault(MOVIE_OPEN_PARAMS* params);
// The new "Movie" handle with the frame size in the out arguments (either may be null), or -1.
HANDLE_ID Movie_Open(const MOVIE_OPEN_PARAMS* params, const char16_t* path, int* width, int* height, int openMode,
                     int async);
// The entry, or null for an invalid handle or one still loading.
MOVIEHANDLE_ENTRY* Movie_Handle_GetEntry(HANDLE_ID movie);
// The callback the movie layer calls whenever a new frame is to be shown; -1 for an invalid handle.
int Movie_Handle_SetFrameCallback(HANDLE_ID movie, MOVIE_FRAME_CALLBACK callback, int user);
// Brings the decoder's RGB frame image and/or YUV surface to the current frame; 1 when something
// was updated, 0 otherwise.
int Movie_Theora_UpdateFrame(THEORA_PLAYER_STATE* decoder, int toRgb, int toYuv, int async);
// The decoder's YUV surface, or null when it has none.
void* Movie_Theora_GetYuvSurface(THEORA_PLAYER_STATE* decoder);

}  // namespace Kovra
