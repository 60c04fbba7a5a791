// A fixture that runs each test in a fresh temporary current directory, removed afterwards, so
// that tests writing files (the log follows the current directory) never meet each other and
// leave nothing behind. The child process of a death test works in its parent's directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kovra_test {

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::filesystem::path previous_;
    bool owned_ = false;
};

// Reads a whole file as bytes.
std::string ReadFileBytes(const std::filesystem::path& path);

}  // namespace kovra_test
