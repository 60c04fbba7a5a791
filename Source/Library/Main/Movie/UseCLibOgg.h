// The Ogg Theora movie decoder over libogg and libtheora's legacy interface: the headers, one scan
// of the whole file into a frame -> packet table, a decode thread that keeps a stock of decoded
// frames around the wanted one, and the conversion of the wanted frame to BGRA.
#pragma once

#include "Main/BaseImage/BaseImage.h"
#include "Main/File/File.h"
#include "Main/Base/Thread.h"

#include <ogg/ogg.h>
#include <theora/theora.h>

#include <cstdint>

namespace Kovra {

constexpr int MOVIE_STOCK_SIZE = 10;

// One decoded picture of the stock: three planes copied top-down with positive strides.
struct DECODED_FRAME_SLOT {
    int valid;
    int64_t tag;  // the packet number
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    int yWidth, yHeight, yStride;
    int uvWidth, uvHeight, uvStride;
};

// One run of pages: where to restart reading and which video packets it holds.
struct THEORA_PAGE_ENTRY {
    int64_t offset;  // bytes before the page the entry's first packet came out of
    int64_t firstPacket;
    int reserved;
    int packetCount;
};

// Thread states.
constexpr int THEORA_THREAD_IDLE = 0;
constexpr int THEORA_THREAD_DECODING = 1;
constexpr int THEORA_THREAD_SEEKING = 2;
constexpr int THEORA_THREAD_EXITED = 3;
constexpr int THEORA_THREAD_PAUSED = 4;

struct THEORA_PLAYER_STATE {
    LOCK_RECORD lock;
    // Shared with the decode thread, under the lock.
    int threadState;
    int pauseRequest;
    int exitRequest;
    int seekRequest;
    int decodingEnabled;
    int64_t seekTarget;
    int endOfData;
    int idleSince;
    OS_THREAD thread;
    int threadStarted;
    // Auto-reset events: `wake` tells the thread a request or the wanted frame changed, `changed`
    // tells the main thread the thread's state or its stock changed. Each side waits on its own
    // and checks the shared fields again under the lock, so a signal given before the wait is
    // not lost.
    win::HANDLE wakeEvent;
    win::HANDLE changedEvent;
    // The file, read by the opener and then only by the decode thread.
    FILE_ACCESS_TABLE file;
    FileAccessHandle handle;
    ogg_sync_state sync;
    ogg_page page;
    ogg_stream_state stream;
    int streamReady;
    ogg_packet packet;
    theora_info info;
    theora_comment comment;
    theora_state theora;
    int decoderReady;
    int serialNumber;
    THEORA_PAGE_ENTRY* pages;
    int pageCount, pageCapacity;
    int32_t* frameTable;
    int frameCapacity;
    uint8_t* keyframes;
    int64_t keyframeCapacity;
    int64_t packetCount;
    int frameCount;
    int currentFrame;       // -1 before the first seek
    int64_t currentPacket;  // -1 before the first seek
    int64_t decodePosition;  // the packet whose picture the decoder holds; written by the thread
    int64_t decodeTarget;    // the packet it will hold once its current step is done; by the thread
    int headerCount;
    DECODED_FRAME_SLOT* stock;
    int stockSize;
    // The stock slot the main thread is taking the wanted picture from, outside the lock (-1 for
    // none): the thread does not write into it, even once it is no longer valid.
    int readingSlot;
    // The frame image holds the picture rectangle (the frame's picture offset is applied).
    BaseImage frameImage;
    int imageConverted;
    int noYuvSurface;
    // The off-screen YUV surface of the Direct3D 9 renderer (4:2:0 streams only), which it copies
    // into the movie's texture converting on the device.
    int surfaceAvailable;
    int surfaceLost;
    uint32_t surfaceFourCc;
    int surfaceFilled;
    void* surface;
};

struct THEORA_MOVIE_INFO {
    double framesPerSecond;
    int frameCount;
    int width, height;  // the picture
};

// Null for a file that is not Ogg Theora (nothing logged), a stream without frames (logged) or
// a failed allocation (logged).
THEORA_PLAYER_STATE* Movie_Theora_Open(const FILE_ACCESS_TABLE* table, FileAccessHandle file, int stockSize,
                                       int noYuvSurface, int async);
int Movie_Theora_Close(THEORA_PLAYER_STATE* state);
int Movie_Theora_GetInfo(THEORA_PLAYER_STATE* state, THEORA_MOVIE_INFO* info);
BaseImage* Movie_Theora_GetFrameImage(THEORA_PLAYER_STATE* state);
int Movie_Theora_GetCurrentFrame(THEORA_PLAYER_STATE* state);
int Movie_Theora_SkipFrames(THEORA_PLAYER_STATE* state, int count);
int Movie_Theora_SeekFrame(THEORA_PLAYER_STATE* state, int frame);
// 1 when the wanted frame was found (and converted), 0 otherwise.
int Movie_Theora_UpdateFrame(THEORA_PLAYER_STATE* state, int toImage, int toSurface, int async);
void* Movie_Theora_GetYuvSurface(THEORA_PLAYER_STATE* state);
int Movie_Theora_SetSurfaceLost(THEORA_PLAYER_STATE* state);
int Movie_Theora_RecreateYuvSurface(THEORA_PLAYER_STATE* state, int async);
int Movie_Theora_BuildYuvTables();

// The renderer's YUV surface of a decoder: made (YV12, else YUY2, else UYVY) only under the
// Direct3D 9 renderer with a device, for a 4:2:0 stream, when the decoder may have one; filled
// from a decoded 4:2:0 picture (a failed lock makes the surface again, three attempts); released.
// Under any other renderer there is no surface.
int Movie_YuvSurface_Create_PF(THEORA_PLAYER_STATE* state, int async);
void* Movie_YuvSurface_Get_PF(THEORA_PLAYER_STATE* state);
int Movie_YuvSurface_Fill_PF(THEORA_PLAYER_STATE* state, const DECODED_FRAME_SLOT* slot, int async);
int Movie_YuvSurface_Release_PF(THEORA_PLAYER_STATE* state, int async);

// The conversion of one decoded picture's rectangle (left, top, width x height of the Y plane)
// into 32-bit BGRA rows, alpha 255: 4:2:0 through the 14-bit tables, any other layout per pixel
// in float with the chroma sample under each pixel.
void Movie_Theora_ConvertToBgra(const DECODED_FRAME_SLOT* slot, int left, int top, int width, int height,
                                uint8_t* out, int pitch);

namespace test {
// The frame -> packet table and keyframe flags of an open decoder.
const int32_t* Movie_Theora_FrameTable(THEORA_PLAYER_STATE* state);
// The thread's state, read under the lock.
int Movie_Theora_ThreadState(THEORA_PLAYER_STATE* state);
// The number of decode threads running now (started and not yet joined).
int Movie_Theora_RunningThreads();
}  // namespace test

}  // namespace Kovra
