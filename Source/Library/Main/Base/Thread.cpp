/*
 * Wraps the platform layer's critical sections and threads in small records owned by the caller.
 * Acquiring a lock enters the critical section first and then notes the file, line and thread id,
 * so the notes are written under the lock they describe. A new thread starts in the entry routine,
 * suspends itself there, and goes on to its stored function once it is resumed. It receives the
 * OS_THREAD record by pointer, so the record must stay in place while the thread can still read
 * it.
 */
#include "Main/Base/Thread.h"

namespace Kovra {

int LockRecord_Init(LOCK_RECORD* lock) {
    win::InitializeCriticalSection(&lock->criticalSection);
    lock->holderFile = "";
    lock->holderLine = 0;
    lock->holderThreadId = 0;
    return 0;
}

int LockRecord_Acquire(LOCK_RECORD* lock, const char* sourceFile, int sourceLine) {
    uint32_t threadId = win::GetCurrentThreadId();
    win::EnterCriticalSectionAs(&lock->criticalSection, threadId);
    // A null name is stored as an empty string, so a reader of the record can print it without a
    // test.
    lock->holderFile = sourceFile ? sourceFile : "";
    lock->holderLine = sourceLine;
    lock->holderThreadId = threadId;
    return 0;
}

int LockRecord_Release(LOCK_RECORD* lock) {
    win::LeaveCriticalSection(&lock->criticalSection);
    return 0;
}

int LockRecord_Destroy(LOCK_RECORD* lock) {
    win::DeleteCriticalSection(&lock->criticalSection);
    return 0;
}

int OsThread_Spawn(OS_THREAD* thread, OS_THREAD_FUNCTION function, void* userData) {
    thread->function = function;
    thread->userData = userData;
    win::DWORD id = 0;
    thread->threadHandle = win::CreateThread(nullptr, 0, OsThread_EntryRoutine, thread, 0, &id);
    if (!thread->threadHandle) return -1;
    thread->threadId = id;
    return 0;
}

win::DWORD OsThread_EntryRoutine(void* record) {
    auto* thread = static_cast<OS_THREAD*>(record);
    win::SuspendThread(win::GetCurrentThread());
    thread->function(thread, thread->userData);
    win::ExitThread(0);
}

int OsThread_Wake(OS_THREAD* thread) {
    return win::ResumeThread(thread->threadHandle) != 0 ? 1 : 0;
}

void OsThread_SuspendSelf() { win::SuspendThread(win::GetCurrentThread()); }

void OsThread_SetPriority(OS_THREAD* thread, int level) {
    static const int kPriorities[4] = {win::THREAD_PRIORITY_LOWEST, win::THREAD_PRIORITY_BELOW_NORMAL,
                                       win::THREAD_PRIORITY_NORMAL, win::THREAD_PRIORITY_HIGHEST};
    // Levels index the table directly, so one outside 0..3 is ignored and the priority stays as it
    // was.
    if (level < 0 || level > 3) return;
    win::SetThreadPriority(thread->threadHandle, kPriorities[level]);
}

int OsThread_HasHandle(const OS_THREAD* thread) { return thread->threadHandle != nullptr ? 1 : 0; }

int OsThread_CloseHandle(OS_THREAD* thread) {
    int result = win::CloseHandle(thread->threadHandle);
    thread->threadHandle = nullptr;
    return result;
}

void OsThread_SleepMs(uint32_t milliseconds) { win::Sleep(milliseconds); }

}  // namespace Kovra
