// The fixture of tests that drive the engine: each test runs in its own temporary directory with
// a fresh log whose text is captured, and fails when it leaves engine blocks allocated.
#pragma once

#include "Support/LogCapture.h"
#include "Support/TempDir.h"

#include <optional>
#include <string>

namespace kovra_test {

// The window class every engine start of this test process takes when it names neither a class
// nor a caption (made from the process id, set before any test runs).
const std::u16string& TestWindowClass();

// The engine allocator's block count when made; Expect() fails the current test when the count
// differs now, naming what was left.
class BlockCount {
public:
    BlockCount();
    void Expect() const;

private:
    int blocks_;
};

class EngineTest : public TempDirTest {
protected:
    // A suite whose name ends in "DeathTest" keeps the log text on stderr for its death tests.
    void SetUp() override;
    // Derived fixtures release what they made first, then call this.
    void TearDown() override;
    LogCapture& log() { return *log_; }
    const LogCapture& log() const { return *log_; }

private:
    std::optional<LogCapture> log_;
    std::optional<BlockCount> blocks_;
};

// The same for suites run over a list of values.
template <class T>
class EngineTestWithParam : public EngineTest, public ::testing::WithParamInterface<T> {};

}  // namespace kovra_test
