// The Direct3D 9 renderer's two pools of system-memory staging objects (offscreen surfaces and
// textures), matched by exact shape and format, at most 16 busy of one shape, evicted by lowest
// use count when full and released after 2000 ms without use. Pool state is touched on the main
// thread only; a loading worker's acquire and return run there through a main-thread request.
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"

#include "Kovra.h"
#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Main/Windows/MainCallWords.h"
#include "Main/Windows/Window.h"

namespace Kovra {

// Lends out system-memory surfaces and textures by slot index, so that uploads reuse objects. An
// acquire takes a free entry of the same shape, or else fills an empty slot or evicts a free one.
// A return only clears the busy flag and stamps the time, and the object waits there for the next
// user or the idle release. usedCount has to match the used entries, because the search stops by
// it. With loaderThread set, a call goes through its RunOnMainThread partner, which enters the
// same function again with 0. Around a device rebuild the objects go and come back while the slots
// stay.
D3D9_SURFACE_POOL g_D3D9SurfacePool{};
D3D9_TEXTURE_POOL g_D3D9TexturePool{};

namespace {

using main_call::Call;

// The sixteenth busy entry of a shape makes the next acquire of it fail with -1, so callers must
// be ready to wait or give up.
constexpr int MAX_BUSY_OF_ONE_SHAPE = 16;
// Counted from the last return: an entry returned at 5000 ms stays at 6999 and goes on a pass at
// 7000.
constexpr int IDLE_RELEASE_MS = 2000;

// The creation diagnostics are dumped once per process and pool.
bool g_SurfaceDumpDone = false, g_TextureDumpDone = false;

void ReleaseObject(win::IUnknown*& object) {
    if (object) {
        DirectXApi_Object_Release(object);
        object = nullptr;
    }
}

template <class Entry>
void Clear(Entry& entry) {
    // The copy is needed because ReleaseObject takes a reference to an IUnknown pointer, while the
    // entry holds a derived type. The assignment below then resets the whole entry, including its
    // used flag.
    win::IUnknown* object = entry.object;
    ReleaseObject(object);
    entry = Entry{};
}

// The two unnamed parameters let the shared Acquire call either overload with the same arguments.
bool SameShape(const D3D9_SURFACE_POOL_ENTRY& e, int width, int height, win::D3DFORMAT format, int, int) {
    return e.width == width && e.height == height && e.format == format;
}
// cube is compared as a number, so it must be 0 or 1 as stored. Graphics_D3D9_TexturePool_Acquire
// brings it to that form.
bool SameShape(const D3D9_TEXTURE_POOL_ENTRY& e, int width, int height, win::D3DFORMAT format, int cube, int levels) {
    return e.width == width && e.height == height && e.format == format && e.cubeMap == cube && e.mipLevels == levels;
}

template <class Pool>
void ReleaseAll(Pool& pool, int keepBusy) {
    for (auto& entry : pool.entries) {
        // With keepBusy set, objects lent out survive; without it they go too, and the indexes
        // their users hold no longer name an object.
        if (!entry.used || (keepBusy && entry.busy)) continue;
        Clear(entry);
        --pool.usedCount;
    }
}

template <class Pool>
int ReleaseIdle(Pool& pool) {
    // Off the main thread nothing is touched, as the pools have no lock.
    if (!Async_IsMainThread()) return -1;
    const int now = GetMillisecondCount();
    for (auto& entry : pool.entries) {
        if (!entry.used || entry.busy || now - entry.lastReturn < IDLE_RELEASE_MS) continue;
        Clear(entry);
        --pool.usedCount;
    }
    return 0;
}

// Steps 2-5 of an acquire, for either pool.
template <class Pool, class Create, class Release>
int Acquire(Pool& pool, int width, int height, win::D3DFORMAT format, int cube, int levels, Create create,
            Release releaseFree) {
    // Returns the slot index, or -1 when the shape has too many busy entries, each slot is busy,
    // or the creation fails twice.
    int firstEmpty = -1, seen = 0, busyOfShape = 0, index = 0;
    // Stops once as many used entries were seen as the pool holds, so a nearly empty pool is not
    // walked to its end.
    for (; index < D3D9_POOL_SIZE && seen < pool.usedCount; ++index) {
        auto& entry = pool.entries[index];
        if (!entry.used) {
            if (firstEmpty < 0) firstEmpty = index;
            continue;
        }
        ++seen;
        if (!SameShape(entry, width, height, format, cube, levels)) continue;
        // A match needs no device call. The higher use count also protects the entry from eviction
        // later.
        if (!entry.busy) {
            ++entry.useCount;
            entry.busy = 1;
            return index;
        }
        if (++busyOfShape >= MAX_BUSY_OF_ONE_SHAPE) return -1;
    }
    int chosen;
    // Reached only when no free entry of the shape was found, so a full pool has to give up an
    // entry of another shape.
    if (pool.usedCount >= D3D9_POOL_SIZE) {
        chosen = -1;
        for (int i = 0; i < D3D9_POOL_SIZE; ++i) {
            const auto& entry = pool.entries[i];
            if (entry.busy) continue;
            // On equal counts the later slot wins: free entries with counts 3, 1 and 1 give up the
            // third.
            if (chosen < 0 || entry.useCount <= pool.entries[chosen].useCount) chosen = i;
        }
        if (chosen < 0) return -1;
        Clear(pool.entries[chosen]);
        --pool.usedCount;
    } else {
        // Without a gap the search ended just past the last used slot: with slots 0 and 1 used and
        // nothing before them empty, index is 2. A gap found on the way is filled first.
        chosen = firstEmpty >= 0 ? firstEmpty : index;
    }
    // The shape is stored before the creation, because the create functions get only the index and
    // read the rest from the entry.
    auto& entry = pool.entries[chosen];
    entry.width = static_cast<int16_t>(width);
    entry.height = static_cast<int16_t>(height);
    entry.format = format;
    // Decided at compile time: only texture entries have these fields, and the surface pool's
    // version leaves the block out.
    if constexpr (requires { entry.cubeMap; }) {
        entry.cubeMap = static_cast<uint8_t>(cube);
        entry.mipLevels = static_cast<uint8_t>(levels);
    }
    entry.useCount = 1;
    if (create(chosen) < 0) {
        // Frees the memory of entries not in use, then tries once more. The chosen entry is not
        // marked used yet, so this release skips it and its shape is still there for the second
        // try.
        releaseFree();
        if (create(chosen) < 0) {
            entry = std::remove_reference_t<decltype(entry)>{};
            return -1;
        }
    }
    // Marked and counted only after a success, so a failed acquire leaves usedCount matching the
    // used entries.
    entry.used = 1;
    entry.busy = 1;
    ++pool.usedCount;
    return chosen;
}

void LogCreationFailure(const char16_t* format, win::HRESULT result, int width, int height, win::D3DFORMAT d3dFormat) {
    const uint32_t total = Memory_Stats_GetTotalSize();
    Log_Format_Write(format, static_cast<unsigned>(result), width, height, static_cast<int>(d3dFormat),
                     Memory_Stats_GetCount(), static_cast<int>(total), static_cast<int>(total / 1024));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Object creation

int Graphics_D3D9_SurfacePool_CreateSurface(int index) {
    // Works from the shape in the entry, so it serves both a new acquire and the restore after a
    // device rebuild.
    D3D9_SURFACE_POOL_ENTRY& entry = g_D3D9SurfacePool.entries[index];
    win::IDirect3DSurface9* surface = nullptr;
    const win::HRESULT result = D3D9Api_Device_CreateOffscreenPlainSurface(
        static_cast<win::UINT>(entry.width), static_cast<win::UINT>(entry.height), entry.format, win::D3DPOOL_SYSTEMMEM,
        &surface, nullptr);
    if (result >= 0) {
        entry.object = surface;
        return 0;
    }
    static const char16_t* const kLine =
        u"メモリサーフェスの作成に失敗しました PosNo.%d  エラーコード:0x%08x SizeX:%d SizeY:%d Format:%d "
        u"総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)";
    const uint32_t total = Memory_Stats_GetTotalSize();
    Log_Format_Write(kLine, 1, static_cast<unsigned>(result), entry.width, entry.height, static_cast<int>(entry.format),
                     Memory_Stats_GetCount(), static_cast<int>(total), static_cast<int>(total / 1024));
    // The list of used entries is written for the first failure only. Later failures add just the
    // single line above, which keeps repeated failures from flooding the log.
    if (!g_SurfaceDumpDone) {
        g_SurfaceDumpDone = true;
        Log_Format_Write(kLine, 2, static_cast<unsigned>(result), entry.width, entry.height,
                         static_cast<int>(entry.format), Memory_Stats_GetCount(), static_cast<int>(total),
                         static_cast<int>(total / 1024));
        Log_Format_Write(u"非管理テクスチャへのデータ転送用システムメモリ配置サーフェスの数：%d",
                         g_D3D9SurfacePool.usedCount);
        for (int i = 0; i < D3D9_POOL_SIZE; ++i) {
            const D3D9_SURFACE_POOL_ENTRY& e = g_D3D9SurfacePool.entries[i];
            if (!e.used) continue;
            Log_Format_Write(u"No%d. UseFlag:%d UseCount:%d SizeX:%d SizeY:%d Format:%d", i, e.busy, e.useCount,
                             e.width, e.height, static_cast<int>(e.format));
        }
    }
    return -1;
}

int Graphics_D3D9_TexturePool_CreateTexture(int index) {
    D3D9_TEXTURE_POOL_ENTRY& entry = g_D3D9TexturePool.entries[index];
    win::HRESULT result;
    if (entry.cubeMap) {
        win::IDirect3DCubeTexture9* cube = nullptr;
        // Cube faces are square, so only the width is passed and the height plays no part.
        result = D3D9Api_Device_CreateCubeTexture(static_cast<win::UINT>(entry.width), entry.mipLevels,
                                                  win::D3DUSAGE_DYNAMIC, entry.format, win::D3DPOOL_SYSTEMMEM, &cube,
                                                  nullptr);
        if (result >= 0) {
            entry.object = cube;
            return 0;
        }
        LogCreationFailure(u"メモリキューブマップテクスチャの作成に失敗しました  エラーコード:0x%08x SizeX:%d SizeY:%d "
                           u"Format:%d 総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)",
                           result, entry.width, entry.height, entry.format);
        // A failed cube texture leaves here, so it neither writes the list of entries nor uses up
        // its one time.
        return -1;
    }
    win::IDirect3DTexture9* texture = nullptr;
    result = D3D9Api_Device_CreateTexture(static_cast<win::UINT>(entry.width), static_cast<win::UINT>(entry.height),
                                          entry.mipLevels, win::D3DUSAGE_DYNAMIC, entry.format, win::D3DPOOL_SYSTEMMEM,
                                          &texture, nullptr);
    if (result >= 0) {
        entry.object = texture;
        return 0;
    }
    static const char16_t* const kLine = u"メモリテクスチャの作成に失敗しました  エラーコード:0x%08x SizeX:%d SizeY:%d "
                                         u"Format:%d 総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)";
    LogCreationFailure(kLine, result, entry.width, entry.height, entry.format);
    if (!g_TextureDumpDone) {
        g_TextureDumpDone = true;
        LogCreationFailure(kLine, result, entry.width, entry.height, entry.format);
        Log_Format_Write(u"非管理テクスチャへのデータ転送用システムメモリ配置テクスチャの数：%d",
                         g_D3D9TexturePool.usedCount);
        for (int i = 0; i < D3D9_POOL_SIZE; ++i) {
            const D3D9_TEXTURE_POOL_ENTRY& e = g_D3D9TexturePool.entries[i];
            if (!e.used) continue;
            Log_Format_Write(u"No%d. UseFlag:%d UseCount:%d CubeMap:%d SizeX:%d SizeY:%d MipMapCount:%d Format:%d", i,
                             e.busy, e.useCount, e.cubeMap, e.width, e.height, e.mipLevels,
                             static_cast<int>(e.format));
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Acquire and return

int Graphics_D3D9_SurfacePool_Acquire(int width, int height, win::D3DFORMAT format, int loaderThread) {
    // A worker's request is answered on the main thread and its index is handed back as the call's
    // result.
    if (loaderThread)
        return static_cast<int>(Call(Graphics_D3D9_SurfacePool_Acquire_RunOnMainThread,
                                     {static_cast<uintptr_t>(width), static_cast<uintptr_t>(height),
                                      static_cast<uintptr_t>(format)}));
    return Acquire(g_D3D9SurfacePool, width, height, format, 0, 0, Graphics_D3D9_SurfacePool_CreateSurface,
                   [] { Graphics_D3D9_SurfacePool_ReleaseAll(1); });
}

intptr_t Graphics_D3D9_SurfacePool_Acquire_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    // The parameters are read in the order in which the acquire above packs them; change both
    // together. The final 0 keeps the call from being sent on again.
    return Graphics_D3D9_SurfacePool_Acquire(static_cast<int>(request->params[0]), static_cast<int>(request->params[1]),
                                             static_cast<win::D3DFORMAT>(request->params[2]), 0);
}

int Graphics_D3D9_TexturePool_Acquire(int cube, int width, int height, int levels, win::D3DFORMAT format,
                                      int loaderThread) {
    if (loaderThread)
        return static_cast<int>(Call(Graphics_D3D9_TexturePool_Acquire_RunOnMainThread,
                                     {static_cast<uintptr_t>(cube), static_cast<uintptr_t>(width),
                                      static_cast<uintptr_t>(height), static_cast<uintptr_t>(levels),
                                      static_cast<uintptr_t>(format)}));
    // Any nonzero cube value becomes 1, so two callers with different nonzero values share the
    // same entries.
    return Acquire(g_D3D9TexturePool, width, height, format, cube ? 1 : 0, levels,
                   Graphics_D3D9_TexturePool_CreateTexture, [] { Graphics_D3D9_TexturePool_ReleaseAll(1); });
}

intptr_t Graphics_D3D9_TexturePool_Acquire_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    // Cube flag, width, height, levels and format, in the order packed by the acquire above.
    return Graphics_D3D9_TexturePool_Acquire(static_cast<int>(request->params[0]), static_cast<int>(request->params[1]),
                                             static_cast<int>(request->params[2]), static_cast<int>(request->params[3]),
                                             static_cast<win::D3DFORMAT>(request->params[4]), 0);
}

int Graphics_D3D9_TexturePool_AcquireForGraph(const GRAPH_IMAGE* image, const GRAPH_TEXTURE_PIECE* piece,
                                              int loaderThread) {
    // The size is that of the piece's texture, not of the picture part it shows, so the staging
    // texture has the same dimensions as its destination.
    return Graphics_D3D9_TexturePool_Acquire(image->request.cubeMap, piece->textureWidth, piece->textureHeight,
                                             image->mipLevels, g_D3D9Formats.formats[image->formatNumber],
                                             loaderThread);
}

int Graphics_D3D9_SurfacePool_Return(int index, int loaderThread) {
    if (loaderThread) {
        Call(Graphics_D3D9_SurfacePool_Return_RunOnMainThread, {static_cast<uintptr_t>(index)});
        return 0;
    }
    // Checked on the main-thread side, so the -1 of a failed acquire can be returned without harm.
    if (index < 0 || index >= D3D9_POOL_SIZE) return 0;
    D3D9_SURFACE_POOL_ENTRY& entry = g_D3D9SurfacePool.entries[index];
    // Returning an entry twice changes nothing the second time, and so does not restart its idle
    // time.
    if (entry.used && entry.busy) {
        entry.busy = 0;
        entry.lastReturn = GetMillisecondCount();
    }
    return 0;
}

intptr_t Graphics_D3D9_SurfacePool_Return_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return Graphics_D3D9_SurfacePool_Return(static_cast<int>(request->params[0]), 0);
}

int Graphics_D3D9_TexturePool_Return(int index, int loaderThread) {
    if (loaderThread) {
        Call(Graphics_D3D9_TexturePool_Return_RunOnMainThread, {static_cast<uintptr_t>(index)});
        return 0;
    }
    if (index < 0 || index >= D3D9_POOL_SIZE) return 0;
    D3D9_TEXTURE_POOL_ENTRY& entry = g_D3D9TexturePool.entries[index];
    if (entry.used && entry.busy) {
        entry.busy = 0;
        entry.lastReturn = GetMillisecondCount();
    }
    return 0;
}

intptr_t Graphics_D3D9_TexturePool_Return_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return Graphics_D3D9_TexturePool_Return(static_cast<int>(request->params[0]), 0);
}

// An index out of range, such as the -1 of a failed acquire, gives null. The pointer stays owned
// by the pool, and the caller must not release it.
win::IDirect3DSurface9* Graphics_D3D9_SurfacePool_Surface(int index) {
    return index >= 0 && index < D3D9_POOL_SIZE ? g_D3D9SurfacePool.entries[index].object : nullptr;
}

win::IDirect3DTexture9* Graphics_D3D9_TexturePool_Texture(int index) {
    return index >= 0 && index < D3D9_POOL_SIZE ? g_D3D9TexturePool.entries[index].object : nullptr;
}

// One turn of a wait loop: -1 tells the caller to stop waiting because the program is ending, and
// 0 comes after a pause of 1 ms.
int Graphics_D3D9_Pool_WaitStep(int loaderThread) {
    if (!loaderThread) {
        if (System_Messages_Pump() < 0) return -1;
    } else if (AsyncLoader.exitFlag.load() || g_Window.endFlag) {
        // A worker may not run the window's message processing: it only looks at the end request.
        return -1;
    }
    win::Sleep(1);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Release

int Graphics_D3D9_SurfacePool_ReleaseAll(int keepBusy) {
    ReleaseAll(g_D3D9SurfacePool, keepBusy);
    return 0;
}

int Graphics_D3D9_TexturePool_ReleaseAll(int keepBusy) {
    ReleaseAll(g_D3D9TexturePool, keepBusy);
    return 0;
}

int Graphics_D3D9_SurfacePool_ReleaseIdle() { return ReleaseIdle(g_D3D9SurfacePool); }
int Graphics_D3D9_TexturePool_ReleaseIdle() { return ReleaseIdle(g_D3D9TexturePool); }

int Graphics_D3D9_Pools_ReleaseIdle() {
    Graphics_D3D9_TexturePool_ReleaseIdle();
    Graphics_D3D9_SurfacePool_ReleaseIdle();
    return 0;
}

// Takes busy entries too and empties the slots, unlike the release around a device rebuild, which
// keeps them.
int Graphics_D3D9_Pools_ReleaseAll() {
    Graphics_D3D9_TexturePool_ReleaseAll(0);
    Graphics_D3D9_SurfacePool_ReleaseAll(0);
    return 0;
}

// Drops only the device objects. The shape, the flags and the counts stay, so indexes lent out
// remain valid and Graphics_D3D9_Pools_RestoreObjects knows what to make again.
int Graphics_D3D9_Pools_ReleaseObjects() {
    for (auto& entry : g_D3D9TexturePool.entries) {
        win::IUnknown* object = entry.object;
        ReleaseObject(object);
        // ReleaseObject has nulled only the local copy, so the entry's own pointer must be cleared
        // here or it would dangle.
        entry.object = nullptr;
    }
    for (auto& entry : g_D3D9SurfacePool.entries) {
        win::IUnknown* object = entry.object;
        ReleaseObject(object);
        entry.object = nullptr;
    }
    return 0;
}

// Needs the objects released first, since creating one overwrites the entry's pointer without
// releasing it. A failure does not stop the loops: the other entries are still made, and -1
// reports that at least one was not.
int Graphics_D3D9_Pools_RestoreObjects() {
    int result = 0;
    for (int i = 0; i < D3D9_POOL_SIZE; ++i)
        if (g_D3D9TexturePool.entries[i].used && Graphics_D3D9_TexturePool_CreateTexture(i) < 0) result = -1;
    for (int i = 0; i < D3D9_POOL_SIZE; ++i)
        if (g_D3D9SurfacePool.entries[i].used && Graphics_D3D9_SurfacePool_CreateSurface(i) < 0) result = -1;
    return result;
}

}  // namespace Kovra
