// The engine's video renderer filter (see MovieWinRender.h).
#include "Main/Windows/MovieWinRender.h"

#include "Main/Memory/Memory.h"

#include <cstring>

namespace Kovra {

using namespace win;

const CLSID CLSID_MovieRender = {0x71771540, 0x2017, 0x11CF, {0xAE, 0x26, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};

namespace {
struct SubtypeKind {
    const GUID* subtype;
    int kind;
};
// Tried in this order.
const SubtypeKind kSubtypes[] = {
    {&MEDIASUBTYPE_NV11, MOVIE_COLOR_NV11}, {&MEDIASUBTYPE_YVYU, MOVIE_COLOR_YVYU}, {&MEDIASUBTYPE_UYVY, MOVIE_COLOR_UYVY},
    {&MEDIASUBTYPE_YUY2, MOVIE_COLOR_YUY2}, {&MEDIASUBTYPE_NV12, MOVIE_COLOR_NV12}, {&MEDIASUBTYPE_YV12, MOVIE_COLOR_YV12},
    {&MEDIASUBTYPE_RGB32, MOVIE_COLOR_RGB32}, {&MEDIASUBTYPE_RGB24, MOVIE_COLOR_RGB24},
};

// Bytes of one source frame of this kind, as the copy or the converter reads them.
int64_t SourceFrameBytes(int kind, int64_t width, int64_t height, int64_t pitch) {
    // YV12 and NV12 at 640 x 480 both need 307,200 + 153,600 = 460,800 bytes. Odd sizes round the
    // chroma planes down, as the halving comes before the multiplication.
    switch (kind) {
    case MOVIE_COLOR_RGB24:
    case MOVIE_COLOR_RGB32: return pitch * height;
    case MOVIE_COLOR_YV12: return width * height + 2 * (width / 2) * (height / 2);
    case MOVIE_COLOR_NV12: return width * height + width * (height / 2);
    case MOVIE_COLOR_NV11: return width * height + (width / 2) * height;
    default: return 2 * width * height;  // packed 4:2:2
    }
}
}  // namespace

K_CMovieRender::K_CMovieRender(IUnknown* outer, HRESULT* result)
    : K_CBaseVideoRenderer(CLSID_MovieRender, nullptr, outer, result) {}

K_CMovieRender::~K_CMovieRender() {
    // The movie entry's frame image points into this block without owning it, so that image is
    // valid only as long as the filter.
    if (frameBuffer) Memory_Block_Free(frameBuffer);
    frameBuffer = nullptr;
    FreeConversionImage();
}

void K_CMovieRender::FreeConversionImage() {
    if (!conversionImage) return;
    BaseImage_Release(conversionImage);
    delete conversionImage;
    conversionImage = nullptr;
}

HRESULT K_CMovieRender::CheckMediaType(const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    if (type->formattype != FORMAT_VideoInfo) return E_INVALIDARG;
    if (type->majortype != MEDIATYPE_Video) return E_FAIL;
    for (const SubtypeKind& s : kSubtypes)
        if (type->subtype == *s.subtype) {
            // A format block too short to describe the picture cannot be taken.
            if (!type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER)) return E_INVALIDARG;
            VIDEOINFOHEADER vih;
            std::memcpy(&vih, type->pbFormat, sizeof vih);
            const int32_t w = vih.bmiHeader.biWidth, h = vih.bmiHeader.biHeight;
            // A negative height marks a top-down picture, so only 0 and sizes beyond 16,384 either
            // way are refused. The bound keeps the arithmetic of SetMediaType within int: a pitch
            // is at most 4 x 16,384 = 65,536.
            if (w <= 0 || w > 16384 || h == 0 || h < -16384 || h > 16384) return E_INVALIDARG;
            std::lock_guard lock(frameLock);
            // Kept for SetMediaType, which takes the kind from here instead of working it out from
            // the type it is given: a type has to pass this check before it is set.
            colorKind = s.kind;
            return S_OK;
        }
    return E_FAIL;
}

// Makes only what is missing, so it can be called for each sample. The caller holds frameLock. A
// failed allocation leaves the pointer null, and the next sample tries again.
void K_CMovieRender::MakeBuffers() {
    if (!ready) return;
    if (yuvConvert && !conversionImage) {
        auto* image = new (std::nothrow) BaseImage{};
        if (image && BaseImage_CreateXRGB8(width, height, image) == 0) {
            // The packed converters leave an odd last column as it is: black, not stale memory.
            std::memset(image->pixels, 0, size_t(image->pitch) * size_t(height));
            conversionImage = image;
        } else {
            delete image;
        }
    }
    if (!frameBuffer) frameBuffer = static_cast<uint8_t*>(KV_ALLOC(size_t(pitch) * size_t(height)));
}

HRESULT K_CMovieRender::SetMediaType(const AM_MEDIA_TYPE* type) {
    if (!type || !type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER)) return E_POINTER;
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, type->pbFormat, sizeof vih);
    std::lock_guard lock(frameLock);
    width = vih.bmiHeader.biWidth;
    if (vih.bmiHeader.biHeight >= 0) {
        bottomUp = 1;
        height = vih.bmiHeader.biHeight;
    } else {
        bottomUp = 0;
        height = -vih.bmiHeader.biHeight;
    }
    FreeConversionImage();
    yuvConvert = 0;
    switch (colorKind) {
    // Rows are padded to four bytes: a width of 5 gives 15 bytes, rounded up to 16.
    case MOVIE_COLOR_RGB24: pitch = (3 * width + 3) & ~3; break;
    case MOVIE_COLOR_RGB32: pitch = 4 * width; break;
    default:
        yuvConvert = 1;
        // The YUV kinds are taken as top-down whatever the sign of the height.
        bottomUp = 0;
        pitch = 4 * width;
        break;
    }
    if (frameBuffer) Memory_Block_Free(frameBuffer);
    frameBuffer = nullptr;
    // On the first type `ready` is still 0 and this does nothing, so the first sample makes the
    // buffers; on a later type they are made here at the new size.
    MakeBuffers();
    newFrame = 0;
    ready = 1;
    return S_OK;
}

HRESULT K_CMovieRender::DoRenderSample(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    std::lock_guard lock(frameLock);
    MakeBuffers();
    // Samples that cannot be shown are dropped with S_OK, so that the stream goes on without them.
    if (!frameBuffer || (yuvConvert && !conversionImage)) return S_OK;
    uint8_t* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data) return S_OK;
    // A sample shorter than a frame is dropped: the copy would read past it.
    if (sample->GetActualDataLength() < SourceFrameBytes(colorKind, width, height, pitch)) return S_OK;
    const uint8_t* source = data;
    if (yuvConvert) {
        switch (colorKind) {
        case MOVIE_COLOR_YV12: BaseImage_DecodeYV12(data, width, height, conversionImage); break;
        case MOVIE_COLOR_NV12: BaseImage_DecodeNV12(data, width, height, conversionImage); break;
        case MOVIE_COLOR_YUY2: BaseImage_DecodeYUY2(data, width, height, conversionImage); break;
        case MOVIE_COLOR_UYVY: BaseImage_DecodeUYVY(data, width, height, conversionImage); break;
        case MOVIE_COLOR_YVYU: BaseImage_DecodeYVYU(data, width, height, conversionImage); break;
        case MOVIE_COLOR_NV11: BaseImage_DecodeNV11(data, width, height, conversionImage); break;
        default: break;
        }
        source = static_cast<const uint8_t*>(conversionImage->pixels);
    }
    // Bottom-up rows are stored last first: with a height of 480, source row 0 goes to row 479.
    // The frame buffer is therefore top-down for either order.
    if (bottomUp) {
        for (int row = 0; row < height; ++row)
            std::memcpy(frameBuffer + size_t(height - 1 - row) * size_t(pitch), source + size_t(row) * size_t(pitch),
                        size_t(pitch));
    } else {
        std::memcpy(frameBuffer, source, size_t(pitch) * size_t(height));
    }
    // Movie_DShow_Update clears this once it has noticed the frame. Samples that arrive between
    // two updates overwrite one another, so just the latest is seen, while framesCopied counts
    // each one copied.
    newFrame = 1;
    ++framesCopied;
    return S_OK;
}

}  // namespace Kovra
