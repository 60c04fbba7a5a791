// What the engine log writes during a test: the text that reaches the debugger output, caught
// while a capture lives, and the log file read back.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kovra_test {

std::string Utf8(const std::u16string& text);

// Collects the debugger output while alive. Captures nest: the innermost one collects, and the
// one it hid collects again once it is gone. A silent capture keeps the text off stderr; a death
// test's fixture keeps it on stderr, where the death test reads it.
class LogCapture {
public:
    explicit LogCapture(bool silent = true);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // As written: every line begins with the log's time stamp and ends in "\r\n".
    const std::u16string& raw() const { return raw_; }
    // Without the stamps, line ends as written.
    std::u16string unstamped() const;
    // Without the stamps and with "\n" line ends, as the writer passed it.
    std::u16string text() const;
    std::string utf8() const { return Utf8(text()); }
    void clear() { raw_.clear(); }

private:
    static void Sink(const char16_t* text, void* user);
    void Install() const;
    std::u16string raw_;
    bool silent_;
    LogCapture* hidden_;
};

// The log file's bytes as UTF-16LE units, its byte-order mark included; empty without a file.
std::u16string ReadLogFile(const std::filesystem::path& path = "Log.txt");
// The log file's lines in UTF-8 without the mark and the "\r\n" ends, stamps kept.
std::vector<std::string> ReadLogLines(const std::filesystem::path& path = "Log.txt");

}  // namespace kovra_test
