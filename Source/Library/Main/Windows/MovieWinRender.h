// The engine's video renderer filter: takes uncompressed video in eight subtypes, turns YUV into
// 32-bit pixels, keeps each frame top-down in a frame buffer of its own and raises a new-frame
// flag that the movie update polls on the main thread.
#pragma once

#include "Main/BaseImage/BaseImage.h"
#include "Platform/DirectShow/DirectShow.h"

#include <mutex>

namespace Kovra {

// Colour kinds of the connected subtype.
enum MOVIE_COLOR_KIND {
    MOVIE_COLOR_RGB24 = 0,
    MOVIE_COLOR_RGB32 = 1,
    MOVIE_COLOR_YV12 = 2,
    MOVIE_COLOR_NV12 = 3,
    MOVIE_COLOR_YUY2 = 4,
    MOVIE_COLOR_UYVY = 5,
    MOVIE_COLOR_YVYU = 6,
    MOVIE_COLOR_NV11 = 7,
};

extern const win::CLSID CLSID_MovieRender;

class K_CMovieRender final : public win::K_CBaseVideoRenderer {
public:
    K_CMovieRender(win::IUnknown* outer, win::HRESULT* result);
    ~K_CMovieRender() override;

    // E_POINTER for null, E_INVALIDARG for a format other than VideoInfo, E_FAIL for another
    // major type or subtype; sets the colour kind.
    win::HRESULT CheckMediaType(const win::AM_MEDIA_TYPE* type) override;
    win::HRESULT SetMediaType(const win::AM_MEDIA_TYPE* type) override;
    // Copies the sample top-down into the frame buffer (through the YUV converters) and raises
    // the new-frame flag; a sample shorter than a frame is dropped.
    win::HRESULT DoRenderSample(win::IMediaSample* sample) override;

    // The frame buffer and the new-frame flag are written under this lock; the movie update holds
    // it while it takes a new frame, so that no sample is copied in meanwhile.
    std::mutex frameLock;
    int ready = 0;
    int yuvConvert = 0;
    BaseImage* conversionImage = nullptr;
    int colorKind = 0;
    uint8_t* frameBuffer = nullptr;
    int newFrame = 0;
    // The frames copied into the frame buffer since the filter was made.
    int64_t framesCopied = 0;
    int bottomUp = 0;
    int width = 0, height = 0;
    int pitch = 0;

private:
    void MakeBuffers();
    void FreeConversionImage();
};

}  // namespace Kovra
