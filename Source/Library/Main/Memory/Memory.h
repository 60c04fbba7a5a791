// The engine allocator: every block the engine allocates comes from here, tagged with the
// caller's source file and line. Use the KV_* macros, which pass both.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kovra {

void* Memory_Block_Allocate(size_t size, const char* sourceFile, int sourceLine);
void* Memory_Block_AllocateAligned(size_t size, size_t alignment, const char* sourceFile, int sourceLine);
void* Memory_Block_AllocateZeroed(size_t size, const char* sourceFile, int sourceLine);
void* Memory_Block_Reallocate(void* block, size_t newSize, const char* sourceFile, int sourceLine);
void* Memory_Block_ReallocateAligned(void* block, size_t newSize, size_t alignment, const char* sourceFile,
                                     int sourceLine);
int Memory_Block_Free(void* block);

int Memory_Stats_GetCount();
// Blocks allocated since the process started (frees do not count): how often code allocates.
int64_t Memory_Stats_GetAllocationCount();
uint32_t Memory_Stats_GetTotalSize();
int Memory_Stats_LogTotal();
void Memory_Heap_DumpAll();
int Memory_Heaps_Check();
int Memory_Heaps_Create();
int Memory_Heaps_Tick();
int Memory_Heaps_Release();

}  // namespace Kovra

#define KV_ALLOC(size) ::Kovra::Memory_Block_Allocate((size), __FILE__, __LINE__)
#define KV_ALLOC_ZEROED(size) ::Kovra::Memory_Block_AllocateZeroed((size), __FILE__, __LINE__)
#define KV_ALLOC_ALIGNED(size, alignment) ::Kovra::Memory_Block_AllocateAligned((size), (alignment), __FILE__, __LINE__)
#define KV_REALLOC(block, size) ::Kovra::Memory_Block_Reallocate((block), (size), __FILE__, __LINE__)
#define KV_REALLOC_ALIGNED(block, size, alignment) \
    ::Kovra::Memory_Block_ReallocateAligned((block), (size), (alignment), __FILE__, __LINE__)
#define KV_FREE(block) ::Kovra::Memory_Block_Free(block)
