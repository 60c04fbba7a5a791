// Critical sections, events and waits.
#include "Platform/Kernel/Objects.h"

#include <climits>
#include <new>
#include <time.h>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace win {

// ---------------------------------------------------------------------------------------------
namespace {
// FUTEX_PRIVATE_FLAG ties the word to this process, so it cannot be shared with another one. The
// timeout of a wait is a span, not a point in time, and null waits without limit. The callers here
// ignore the result and read the word again, which covers wakes, signals and timeouts alike.
long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout = nullptr) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, value, timeout, nullptr, 0);
}

// Taken by the holder's first enter: the word goes 0 -> 1, or, once contended, to 2 so that the
// leave knows to wake a waiter.
void LockWord(std::atomic<uint32_t>& state) {
    uint32_t expected = 0;
    if (state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
    // The exchange marks the word contended and tries again in one step: if it returns 0, the lock
    // had just come free and is now held.
    if (expected != 2) expected = state.exchange(2, std::memory_order_acquire);
    while (expected != 0) {
        // The kernel sleeps only while the word is still 2, so a leave that comes just before this
        // call is not missed.
        Futex(&state, FUTEX_WAIT, 2);
        // A woken thread takes the lock as 2, not 1, because others may still sleep; with 1 the
        // next leave would wake nobody.
        expected = state.exchange(2, std::memory_order_acquire);
    }
}
}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
    cs->state.store(0, std::memory_order_relaxed);
    cs->owner.store(0, std::memory_order_relaxed);
    cs->recursion = 0;
}
void EnterCriticalSection(CRITICAL_SECTION* cs) { EnterCriticalSectionAs(cs, GetCurrentThreadId()); }
// self must be the calling thread's own id: a match with the owner skips the lock and only counts
// one level deeper.
void EnterCriticalSectionAs(CRITICAL_SECTION* cs, DWORD self) {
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
        // Only a free word is taken. A held one fails at once and is not marked contended, as
        // nobody is going to sleep on it.
        if (!cs->state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return FALSE;
        cs->owner.store(self, std::memory_order_relaxed);
    }
    cs->recursion++;
    return TRUE;
}
// Only the outermost leave unlocks: after two enters the count goes 2 -> 1 and returns, then 1 ->
// 0 and goes on.
void LeaveCriticalSection(CRITICAL_SECTION* cs) {
    if (--cs->recursion != 0) return;
    // The owner is cleared while the lock is still held; later, this store could wipe the id of
    // the next holder, whose nested enter would then wait for itself.
    cs->owner.store(0, std::memory_order_relaxed);
    if (cs->state.exchange(0, std::memory_order_release) == 2) Futex(&cs->state, FUTEX_WAKE, 1);
}
void DeleteCriticalSection(CRITICAL_SECTION*) {}

// ---------------------------------------------------------------------------------------------
namespace {
// An event is one futex word: SetEvent and ResetEvent on an event nobody waits for take one atomic
// step and no system call, and so does a wait that finds the event set (or a zero-time wait).
constexpr uint32_t kEventSet = 1;
constexpr uint32_t kEventClosed = 2;

// The monotonic clock does not jump when the system time is set, so deadlines hold.
int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct EventObject final : detail::WaitableObject {
    std::atomic<uint32_t> word{0};
    std::atomic<uint32_t> waiters{0};
    // Set before the handle is registered and not changed afterwards, so it is read without
    // synchronization.
    bool manualReset = false;

    BOOL Close() override {
        delete this;
        return TRUE;
    }
    // Wakes every waiter whatever the reset kind; each finds the closed bit in Wait and returns
    // WAIT_FAILED.
    void Closing() override {
        word.fetch_or(kEventClosed, std::memory_order_seq_cst);
        Futex(&word, FUTEX_WAKE, INT_MAX);
    }
    void Set() {
        // Setting an event that is already set wakes nobody: two sets before a wait let one
        // auto-reset waiter through, not two.
        const uint32_t previous = word.fetch_or(kEventSet, std::memory_order_seq_cst);
        // A waiter counts itself before it sleeps on the word, so one that missed the set is seen.
        if (!(previous & kEventSet) && waiters.load(std::memory_order_seq_cst) != 0)
            Futex(&word, FUTEX_WAKE, manualReset ? INT_MAX : 1);
    }
    DWORD Wait(DWORD milliseconds) override {
        // The deadline is fixed once, so wakes that bring no set do not lengthen the wait.
        const int64_t deadline =
            milliseconds == INFINITE || milliseconds == 0 ? 0 : MonotonicNs() + int64_t(milliseconds) * 1000000;
        uint32_t state = word.load(std::memory_order_acquire);
        for (;;) {
            if (state & kEventClosed) return WAIT_FAILED;
            if (state & kEventSet) {
                if (manualReset) return WAIT_OBJECT_0;
                // Clearing the bit by compare-exchange lets just one waiter consume a set. On
                // failure state holds the fresh word, and the loop tests it again without
                // sleeping.
                if (word.compare_exchange_weak(state, state & ~kEventSet, std::memory_order_acquire)) return WAIT_OBJECT_0;
                continue;
            }
            if (milliseconds == 0) return WAIT_TIMEOUT;
            timespec left{};
            if (milliseconds != INFINITE) {
                const int64_t ns = deadline - MonotonicNs();
                if (ns <= 0) return WAIT_TIMEOUT;
                left = timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
            }
            waiters.fetch_add(1, std::memory_order_seq_cst);
            // Passing the state just tested makes the call return at once if a set or close has
            // changed the word since.
            Futex(&word, FUTEX_WAIT, state, milliseconds == INFINITE ? nullptr : &left);
            waiters.fetch_sub(1, std::memory_order_relaxed);
            state = word.load(std::memory_order_acquire);
        }
    }
};
}  // namespace

// The security attributes and the name are ignored: each call makes a new event.
HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, LPCWSTR) {
    auto* event = new (std::nothrow) EventObject();
    if (!event) return nullptr;
    event->manualReset = manualReset != FALSE;
    event->word.store(initialState ? kEventSet : 0, std::memory_order_relaxed);
    HANDLE handle = detail::RegisterObject(event);
    if (!handle) delete event;
    return handle;
}

BOOL SetEvent(HANDLE handle) {
    auto event = detail::FindObjectAs<EventObject>(handle);
    if (!event) return FALSE;
    event->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
    auto event = detail::FindObjectAs<EventObject>(handle);
    if (!event) return FALSE;
    // Clears the set bit alone, so a closed event stays closed.
    event->word.fetch_and(~kEventSet, std::memory_order_release);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto object = detail::FindObjectAs<detail::WaitableObject>(handle);
    if (!object) return WAIT_FAILED;
    return object->Wait(milliseconds);
}

BOOL CloseHandle(HANDLE handle) {
    if (handle == GetCurrentThread()) return TRUE;  // pseudo handles need no closing
    return detail::CloseObject(handle);
}

}  // namespace win
