// Room for a text converted to UTF-16: 512 units on the stack, or (length + 16) units from the
// engine allocator when the text is longer. data() is null when that allocation failed.
#pragma once

#include <cstddef>

#include "Main/Memory/Memory.h"

namespace Kovra {

class WideScratch {
public:
    explicit WideScratch(size_t length) {
        if (length + 16 > kStackUnits) {
            units_ = length + 16;
            data_ = static_cast<char16_t*>(KV_ALLOC(units_ * sizeof(char16_t)));
        }
    }
    ~WideScratch() {
        if (data_ && data_ != stack_) KV_FREE(data_);
    }
    WideScratch(const WideScratch&) = delete;
    WideScratch& operator=(const WideScratch&) = delete;

    char16_t* data() const { return data_; }
    size_t units() const { return units_; }
    size_t bytes() const { return units_ * sizeof(char16_t); }

private:
    static constexpr size_t kStackUnits = 512;
    char16_t stack_[kStackUnits];
    char16_t* data_ = stack_;
    size_t units_ = kStackUnits;
};

}  // namespace Kovra
