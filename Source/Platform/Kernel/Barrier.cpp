// The process-wide memory fence, on membarrier where the kernel offers it and on a page-protection
// change otherwise: taking write access away from a page that every thread may have in its TLB
// makes the kernel interrupt each processor running one of them, and an interrupt orders its
// accesses.
#include "Platform/Kernel/Kernel.h"

#include <atomic>
#include <mutex>

#include <linux/membarrier.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace win {

namespace {

struct ProcessBarrier {
    bool membarrier = false;
    std::mutex pageLock;
    volatile int* page = nullptr;

    ProcessBarrier() {
        long commands = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
        if (commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) &&
            syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0) {
            membarrier = true;
            return;
        }
        void* memory = mmap(nullptr, static_cast<size_t>(sysconf(_SC_PAGESIZE)), PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory != MAP_FAILED) page = static_cast<volatile int*>(memory);
    }
};

ProcessBarrier& Barrier() {
    static ProcessBarrier* barrier = new ProcessBarrier();
    return *barrier;
}

}  // namespace

BOOL FlushProcessWriteBuffers() {
    ProcessBarrier& b = Barrier();
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (b.membarrier && syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0) return TRUE;
    if (!b.page) return FALSE;
    std::lock_guard guard(b.pageLock);
    size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* page = const_cast<int*>(b.page);
    mprotect(page, size, PROT_READ | PROT_WRITE);
    *b.page = *b.page + 1;  // the page is in this processor's TLB, so that the change below must reach every other
    bool changed = mprotect(page, size, PROT_NONE) == 0;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return changed ? TRUE : FALSE;
}

}  // namespace win
