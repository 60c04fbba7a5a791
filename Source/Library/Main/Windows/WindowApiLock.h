// The engine-wide lock around start-up, shut-down and the per-frame pump: recursive for its
// owner, and handed to waiting threads strictly in the order they arrived.
#pragma once

#include "Main/Base/Thread.h"

#include <cstdint>

namespace Kovra {

constexpr int API_LOCK_QUEUE_SIZE = 4096;

struct API_LOCK_WAITER {
    uint32_t threadId;
    win::HANDLE event;  // each slot owns one event for its whole life; events move with entries
};

struct API_LOCK {
    int depth;
    int held;
    uint32_t owner;  // 0xFFFFFFFF when free
    API_LOCK_WAITER queue[API_LOCK_QUEUE_SIZE];
    int queueLength;
    int eventsCreated;
    LOCK_RECORD guard;
};

void Window_ApiLock_Enter();
void Window_ApiLock_Leave();
// Closes the events and the guard; the next Enter makes them again.
void Window_ApiLock_Destroy();

namespace test {
// The number of threads waiting for the lock.
int ApiLock_QueueLength();
}  // namespace test

}  // namespace Kovra
