// Critical sections, events, waits and the handle table.
#include "Platform/Kernel/Objects.h"

#include <chrono>
#include <new>
#include <unordered_set>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace win {
namespace detail {
namespace {
std::mutex& TableMutex() {
    static std::mutex m;
    return m;
}
std::unordered_set<KernelObject*>& Table() {
    static auto* table = new std::unordered_set<KernelObject*>();
    return *table;
}
}  // namespace

void RegisterObject(KernelObject* object) {
    std::lock_guard lock(TableMutex());
    Table().insert(object);
}
void UnregisterObject(KernelObject* object) {
    std::lock_guard lock(TableMutex());
    Table().erase(object);
}
KernelObject* FindObject(HANDLE handle) {
    if (handle == GetCurrentThread()) return CurrentThread();
    std::lock_guard lock(TableMutex());
    auto it = Table().find(static_cast<KernelObject*>(handle));
    return it == Table().end() ? nullptr : *it;
}
}  // namespace detail

// ---------------------------------------------------------------------------------------------
namespace {
long Futex(std::atomic<uint32_t>* word, int op, uint32_t value) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, value, nullptr, nullptr, 0);
}

// Taken by the holder's first enter: the word goes 0 -> 1, or, once contended, to 2 so that the
// leave knows to wake a waiter.
void LockWord(std::atomic<uint32_t>& state) {
    uint32_t expected = 0;
    if (state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
    if (expected != 2) expected = state.exchange(2, std::memory_order_acquire);
    while (expected != 0) {
        Futex(&state, FUTEX_WAIT, 2);
        expected = state.exchange(2, std::memory_order_acquire);
    }
}
}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
    cs->state.store(0, std::memory_order_relaxed);
    cs->owner.store(0, std::memory_order_relaxed);
    cs->recursion = 0;
}
void EnterCriticalSection(CRITICAL_SECTION* cs) {
    DWORD self = GetCurrentThreadId();
    // Only the holder itself can find its own id here.
    if (cs->owner.load(std::memory_order_relaxed) != self) {
        LockWord(cs->state);
        cs->owner.store(self, std::memory_order_relaxed);
    }
    cs->recursion++;
}
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
    DWORD self = GetCurrentThreadId();
    if (cs->owner.load(std::memory_order_relaxed) != self) {
        uint32_t expected = 0;
        if (!cs->state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return FALSE;
        cs->owner.store(self, std::memory_order_relaxed);
    }
    cs->recursion++;
    return TRUE;
}
void LeaveCriticalSection(CRITICAL_SECTION* cs) {
    if (--cs->recursion != 0) return;
    cs->owner.store(0, std::memory_order_relaxed);
    if (cs->state.exchange(0, std::memory_order_release) == 2) Futex(&cs->state, FUTEX_WAKE, 1);
}
void DeleteCriticalSection(CRITICAL_SECTION*) {}

// ---------------------------------------------------------------------------------------------
namespace {
struct EventObject final : detail::WaitableObject {
    std::mutex mutex;
    std::condition_variable signalled;
    bool manualReset = false;
    bool state = false;

    BOOL Close() override {
        detail::UnregisterObject(this);
        delete this;
        return TRUE;
    }
    DWORD Wait(DWORD milliseconds) override {
        std::unique_lock lock(mutex);
        auto ready = [this] { return state; };
        if (milliseconds == INFINITE) {
            signalled.wait(lock, ready);
        } else if (!signalled.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
            return WAIT_TIMEOUT;
        }
        if (!manualReset) state = false;
        return WAIT_OBJECT_0;
    }
};
}  // namespace

HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, LPCWSTR) {
    auto* event = new (std::nothrow) EventObject();
    if (!event) return nullptr;
    event->manualReset = manualReset != FALSE;
    event->state = initialState != FALSE;
    detail::RegisterObject(event);
    return event;
}

BOOL SetEvent(HANDLE handle) {
    auto* event = detail::FindObjectAs<EventObject>(handle);
    if (!event) return FALSE;
    std::lock_guard lock(event->mutex);
    event->state = true;
    if (event->manualReset)
        event->signalled.notify_all();
    else
        event->signalled.notify_one();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
    auto* event = detail::FindObjectAs<EventObject>(handle);
    if (!event) return FALSE;
    std::lock_guard lock(event->mutex);
    event->state = false;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto* object = detail::FindObjectAs<detail::WaitableObject>(handle);
    if (!object) return WAIT_FAILED;
    return object->Wait(milliseconds);
}

BOOL CloseHandle(HANDLE handle) {
    if (handle == GetCurrentThread()) return TRUE;  // pseudo handles need no closing
    KernelObject* object = detail::FindObject(handle);
    if (!object) return FALSE;
    return object->Close();
}

}  // namespace win
