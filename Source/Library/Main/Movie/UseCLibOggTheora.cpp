// The Ogg Theora decoder: opening (headers and the whole-file scan), the decode thread with its
// stock of decoded frames, skipping and seeking, and taking the wanted frame.
//
// The decoder's lock guards the fields the thread shares with the main thread; neither holds it
// while reading the file or decoding. After opening, only the thread touches the Ogg and Theora
// state and the file.
#include "Main/Movie/UseCLibOgg.h"

#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Kovra.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace Kovra {

namespace {

constexpr int kChunkBytes = 4096;
constexpr int kTableGrowth = 1000;
// The same bound on a picture's pixels as the image readers have.
constexpr int64_t kMaxFramePixels = int64_t(1) << 28;

std::atomic<int> g_runningThreads{0};

// The longest wait on either event before the shared fields are looked at again: every change is
// signalled, so this only bounds the cost of a signal that was never given.
constexpr win::DWORD kWaitMs = 20;

void WakeThread(THEORA_PLAYER_STATE* s) { win::SetEvent(s->wakeEvent); }
void SignalChanged(THEORA_PLAYER_STATE* s) { win::SetEvent(s->changedEvent); }
void WaitForRequest(THEORA_PLAYER_STATE* s) { win::WaitForSingleObject(s->wakeEvent, kWaitMs); }
void WaitForChange(THEORA_PLAYER_STATE* s) { win::WaitForSingleObject(s->changedEvent, kWaitMs); }

int ReadChunk(THEORA_PLAYER_STATE* s) {
    char* buffer = ogg_sync_buffer(&s->sync, kChunkBytes);
    if (!buffer) return 0;
    const size_t read = s->file.Read(buffer, 1, kChunkBytes, s->handle);
    ogg_sync_wrote(&s->sync, static_cast<long>(read));
    return static_cast<int>(read);
}

// Reading starts again at the first page: the stream keeps its serial number.
void RestartAtFirstPage(THEORA_PLAYER_STATE* s) {
    ogg_sync_reset(&s->sync);
    ogg_stream_reset(&s->stream);
    s->file.Seek(s->handle, s->pageCount > 0 ? s->pages[0].offset : 0, 0);
}

// The identification header of the first stream that has one, then the comment and set-up
// headers of that stream.
int ReadHeaders(THEORA_PLAYER_STATE* s) {
    for (;;) {
        const int result = ogg_sync_pageout(&s->sync, &s->page);
        if (result < 0) continue;
        if (result == 0) {
            if (ReadChunk(s) == 0) return -1;
            continue;
        }
        if (!ogg_page_bos(&s->page)) {
            // The first page that begins no stream belongs to the streams' headers.
            if (!s->streamReady) return -1;
            ogg_stream_pagein(&s->stream, &s->page);
            break;
        }
        if (s->streamReady) continue;  // the first Theora stream wins
        ogg_stream_init(&s->stream, ogg_page_serialno(&s->page));
        ogg_stream_pagein(&s->stream, &s->page);
        if (ogg_stream_packetout(&s->stream, &s->packet) == 1 &&
            theora_decode_header(&s->info, &s->comment, &s->packet) == 0) {
            s->serialNumber = ogg_page_serialno(&s->page);
            s->headerCount = 1;
            s->streamReady = 1;
        } else {
            ogg_stream_clear(&s->stream);
        }
    }
    while (s->headerCount < 3) {
        const int result = ogg_stream_packetout(&s->stream, &s->packet);
        if (result < 0) return -1;
        if (result == 1) {
            if (theora_decode_header(&s->info, &s->comment, &s->packet) != 0) return -1;
            ++s->headerCount;
            continue;
        }
        const int page = ogg_sync_pageout(&s->sync, &s->page);
        if (page > 0) {
            ogg_stream_pagein(&s->stream, &s->page);
        } else if (page == 0 && ReadChunk(s) == 0) {
            return -1;
        }
    }
    return 0;
}

template <class T>
bool Grow(T** table, int64_t* capacity, int64_t needed) {
    if (needed < *capacity) return true;
    const int64_t next = *capacity + kTableGrowth;
    void* grown = KV_REALLOC(*table, static_cast<size_t>(next) * sizeof(T));
    if (!grown) return false;
    *table = static_cast<T*>(grown);
    *capacity = next;
    return true;
}

// The whole file once: the page entries, the keyframe flag of every video packet, and the packet
// of every frame.
int ScanFile(THEORA_PLAYER_STATE* s) {
    int64_t bytes = 0, pageStart = 0, nextFrame = 0;
    bool newPage = false;
    int64_t pageCapacity = s->pageCapacity, frameCapacity = s->frameCapacity;
    for (;;) {
        const int result = ogg_stream_packetout(&s->stream, &s->packet);
        if (result < 0) continue;
        if (result == 0) {
            const int page = ogg_sync_pageout(&s->sync, &s->page);
            if (page > 0) {
                pageStart = bytes;
                bytes += s->page.header_len + s->page.body_len;
                newPage = true;
                ogg_stream_pagein(&s->stream, &s->page);
            } else if (page == 0 && ReadChunk(s) == 0) {
                break;
            }
            continue;
        }
        const int key = theora_packet_iskeyframe(&s->packet);
        if (key < 0) continue;
        if (s->packet.granulepos >= 0) {
            // The frame's own index from its granule position (exact, unlike a division of its
            // end time by the frame duration). Every frame takes at least one byte of the file,
            // so an index beyond the bytes read so far is damage and is not followed.
            const int64_t frame = theora_granule_frame(&s->theora, s->packet.granulepos);
            if (frame >= 0 && frame <= bytes) nextFrame = frame;
        }
        if (newPage) {
            if (!Grow(&s->pages, &pageCapacity, s->pageCount)) {
                Log_Text_Write(u"Theora ページ情報格納用メモリの確保に失敗しました\n");
                return -1;
            }
            s->pages[s->pageCount++] = THEORA_PAGE_ENTRY{pageStart, s->packetCount, 0, 0};
            s->pageCapacity = static_cast<int>(pageCapacity);
            newPage = false;
        }
        if (!Grow(&s->keyframes, &s->keyframeCapacity, s->packetCount)) {
            Log_Text_Write(u"Theora キーフレーム情報格納用メモリの確保に失敗しました\n");
            return -1;
        }
        s->keyframes[s->packetCount] = key == 1 ? 1 : 0;
        while (nextFrame >= s->frameCount && s->frameCount < INT32_MAX - kTableGrowth) {
            if (!Grow(&s->frameTable, &frameCapacity, s->frameCount)) {
                Log_Text_Write(u"Theora タイムフレームとデータフレーム対応情報格納用メモリの確保に失敗しました\n");
                return -1;
            }
            s->frameCapacity = static_cast<int>(frameCapacity);
            s->frameTable[s->frameCount++] = static_cast<int32_t>(s->packetCount);
        }
        ++nextFrame;
        ++s->packetCount;
        if (s->pageCount > 0) ++s->pages[s->pageCount - 1].packetCount;
    }
    if (s->pageCount > 0) s->pages[0].offset = 0;
    return 0;
}

// Reads the next `count` video packets, decoding from the second-last keyframe among them (all of
// them when they hold fewer than two). `position` is the packet the decoder holds, moved along.
// 1 when the last packet read was a keyframe, 0 when not, -1 when the file ended first.
int DecodePackets(THEORA_PLAYER_STATE* s, int64_t* position, int64_t count) {
    int64_t last = -1, fromKey = -1;
    for (int64_t p = *position + 1; p <= *position + count && p < s->packetCount; ++p)
        if (s->keyframes[p]) {
            fromKey = last;
            last = p;
        }
    int lastWasKey = 0;
    for (int64_t n = 0; n < count; ++n) {
        for (;;) {
            const int result = ogg_stream_packetout(&s->stream, &s->packet);
            if (result == 1) {
                const int key = theora_packet_iskeyframe(&s->packet);
                if (key < 0) continue;
                const int64_t number = *position + 1;
                if (fromKey < 0 || number >= fromKey) theora_decode_packetin(&s->theora, &s->packet);
                if (s->packet.granulepos >= 0) {
                    ogg_int64_t granule = s->packet.granulepos;
                    theora_control(&s->theora, TH_DECCTL_SET_GRANPOS, &granule, sizeof granule);
                }
                *position = number;
                lastWasKey = key == 1 ? 1 : 0;
                break;
            }
            if (result < 0) continue;
            const int page = ogg_sync_pageout(&s->sync, &s->page);
            if (page > 0) {
                ogg_stream_pagein(&s->stream, &s->page);
            } else if (page == 0 && ReadChunk(s) == 0) {
                return -1;
            }
        }
    }
    return lastWasKey;
}

// Copies one plane top-down with a positive stride, whatever the sign of the decoder's stride;
// the slot's block is kept while the plane's size stays the same.
bool CopyPlane(uint8_t** block, int* width, int* height, int* stride, const uint8_t* data, int dataWidth,
               int dataHeight, int dataStride) {
    if (!*block || *width != dataWidth || *height != dataHeight || *stride != dataWidth) {
        if (*block) KV_FREE(*block);
        *block = static_cast<uint8_t*>(KV_ALLOC(static_cast<size_t>(dataWidth) * dataHeight));
        *width = *height = *stride = 0;
        if (!*block) return false;
        *width = dataWidth;
        *height = dataHeight;
        *stride = dataWidth;
    }
    for (int row = 0; row < dataHeight; ++row)
        std::memcpy(*block + static_cast<ptrdiff_t>(row) * dataWidth, data + static_cast<ptrdiff_t>(row) * dataStride,
                    static_cast<size_t>(dataWidth));
    return true;
}

bool StoreDecodedPicture(THEORA_PLAYER_STATE* s, DECODED_FRAME_SLOT* slot) {
    yuv_buffer yuv;
    if (theora_decode_YUVout(&s->theora, &yuv) != 0 || yuv.y_width <= 0 || yuv.y_height <= 0 || yuv.uv_width <= 0 ||
        yuv.uv_height <= 0)
        return false;
    return CopyPlane(&slot->y, &slot->yWidth, &slot->yHeight, &slot->yStride, yuv.y, yuv.y_width, yuv.y_height,
                     yuv.y_stride) &&
           CopyPlane(&slot->u, &slot->uvWidth, &slot->uvHeight, &slot->uvStride, yuv.u, yuv.uv_width, yuv.uv_height,
                     yuv.uv_stride) &&
           CopyPlane(&slot->v, &slot->uvWidth, &slot->uvHeight, &slot->uvStride, yuv.v, yuv.uv_width, yuv.uv_height,
                     yuv.uv_stride);
}

// One step of the decode thread; 1 once it is to end. The thread waits for a request whenever it
// has nothing to do (paused, its stock full around the wanted frame, at the end of the data).
int DecodeStep(THEORA_PLAYER_STATE* s) {
    KOVRA_LOCK(&s->lock);
    if (s->exitRequest) {
        s->threadState = THEORA_THREAD_EXITED;
        KOVRA_UNLOCK(&s->lock);
        SignalChanged(s);
        return 1;
    }
    if (s->pauseRequest) {
        const bool entering = s->threadState != THEORA_THREAD_PAUSED;
        s->threadState = THEORA_THREAD_PAUSED;
        KOVRA_UNLOCK(&s->lock);
        if (entering) SignalChanged(s);
        WaitForRequest(s);
        return 0;
    }
    if (s->seekRequest) {
        s->threadState = THEORA_THREAD_SEEKING;
        const int64_t target = s->seekTarget;
        KOVRA_UNLOCK(&s->lock);
        // Reading always restarts at the start of the file.
        RestartAtFirstPage(s);
        int64_t position = -1;
        const int result = DecodePackets(s, &position, target + 1);
        KOVRA_LOCK(&s->lock);
        for (int i = 0; i < s->stockSize; ++i) s->stock[i].valid = 0;
        s->decodePosition = position;
        s->decodeTarget = position;
        s->seekRequest = 0;
        s->endOfData = result < 0 ? 1 : 0;
        KOVRA_UNLOCK(&s->lock);
        SignalChanged(s);
        return 0;
    }
    bool waitForRequest = true;
    if (s->decodingEnabled) {
        const int64_t c = s->currentPacket, d = s->decodePosition, P = s->packetCount, N = s->stockSize;
        if (!s->endOfData) {
            // Slots outside the window c ... c + N (which may run past the end and wrap) go.
            for (int i = 0; i < s->stockSize; ++i) {
                DECODED_FRAME_SLOT& slot = s->stock[i];
                if (!slot.valid) continue;
                const int64_t t = slot.tag;
                const bool keep = t < c ? (c + N >= P && t <= c + N - P) : (t <= d || t <= c + N);
                if (!keep) slot.valid = 0;
            }
        }
        int freeSlot = -1;
        bool holdsC = false, holdsD = false;
        for (int i = 0; i < s->stockSize; ++i) {
            const DECODED_FRAME_SLOT& slot = s->stock[i];
            if (!slot.valid) {
                if (freeSlot < 0 && i != s->readingSlot) freeSlot = i;
                continue;
            }
            holdsC = holdsC || slot.tag == c;
            holdsD = holdsD || slot.tag == d;
        }
        if (freeSlot < 0) {
            if (!holdsC) {
                for (int i = 0; i < s->stockSize; ++i) s->stock[i].valid = 0;
                waitForRequest = false;
            } else if (s->threadState != THEORA_THREAD_IDLE) {
                s->threadState = THEORA_THREAD_IDLE;
                s->idleSince = GetMillisecondCount();
            }
        } else {
            s->threadState = THEORA_THREAD_DECODING;
            const int64_t k = !holdsD && c <= d ? 0 : (!holdsC && c > d ? c - d : 1);
            int64_t position = d;
            bool stored = true;
            s->decodeTarget = d + k < P ? d + k : d + k - P;
            if (k > 0) {
                KOVRA_UNLOCK(&s->lock);
                int result;
                if (d + k >= P) {
                    // Past the end: on from the start of the file.
                    RestartAtFirstPage(s);
                    const int64_t wrapped = d + k - P;
                    position = -1;
                    result = DecodePackets(s, &position, wrapped + 1);
                } else {
                    result = DecodePackets(s, &position, k);
                }
                KOVRA_LOCK(&s->lock);
                s->decodePosition = position;
                s->decodeTarget = position;
                if (result < 0) {
                    s->endOfData = 1;
                    KOVRA_UNLOCK(&s->lock);
                    SignalChanged(s);
                    WaitForRequest(s);
                    return 0;
                }
            }
            KOVRA_UNLOCK(&s->lock);
            // The free slot is the thread's alone until it is marked valid: the main thread takes
            // pictures only from valid slots, and not from this one while it is being written.
            stored = StoreDecodedPicture(s, &s->stock[freeSlot]);
            KOVRA_LOCK(&s->lock);
            if (stored) {
                s->stock[freeSlot].valid = 1;
                s->stock[freeSlot].tag = position;
                waitForRequest = false;
            } else {
                // A picture that cannot be taken or kept ends the decoding: the player then
                // gives up on frames it cannot find.
                Log_Text_Write(u"Theora ムービーデコードフレームストック用のメモリ確保に失敗しました\n");
                s->endOfData = 1;
            }
        }
    }
    KOVRA_UNLOCK(&s->lock);
    SignalChanged(s);
    if (waitForRequest) WaitForRequest(s);
    return 0;
}

void DecodeThreadMain(OS_THREAD*, void* user) {
    auto* s = static_cast<THEORA_PLAYER_STATE*>(user);
    while (DecodeStep(s) == 0) {
    }
}

int StartDecodeThread(THEORA_PLAYER_STATE* s) {
    s->pauseRequest = 1;
    s->threadState = THEORA_THREAD_IDLE;
    s->idleSince = GetMillisecondCount();
    if (OsThread_Spawn(&s->thread, DecodeThreadMain, s) != 0)
        return Log_Text_Write(u"Theora ムービーデコード用スレッドの作成に失敗しました\n"), -1;
    s->threadStarted = 1;
    g_runningThreads.fetch_add(1);
    // The thread parks itself first; wake it once it has.
    while (OsThread_Wake(&s->thread) == 0) OsThread_SleepMs(0);
    return 0;
}

int ThreadStateOf(THEORA_PLAYER_STATE* s) {
    KOVRA_LOCK(&s->lock);
    const int state = s->threadState;
    KOVRA_UNLOCK(&s->lock);
    return state;
}

}  // namespace

THEORA_PLAYER_STATE* Movie_Theora_Open(const FILE_ACCESS_TABLE* table, FileAccessHandle file, int stockSize,
                                       int noYuvSurface, int async) {
    char magic[4];
    if (table->Read(magic, 1, 4, file) != 4 || std::memcmp(magic, "OggS", 4) != 0) return nullptr;
    table->Seek(file, 0, 0);

    auto* s = static_cast<THEORA_PLAYER_STATE*>(KV_ALLOC_ZEROED(sizeof(THEORA_PLAYER_STATE)));
    if (!s) return Log_Text_Write(u"Theora ムービーデコード処理用のメモリ確保に失敗しました\n"), nullptr;
    Movie_Theora_BuildYuvTables();
    LockRecord_Init(&s->lock);
    s->currentPacket = -1;
    s->currentFrame = -1;
    s->decodePosition = -1;
    s->decodeTarget = -1;
    s->readingSlot = -1;
    s->noYuvSurface = noYuvSurface;
    ogg_sync_init(&s->sync);
    theora_info_init(&s->info);
    theora_comment_init(&s->comment);
    s->file = *table;
    s->handle = file;

    auto fail = [s]() -> THEORA_PLAYER_STATE* {
        Movie_Theora_Close(s);
        return nullptr;
    };
    s->wakeEvent = win::CreateEventW(nullptr, win::FALSE, win::FALSE, nullptr);
    s->changedEvent = win::CreateEventW(nullptr, win::FALSE, win::FALSE, nullptr);
    if (!s->wakeEvent || !s->changedEvent)
        return Log_Text_Write(u"Theora ムービーデコード用スレッドの作成に失敗しました\n"), fail();
    if (ReadHeaders(s) != 0) return fail();
    if (static_cast<int64_t>(s->info.width) * s->info.height > kMaxFramePixels || s->info.frame_width == 0 ||
        s->info.frame_height == 0 || s->info.fps_numerator == 0 || s->info.fps_denominator == 0 ||
        static_cast<int64_t>(s->info.offset_x) + s->info.frame_width > s->info.width ||
        static_cast<int64_t>(s->info.offset_y) + s->info.frame_height > s->info.height)
        return fail();
    if (theora_decode_init(&s->theora, &s->info) != 0) return fail();
    s->decoderReady = 1;
    ogg_sync_reset(&s->sync);
    ogg_stream_reset(&s->stream);
    s->file.Seek(s->handle, 0, 0);

    s->pages = static_cast<THEORA_PAGE_ENTRY*>(KV_ALLOC(kTableGrowth * sizeof(THEORA_PAGE_ENTRY)));
    if (!s->pages) return Log_Text_Write(u"Theora ページ情報格納用メモリの確保に失敗しました\n"), fail();
    s->pageCapacity = kTableGrowth;
    s->keyframes = static_cast<uint8_t*>(KV_ALLOC(kTableGrowth));
    if (!s->keyframes) return Log_Text_Write(u"Theora キーフレーム情報格納用メモリの確保に失敗しました\n"), fail();
    s->keyframeCapacity = kTableGrowth;
    s->frameTable = static_cast<int32_t*>(KV_ALLOC(kTableGrowth * sizeof(int32_t)));
    if (!s->frameTable)
        return Log_Text_Write(u"Theora タイムフレームとデータフレーム対応情報格納用メモリの確保に失敗しました\n"), fail();
    s->frameCapacity = kTableGrowth;
    if (ScanFile(s) != 0) return fail();
    // A stream without a single frame has nothing to show (and nothing to seek to).
    if (s->frameCount == 0) return Log_Text_Write(u"Theora ムービーにフレームがありません\n"), fail();

    Movie_Theora_RecreateYuvSurface(s, async);
    if (BaseImage_CreateXRGB8(static_cast<int>(s->info.frame_width), static_cast<int>(s->info.frame_height),
                              &s->frameImage) != 0)
        return Log_Text_Write(u"Theora ムービーデコードフレームストック用画像バッファの確保に失敗しました\n"), fail();
    s->stock = static_cast<DECODED_FRAME_SLOT*>(KV_ALLOC_ZEROED(sizeof(DECODED_FRAME_SLOT) * stockSize));
    if (!s->stock) return Log_Text_Write(u"Theora ムービーデコードフレームストック用のメモリ確保に失敗しました\n"), fail();
    s->stockSize = stockSize;
    if (StartDecodeThread(s) != 0) return fail();

    Movie_Theora_SeekFrame(s, 0);
    KOVRA_LOCK(&s->lock);
    s->decodingEnabled = 1;
    KOVRA_UNLOCK(&s->lock);
    WakeThread(s);
    Movie_Theora_UpdateFrame(s, 1, 1, async);
    return s;
}

int Movie_Theora_Close(THEORA_PLAYER_STATE* s) {
    if (s->threadStarted) {
        KOVRA_LOCK(&s->lock);
        s->exitRequest = 1;
        KOVRA_UNLOCK(&s->lock);
        WakeThread(s);
        while (ThreadStateOf(s) != THEORA_THREAD_EXITED) WaitForChange(s);
        // The thread has left its loop; wait until it has ended before its state goes.
        win::WaitForSingleObject(s->thread.threadHandle, win::INFINITE);
        OsThread_CloseHandle(&s->thread);
        s->threadStarted = 0;
        g_runningThreads.fetch_sub(1);
    }
    if (s->stock) {
        for (int i = 0; i < s->stockSize; ++i) {
            DECODED_FRAME_SLOT& slot = s->stock[i];
            if (slot.y) KV_FREE(slot.y);
            if (slot.u) KV_FREE(slot.u);
            if (slot.v) KV_FREE(slot.v);
        }
        KV_FREE(s->stock);
    }
    Movie_YuvSurface_Release_PF(s, 0);
    s->surfaceAvailable = 0;
    if (s->pages) KV_FREE(s->pages);
    if (s->keyframes) KV_FREE(s->keyframes);
    if (s->frameTable) KV_FREE(s->frameTable);
    BaseImage_Release(&s->frameImage);
    if (s->streamReady) ogg_stream_clear(&s->stream);
    if (s->decoderReady) theora_clear(&s->theora);
    theora_comment_clear(&s->comment);
    theora_info_clear(&s->info);
    ogg_sync_clear(&s->sync);
    if (s->wakeEvent) win::CloseHandle(s->wakeEvent);
    if (s->changedEvent) win::CloseHandle(s->changedEvent);
    LockRecord_Destroy(&s->lock);
    KV_FREE(s);
    return 0;
}

int Movie_Theora_GetInfo(THEORA_PLAYER_STATE* s, THEORA_MOVIE_INFO* info) {
    info->framesPerSecond = static_cast<double>(s->info.fps_numerator) / static_cast<double>(s->info.fps_denominator);
    info->frameCount = s->frameCount;
    info->width = static_cast<int>(s->info.frame_width);
    info->height = static_cast<int>(s->info.frame_height);
    return 0;
}

BaseImage* Movie_Theora_GetFrameImage(THEORA_PLAYER_STATE* s) { return &s->frameImage; }

int Movie_Theora_GetCurrentFrame(THEORA_PLAYER_STATE* s) {
    KOVRA_LOCK(&s->lock);
    const int frame = s->currentFrame;
    KOVRA_UNLOCK(&s->lock);
    return frame;
}

int Movie_Theora_SkipFrames(THEORA_PLAYER_STATE* s, int count) {
    if (count <= 0) return 0;
    KOVRA_LOCK(&s->lock);
    s->currentFrame = static_cast<int>((static_cast<int64_t>(s->currentFrame) + count) % s->frameCount);
    s->currentPacket = s->frameTable[s->currentFrame];
    s->imageConverted = 0;
    s->surfaceFilled = 0;
    KOVRA_UNLOCK(&s->lock);
    WakeThread(s);
    return 0;
}

int Movie_Theora_SeekFrame(THEORA_PLAYER_STATE* s, int frame) {
    KOVRA_LOCK(&s->lock);
    frame = std::clamp(frame, 0, s->frameCount - 1);
    const int64_t packet = s->frameTable[frame];
    if (packet == s->currentPacket) {
        s->currentFrame = frame;
        KOVRA_UNLOCK(&s->lock);
        return 0;
    }
    // A frame the stock already holds (a loop back to the start, whose first frames the thread
    // has decoded ahead), or the one the thread is decoding or decodes next, is taken as a skip
    // to it: the thread keeps its stock and goes on from where it stands, and its picture is the
    // one a seek would decode. After the end of the data, or with a seek under way, the seek is
    // made.
    if (!s->seekRequest && !s->pauseRequest && !s->endOfData && s->decodingEnabled &&
        s->threadState != THEORA_THREAD_SEEKING) {
        const int64_t target = s->decodeTarget;
        bool held = target >= 0 && (packet == target || packet == (target + 1) % s->packetCount);
        for (int i = 0; i < s->stockSize && !held; ++i) held = s->stock[i].valid && s->stock[i].tag == packet;
        if (held) {
            s->currentPacket = packet;
            s->currentFrame = frame;
            s->imageConverted = 0;
            s->surfaceFilled = 0;
            KOVRA_UNLOCK(&s->lock);
            WakeThread(s);
            return 0;
        }
    }
    s->imageConverted = 0;
    s->surfaceFilled = 0;
    s->pauseRequest = 1;
    KOVRA_UNLOCK(&s->lock);
    WakeThread(s);
    while (ThreadStateOf(s) != THEORA_THREAD_PAUSED) WaitForChange(s);
    KOVRA_LOCK(&s->lock);
    s->currentPacket = packet;
    s->seekTarget = packet;
    s->currentFrame = frame;
    s->seekRequest = 1;
    s->pauseRequest = 0;
    KOVRA_UNLOCK(&s->lock);
    WakeThread(s);
    return 0;
}

int Movie_Theora_UpdateFrame(THEORA_PLAYER_STATE* s, int toImage, int toSurface, int async) {
    const bool wantSurface = toSurface && !s->surfaceFilled && s->surfaceAvailable;
    const bool wantImage = toImage && !s->imageConverted;
    if (!wantSurface && !wantImage) return 0;
    int found = -1;
    KOVRA_LOCK(&s->lock);
    for (;;) {
        // A seek asked for and not yet done leaves the stock as it was before it: the thread is
        // about to empty it and decode into its slots. Wait until the seek has been done.
        while (s->seekRequest || s->threadState == THEORA_THREAD_SEEKING) {
            KOVRA_UNLOCK(&s->lock);
            WaitForChange(s);
            KOVRA_LOCK(&s->lock);
        }
        if (s->threadState == THEORA_THREAD_EXITED) break;
        for (int i = 0; i < s->stockSize && found < 0; ++i)
            if (s->stock[i].valid && s->stock[i].tag == s->currentPacket) found = i;
        if (found >= 0 || s->endOfData) break;
        KOVRA_UNLOCK(&s->lock);
        WaitForChange(s);
        KOVRA_LOCK(&s->lock);
    }
    // The slot is read outside the lock; the thread keeps out of it until it is given back.
    if (found >= 0) s->readingSlot = found;
    KOVRA_UNLOCK(&s->lock);
    if (found < 0) return 0;
    const DECODED_FRAME_SLOT* slot = &s->stock[found];
    if (wantSurface && Movie_YuvSurface_Fill_PF(s, slot, async) == 0) s->surfaceFilled = 1;
    if (wantImage) {
        Movie_Theora_ConvertToBgra(slot, static_cast<int>(s->info.offset_x), static_cast<int>(s->info.offset_y),
                                   s->frameImage.width, s->frameImage.height,
                                   static_cast<uint8_t*>(s->frameImage.pixels), s->frameImage.pitch);
        s->imageConverted = 1;
    }
    KOVRA_LOCK(&s->lock);
    s->readingSlot = -1;
    // A slot emptied meanwhile may be the one the thread has been waiting for.
    const bool emptied = !s->stock[found].valid;
    KOVRA_UNLOCK(&s->lock);
    if (emptied) WakeThread(s);
    return 1;
}

void* Movie_Theora_GetYuvSurface(THEORA_PLAYER_STATE* s) { return s ? Movie_YuvSurface_Get_PF(s) : nullptr; }

int Movie_Theora_SetSurfaceLost(THEORA_PLAYER_STATE* s) {
    s->surfaceLost = 1;
    return 0;
}

namespace {
intptr_t RecreateYuvSurface_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return Movie_Theora_RecreateYuvSurface(reinterpret_cast<THEORA_PLAYER_STATE*>(request->params[0]), 0);
}
}  // namespace

int Movie_Theora_RecreateYuvSurface(THEORA_PLAYER_STATE* s, int async) {
    if (async) {
        MAIN_CALL_REQUEST request{};
        request.function = RecreateYuvSurface_RunOnMainThread;
        request.params[0] = reinterpret_cast<uintptr_t>(s);
        return static_cast<int>(Async_MainThread_Call(&request));
    }
    Movie_YuvSurface_Release_PF(s, 0);
    return Movie_YuvSurface_Create_PF(s, 0);
}

namespace test {
const int32_t* Movie_Theora_FrameTable(THEORA_PLAYER_STATE* s) { return s->frameTable; }
int Movie_Theora_ThreadState(THEORA_PLAYER_STATE* s) { return ThreadStateOf(s); }
int Movie_Theora_RunningThreads() { return g_runningThreads.load(); }
}  // namespace test

}  // namespace Kovra
