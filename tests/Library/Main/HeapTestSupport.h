// Shared by the heap and allocator tests: capture of the text the heap writes, and the regular
// expression that matches one of its messages in a death test's output.
#pragma once

#include "Platform/Kernel/Kernel.h"

#include <string>

namespace kovra_test {

inline std::string Utf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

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
