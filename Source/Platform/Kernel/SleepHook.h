// A test hook of Sleep: replaces Sleep on every thread (null: real sleeps again), so that code
// which sleeps until a time has passed can run on the test clock (test::SetClock).
#pragma once

#include "Platform/Kernel/Kernel.h"

namespace win::test {
using SleepHook = void (*)(DWORD milliseconds);
void SetSleepHook(SleepHook hook);
}  // namespace win::test
