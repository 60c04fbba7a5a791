// Critical sections, events, waits and the handle table.
#include "Platform/Kernel/Objects.h"

#include <chrono>
#include <new>
#include <unordered_set>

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
static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::storage));

static pthread_mutex_t* MutexOf(CRITICAL_SECTION* cs) {
    return std::launder(reinterpret_cast<pthread_mutex_t*>(cs->storage));
}

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(new (cs->storage) pthread_mutex_t, &attr);
    pthread_mutexattr_destroy(&attr);
}
void EnterCriticalSection(CRITICAL_SECTION* cs) { pthread_mutex_lock(MutexOf(cs)); }
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
    return pthread_mutex_trylock(MutexOf(cs)) == 0 ? TRUE : FALSE;
}
void LeaveCriticalSection(CRITICAL_SECTION* cs) { pthread_mutex_unlock(MutexOf(cs)); }
void DeleteCriticalSection(CRITICAL_SECTION* cs) { pthread_mutex_destroy(MutexOf(cs)); }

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
