/*
 * Runs queued jobs on worker threads and lets a job hand a call back to the main thread. A job is
 * allocated with room for its parameters, filled through the Async_Param_Put functions and
 * submitted; a worker takes the oldest, runs it and frees it. A worker that needs the main thread
 * parks until Async_MainThread_Pump has run its request, so the main thread has to pump regularly.
 * All share the AsyncLoader record and its lock: Async_Initialize comes first, then
 * Async_Workers_Start, and Async_Workers_Stop must finish before Async_Terminate destroys the
 * lock.
 */
#include "Main/ASyncLoad/ASyncLoad.h"

#include "Main/Base/Base.h"
#include "Main/Base/FatalEnd.h"
#include "Main/Char/Char.h"
#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Main/System/Fatal.h"

#include <cstdarg>
#include <cstring>

namespace Kovra {

// While workers run, the counts, the job table and the request queue change under
// AsyncLoader.lock; exitFlag, endIndex and a worker's exited are atomic because they are also read
// without it.
ASYNC_LOADER_STATE AsyncLoader;

namespace {

std::atomic<int> g_quitFlag{0};
std::atomic<int> g_asyncDefault{0};

// In order: the job table is full, the request queue is full, and a request came from a thread
// that is no worker. Each ends the program through FatalUnlocked.
const char16_t kJobQueueFull[] = u"非同期読み込みデータの数が許容量を越えました終了します";
const char16_t kRequestQueueFull[] = u"非同期読み込みスレッドからメインスレッドへの処理依頼数が許容量を越えました終了します";
const char16_t kRequestFromOutside[] = u"非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました";

// One thread takes this lock several levels deep, as when Async_Job_Submit calls
// Async_Workers_Wake, so its holder must be able to enter it again.
#define LOADER_LOCK() KOVRA_LOCK(&AsyncLoader.lock)
#define LOADER_UNLOCK() KOVRA_UNLOCK(&AsyncLoader.lock)

[[noreturn]] void EndProgram(const char16_t* message) {
    System_Fatal_ExitWithMessage(message);
    Fatal_Process_End();
}

// The fatal exits are taken with the loader's lock released, so that the shut-down they run can
// still stop the workers.
[[noreturn]] void FatalUnlocked(const char16_t* message) {
    LOADER_UNLOCK();
    EndProgram(message);
}

// The worker whose thread is calling, or -1.
int CallingWorker() {
    uint32_t id = win::GetCurrentThreadId();
    for (int i = 0; i < AsyncLoader.workerCount; ++i)
        if (OsThread_HasHandle(&AsyncLoader.workers[i].thread) && AsyncLoader.workers[i].thread.threadId == id)
            return i;
    return -1;
}

// Under the lock: the worker the wake rule picks, or -1.
int ChooseWorkerToWake() {
    // First pass: workers parked in the middle of a job whose main-thread call is done. The one
    // with the oldest job resumes, so started work goes ahead of new work.
    int best = -1;
    for (int i = 0; i < AsyncLoader.workerCount; ++i) {
        ASYNC_WORKER& w = AsyncLoader.workers[i];
        if (w.exited.load() || !w.sleeping || !w.busy || w.waiting) continue;
        if (best < 0 || w.job->registrationTime < AsyncLoader.workers[best].job->registrationTime) best = i;
    }
    if (best >= 0) return best;
    // No started job can go on, so the candidates left are idle workers; the one asleep longest is
    // taken.
    for (int i = 0; i < AsyncLoader.workerCount; ++i) {
        ASYNC_WORKER& w = AsyncLoader.workers[i];
        if (w.exited.load() || !w.sleeping || w.waiting) continue;
        if (best < 0 || w.sleepStartTime < AsyncLoader.workers[best].sleepStartTime) best = i;
    }
    return best;
}

// Under the lock: the queued job to run next (oldest registration, the later slot on a tie).
ASYNC_JOB* ChooseJob() {
    ASYNC_JOB* best = nullptr;
    int end = AsyncLoader.endIndex.load();
    for (int slot = 0; slot < end; ++slot) {
        ASYNC_JOB* job = AsyncLoader.jobs[slot];
        if (!job || job->running) continue;
        if (!best || job->registrationTime <= best->registrationTime) best = job;
    }
    return best;
}

// Under the lock: the calling worker stops counting as running and parks once the lock is
// released.
void ParkLocked(ASYNC_WORKER& worker) {
    // The caller must hold the lock exactly once, or the thread would be suspended still holding
    // it. Between the unlock and the suspension the worker is already marked sleeping;
    // Async_Workers_Wake bridges that gap by retrying.
    worker.sleeping = 1;
    worker.sleepStartTime = GetMillisecondCount();
    --AsyncLoader.runningCount;
    LOADER_UNLOCK();
    OsThread_SuspendSelf();
}

// The loop of each worker thread (given its own record): runs jobs until the loader stops.
void Async_Worker_Main(OS_THREAD*, void* user) {
    auto& worker = *static_cast<ASYNC_WORKER*>(user);
    while (AsyncLoader.exitFlag.load() != 1) {
        if (AsyncLoader.endIndex.load() != 0) {
            LOADER_LOCK();
            ASYNC_JOB* job = ChooseJob();
            if (job) {
                job->running = 1;
                worker.busy = 1;
                worker.job = job;
                LOADER_UNLOCK();
                // Runs without the lock, so that other threads can go on and Async_MainThread_Call
                // can park with a single hold.
                job->process(job);
                LOADER_LOCK();
                // The job is still marked running, so a non-zero second argument would be refused
                // with -2. The removal frees the job; busy and job are cleared under the same
                // hold, before ChooseWorkerToWake could read the freed record.
                Async_Job_Remove(job->slot, 0);
                worker.busy = 0;
                worker.job = nullptr;
                LOADER_UNLOCK();
                continue;
            }
            LOADER_UNLOCK();
            // This worker still counts as running, hence the extra place.
            Async_Workers_Wake(1);
        }
        LOADER_LOCK();
        ParkLocked(worker);
    }
    LOADER_LOCK();
    worker.exited.store(1);
    --AsyncLoader.runningCount;
    LOADER_UNLOCK();
}

// With a null block nothing is stored while the Put functions still advance the offset, so a first
// pass from offset 0 measures the size to give Async_Job_Allocate.
void StoreUnaligned(uint8_t* block, int offset, const void* value, size_t size) {
    if (block) std::memcpy(block + offset, value, size);
}

}  // namespace

int Async_Initialize(uint32_t mainThreadId) {
    if (AsyncLoader.initialised) return -1;
    AsyncLoader.mainThreadId = mainThreadId;
    LockRecord_Init(&AsyncLoader.lock);
    AsyncLoader.initialised = 1;
    return 0;
}

int Async_Terminate() {
    if (!AsyncLoader.initialised) return -1;
    // Jobs still queued never run; nothing can reach them once the loader is gone.
    for (ASYNC_JOB*& job : AsyncLoader.jobs) {
        KV_FREE(job);
        job = nullptr;
    }
    LockRecord_Destroy(&AsyncLoader.lock);
    AsyncLoader.initialised = 0;
    AsyncLoader.mainThreadId = 0;
    AsyncLoader.exitFlag.store(0);
    AsyncLoader.workerCount = 0;
    AsyncLoader.allowedRunning = 0;
    AsyncLoader.runningCount = 0;
    for (ASYNC_WORKER& w : AsyncLoader.workers) {
        w.thread = OS_THREAD{};
        w.exited.store(0);
        w.busy = w.waiting = w.sleeping = w.sleepStartTime = 0;
        w.job = nullptr;
    }
    AsyncLoader.jobCount = 0;
    AsyncLoader.endIndex.store(0);
    AsyncLoader.requestCount = 0;
    return 0;
}

int Async_Workers_Start(int processorCount) {
    AsyncLoader.workerCount = ASYNC_WORKER_COUNT;
    // One processor is left for the main thread, but at least one worker may run: 8 processors
    // allow 7, and 1 allows 1.
    AsyncLoader.allowedRunning = processorCount - 1 < 1 ? 1 : processorCount - 1;
    for (ASYNC_WORKER& w : AsyncLoader.workers) {
        if (OsThread_Spawn(&w.thread, Async_Worker_Main, &w) != 0) return -1;
        OsThread_SetPriority(&w.thread, 0);
        LOADER_LOCK();
        // A new worker is entered as sleeping and not counted in runningCount; Async_Workers_Wake
        // counts it when it wakes it.
        w.sleeping = 1;
        w.sleepStartTime = GetMillisecondCount();
        LOADER_UNLOCK();
    }
    win::Sleep(16);
    return 0;
}

int Async_Workers_Stop() {
    AsyncLoader.exitFlag.store(1);
    // Off the main thread (a fatal exit reached on a worker) nobody would run the requests that
    // other workers wait for, and the calling worker cannot wait for itself: the process is
    // ending, so the workers are left as they are.
    if (!Async_IsMainThread()) return 0;
    for (ASYNC_WORKER& w : AsyncLoader.workers) {
        if (!OsThread_HasHandle(&w.thread)) continue;
        while (!w.exited.load()) {
            Async_MainThread_Pump();
            LOADER_LOCK();
            // A parked worker cannot see exitFlag until it is woken. One parked inside
            // Async_MainThread_Call first finishes its job, which is why the loop also pumps.
            if (AsyncLoader.runningCount == 0) Async_Workers_Wake(0);
            LOADER_UNLOCK();
            win::Sleep(1);
        }
        // exited is set shortly before the thread really ends, so the handle is waited on before
        // it is closed.
        win::WaitForSingleObject(w.thread.threadHandle, win::INFINITE);
        OsThread_CloseHandle(&w.thread);
    }
    return 0;
}

// The record and its parameters share one block, so a single free releases both. Only the record
// is zeroed; the parameter bytes hold nothing defined until they are written.
ASYNC_JOB* Async_Job_Allocate(int paramBytes) {
    size_t bytes = sizeof(ASYNC_JOB) + static_cast<size_t>(paramBytes < 0 ? 0 : paramBytes);
    auto* job = static_cast<ASYNC_JOB*>(KV_ALLOC(bytes));
    if (!job) {
        Log_Format_Write(u"非同期読み込みデータを格納するメモリ領域 %dByte の確保に失敗しました", static_cast<int>(bytes));
        return nullptr;
    }
    std::memset(job, 0, sizeof *job);
    job->params = reinterpret_cast<uint8_t*>(job + 1);
    return job;
}

int Async_Job_Submit(ASYNC_JOB* job) {
    LOADER_LOCK();
    if (AsyncLoader.jobCount == ASYNC_JOB_TABLE_SIZE) FatalUnlocked(kJobQueueFull);
    int end = AsyncLoader.endIndex.load();
    int slot = end;
    // Slots are appended until endIndex reaches the table's size, then the lowest hole is reused.
    // The count check above guarantees that there is one, so the scan ends.
    if (end == ASYNC_JOB_TABLE_SIZE)
        for (slot = 0; AsyncLoader.jobs[slot]; ++slot) {
        }
    job->slot = slot;
    job->running = 0;
    job->registrationTime = GetMillisecondCount();
    if (slot == end) AsyncLoader.endIndex.store(end + 1);
    AsyncLoader.jobs[slot] = job;
    ++AsyncLoader.jobCount;
    Async_Workers_Wake(0);
    LOADER_UNLOCK();
    return 0;
}

int Async_Job_Remove(int slot, int refuseIfRunning) {
    if (!AsyncLoader.initialised || slot < 0 || slot >= ASYNC_JOB_TABLE_SIZE) return -1;
    LOADER_LOCK();
    ASYNC_JOB* job = AsyncLoader.jobs[slot];
    if (!job) {
        LOADER_UNLOCK();
        return -1;
    }
    if (job->running && refuseIfRunning) {
        LOADER_UNLOCK();
        return -2;
    }
    --AsyncLoader.jobCount;
    int end = AsyncLoader.endIndex.load();
    // endIndex stays one past the last used slot. With jobs in slots 0, 2 and 5 it is 6; removing
    // slot 5 makes it 3, while removing slot 2 leaves it at 6.
    if (slot == end - 1) {
        int newEnd = 0;
        if (AsyncLoader.jobCount > 0)
            for (int s = slot - 1; s >= 0; --s)
                if (AsyncLoader.jobs[s]) {
                    newEnd = s + 1;
                    break;
                }
        AsyncLoader.endIndex.store(newEnd);
    }
    KV_FREE(job);
    AsyncLoader.jobs[slot] = nullptr;
    LOADER_UNLOCK();
    return 0;
}

int Async_Job_Count() {
    if (!AsyncLoader.initialised) return 0;
    LOADER_LOCK();
    int count = AsyncLoader.jobCount;
    LOADER_UNLOCK();
    return count;
}

// Only a pointer is queued, so the request must stay valid until this returns; the caller's stack
// will do, since the caller is parked meanwhile.
intptr_t Async_MainThread_Call(MAIN_CALL_REQUEST* request) {
    LOADER_LOCK();
    if (AsyncLoader.requestCount == ASYNC_REQUEST_QUEUE_SIZE) FatalUnlocked(kRequestQueueFull);
    int index = CallingWorker();
    if (index < 0) FatalUnlocked(kRequestFromOutside);
    request->result = 0;
    request->workerIndex = index;
    AsyncLoader.requests[AsyncLoader.requestCount++] = request;
    ASYNC_WORKER& worker = AsyncLoader.workers[index];
    // Set before any wake, so that this worker cannot be chosen until the pump has stored the
    // result and cleared the mark.
    worker.waiting = 1;
    // Another worker may take this one's place while it waits.
    Async_Workers_Wake(1);
    ParkLocked(worker);
    return request->result;
}

int Async_MainThread_Pump() {
    if (!AsyncLoader.initialised || !Async_IsMainThread()) return -1;
    LOADER_LOCK();
    if (AsyncLoader.requestCount > 0) {
        int start = GetMillisecondCount();
        int done = 0;
        for (; done < AsyncLoader.requestCount; ++done) {
            // The first request runs whatever the time, so every pump with requests makes
            // progress; the rest wait for the next pump once the budget is spent.
            if (done > 0 && GetMillisecondCount() - start > ASYNC_REQUEST_BUDGET_MS) break;
            MAIN_CALL_REQUEST* request = AsyncLoader.requests[done];
            // The function runs with the loader's lock held, so it must not wait for a worker that
            // needs the lock.
            intptr_t result = request->function(request);
            request->result = result;
            AsyncLoader.workers[request->workerIndex].waiting = 0;
            // Comes last: once awake, the worker may return and its request may be gone, so the
            // request is not touched after this.
            Async_Workers_Wake(0);
        }
        int left = AsyncLoader.requestCount - done;
        std::memmove(AsyncLoader.requests, AsyncLoader.requests + done, sizeof(MAIN_CALL_REQUEST*) * left);
        AsyncLoader.requestCount = left;
    }
    // Tops up the running workers to one below the limit, but no more than there are jobs: with 4
    // allowed and 2 jobs the target is 2.
    int target = AsyncLoader.allowedRunning == 1 ? 1 : AsyncLoader.allowedRunning - 1;
    if (target > AsyncLoader.jobCount) target = AsyncLoader.jobCount;
    if (AsyncLoader.jobCount > 0 && AsyncLoader.runningCount < target)
        for (int n = target - AsyncLoader.runningCount; n > 0; --n) Async_Workers_Wake(0);
    LOADER_UNLOCK();
    return 0;
}

// Wakes at most one worker per call, and none when allowedRunning + extra already run. Retrying
// with the lock held still ends, because a parking worker has released the lock before it suspends
// itself.
int Async_Workers_Wake(int extra) {
    LOADER_LOCK();
    while (AsyncLoader.runningCount < AsyncLoader.allowedRunning + extra) {
        int chosen = ChooseWorkerToWake();
        if (chosen < 0) break;
        ASYNC_WORKER& w = AsyncLoader.workers[chosen];
        if (OsThread_Wake(&w.thread) == 1) {
            w.sleeping = 0;
            ++AsyncLoader.runningCount;
            break;
        }
        // Not parked yet: it is about to park itself, and is taken once it has.
        win::Sleep(0);
    }
    LOADER_UNLOCK();
    return 0;
}

int Async_IsMainThread() { return win::GetCurrentThreadId() == AsyncLoader.mainThreadId ? 1 : 0; }

void Async_Param_PutInt(uint8_t* block, int& offset, int32_t value) {
    StoreUnaligned(block, offset, &value, sizeof value);
    offset += static_cast<int>(sizeof value);
}

void Async_Param_PutPointer(uint8_t* block, int& offset, const void* value) {
    StoreUnaligned(block, offset, &value, sizeof value);
    offset += static_cast<int>(sizeof value);
}

// Stores a 2-byte length that counts itself, then the text with its terminator: two units give 6 +
// 2 = 8. Null stores just the length 2, which keeps it apart from an empty text (4). On -1 the
// offset is unchanged.
int Async_Param_PutWideString(uint8_t* block, int& offset, const char16_t* text) {
    size_t bytes = text ? size_t(Text_Wide_Length(text) + 1) * sizeof(char16_t) : 0;
    if (bytes > ASYNC_PARAM_MAX_BYTES) return -1;
    uint16_t length = static_cast<uint16_t>(bytes + 2);
    StoreUnaligned(block, offset, &length, sizeof length);
    if (bytes) StoreUnaligned(block, offset + 2, text, bytes);
    offset += length;
    return 0;
}

int Async_Param_PutBytes(uint8_t* block, int& offset, const void* data, int size) {
    if (size < 0 || size > ASYNC_PARAM_MAX_BYTES) return -1;
    uint16_t length = static_cast<uint16_t>(size + 2);
    StoreUnaligned(block, offset, &length, sizeof length);
    if (size) StoreUnaligned(block, offset + 2, data, static_cast<size_t>(size));
    // An odd size is followed by one padding byte that the stored length leaves out: 5 bytes store
    // 7 and advance by 8, so an even offset stays even.
    offset += length + (size & 1);
    return 0;
}

// Values carry no type mark, so they must be read in the order they were written. The copy is
// needed because an offset may be unaligned, such as 6 after a one-unit text.
int32_t Async_Param_GetInt(const uint8_t* block, int& offset) {
    int32_t value;
    std::memcpy(&value, block + offset, sizeof value);
    offset += static_cast<int>(sizeof value);
    return value;
}

void* Async_Param_GetPointer(const uint8_t* block, int& offset) {
    void* value;
    std::memcpy(&value, block + offset, sizeof value);
    offset += static_cast<int>(sizeof value);
    return value;
}

// Returns a pointer into the block, not a copy, so it is good only until the job is freed after
// its process function returns.
const char16_t* Async_Param_GetWideString(const uint8_t* block, int& offset) {
    uint16_t length;
    std::memcpy(&length, block + offset, sizeof length);
    const uint8_t* text = block + offset + 2;
    offset += length;
    return length == 2 ? nullptr : reinterpret_cast<const char16_t*>(text);
}

const void* Async_Param_GetBytes(const uint8_t* block, int& offset) {
    uint16_t length;
    std::memcpy(&length, block + offset, sizeof length);
    const uint8_t* data = block + offset + 2;
    // Works out the padding again from the length: 7 gives (7 - 2) & 1 = 1, a step of 8 as in
    // Async_Param_PutBytes.
    offset += length + ((length - 2) & 1);
    return data;
}

void System_FatalFormat(const char16_t* format, ...) {
    // The defaults must stand before the narrow and wide codes are read below, since a fatal exit
    // can come early.
    Text_Codes_EnsureDefaults();
    char16_t text[1024];
    va_list args;
    va_start(args, format);
    Char_Format_PrintV(TEXTCODE_UTF16LE, 1, Text_Codes_GetNarrow(), Text_Codes_GetWide(), text, 1024, format, args);
    va_end(args);
    EndProgram(text);
}

int System_QuitFlag_Set() {
    g_quitFlag.store(1);
    return 0;
}
int System_QuitFlag_Clear() {
    g_quitFlag.store(0);
    return 0;
}
int System_QuitFlag_Get() { return g_quitFlag.load(); }

int System_AsyncDefault_Set(int value) {
    g_asyncDefault.store(value);
    return 0;
}
// Whatever non-zero value was set reads back as 1.
int System_AsyncDefault_Get() { return g_asyncDefault.load() != 0 ? 1 : 0; }

}  // namespace Kovra
