// The GPU core's recording back end: the same device and objects without GL. Every call that
// reaches the bottom is appended to an ordered log; capabilities and format support come from a
// script; any call kind can be made to fail with a chosen HRESULT. Texture levels keep the bytes
// uploaded into them, so that read-back and copies return what was written (clears and draws
// leave them unchanged). Renderer logic is tested over it without a display.
#pragma once

#include "Platform/Gpu/Gpu.h"

#include <string>
#include <vector>

namespace win::gpu {

enum class Call : uint8_t {
    CreateTexture, CreateBuffer, CreateSampler, CreateState, CreateShader, CreateInputLayout, Destroy,
    UpdateTexture, UpdateBuffer, ReadTexture, CopyRect, Resolve, ClearColor, ClearDepth, Draw, Present, Flush,
    Count
};
const char* Call_Name(Call call);

// One logged call: its kind, the back-end name of the object it is about (0 when none) and a
// short text of its arguments, e.g. "TriangleList 6 stream stride 28".
struct CallRecord {
    Call call;
    uint32_t object;
    std::string detail;
};

// A failure scripted before the device exists: of the calls of the kind whose logged detail
// starts with `detail` (empty: every call of the kind), the one after the first `skip` returns
// `result` and does nothing. Every device made from the script fails the same call.
struct RecordingFailure {
    Call call;
    std::string detail;
    int skip = 0;
    HRESULT result = E_OUTOFMEMORY;
};

struct RecordingScript {
    Caps caps;
    uint32_t formatSupport[static_cast<int>(Format::Count)];
    int maxSamples;  // per format that supports multisampling
    std::vector<RecordingFailure> failures;
    // The defaults: what llvmpipe reports for the formats both fronts use.
    RecordingScript();
};

// A device whose bottom records. The script is copied.
HRESULT CreateRecordingDevice(const RecordingScript& script, Device** out);

class RecordingBackend;
// The recording bottom of a device made by CreateRecordingDevice, or null.
RecordingBackend* Recording_Of(Device* device);
const std::vector<CallRecord>& Recording_Log(RecordingBackend* recording);
void Recording_ClearLog(RecordingBackend* recording);
// The next `count` calls of the kind return `result` (a failure HRESULT) and do nothing.
void Recording_FailNext(RecordingBackend* recording, Call call, HRESULT result, int count = 1);
// Calls of the kind in the log.
int Recording_Count(RecordingBackend* recording, Call call);

}  // namespace win::gpu
