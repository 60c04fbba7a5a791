#include "Support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kovra_test {

namespace {
// The directory of the test that runs, for the child process a death test starts afresh: the
// child works in its parent's directory, which the parent removes.
constexpr char kDirVariable[] = "KOVRA_TEST_DIR";

bool IsDeathTestChild() { return !GTEST_FLAG_GET(internal_run_death_test).empty(); }
}  // namespace

void TempDirTest::SetUp() {
    previous_ = std::filesystem::current_path();
    const char* parentDir = getenv(kDirVariable);
    if (IsDeathTestChild() && parentDir) {
        dir_ = parentDir;
        owned_ = false;
    } else {
        std::string pattern = (std::filesystem::temp_directory_path() / "kovra-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        owned_ = true;
        setenv(kDirVariable, dir_.c_str(), 1);
    }
    std::filesystem::current_path(dir_);
}

void TempDirTest::TearDown() {
    std::filesystem::current_path(previous_);
    if (!owned_) return;
    unsetenv(kDirVariable);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kovra_test
