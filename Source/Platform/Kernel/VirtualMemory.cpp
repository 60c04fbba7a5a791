// Virtual memory over anonymous mappings. Regions are page-rounded and zero-filled; the layer
// remembers each region's size so that a query reports it and a release unmaps all of it.
#include "Platform/Kernel/Kernel.h"

#include <map>
#include <mutex>

#include <sys/mman.h>

namespace win {
namespace {
constexpr SIZE_T kPageSize = 4096;
constexpr SIZE_T kHugePageSize = SIZE_T(2) << 20;

std::mutex& RegionMutex() {
    static std::mutex m;
    return m;
}
std::map<uintptr_t, SIZE_T>& Regions() {
    static auto* regions = new std::map<uintptr_t, SIZE_T>();
    return *regions;
}
}  // namespace

void* VirtualAlloc(void* address, SIZE_T size, DWORD allocationType, DWORD protect) {
    if (address != nullptr || size == 0) return nullptr;  // placement at an address is not offered
    if (!(allocationType & (MEM_COMMIT | MEM_RESERVE))) return nullptr;
    if (size > SIZE_MAX - kPageSize) return nullptr;
    SIZE_T rounded = (size + kPageSize - 1) & ~(kPageSize - 1);
    int prot = (protect == PAGE_NOACCESS || !(allocationType & MEM_COMMIT)) ? PROT_NONE
                                                                            : PROT_READ | PROT_WRITE;
    void* block = mmap(nullptr, rounded, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    // A large region is mostly a heap chunk or one big block, written through soon after: huge
    // pages fault it in 512 times less often (where the system gives them on request).
    if (rounded >= kHugePageSize && prot != PROT_NONE) madvise(block, rounded, MADV_HUGEPAGE);
    std::lock_guard lock(RegionMutex());
    Regions()[reinterpret_cast<uintptr_t>(block)] = rounded;
    return block;
}

SIZE_T VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* info, SIZE_T length) {
    if (!info || length < sizeof(MEMORY_BASIC_INFORMATION)) return 0;
    uintptr_t at = reinterpret_cast<uintptr_t>(address);
    uintptr_t page = at & ~(uintptr_t)(kPageSize - 1);
    *info = {};
    info->BaseAddress = reinterpret_cast<void*>(page);
    std::lock_guard lock(RegionMutex());
    auto& regions = Regions();
    auto it = regions.upper_bound(at);
    if (it != regions.begin()) {
        --it;
        if (at < it->first + it->second) {
            info->AllocationBase = reinterpret_cast<void*>(it->first);
            info->AllocationProtect = PAGE_READWRITE;
            info->RegionSize = it->first + it->second - page;
            info->State = MEM_COMMIT;
            info->Protect = PAGE_READWRITE;
            info->Type = 0x20000;  // private memory
            return sizeof(MEMORY_BASIC_INFORMATION);
        }
    }
    info->State = MEM_FREE;
    info->Protect = PAGE_NOACCESS;
    info->RegionSize = kPageSize;
    return sizeof(MEMORY_BASIC_INFORMATION);
}

BOOL VirtualFree(void* address, SIZE_T size, DWORD freeType) {
    if (freeType != MEM_RELEASE || size != 0) return FALSE;  // only whole regions are released
    SIZE_T regionSize;
    {
        std::lock_guard lock(RegionMutex());
        auto it = Regions().find(reinterpret_cast<uintptr_t>(address));
        if (it == Regions().end()) return FALSE;
        regionSize = it->second;
        Regions().erase(it);
    }
    return munmap(address, regionSize) == 0 ? TRUE : FALSE;
}

}  // namespace win
