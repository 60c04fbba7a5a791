// Threads with self-suspension. A suspended thread waits on its object's condition variable
// until ResumeThread brings its suspend count back to 0; a resume that finds the count at 0
// changes nothing and reports 0.
#include "Platform/Kernel/Objects.h"
#include "Platform/Kernel/SleepHook.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace win {
namespace detail {
namespace {
thread_local ThreadObject* t_current = nullptr;
// Objects adopted for threads that the layer did not create; freed when the thread ends.
thread_local std::unique_ptr<ThreadObject> t_adopted;

int NiceFor(int priority) {
    switch (priority) {
    case THREAD_PRIORITY_IDLE: return 19;
    case THREAD_PRIORITY_LOWEST: return 10;
    case THREAD_PRIORITY_BELOW_NORMAL: return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL: return -5;
    case THREAD_PRIORITY_HIGHEST: return -10;
    case THREAD_PRIORITY_TIME_CRITICAL: return -20;
    default: return 0;
    }
}

bool IsPriority(int priority) {
    switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL: return true;
    default: return false;
    }
}

// Raising a thread above normal needs privileges the process may not have; the level is kept
// either way.
void ApplyNice(pid_t tid, int priority) {
    if (tid != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceFor(priority));
}

// Marks the thread ended and drops its reference, also when it leaves through ExitThread.
struct FinishGuard {
    ThreadObject* self;
    ~FinishGuard() {
        {
            std::lock_guard lock(self->mutex);
            self->finished = true;
            self->changed.notify_all();
        }
        t_current = nullptr;
        self->Release();
    }
};

void* ThreadMain(void* argument) {
    auto* self = static_cast<ThreadObject*>(argument);
    t_current = self;
    bool waitForResume;
    {
        std::lock_guard lock(self->mutex);
        self->tid = gettid();
        self->started = true;
        waitForResume = self->suspendCount > 0;
        if (self->priority != THREAD_PRIORITY_NORMAL) ApplyNice(self->tid, self->priority);  // set before the start
        self->changed.notify_all();
    }
    FinishGuard guard{self};
    if (waitForResume) {
        std::unique_lock lock(self->mutex);
        self->changed.wait(lock, [self] { return self->suspendCount == 0; });
    }
    DWORD code = self->start(self->parameter);
    std::lock_guard lock(self->mutex);
    self->exitCode = code;
    return nullptr;
}
}  // namespace

ThreadObject* CurrentThread() {
    if (t_current) return t_current;
    t_adopted = std::make_unique<ThreadObject>();
    t_adopted->adopted = true;
    t_adopted->started = true;
    t_adopted->tid = gettid();
    t_adopted->thread = pthread_self();
    t_current = t_adopted.get();
    return t_current;
}

BOOL ThreadObject::Close() {
    Release();  // the handle's reference
    return TRUE;
}

void ThreadObject::Release() {
    bool last;
    {
        std::lock_guard lock(mutex);
        last = --references == 0;
    }
    if (last) delete this;
}

DWORD ThreadObject::Wait(DWORD milliseconds) {
    std::unique_lock lock(mutex);
    auto ended = [this] { return finished; };
    if (milliseconds == INFINITE) {
        changed.wait(lock, ended);
        return WAIT_OBJECT_0;
    }
    return changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ended) ? WAIT_OBJECT_0
                                                                                  : WAIT_TIMEOUT;
}
}  // namespace detail

// The id is asked of the system once per thread (every lock acquisition reads it); a forked
// child's only thread asks again.
namespace {
thread_local DWORD t_threadId = 0;
void ForgetThreadIdInChild() { t_threadId = 0; }
}  // namespace

DWORD GetCurrentThreadId() {
    if (t_threadId == 0) {
        static const int registered = pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild);
        (void)registered;
        t_threadId = static_cast<DWORD>(gettid());
    }
    return t_threadId;
}

HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }

namespace {
DWORD WaitForStart(detail::ThreadObject* object) {
    std::unique_lock lock(object->mutex);
    object->changed.wait(lock, [object] { return object->started; });
    return static_cast<DWORD>(object->tid);
}
}  // namespace

HANDLE CreateThread(void*, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD creationFlags, DWORD* threadId) {
    if (!start) return nullptr;
    auto* object = new (std::nothrow) detail::ThreadObject();
    if (!object) return nullptr;
    object->start = start;
    object->parameter = parameter;
    object->references = 2;
    object->suspendCount = (creationFlags & CREATE_SUSPENDED) ? 1 : 0;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0) pthread_attr_setstacksize(&attr, stackSize < 65536 ? 65536 : stackSize);
    HANDLE handle = detail::RegisterObject(object);
    int result = handle ? pthread_create(&object->thread, &attr, detail::ThreadMain, object) : -1;
    pthread_attr_destroy(&attr);
    if (result != 0) {
        object->references = 1;  // no thread holds one
        if (handle)
            detail::CloseObject(handle);
        else
            delete object;
        return nullptr;
    }
    // The id is known once the thread has started; creation reports it like the system does when
    // asked for it, else it returns at once (GetThreadId waits for it later).
    if (threadId) *threadId = WaitForStart(object);
    return handle;
}

DWORD GetThreadId(HANDLE handle) {
    auto target = detail::FindObjectAs<detail::ThreadObject>(handle);
    return target ? WaitForStart(target.get()) : 0;
}

DWORD SuspendThread(HANDLE handle) {
    auto* self = detail::CurrentThread();
    auto target = detail::FindObjectAs<detail::ThreadObject>(handle);
    if (target.get() != self) return 0xFFFFFFFF;  // only a thread's own suspension is supported
    std::unique_lock lock(self->mutex);
    DWORD previous = self->suspendCount++;
    self->changed.wait(lock, [self] { return self->suspendCount == 0; });
    return previous;
}

DWORD ResumeThread(HANDLE handle) {
    auto target = detail::FindObjectAs<detail::ThreadObject>(handle);
    if (!target) return 0xFFFFFFFF;
    std::lock_guard lock(target->mutex);
    DWORD previous = target->suspendCount;
    if (previous > 0 && --target->suspendCount == 0) target->changed.notify_all();
    return previous;
}

void ExitThread(DWORD exitCode) {
    auto* self = detail::CurrentThread();
    {
        std::lock_guard lock(self->mutex);
        self->exitCode = exitCode;
    }
    pthread_exit(nullptr);
}

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode) {
    auto target = detail::FindObjectAs<detail::ThreadObject>(handle);
    if (!target || !exitCode) return FALSE;
    std::lock_guard lock(target->mutex);
    *exitCode = target->finished ? target->exitCode : STILL_ACTIVE;
    return TRUE;
}

BOOL SetThreadPriority(HANDLE handle, int priority) {
    auto target = detail::FindObjectAs<detail::ThreadObject>(handle);
    if (!target || !detail::IsPriority(priority)) return FALSE;
    std::lock_guard lock(target->mutex);
    target->priority = priority;
    if (!target->finished) detail::ApplyNice(target->tid, priority);
    return TRUE;
}

int GetThreadPriority(HANDLE handle) {
    auto target = detail::FindObjectAs<detail::ThreadObject>(handle);
    if (!target) return THREAD_PRIORITY_ERROR_RETURN;
    std::lock_guard lock(target->mutex);
    return target->priority;
}

namespace {
std::atomic<test::SleepHook> g_sleepHook{nullptr};
}  // namespace

namespace test {
void SetSleepHook(SleepHook hook) { g_sleepHook = hook; }
}  // namespace test

void Sleep(DWORD milliseconds) {
    if (test::SleepHook hook = g_sleepHook.load()) {
        hook(milliseconds);
        return;
    }
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    timespec request{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&request, &request) == -1 && errno == EINTR) {
    }
}

}  // namespace win
