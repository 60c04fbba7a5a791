// What the libavformat source and the libavcodec decoder share: the compressed-packet media type
// of the source's pins, and the interface through which a decoder reads the codec parameters of
// the stream behind the pin it connects to.
#pragma once

#include "Platform/DirectShow/DirectShow.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace win {

// Samples of this subtype hold one compressed packet each, timed by its presentation time.
constexpr GUID MEDIASUBTYPE_AvPacket = {0x6B7A5C35, 0x2A0E, 0x4D52, {0x9C, 0x1E, 0x6B, 0x0D, 0x41, 0x56, 0x50, 0x4B}};
// The format block of such a type: an AV_STREAM_FORMAT.
constexpr GUID FORMAT_AvStream = {0x6B7A5C36, 0x2A0E, 0x4D52, {0x9C, 0x1E, 0x6B, 0x0D, 0x41, 0x56, 0x53, 0x54}};

struct AV_STREAM_FORMAT {
    int32_t codecId;  // AVCodecID
    int32_t width, height;
    int32_t channels, sampleRate;
};

constexpr IID IID_IAvStream = {0x6B7A5C37, 0x2A0E, 0x4D52, {0x9C, 0x1E, 0x6B, 0x0D, 0x41, 0x56, 0x49, 0x46}};
struct IAvStream : IUnknown {
    // The stream's codec parameters (valid while the source lives) and its frame time in 100 ns
    // units (0 when the container does not say).
    virtual HRESULT GetStream(const AVCodecParameters** parameters, REFERENCE_TIME* frameTime) = 0;
};

}  // namespace win
