// Graphics tests: an engine started in window mode on the game's 640 x 480 x 32 screen, and a
// recording back end that stands in for a hardware renderer (every operation logs its name and
// returns a set value), so that the dispatch rules and the hardware paths run without a GPU.
#pragma once

#include "Kovra.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Platform/Kernel/Kernel.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

namespace kovra_test {

struct DeviceCall {
    std::string name;
    int index = 0, flag = 0;  // the first two int arguments where an operation has them
};

inline std::vector<DeviceCall>& RecordedCalls() {
    static std::vector<DeviceCall> calls;
    return calls;
}
inline int& RecordedResult() {
    static int result = 0;
    return result;
}

inline void Record(const char* name) { RecordedCalls().push_back({name}); }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// A complete back end whose every operation records its call and returns RecordedResult().
inline Kovra::GRAPHICS_BACKEND RecordingBackend() {
    using namespace Kovra;
    GRAPHICS_BACKEND backend{};
#define KV_RECORD_SLOT(group, name, params, args, none, ...) \
    backend.group##_##name = [] params -> int {          \
        Record(#group "_" #name);                        \
        return RecordedResult();                         \
    };
    KV_GRAPHICS_DEVICE_OPERATIONS(KV_RECORD_SLOT)
#undef KV_RECORD_SLOT
#define KV_RECORD_ONLY_SLOT(name, params, args, ...) \
    backend.name = [] params -> int {           \
        Record(#name);                          \
        return RecordedResult();                \
    };
    KV_GRAPHICS_BACKEND_ONLY(KV_RECORD_ONLY_SLOT)
#undef KV_RECORD_ONLY_SLOT
    backend.Device_EnableLight = [](int index, int flag) -> int {
        RecordedCalls().push_back({"Device_EnableLight", index, flag});
        return RecordedResult();
    };
    backend.Device_SetLight = [](int index, const LIGHT_PARAMS* light) -> int {
        RecordedCalls().push_back({"Device_SetLight", index, light ? light->type : 0});
        return RecordedResult();
    };
    return backend;
}
#pragma GCC diagnostic pop

// The software picture a graph is drawn from, and one raw pixel of a 32-bit one.
inline Kovra::MEMIMG* GraphPicture(Kovra::HANDLE_ID graph) {
    return Kovra::Graphics_Graph_SoftwareImage(Kovra::Graphics_GetGraphEntry(graph, 0));
}
inline uint32_t GraphPixel32(Kovra::HANDLE_ID graph, int x, int y) {
    const Kovra::MEMIMG* image = GraphPicture(graph);
    return Kovra::MemImg_Load32(image->pixels + static_cast<ptrdiff_t>(y) * image->body->pitch + x * 4);
}

// The engine started in window mode on the game's screen; shut down afterwards with nothing left
// allocated.
class GraphicsTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        Kovra::SetLogFileEnabled(1);
        Kovra::ChangeWindowMode(1);
        ASSERT_EQ(Kovra::ConfigureScreen(640, 480, 32, 60), 0);
        std::string caption = "KovraGraphics" + std::to_string(getpid());
        ASSERT_EQ(Kovra::SetWindowCaption(caption.c_str()), 0);
        ASSERT_EQ(Kovra::Kovra_Init(), 0);
        RecordedCalls().clear();
        RecordedResult() = 0;
    }
    void TearDown() override {
        Kovra::test::Graphics_SetRenderer(0, nullptr);
        Kovra::Kovra_Shutdown();
        Kovra::ChangeWindowMode(0);
        EngineTest::TearDown();
    }
    // Runs the hardware paths against the recording back end (choice 2).
    void UseRecordingRenderer() {
        backend_ = RecordingBackend();
        Kovra::test::Graphics_SetRenderer(Kovra::GRAPHICS_API_D3D11, &backend_);
    }
    std::vector<std::string> CallNames() const {
        std::vector<std::string> names;
        for (const DeviceCall& call : RecordedCalls()) names.push_back(call.name);
        return names;
    }

private:
    Kovra::GRAPHICS_BACKEND backend_{};
};

}  // namespace kovra_test
