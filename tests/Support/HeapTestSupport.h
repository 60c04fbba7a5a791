// Shared by the heap and allocator tests: the regular expression that matches one of the heap's
// messages in a death test's output (its text is caught with LogCapture).
#pragma once

#include "Support/LogCapture.h"

#include <string>

namespace kovra_test {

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

}  // namespace kovra_test
