// Locks that remember who took them last, and threads that wait to be woken before they run.
#pragma once

#include "Platform/Kernel/Kernel.h"

#include <cstdint>

namespace Kovra {

// A recursive lock. The holder fields are diagnostics: written at every acquisition, never
// cleared. The file name is the caller's own string (every lock call passes __FILE__, a literal
// that lives as long as the program), kept as a pointer rather than copied.
struct LOCK_RECORD {
    win::CRITICAL_SECTION criticalSection;
    const char* holderFile;
    int holderLine;
    uint32_t holderThreadId;
};

int LockRecord_Init(LOCK_RECORD* lock);
int LockRecord_Acquire(LOCK_RECORD* lock, const char* sourceFile, int sourceLine);
int LockRecord_Release(LOCK_RECORD* lock);
int LockRecord_Destroy(LOCK_RECORD* lock);

// Every lock in the engine is taken through this, so that the holder's place is recorded.
#define KOVRA_LOCK(lock) ::Kovra::LockRecord_Acquire((lock), __FILE__, __LINE__)
#define KOVRA_UNLOCK(lock) ::Kovra::LockRecord_Release(lock)

struct OS_THREAD;
using OS_THREAD_FUNCTION = void (*)(OS_THREAD* thread, void* userData);

// A thread that parks itself as soon as it starts; its function runs once another thread wakes
// it.
struct OS_THREAD {
    OS_THREAD_FUNCTION function;
    void* userData;
    win::HANDLE threadHandle;
    uint32_t threadId;
};

// Priority levels: 0 lowest, 1 below normal, 2 normal, 3 highest.
int OsThread_Spawn(OS_THREAD* thread, OS_THREAD_FUNCTION function, void* userData);
win::DWORD OsThread_EntryRoutine(void* record);
// 1 when the thread had been parked (it now runs), 0 when it was running (nothing changes).
int OsThread_Wake(OS_THREAD* thread);
void OsThread_SuspendSelf();
void OsThread_SetPriority(OS_THREAD* thread, int level);
int OsThread_HasHandle(const OS_THREAD* thread);
int OsThread_CloseHandle(OS_THREAD* thread);
void OsThread_SleepMs(uint32_t milliseconds);

}  // namespace Kovra
