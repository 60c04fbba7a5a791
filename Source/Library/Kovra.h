// Kovra: the public interface of the engine. Games include this header only.
#pragma once

#include <cstdint>

namespace Kovra {

// Every object the engine creates is addressed by a handle; -1 means none.
using HANDLE_ID = int32_t;

}  // namespace Kovra
