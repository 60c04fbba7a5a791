// Asynchronous loading: jobs queued by the loading functions run on a pool of 32 worker threads
// that park themselves between jobs, with at most max(processors - 1, 1) of them running at a
// time. A worker that needs the main thread hands it a MAIN_CALL_REQUEST and sleeps until the
// main thread's per-frame pump has run it. Also the end-request and asynchronous-default flags.
//
// Lock order: a handle type's lock, then the loader's lock, then the allocator's. Request
// functions run on the main thread while the pump holds the loader's lock, so they must not take
// a handle type's lock.
#pragma once

#include "Main/Base/Thread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Kovra {

constexpr int ASYNC_WORKER_COUNT = 32;
constexpr int ASYNC_JOB_TABLE_SIZE = 32768;
constexpr int ASYNC_REQUEST_QUEUE_SIZE = ASYNC_WORKER_COUNT;
constexpr int ASYNC_REQUEST_BUDGET_MS = 2;
constexpr int ASYNC_PARAM_MAX_BYTES = 65533;  // per string or byte block

struct ASYNC_JOB;
using ASYNC_JOB_FUNCTION = int (*)(ASYNC_JOB* job);

struct ASYNC_JOB {
    int slot;
    int running;
    int registrationTime;
    ASYNC_JOB_FUNCTION process;
    uint8_t* params;  // the packed parameter block, right after this header
};

// Built by the requesting worker on its own stack. Words are pointer-sized, so that pointers
// travel in them; the 13 parameter words are laid out by the pair of functions that use them.
struct MAIN_CALL_REQUEST;
using MAIN_CALL_FUNCTION = intptr_t (*)(MAIN_CALL_REQUEST* request);
struct MAIN_CALL_REQUEST {
    MAIN_CALL_FUNCTION function;
    intptr_t workerIndex;
    intptr_t result;
    uintptr_t params[13];
};

struct ASYNC_WORKER {
    OS_THREAD thread;
    std::atomic<int> exited;
    int busy;
    int waiting;
    int sleeping;
    int sleepStartTime;
    ASYNC_JOB* job;
};

struct ASYNC_LOADER_STATE {
    int initialised;
    uint32_t mainThreadId;
    LOCK_RECORD lock;
    std::atomic<int> exitFlag;
    int workerCount;
    int allowedRunning;
    int runningCount;
    ASYNC_WORKER workers[ASYNC_WORKER_COUNT];
    ASYNC_JOB* jobs[ASYNC_JOB_TABLE_SIZE];
    int jobCount;
    std::atomic<int> endIndex;  // one past the highest used slot
    MAIN_CALL_REQUEST* requests[ASYNC_REQUEST_QUEUE_SIZE];
    int requestCount;
};

// The loader's process-wide state; fields other than the atomics are read under its lock.
extern ASYNC_LOADER_STATE AsyncLoader;

int Async_Initialize(uint32_t mainThreadId);
int Async_Terminate();
// Creates the 32 workers; -1 when a thread cannot be created (the ones made stay).
int Async_Workers_Start(int processorCount);
int Async_Workers_Stop();
// The job header and `paramBytes` bytes of parameters, or null (logged).
ASYNC_JOB* Async_Job_Allocate(int paramBytes);
// Queues the job; 0. A full queue ends the program.
int Async_Job_Submit(ASYNC_JOB* job);
// 0 removed and freed (it never runs), -1 no job in that slot, -2 refused because it runs.
int Async_Job_Remove(int slot, int refuseIfRunning);
int Async_Job_Count();
// From a job: runs the request on the main thread and returns its result. From any other thread
// it ends the program.
intptr_t Async_MainThread_Call(MAIN_CALL_REQUEST* request);
// On the main thread, once per frame: runs queued requests (none new after 2 ms) and wakes
// workers for queued jobs. -1 on any other thread.
int Async_MainThread_Pump();
// Wakes at most one worker while fewer than allowed + extra run.
int Async_Workers_Wake(int extra);
int Async_IsMainThread();

// The parameter block. Each call advances `offset`; with a null block it only measures. Strings
// and byte blocks carry a 16-bit length that counts itself; the puts return -1 when the data is
// longer than that length can hold. A byte block of odd size is followed by one pad byte, so
// that what follows stays aligned for UTF-16 text.
void Async_Param_PutInt(uint8_t* block, int& offset, int32_t value);
void Async_Param_PutPointer(uint8_t* block, int& offset, const void* value);
int Async_Param_PutWideString(uint8_t* block, int& offset, const char16_t* text);
int Async_Param_PutBytes(uint8_t* block, int& offset, const void* data, int size);
int32_t Async_Param_GetInt(const uint8_t* block, int& offset);
void* Async_Param_GetPointer(const uint8_t* block, int& offset);
// Null when a null string was packed.
const char16_t* Async_Param_GetWideString(const uint8_t* block, int& offset);
const void* Async_Param_GetBytes(const uint8_t* block, int& offset);

// Formats into 1,024 UTF-16 units ("%s" takes UTF-16 text, "%S" text in the current narrow code)
// and ends the program through the fatal exit with that text.
[[noreturn]] void System_FatalFormat(const char16_t* format, ...);

int System_QuitFlag_Set();
int System_QuitFlag_Clear();
int System_QuitFlag_Get();
int System_AsyncDefault_Set(int value);
int System_AsyncDefault_Get();

}  // namespace Kovra
