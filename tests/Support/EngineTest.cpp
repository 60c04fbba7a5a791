#include "Support/EngineTest.h"

#include "Main/Log.h"
#include "Main/Memory.h"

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

void EngineTest::SetUp() {
    TempDirTest::SetUp();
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
    TempDirTest::TearDown();
}

}  // namespace kovra_test
