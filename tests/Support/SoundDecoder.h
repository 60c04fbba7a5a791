// A PCM converter set up over a memory stream of a test's bytes, with reads into strings, and the
// fixture of converter tests that need the platform's decoders (the ACM functions) loaded.
#pragma once

#include "Main/SoundConvert/SoundConvert.h"
#include "Main/Windows/Window.h"

#include "Support/EngineTest.h"

#include <cstring>
#include <string>

namespace kovra_test {

class SoundDecoder {
public:
    explicit SoundDecoder(std::string bytes, int skip = 0, int bytesPerSample = 2) : bytes_(std::move(bytes)) {
        std::memset(&decoder, 0, sizeof decoder);
        memory_ = Kovra::File_MemoryStream_Create(bytes_.data(), bytes_.size());
        source = {*Kovra::File_MemoryStream_GetFunctions(), memory_};
        result = Kovra::SoundConvert_Setup(&decoder, &source, skip, bytesPerSample, 0);
    }
    ~SoundDecoder() {
        if (result == 0) Kovra::SoundConvert_Release(&decoder);
        Kovra::File_MemoryStream_Close(memory_);
    }
    SoundDecoder(const SoundDecoder&) = delete;
    SoundDecoder& operator=(const SoundDecoder&) = delete;

    std::string Read(int n) {
        std::string out(static_cast<size_t>(n), '\0');
        int got = Kovra::SoundConvert_Read(&decoder, out.data(), n);
        out.resize(got < 0 ? 0 : static_cast<size_t>(got));
        return out;
    }
    std::string ReadAll() {
        std::string all;
        for (std::string part; !(part = Read(10000)).empty();) all += part;
        return all;
    }
    int64_t Position() { return source.functions.Tell(source.handle); }

    Kovra::PCM_DECODER decoder;
    Kovra::STREAM_SOURCE source;
    int result;

private:
    std::string bytes_;
    Kovra::MEMORY_STREAM* memory_;
};

class SoundConvertStartedTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The graph decode pumps the engine's messages, and without a main window that pump
        // reports an engine that was shut down earlier in the process: these run as in a process
        // that never started the engine.
        Kovra::g_Window.endFlag = 0;
        ASSERT_EQ(Kovra::SoundConvert_Start(), 0);
    }
    void TearDown() override {
        Kovra::SoundConvert_End();
        EngineTest::TearDown();
    }
};

}  // namespace kovra_test
