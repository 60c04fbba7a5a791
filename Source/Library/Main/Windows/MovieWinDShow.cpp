// The DirectShow movie player, which plays every movie that is not Ogg Theora: builds the graph
// that renders the file into the engine's video renderer (copying a movie held inside an archive
// to a temporary file first), takes new frames from the renderer, loops or pauses at the stop
// position, and tears the graph down.
#include "Main/Movie/Movie.h"

#include "Main/Base/Base.h"
#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Main/SysLib/SysLib.h"
#include "Main/Windows/FileWin.h"
#include "Main/Windows/MovieWinRender.h"
#include "Platform/Kernel/File.h"

#include <cstring>

namespace Kovra {

using namespace win;

namespace {

constexpr int MESSAGE_UNITS = 512;
constexpr size_t COPY_CHUNK = 1048576;
constexpr LONGLONG SIXTIETH_SECOND = 166666;

void Append(char16_t* message, const char16_t* text) {
    size_t n = size_t(Text_Wide_Length(message));
    for (size_t i = 0; text[i] && n < MESSAGE_UNITS - 1; ++i) message[n++] = text[i];
    message[n] = 0;
}

template <class T>
void ReleaseInto(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

// The frame image over the renderer's frame buffer, its format by colour kind.
void TakeFrameImage(MOVIEHANDLE_ENTRY* e) {
    K_CMovieRender* r = e->renderer;
    BaseImage& image = e->frameImage;
    image.width = r->width;
    image.height = r->height;
    image.pitch = r->pitch;
    image.pixels = r->frameBuffer;
    image.mipCount = 1;
    e->pixelsBorrowed = 1;
    if (r->colorKind == MOVIE_COLOR_RGB24)
        PixelFormat_SetRGB8(&image.format);
    else if (r->colorKind == MOVIE_COLOR_RGB32 && e->open.useAlphaChannel)
        PixelFormat_SetARGB8(&image.format);
    else
        PixelFormat_SetXRGB8(&image.format);
    e->rendererAlpha32 = r->colorKind == MOVIE_COLOR_RGB32 ? 1 : 0;
    e->currentImage = &image;
}

// Copies the file (which may live inside an archive) to a new temporary file whose path replaces
// the entry's; 0, or -1 when the source cannot be opened or the copy cannot be made. A read that
// returns fewer bytes than asked ends the copy: the file ends there.
int CopyToTemporary(MOVIEHANDLE_ENTRY* e) {
    FileAccessHandle source = File_Access_Open(e->path, 0, 1, 0);
    if (!source) return -1;
    File_Access_Seek(source, 0, 2);
    const int64_t size = File_Access_Tell(source);
    File_Access_Seek(source, 0, 0);
    auto* buffer = static_cast<uint8_t*>(KV_ALLOC(COPY_CHUNK));
    if (!buffer || size < 0) {
        if (buffer) KV_FREE(buffer);
        File_Access_Close(source);
        return -1;
    }
    char16_t temporary[MOVIE_PATH_UNITS];
    HANDLE out = File_Temp_Create(temporary, MOVIE_PATH_UNITS);
    if (!out) {
        KV_FREE(buffer);
        File_Access_Close(source);
        return -1;
    }
    std::memcpy(e->path, temporary, sizeof temporary);
    e->temporaryFile = 1;
    int64_t copied = 0;
    while (copied < size) {
        const size_t chunk = size_t(size - copied < int64_t(COPY_CHUNK) ? size - copied : int64_t(COPY_CHUNK));
        const size_t got = File_Access_Read(buffer, 1, chunk, source);
        DWORD written = 0;
        if (got > 0 && !WriteFile(out, buffer, DWORD(got), &written, nullptr)) written = 0;
        copied += int64_t(written);
        if (got < chunk || written < got) break;
    }
    File_Access_Close(source);
    CloseHandle(out);
    KV_FREE(buffer);
    return 0;
}

void ReleaseGraph(MOVIEHANDLE_ENTRY* e) {
    ReleaseInto(e->graph);
    ReleaseInto(e->control);
    ReleaseInto(e->seeking);
    ReleaseInto(e->audio);
    // The graph held the renderer.
    e->renderer = nullptr;
}

}  // namespace

int Movie_DShow_Open(MOVIEHANDLE_ENTRY* e, const char16_t* path, int, int async) {
    e->temporaryFile = 0;
    e->frameImage.pixels = nullptr;
    e->callbackRan = 0;
    char16_t message[MESSAGE_UNITS] = {};
    void* object = nullptr;
    HRESULT hr = SysLib_CreateComInstance(CLSID_FilterGraph, nullptr, 3, IID_IGraphBuilder, &object, async);
    e->graph = static_cast<IGraphBuilder*>(object);
    if (FAILED(hr) || !e->graph) {
        e->graph = nullptr;
        Append(message, u"CoCreateInstance Error : CLSID_FilterGraph\n");
    } else {
        auto* renderer = new (std::nothrow) K_CMovieRender(nullptr, &hr);
        if (renderer) renderer->NonDelegatingAddRef();
        if (!renderer || FAILED(e->graph->AddFilter(renderer, u"MovieRenderer"))) {
            Append(message, u"Could not add renderer filter to graph!\n");
        } else {
            e->renderer = renderer;
        }
        // From here the graph alone holds the renderer.
        if (renderer) renderer->NonDelegatingRelease();
    }
    if (!message[0]) {
        struct Query {
            const IID* iid;
            void** out;
            const char16_t* failure;
        } queries[] = {
            {&IID_IBasicAudio, reinterpret_cast<void**>(&e->audio), u"QueryInterface Error : IID_IBasicAudio\n"},
            {&IID_IMediaControl, reinterpret_cast<void**>(&e->control), u"QueryInterface Error : IID_IMediaControl\n"},
            {&IID_IMediaSeeking, reinterpret_cast<void**>(&e->seeking), u"QueryInterface Error : IID_IMediaSeeking\n"},
        };
        for (const Query& q : queries)
            if (FAILED(e->graph->QueryInterface(*q.iid, q.out))) {
                *q.out = nullptr;
                Append(message, q.failure);
                break;
            }
    }
    if (!message[0]) {
        int i = 0;
        for (; path && path[i] && i < MOVIE_PATH_UNITS - 1; ++i) e->path[i] = path[i] == u'/' ? u'\\' : path[i];
        e->path[i] = 0;
        if (FAILED(e->graph->RenderFile(e->path, nullptr))) {
            Append(message, u"Movie File Open Error : ");
            Append(message, e->path);
            Append(message, u"\n");
            if (!e->temporaryFile && CopyToTemporary(e) == 0) {
                if (SUCCEEDED(e->graph->RenderFile(e->path, nullptr))) {
                    message[0] = 0;
                } else {
                    DeleteFileW(e->path);
                    e->temporaryFile = 0;
                }
            }
        }
    }
    if (message[0]) {
        ReleaseGraph(e);
        Log_Text_WriteRaw(message);
        return -1;
    }
    e->seeking->GetDuration(&e->duration);
    if (e->duration == 0) e->duration = SIXTIETH_SECOND;
    e->seeking->GetStopPosition(&e->stopPosition);
    {
        std::lock_guard lock(e->renderer->frameLock);
        TakeFrameImage(e);
        e->width = e->renderer->width;
        e->height = e->renderer->height;
    }
    return 0;
}

int Movie_DShow_Update(MOVIEHANDLE_ENTRY* e, int) {
    if (e->renderer) {
        // Held while the callback copies the frame, so that no sample is written into it meanwhile.
        std::lock_guard lock(e->renderer->frameLock);
        if (e->renderer->newFrame) {
            e->newFrame = 1;
            e->renderer->newFrame = 0;
            if (e->frameCallback) {
                TakeFrameImage(e);
                e->frameCallback(e, e->callbackValue);
            }
        }
    }
    if (e->seeking && e->control) {
        LONGLONG current = 0;
        e->seeking->GetCurrentPosition(&current);
        if (current >= e->stopPosition) {
            if (e->playType & 2) {
                LONGLONG start = 0;
                e->seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
                e->control->Run();
            } else {
                e->control->Pause();
                e->playing = 0;
                e->stopped = 1;
            }
        }
    }
    return 0;
}

int Movie_DShow_Pause(MOVIEHANDLE_ENTRY* e) {
    if (!e->control) return -1;
    e->control->Pause();
    return 0;
}

int Movie_DShow_Run(MOVIEHANDLE_ENTRY* e, int, int) {
    if (e->control) e->control->Run();
    return 0;
}

int Movie_DShow_Close(MOVIEHANDLE_ENTRY* e) {
    if (e->temporaryFile == 1) {
        DeleteFileW(e->path);
        e->temporaryFile = 0;
    }
    ReleaseInto(e->audio);
    ReleaseInto(e->seeking);
    ReleaseInto(e->control);
    ReleaseInto(e->graph);
    e->renderer = nullptr;
    return 0;
}

}  // namespace Kovra
