// A minimal COM: per-thread apartment initialisation and creation of the classes our layer
// provides. Any other class is not registered.
#include "Platform/Kernel/Kernel.h"

#include "Platform/DirectShow/DirectShow.h"
#include "Platform/DirectSound/DirectSound.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace win {

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {
struct ComClass {
    CLSID clsid;
    ComClassFactory factory;
};

// Counts this thread's successful CoInitializeEx calls. t_comModel has meaning only while the
// count is above 0.
thread_local int t_comInitCount = 0;
thread_local DWORD t_comModel = 0;

// Guards the list from Classes(), so hold it for as long as the list or an entry is in use. Being
// built on first call, both are ready even for a static initialiser in another file.
std::mutex& ClassMutex() {
    static std::mutex m;
    return m;
}
// The classes the layer provides; later layers add theirs here.
std::vector<ComClass>& Classes() {
    static auto* classes = new std::vector<ComClass>{{CLSID_DirectSound, &DirectSound_CreateInstance},
                                                   {CLSID_FilterGraph, &FilterGraph_CreateInstance},
                                                   {CLSID_NullRenderer, &NullRenderer_CreateInstance}};
    return *classes;
}
}  // namespace

HRESULT CoInitializeEx(void*, DWORD coInit) {
    DWORD model = coInit & COINIT_APARTMENTTHREADED;
    // A refused call leaves the count alone, so it must not be paired with CoUninitialize. Asking
    // again for the same model returns S_FALSE and does need its own CoUninitialize.
    if (t_comInitCount > 0 && t_comModel != model) return RPC_E_CHANGED_MODE;
    t_comModel = model;
    return t_comInitCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (t_comInitCount > 0) --t_comInitCount;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (t_comInitCount == 0) return CO_E_NOTINITIALIZED;
    ComClassFactory factory = nullptr;
    {
        // The lock covers only the lookup. The factory runs after its release, because the mutex
        // is not recursive and a factory that creates or registers another class would lock it
        // again.
        std::lock_guard lock(ClassMutex());
        for (const ComClass& entry : Classes())
            if (entry.clsid == clsid) factory = entry.factory;
    }
    if (!factory) return REGDB_E_CLASSNOTREG;
    return factory(outer, iid, object);
}

// malloc(0) may return null, which a caller would take for lack of memory, so a zero size asks for
// one byte.
void* CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }
void CoTaskMemFree(void* block) { std::free(block); }
void CoFreeUnusedLibraries() {}

void RegisterLayerComClass(REFCLSID clsid, ComClassFactory factory) { test::RegisterComClass(clsid, factory); }

namespace test {
// Replaces the entry for the class, or adds one; a null factory just removes it. Erasing first
// keeps at most one entry for each class id, which is why the loop can stop at the first match,
// and it has to stop there since erase invalidates the iterator.
void RegisterComClass(REFCLSID clsid, ComClassFactory factory) {
    std::lock_guard lock(ClassMutex());
    auto& classes = Classes();
    for (auto it = classes.begin(); it != classes.end(); ++it) {
        if (it->clsid == clsid) {
            classes.erase(it);
            break;
        }
    }
    if (factory) classes.push_back({clsid, factory});
}
}  // namespace test

}  // namespace win
