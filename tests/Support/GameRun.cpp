/*
 * Runs the whole game inside a test with scripted mouse input and a clock that the game's own
 * sleeps move on, and records its sounds, message boxes and sleeps. SetUp fills the options and
 * installs the hooks, Run plays a number of frames, on a chosen Direct3D renderer if the test asks
 * for one, and TearDown takes the hooks away again. The hooks find the fixture through one
 * file-level pointer, so one such test runs at a time in a process. The remaining functions read
 * the screen back as 0xRRGGBB values, compare it with a golden picture and store or load it as
 * PNG, all at 640 x 480.
 */
#include "Support/GameRun.h"
#include "Support/DrawTargetPixels.h"
#include "Support/LogCapture.h"

#include "Assets.h"
#include "GameMessage.h"
#include "SaveData.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Base/Random.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Platform/Kernel/Kernel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <png.h>
#include <unistd.h>

namespace kovra_test {

namespace {
GameRunTest* running = nullptr;  // the test whose run reports sounds and boxes
}

void GameRunTest::SetUp() {
    EngineTest::SetUp();
    // The game's results live in memory for the process: each run starts as a fresh game that has
    // read no save file yet (an earlier run's clears would otherwise go into this one's new file).
    for (game::SaveRecord& record : game::saveRecords) record = game::SaveRecord{};
    game::saveLoaded = false;
    // The test runs in its own empty directory, so the game's data is linked in there under the
    // name it has beside the game.
    std::filesystem::create_symlink(std::filesystem::path(KOVRA_BINARY_DIR) / "game" / "Data.dat", dir() / "Data.dat");
    // The process id keeps test processes that run side by side from sharing a caption.
    caption = "HollowmereTest" + std::to_string(getpid());
    running = this;
    game::setMessageBoxHook([](const char* text) { running->boxes.emplace_back(text); });
    game::setSoundObserver([](game::SoundEventKind kind, Kovra::HANDLE_ID handle, int playType) {
        std::string name = game::soundName(handle);
        running->sounds.push_back(kind == game::SoundEventKind::Play ? "play " + name + " " + std::to_string(playType)
                                                                     : "stop " + name);
    });
    // Points into the member string, which must stay unchanged until the run is over.
    options.caption = caption.c_str();
    Kovra::ChooseVSyncWait(0);  // the presentation's wait would count on the clock that stands
    // The engine's start-up measures the processor against the running clock; the game's clock
    // stands still from the first frame on.
    options.afterInit = [this] {
        win::test::SetClock(static_cast<uint64_t>(kGameClockStart) * 1000000u);
        // A fixed seed makes the game draw the same random numbers on each run. It comes before
        // the test's own afterInit, which can therefore still seed otherwise.
        Kovra::Random_Mt_Seed(kGameSeed);
        if (afterInit) afterInit();
    };
    options.input = [this](int frame) {
        // A frame the script does not name gets the default input.
        auto found = script.find(frame);
        return found == script.end() ? game::FrameInput() : found->second;
    };
    options.sleep = [this](int milliseconds) {
        sleeps.push_back(milliseconds);
        // The clock counts nanoseconds, so a sleep of 16 adds 16,000,000 without any real waiting.
        // The cast comes first because 3000 ms would already overflow an int.
        win::test::AdvanceClock(static_cast<uint64_t>(milliseconds) * 1000000u);
    };
}

void GameRunTest::TearDown() {
    game::setMessageBoxHook(nullptr);
    game::setSoundObserver(nullptr);
    // Cleared only after both hooks are gone, since they use it without a check.
    running = nullptr;
    win::test::UseSystemClock();
    Kovra::ChooseVSyncWait(1);
    EngineTest::TearDown();
}

// The button is down for two frames: a click at 10 fills 10 and 11.
void GameRunTest::ClickAt(int frame, int x, int y) { HoldAt(frame, frame + 1, x, y); }

void GameRunTest::HoldAt(int first, int last, int x, int y) {
    // Overwrites what the script held for the frame, so the later call wins where two overlap.
    for (int frame = first; frame <= last; ++frame) script[frame] = game::FrameInput{1, x, y, {}};
}

int GameRunTest::Run(int frames, std::function<void(int frame)> look) {
    options.frameLimit = frames;
    options.afterFrame = std::move(look);
    if (!direct3D11 && !direct3D9) return game::run(options);
    // Direct3D 9 wins when a test sets both flags.
    const int wanted = direct3D9 ? Kovra::GRAPHICS_API_D3D9 : Kovra::GRAPHICS_API_D3D11;
    Kovra::test::Graphics_TryDirect3D11(1);
    if (direct3D9) {
        Kovra::test::Graphics_TryDirect3D9(1);
        Kovra::test::Graphics_D3D9_Reset();
        // With the Direct3D 11 library reported missing, the start-up has to go on to Direct3D 9.
        win::test::SetLibraryMissing(u"d3d11.dll", true);
    }
    // Stays -1 when the start-up never reaches afterInit, so the check at the end fails then too.
    int rendererChoice = -1;
    std::function<void()> afterInit = options.afterInit;
    // Notes the renderer while the engine is up, then calls the test's own function, which was
    // copied first because this assignment replaces it.
    options.afterInit = [&] {
        rendererChoice = Kovra::g_Graphics.rendererChoice;
        if (afterInit) afterInit();
    };
    LogCapture capture;
    const int result = game::run(options);
    // Why it did not: the start-up log.
    if (rendererChoice != wanted) std::printf("%s", capture.utf8().c_str());
    // The wrapper refers to locals of this call, so it must not stay in the options after the
    // return. The renderer switches below are process-wide and would otherwise carry over into the
    // next test.
    options.afterInit = afterInit;
    Kovra::test::Graphics_TryDirect3D11(0);
    if (direct3D9) {
        win::test::SetLibraryMissing(u"d3d11.dll", false);
        Kovra::test::Graphics_TryDirect3D9(0);
        Kovra::test::Graphics_D3D9_Reset();
    }
    EXPECT_EQ(rendererChoice, wanted) << "the run did not start on " << (direct3D9 ? "Direct3D 9" : "Direct3D 11");
    return result;
}

std::vector<uint32_t> ReadBackScreen() {
    // The software path reads pixel by pixel and drops the top byte, so both paths give rows from
    // the top with pixel (x, y) at y * 640 + x.
    if (Kovra::g_Graphics.hardwareActive) return kovra_test::ReadBackScreenPixels(640, 480);
    std::vector<uint32_t> pixels(640 * 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) pixels[y * 640 + x] = static_cast<uint32_t>(Kovra::ReadDrawTargetPixel(x, y)) & 0xFFFFFF;
    return pixels;
}

ScreenDifference CompareScreens(const std::vector<uint32_t>& shot, const std::vector<uint32_t>& golden,
                                const std::string& name) {
    ScreenDifference d;
    if (shot.size() != golden.size() || shot.empty()) {
        // Pictures that cannot be matched count as different throughout: a full shot against a
        // golden file that failed to load gives 307200 in each count.
        d.any = d.beyond2 = d.beyond8 = d.beyond48 = static_cast<int>(std::max(shot.size(), golden.size()));
    } else {
        for (size_t i = 0; i < shot.size(); ++i) {
            int most = 0;
            // A pixel is judged by its worst channel, and the counts nest: 0x102030 against
            // 0x132030 differs by 3 and raises any and beyond2.
            for (int c = 0; c < 24; c += 8)
                most = std::max(most, std::abs(static_cast<int>(shot[i] >> c & 0xFF) - static_cast<int>(golden[i] >> c & 0xFF)));
            d.any += most > 0;
            d.beyond2 += most > 2;
            d.beyond8 += most > 8;
            d.beyond48 += most > 48;
        }
    }
    std::printf("%s: %d pixels differ, %d by more than 2, %d by more than 8, %d by more than 48\n", name.c_str(), d.any,
                d.beyond2, d.beyond8, d.beyond48);
    return d;
}

// The size written is fixed, so pixels must hold 640 * 480 values; false means that libpng could
// not write the file.
bool WriteScreenPng(const std::string& path, const std::vector<uint32_t>& pixels) {
    std::vector<uint8_t> rgb(pixels.size() * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        rgb[i * 3] = static_cast<uint8_t>(pixels[i] >> 16);
        rgb[i * 3 + 1] = static_cast<uint8_t>(pixels[i] >> 8);
        rgb[i * 3 + 2] = static_cast<uint8_t>(pixels[i]);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 640;
    image.height = 480;
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

// Returns an empty vector when the file is missing, unreadable or of another size.
std::vector<uint32_t> ReadScreenPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    if (image.width != 640 || image.height != 480) {
        // Reading stops between begin and finish here, so the decoder's state must be freed by
        // hand; png_image_finish_read frees it itself.
        png_image_free(&image);
        return {};
    }
    // Set after the header is read, because that step stores the file's own format; libpng then
    // converts to three bytes a pixel, which is what the buffer holds.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(640 * 480 * 3);
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
    std::vector<uint32_t> pixels(640 * 480);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint32_t>(rgb[i * 3]) << 16 | rgb[i * 3 + 1] << 8 | rgb[i * 3 + 2];
    return pixels;
}

}  // namespace kovra_test
