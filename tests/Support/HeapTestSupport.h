// Shared by the heap and allocator tests: capture of the text the heap writes, and the regular
// expression that matches one of its messages in a death test's output.
#pragma once

#include "Platform/Kernel/Kernel.h"
#include "Platform/Kernel/Objects.h"

#include <string>

namespace kovra_test {

inline std::string Utf8(const std::u16string& text) { return win::detail::Utf16ToUtf8(text.c_str()); }

// The message's text up to its first conversion, with regular-expression characters escaped.
inline std::string MessagePattern(const char16_t* message) {
    std::u16string text(message);
    size_t percent = text.find(u'%');
    if (percent != std::u16string::npos) text.resize(percent);
    std::string out;
    for (char c : Utf8(text)) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// In a death test's output, the end of a logged line and the next line's time stamp.
inline constexpr char kNextLogLine[] = "\r?\n([0-9]+:)?";

// Collects the heap's text from the debugger output while alive (and keeps it off stderr). The
// text reaches the debugger through the log, so each line carries the log's time stamp and ends
// in "\r\n"; text() gives it back as the heap wrote it, without stamps and with "\n".
class DebugCapture {
public:
    DebugCapture() { win::test::SetDebugOutputSink(&DebugCapture::Sink, this, true); }
    ~DebugCapture() { win::test::SetDebugOutputSink(nullptr, nullptr, false); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;
    std::u16string text() const {
        std::u16string out;
        bool lineStart = true;
        for (size_t i = 0; i < raw_.size(); ++i) {
            if (lineStart) {
                size_t digits = i;
                while (digits < raw_.size() && raw_[digits] >= u'0' && raw_[digits] <= u'9') ++digits;
                if (digits > i && digits < raw_.size() && raw_[digits] == u':') i = digits + 1;
                if (i >= raw_.size()) break;
            }
            lineStart = raw_[i] == u'\n';
            if (raw_[i] == u'\r' && i + 1 < raw_.size() && raw_[i + 1] == u'\n') continue;
            out += raw_[i];
        }
        return out;
    }
    std::string utf8() const { return Utf8(text()); }
    void clear() { raw_.clear(); }

private:
    static void Sink(const char16_t* text, void* user) { static_cast<DebugCapture*>(user)->raw_ += text; }
    std::u16string raw_;
};

}  // namespace kovra_test
