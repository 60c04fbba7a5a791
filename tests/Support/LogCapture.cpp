/*
 * Catches debugger output through one process-wide sink and turns it, or a log file, into text
 * that tests can compare. The newest capture owns the sink and appends each piece to its raw text;
 * stamps and carriage returns are removed only when a caller asks for a cleaned copy.
 */
#include "Support/LogCapture.h"

#include "Platform/Kernel/Kernel.h"
#include "Platform/Kernel/Objects.h"
#include "Support/TempDir.h"

namespace kovra_test {

namespace {
LogCapture* g_current = nullptr;
}

std::string Utf8(const std::u16string& text) { return win::detail::Utf16ToUtf8(text.c_str()); }

LogCapture::LogCapture(bool silent) : silent_(silent), hidden_(g_current) {
    g_current = this;
    Install();
}

// Captures must end in reverse order of creation, or g_current could return to one already
// destroyed. The hidden capture is reinstalled with its own silent setting.
LogCapture::~LogCapture() {
    g_current = hidden_;
    if (hidden_) hidden_->Install();
    else win::test::SetDebugOutputSink(nullptr, nullptr, false);
}

void LogCapture::Install() const {
    win::test::SetDebugOutputSink(&LogCapture::Sink, const_cast<LogCapture*>(this), silent_);
}

void LogCapture::Sink(const char16_t* text, void* user) { static_cast<LogCapture*>(user)->raw_ += text; }

std::u16string LogCapture::unstamped() const {
    std::u16string out;
    bool lineStart = true;
    for (size_t i = 0; i < raw_.size(); ++i) {
        if (lineStart) {
            size_t digits = i;
            while (digits < raw_.size() && raw_[digits] >= u'0' && raw_[digits] <= u'9') ++digits;
            // Digits count as a stamp only with a colon behind them, and one stamp goes per line:
            // "100:5:x" becomes "5:x", while "12ab" stays whole.
            if (digits > i && digits < raw_.size() && raw_[digits] == u':') i = digits + 1;
            // Text may end right after a stamp; going on would append the string's terminating
            // null.
            if (i >= raw_.size()) break;
        }
        lineStart = raw_[i] == u'\n';
        out += raw_[i];
    }
    return out;
}

std::u16string LogCapture::text() const {
    std::u16string out = unstamped();
    size_t kept = 0;
    for (size_t i = 0; i < out.size(); ++i)
        if (!(out[i] == u'\r' && i + 1 < out.size() && out[i + 1] == u'\n')) out[kept++] = out[i];
    out.resize(kept);
    return out;
}

std::u16string ReadLogFile(const std::filesystem::path& path) {
    const std::string bytes = ReadFileBytes(path);
    std::u16string units;
    // Without the unsigned casts a low byte from 0x80 up would sign-extend over the high byte. An
    // odd last byte is ignored.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                       (static_cast<unsigned char>(bytes[i + 1]) << 8));
    return units;
}

std::vector<std::string> ReadLogLines(const std::filesystem::path& path) {
    std::u16string text = ReadLogFile(path);
    if (!text.empty() && text[0] == u'\xFEFF') text.erase(0, 1);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(u"\r\n", at);
        // An unterminated last line is kept, and a final line end adds no empty entry.
        if (end == std::u16string::npos) end = text.size();
        lines.push_back(Utf8(text.substr(at, end - at)));
        at = end + 2;
    }
    return lines;
}

}  // namespace kovra_test
