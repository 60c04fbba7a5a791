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

// Collects everything written to the debugger output while alive (and keeps it off stderr).
class DebugCapture {
public:
    DebugCapture() { win::test::SetDebugOutputSink(&DebugCapture::Sink, this, true); }
    ~DebugCapture() { win::test::SetDebugOutputSink(nullptr, nullptr, false); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;
    const std::u16string& text() const { return text_; }
    std::string utf8() const { return Utf8(text_); }
    void clear() { text_.clear(); }

private:
    static void Sink(const char16_t* text, void* user) { static_cast<DebugCapture*>(user)->text_ += text; }
    std::u16string text_;
};

}  // namespace kovra_test
