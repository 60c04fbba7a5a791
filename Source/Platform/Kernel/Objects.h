// Internal to the kernel layer: the table of live kernel-object handles and the thread object.
#pragma once

#include "Platform/Kernel/Kernel.h"

#include <condition_variable>
#include <mutex>
#include <string>

#include <pthread.h>
#include <sys/types.h>

namespace win::detail {

// Every handle the layer gives out is registered here, so that a stale or foreign handle is
// refused instead of followed.
void RegisterObject(KernelObject* object);
void UnregisterObject(KernelObject* object);
// Returns the object when the handle is live and of type T, else null.
KernelObject* FindObject(HANDLE handle);
template <class T>
T* FindObjectAs(HANDLE handle) {
    return dynamic_cast<T*>(FindObject(handle));
}

// Waitable objects: WaitForSingleObject blocks until Signalled() holds.
struct WaitableObject : KernelObject {
    // Waits up to `milliseconds` (INFINITE: forever); returns WAIT_OBJECT_0 or WAIT_TIMEOUT.
    virtual DWORD Wait(DWORD milliseconds) = 0;
};

struct ThreadObject final : WaitableObject {
    std::mutex mutex;
    std::condition_variable changed;
    LPTHREAD_START_ROUTINE start = nullptr;
    void* parameter = nullptr;
    pthread_t thread{};
    pid_t tid = 0;
    bool adopted = false;  // a thread the layer did not create (the main thread, say)
    bool started = false;
    bool finished = false;
    DWORD suspendCount = 0;
    DWORD exitCode = STILL_ACTIVE;
    int priority = THREAD_PRIORITY_NORMAL;
    int references = 0;  // the handle and the running thread each hold one

    BOOL Close() override;
    DWORD Wait(DWORD milliseconds) override;
    void Release();
};

// The calling thread's object (adopted on first use for threads the layer did not create).
ThreadObject* CurrentThread();

std::string Utf16ToUtf8(const char16_t* text);
// Appends the UTF-8 form of the units [begin, end).
void AppendUtf8(const char16_t* begin, const char16_t* end, std::string* out);
bool EqualsIgnoreAsciiCase(const char16_t* a, const char16_t* b);

}  // namespace win::detail
