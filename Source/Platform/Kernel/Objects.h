// Internal to the kernel layer: the table of live kernel-object handles and the thread object.
#pragma once

#include "Platform/Kernel/Kernel.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include <pthread.h>
#include <sys/types.h>

namespace win::detail {

// Every handle the layer gives out is a slot of one table together with the slot's generation,
// so that a stale or foreign handle is refused instead of followed. Lookups take no lock: they
// count themselves in the slot with one atomic step, and an object whose handle is closed is
// released by whoever lets go of it last.
struct HandleSlot;

// The handle of a new object, or null when the table is full (the object is then not taken).
HANDLE RegisterObject(KernelObject* object);
// Closes a live handle: later lookups fail, the object hears Closing() at once and Close() once
// nobody uses it any more. FALSE for a handle that is not live. The result is Close()'s when no
// lookup held the object at that moment, else TRUE.
BOOL CloseObject(HANDLE handle);
// The object of a live handle with a reference taken in its slot (null slot: the pseudo handle of
// the current thread, which needs none); null when the handle is not live.
KernelObject* AcquireObject(HANDLE handle, HandleSlot** slot);
void ReleaseObject(HandleSlot* slot);

// A looked-up object, kept alive until the reference goes out of scope.
template <class T>
class ObjectRef {
public:
    ObjectRef() = default;
    ObjectRef(T* object, HandleSlot* slot) : object_(object), slot_(slot) {}
    ObjectRef(ObjectRef&& other) noexcept
        : object_(std::exchange(other.object_, nullptr)), slot_(std::exchange(other.slot_, nullptr)) {}
    ObjectRef& operator=(ObjectRef&& other) noexcept {
        std::swap(object_, other.object_);
        std::swap(slot_, other.slot_);
        return *this;
    }
    ObjectRef(const ObjectRef&) = delete;
    ObjectRef& operator=(const ObjectRef&) = delete;
    ~ObjectRef() {
        if (slot_) ReleaseObject(slot_);
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
    HandleSlot* slot_ = nullptr;
};

// The object when the handle is live and of type T, else an empty reference.
template <class T>
ObjectRef<T> FindObjectAs(HANDLE handle) {
    HandleSlot* slot = nullptr;
    KernelObject* object = AcquireObject(handle, &slot);
    T* typed;
    if constexpr (std::is_final_v<T>)
        typed = object && typeid(*object) == typeid(T) ? static_cast<T*>(object) : nullptr;
    else
        typed = dynamic_cast<T*>(object);
    if (!typed) {
        if (slot) ReleaseObject(slot);
        return {};
    }
    return ObjectRef<T>(typed, slot);
}

// Waitable objects: WaitForSingleObject blocks until Signalled() holds.
struct WaitableObject : KernelObject {
    // Waits up to `milliseconds` (INFINITE: forever); returns WAIT_OBJECT_0, WAIT_TIMEOUT, or
    // WAIT_FAILED when the handle is closed meanwhile.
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

// A few items that a thread lets go of, kept by that thread for its own next use, so that making
// and dropping them one after the other touches neither the allocator nor shared words. What does
// not fit, and what is kept when the thread ends, goes to `release`.
template <class T, void (*release)(T*), int most = 8>
class KeptPerThread {
public:
    static T* Take() {
        if (ended) return nullptr;
        List& kept = Kept();
        return kept.count > 0 ? kept.items[--kept.count] : nullptr;
    }
    static void Put(T* item) {
        if (ended || Kept().count == most) {
            release(item);
            return;
        }
        List& kept = Kept();
        kept.items[kept.count++] = item;
    }

private:
    struct List {
        T* items[most];
        int count = 0;
        ~List() {
            ended = true;
            while (count > 0) release(items[--count]);
        }
    };
    static List& Kept() {
        static thread_local List kept;
        return kept;
    }
    static inline thread_local bool ended = false;
};

std::string Utf16ToUtf8(const char16_t* text);
// Writes the UTF-8 form of the units [begin, end) at `out` (three bytes a unit at most); returns
// the end of what it wrote.
char* PutUtf8(const char16_t* begin, const char16_t* end, char* out);
// Appends the UTF-8 form of the units [begin, end).
void AppendUtf8(const char16_t* begin, const char16_t* end, std::string* out);
bool EqualsIgnoreAsciiCase(const char16_t* a, const char16_t* b);

}  // namespace win::detail
