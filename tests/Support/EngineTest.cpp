#include "Support/EngineTest.h"

#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Main/Windows/Window.h"

#include <gtest/gtest.h>

#include <string_view>

namespace kovra_test {

BlockCount::BlockCount() : blocks_(Kovra::Memory_Stats_GetCount()) {}

void BlockCount::Expect() const {
    const int now = Kovra::Memory_Stats_GetCount();
    if (now == blocks_) return;
    // The dump names each block's source file and line.
    LogCapture dump;
    Kovra::Memory_Heap_DumpAll();
    ADD_FAILURE() << "engine blocks left allocated: " << now - blocks_ << "\n" << dump.utf8();
}

namespace {
// The window settings made before a start-up (mode, caption, class name, icon, position, scale)
// are kept for the whole process, as a program keeps them, and a shut-down leaves the window
// marked as closing and the quit flag raised: each test starts, and leaves the next test (an
// engine test or not), as a program that has made none and started nothing.
void StartWithoutWindowSettings() {
    Kovra::WINDOW_STATE& w = Kovra::g_Window;
    if (w.mainWindow) return;
    Kovra::System_QuitFlag_Clear();
    w.windowMode = 0;
    w.iconResourceId = 0;
    w.caption.clear();
    w.captionSet = 0;
    w.className.clear();
    w.positionX = w.positionY = w.positionSet = 0;
    w.scaleX = w.scaleY = 0.0;
    w.closing = 0;
}
}  // namespace

void EngineTest::SetUp() {
    TempDirTest::SetUp();
    StartWithoutWindowSettings();
    Kovra::test::Log_Reset(0);
    const std::string_view suite = ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
    const std::string_view death = "DeathTest";
    const bool deathSuite = suite.size() >= death.size() && suite.substr(suite.size() - death.size()) == death;
    log_.emplace(!deathSuite);
    blocks_.emplace();
}

void EngineTest::TearDown() {
    if (blocks_) blocks_->Expect();
    blocks_.reset();
    log_.reset();
    Kovra::test::Log_Reset(0);
    StartWithoutWindowSettings();
    TempDirTest::TearDown();
}

}  // namespace kovra_test
