#include "Main/Windows/WindowApiLock.h"

namespace Kovra {
namespace {
API_LOCK g_apiLock{0, 0, 0xFFFFFFFFu, {}, 0, 0, {}};
}  // namespace

void Window_ApiLock_Enter() {
    API_LOCK& lock = g_apiLock;
    if (!lock.eventsCreated) {
        // Start-up runs on one thread: the first Enter happens before any other thread can come.
        lock.eventsCreated = 1;
        for (API_LOCK_WAITER& waiter : lock.queue) {
            waiter.threadId = 0;
            waiter.event = win::CreateEventW(nullptr, win::TRUE, win::FALSE, nullptr);
        }
        LockRecord_Init(&lock.guard);
    }
    uint32_t self = win::GetCurrentThreadId();
    for (;;) {
        KOVRA_LOCK(&lock.guard);
        bool take = false;
        if (!lock.held) {
            if (lock.queueLength == 0) {
                take = true;
            } else if (lock.queue[0].threadId == self) {
                // Leave the head of the queue: its event goes to the freed last slot.
                int n = lock.queueLength;
                if (n > 1) {
                    win::HANDLE kept = lock.queue[0].event;
                    for (int i = 1; i < n; ++i) lock.queue[i - 1] = lock.queue[i];
                    lock.queue[n - 1].event = kept;
                    lock.queue[n - 1].threadId = 0;
                }
                --lock.queueLength;
                take = true;
            }
        } else if (lock.owner == self) {
            take = true;
        }
        if (take) {
            ++lock.depth;
            lock.held = 1;
            lock.owner = self;
            KOVRA_UNLOCK(&lock.guard);
            return;
        }
        if (lock.queueLength == API_LOCK_QUEUE_SIZE) {
            KOVRA_UNLOCK(&lock.guard);
            win::Sleep(1);
            continue;
        }
        // A thread woken while not yet the head (or one that finds itself queued already) keeps
        // its place: it waits on its own slot's event again.
        int slot = -1;
        for (int i = 0; i < lock.queueLength; ++i)
            if (lock.queue[i].threadId == self) slot = i;
        if (slot < 0) {
            slot = lock.queueLength++;
            lock.queue[slot].threadId = self;
        }
        win::HANDLE event = lock.queue[slot].event;
        KOVRA_UNLOCK(&lock.guard);
        win::WaitForSingleObject(event, win::INFINITE);
        win::ResetEvent(event);
    }
}

void Window_ApiLock_Leave() {
    API_LOCK& lock = g_apiLock;
    KOVRA_LOCK(&lock.guard);
    bool wake = false;
    if (lock.depth == 1) {
        lock.held = 0;
        lock.owner = 0xFFFFFFFFu;
        wake = lock.queueLength > 0;
    }
    --lock.depth;
    win::HANDLE head = wake ? lock.queue[0].event : nullptr;
    KOVRA_UNLOCK(&lock.guard);
    if (wake) {
        win::SetEvent(head);
        win::Sleep(0);
    }
}

void Window_ApiLock_Destroy() {
    API_LOCK& lock = g_apiLock;
    if (!lock.eventsCreated) return;
    lock.eventsCreated = 0;
    for (API_LOCK_WAITER& waiter : lock.queue) {
        win::CloseHandle(waiter.event);
        waiter.event = nullptr;
        waiter.threadId = 0;
    }
    lock.queueLength = 0;
    LockRecord_Destroy(&lock.guard);
}

namespace test {
int ApiLock_QueueLength() {
    API_LOCK& lock = g_apiLock;
    if (!lock.eventsCreated) return 0;
    KOVRA_LOCK(&lock.guard);
    int n = lock.queueLength;
    KOVRA_UNLOCK(&lock.guard);
    return n;
}
}  // namespace test

}  // namespace Kovra
