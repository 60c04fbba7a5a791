// The loading workers: how many run, in which order, their requests to the main thread, and how
// handle deletion meets a queued or running job.
#include "Main/ASyncLoad/ASyncLoad.h"

#include "Main/Handle/Handle.h"
#include "Main/SysLib/SysLib.h"
#include "Platform/Kernel/Kernel.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace Kovra;

namespace {

constexpr int kType = 31;

// The header comes first because the address of the whole entry is cast to this type after a
// lookup, and the type's size is what the handle type is registered with.
struct LoadEntry {
    HANDLE_ENTRY_HEADER header;
    int loaded;
};

// What the test jobs share with the test body.
struct Shared {
    std::atomic<int> active{0};
    std::atomic<int> highWater{0};
    std::atomic<int> done{0};
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
    std::atomic<uint32_t> requestThread{0};
    std::vector<int> order;  // written by the one running worker only
};
// Job functions are plain function pointers and cannot capture, so they reach the test's state
// through this pointer. Start sets it before a worker exists; TearDown clears it after the workers
// have stopped.
Shared* g_shared = nullptr;

void Pump() { Async_MainThread_Pump(); }

// Pumps like a frame loop until `done` holds, for at most `seconds`.
template <class Done>
bool PumpUntil(Done done, int seconds = 60) {
    // The limit uses the standard library's clock, as some tests set the engine's clock by hand.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        Pump();
        win::Sleep(1);
    }
    return true;
}

// The first two puts have no block and only add up the size, 8 bytes for two ints; the second two
// write. Both passes, and Args, must keep the same order.
ASYNC_JOB* MakeJob(ASYNC_JOB_FUNCTION process, int a = 0, int b = 0) {
    int size = 0;
    Async_Param_PutInt(nullptr, size, a);
    Async_Param_PutInt(nullptr, size, b);
    ASYNC_JOB* job = Async_Job_Allocate(size);
    job->process = process;
    int offset = 0;
    Async_Param_PutInt(job->params, offset, a);
    Async_Param_PutInt(job->params, offset, b);
    return job;
}

void Args(ASYNC_JOB* job, int& a, int& b) {
    int offset = 0;
    a = Async_Param_GetInt(job->params, offset);
    b = Async_Param_GetInt(job->params, offset);
}

class WorkersTest : public kovra_test::EngineTest {
protected:
    // The processor count is set before it is read back as the worker limit, and the calling
    // thread is named the main thread, which makes the test body the one that may pump. The
    // asserts here end only this helper, not the test that calls it.
    void Start(int processors) {
        g_shared = &shared;
        SysLib_LoadAll();
        win::test::SetProcessorCount(processors);
        win::SYSTEM_INFO info{};
        win::GetSystemInfo(&info);
        ASSERT_EQ(Async_Initialize(win::GetCurrentThreadId()), 0);
        ASSERT_EQ(Async_Workers_Start(static_cast<int>(info.dwNumberOfProcessors)), 0);
        ASSERT_EQ(Handle_Type_Register(kType, sizeof(LoadEntry), 4096, nullptr, nullptr, u"Load"), 0);
    }
    // Jobs that wait for release are let go first, as stopping joins the workers and a job still
    // waiting would never return.
    void TearDown() override {
        shared.release = true;
        Async_Workers_Stop();
        Async_Terminate();
        Handle_Type_Unregister(kType);
        win::test::SetProcessorCount(0);
        win::test::UseSystemClock();
        g_shared = nullptr;
        EngineTest::TearDown();
    }
    Shared shared;
};

int BusyJob(ASYNC_JOB*) {
    int now = g_shared->active.fetch_add(1) + 1;
    int high = g_shared->highWater.load();
    // A failed exchange reloads high, so the loop ends once this count is stored or another worker
    // has stored one at least as large.
    while (now > high && !g_shared->highWater.compare_exchange_weak(high, now)) {
    }
    // Staying active for a while gives jobs the chance to overlap, without which the high-water
    // mark would say little.
    win::Sleep(2);
    g_shared->active.fetch_sub(1);
    g_shared->done.fetch_add(1);
    return 0;
}

TEST_F(WorkersTest, OneProcessorRunsOneJobAtATime) {
    Start(1);
    EXPECT_EQ(AsyncLoader.allowedRunning, 1);
    for (int i = 0; i < 40; ++i) Async_Job_Submit(MakeJob(BusyJob));
    ASSERT_TRUE(PumpUntil([&] { return shared.done == 40; }));
    EXPECT_EQ(shared.highWater.load(), 1);
}

TEST_F(WorkersTest, EightProcessorsRunAtMostSevenJobs) {
    Start(8);
    EXPECT_EQ(AsyncLoader.allowedRunning, 7);
    for (int i = 0; i < 200; ++i) Async_Job_Submit(MakeJob(BusyJob));
    ASSERT_TRUE(PumpUntil([&] { return shared.done == 200; }));
    // Seven is the limit to keep; two only shows that jobs did overlap, since the scheduler need
    // not bring all seven together.
    EXPECT_LE(shared.highWater.load(), 7);
    EXPECT_GE(shared.highWater.load(), 2);
}

// The count is raised after the push, so a test that has seen 3 also sees all three entries of the
// vector.
int RecordOrder(ASYNC_JOB* job) {
    int a, b;
    Args(job, a, b);
    g_shared->order.push_back(a);
    g_shared->done.fetch_add(1);
    return 0;
}

// Jobs 1 and 2 share a registration time, so the higher slot, holding 2, goes first. Job 3 has the
// highest slot of all but is 1 ms younger, which shows that time counts before slot.
TEST_F(WorkersTest, JobsOfTheSameMillisecondRunLaterSlotFirst) {
    win::test::SetClock(5'000'000'000ull);
    Start(1);
    // Both are queued before the worker woken by the first can look at the table.
    KOVRA_LOCK(&AsyncLoader.lock);
    Async_Job_Submit(MakeJob(RecordOrder, 1));
    Async_Job_Submit(MakeJob(RecordOrder, 2));
    win::test::AdvanceClock(1'000'000);
    Async_Job_Submit(MakeJob(RecordOrder, 3));  // a later registration runs last
    KOVRA_UNLOCK(&AsyncLoader.lock);
    ASSERT_TRUE(PumpUntil([&] { return shared.done == 3; }));
    EXPECT_EQ(shared.order, (std::vector<int>{2, 1, 3}));
}

// Tripling the parameter shows that it arrived and that the result went back: 14 must return as
// 42.
intptr_t OnMain(MAIN_CALL_REQUEST* request) {
    g_shared->requestThread = win::GetCurrentThreadId();
    return static_cast<intptr_t>(request->params[0] * 3);
}

// The request lives on the worker's stack, which works because the call comes back only with the
// result. A wrong result is not counted, so the test sees it as a timeout in PumpUntil.
int CallMain(ASYNC_JOB* job) {
    int a, b;
    Args(job, a, b);
    MAIN_CALL_REQUEST request{};
    request.function = OnMain;
    request.params[0] = static_cast<uintptr_t>(a);
    if (Async_MainThread_Call(&request) == a * 3) g_shared->done.fetch_add(1);
    return 0;
}

TEST_F(WorkersTest, AMainThreadCallRunsOnTheMainThreadAndReturnsItsResult) {
    Start(2);
    Async_Job_Submit(MakeJob(CallMain, 14));
    ASSERT_TRUE(PumpUntil([&] { return shared.done == 1; }));
    EXPECT_EQ(shared.requestThread.load(), win::GetCurrentThreadId());
}

// Moving the test clock inside the request makes each one cost exactly 1 ms of the pump's time,
// however fast the machine is.
intptr_t TakeOneMillisecond(MAIN_CALL_REQUEST* request) {
    win::test::AdvanceClock(1'000'000);
    g_shared->done.fetch_add(1);
    return static_cast<intptr_t>(request->params[0]);
}

int CallSlowly(ASYNC_JOB*) {
    MAIN_CALL_REQUEST request{};
    request.function = TakeOneMillisecond;
    Async_MainThread_Call(&request);
    return 0;
}

// Workers add requests while the test looks, so the count is read under the loader's lock.
int QueuedRequests() {
    KOVRA_LOCK(&AsyncLoader.lock);
    int n = AsyncLoader.requestCount;
    KOVRA_UNLOCK(&AsyncLoader.lock);
    return n;
}

TEST_F(WorkersTest, ThePumpStartsNoRequestAfterTwoMilliseconds) {
    win::test::SetClock(1'000'000'000ull);
    // Eight processors allow seven running jobs, enough for all five to wait for the main thread
    // at once.
    Start(8);
    for (int i = 0; i < 5; ++i) Async_Job_Submit(MakeJob(CallSlowly));
    // This wait does not pump, because pumping would serve requests before all five are queued.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (QueuedRequests() < 5 && std::chrono::steady_clock::now() < until) win::Sleep(1);
    ASSERT_EQ(QueuedRequests(), 5);
    // 0, 1 and 2 ms have passed when the first three start; the fourth would start after 3.
    Pump();
    EXPECT_EQ(shared.done.load(), 3);
    EXPECT_EQ(QueuedRequests(), 2);
    // A new call measures its time afresh, so the two left over both fit.
    Pump();
    EXPECT_EQ(shared.done.load(), 5);
    EXPECT_EQ(QueuedRequests(), 0);
}

// Keeps a running place occupied until release, so that what is submitted after it stays queued.
int Blocker(ASYNC_JOB*) {
    g_shared->started.fetch_add(1);
    while (!g_shared->release) win::Sleep(1);
    return 0;
}

int LoadIntoHandle(ASYNC_JOB* job) {
    int handle, fail;
    Args(job, handle, fail);
    g_shared->started.fetch_add(1);
    while (!g_shared->release) win::Sleep(1);
    reinterpret_cast<LoadEntry*>(Handle_Entry_Lookup(handle))->loaded = 1;
    g_shared->done.fetch_add(1);
    // The load is ended before the job may delete its own handle, since deleting a handle waits
    // for the job that is loading it.
    Handle_Entry_EndAsyncLoad(handle);
    if (fail) Handle_Entry_Delete(handle);  // a failed load deletes its handle
    return 0;
}

// The loading pattern: a handle, a job that knows it, and the job's number in the handle.
HANDLE_ID QueueLoad(int fail) {
    HANDLE_ID handle = Handle_Entry_Create(kType, 0, -1);
    ASYNC_JOB* job = MakeJob(LoadIntoHandle, handle, fail);
    Async_Job_Submit(job);
    // The slot can still be read here because both callers keep release false until this has
    // returned, so the job cannot finish and leave the table.
    Handle_Entry_BeginAsyncLoad(handle, job->slot);
    return handle;
}

TEST_F(WorkersTest, DeletingAHandleCancelsItsQueuedJob) {
    Start(1);
    Async_Job_Submit(MakeJob(Blocker));
    while (shared.started == 0) win::Sleep(1);
    HANDLE_ID handle = QueueLoad(0);
    // One job is running and one is queued; the deletion must take out the queued one at once,
    // without waiting for the blocker.
    EXPECT_EQ(Async_Job_Count(), 2);
    EXPECT_EQ(Handle_Entry_Delete(handle), 0);
    EXPECT_EQ(Async_Job_Count(), 1);
    shared.release = true;
    ASSERT_TRUE(PumpUntil([&] { return Async_Job_Count() == 0; }));
    // The single start counted is the blocker's.
    EXPECT_EQ(shared.started.load(), 1);  // the load never ran
    EXPECT_EQ(shared.done.load(), 0);
}

// The first round loads normally. In the second the job deletes the handle itself while the outer
// deletion waits, and that outer call must still return 0.
TEST_F(WorkersTest, DeletingAHandleWaitsForItsRunningJob) {
    Start(2);
    for (int fail = 0; fail < 2; ++fail) {
        shared.release = false;
        shared.started = 0;
        HANDLE_ID handle = QueueLoad(fail);
        while (shared.started == 0) win::Sleep(1);
        // Another thread has to release the job, as this one is held inside Handle_Entry_Delete
        // until the job ends.
        std::thread releaser([&] {
            win::Sleep(30);
            shared.release = true;
        });
        EXPECT_EQ(Handle_Entry_Delete(handle), 0);
        // The count is not reset between rounds, so it is 1 after the first and 2 after the
        // second.
        EXPECT_EQ(shared.done.load(), fail + 1);  // the job had finished
        EXPECT_EQ(Handle_Entry_Lookup(handle), nullptr);
        releaser.join();
    }
}

std::atomic<uint32_t> g_factoryThread{0};
const win::CLSID kFakeClass = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
const win::IID kFakeInterface = {0xCAFEBABE, 0x0102, 0x0304, {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8}};
int g_fakeObject = 0;

// Refuses aggregation and any other interface, as a COM class factory may. The object it hands out
// is the address of a plain int, good for comparing but not for calling.
win::HRESULT FakeFactory(win::IUnknown* outer, win::REFIID iid, void** object) {
    g_factoryThread = win::GetCurrentThreadId();
    if (outer) return win::CLASS_E_NOAGGREGATION;
    if (!(iid == kFakeInterface)) return win::E_NOINTERFACE;
    *object = &g_fakeObject;
    return win::S_FALSE;  // distinct from S_OK, to see the code travel back
}

std::atomic<win::HRESULT> g_workerResult{0};
std::atomic<void*> g_workerObject{nullptr};

int CreateOnWorker(ASYNC_JOB*) {
    void* object = nullptr;
    g_workerResult = SysLib_CreateComInstance(kFakeClass, nullptr, win::CLSCTX_INPROC_SERVER, kFakeInterface, &object, 1);
    g_workerObject = object;
    // Counted last, so the result and the object are in place when the test sees the count.
    g_shared->done.fetch_add(1);
    return 0;
}

// The direct call on the main thread gives the code and object that the worker's call must match.
TEST_F(WorkersTest, AComCreationFromAJobRunsOnTheMainThread) {
    Start(2);
    win::test::RegisterComClass(kFakeClass, FakeFactory);
    win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED);
    void* direct = nullptr;
    win::HRESULT directResult =
        SysLib_CreateComInstance(kFakeClass, nullptr, win::CLSCTX_INPROC_SERVER, kFakeInterface, &direct, 0);
    EXPECT_EQ(directResult, win::S_FALSE);
    EXPECT_EQ(direct, &g_fakeObject);

    // The direct call left this thread's id here; clearing it makes sure the id checked below
    // comes from the worker's request.
    g_factoryThread = 0;
    Async_Job_Submit(MakeJob(CreateOnWorker));
    ASSERT_TRUE(PumpUntil([&] { return shared.done == 1; }));
    EXPECT_EQ(g_workerResult.load(), directResult);
    EXPECT_EQ(g_workerObject.load(), &g_fakeObject);
    EXPECT_EQ(g_factoryThread.load(), win::GetCurrentThreadId());
    win::CoUninitialize();
    win::test::RegisterComClass(kFakeClass, nullptr);
}

// Even numbers go through the main thread and odd ones finish on the worker. Each adds one to the
// count, so 2000 jobs give 2000 with 1000 requests among them.
int MixedJob(ASYNC_JOB* job) {
    int a, b;
    Args(job, a, b);
    if (a % 2 == 0) return CallMain(job);
    g_shared->done.fetch_add(1);
    return 0;
}

TEST_F(WorkersTest, StressThousandsOfJobsHalfWithMainThreadCalls) {
    Start(4);
    constexpr int kJobs = 2000;
    for (int i = 0; i < kJobs; ++i) {
        Async_Job_Submit(MakeJob(MixedJob, i));
        // Pumping between submissions serves requests while the table is still being filled.
        if (i % 50 == 0) Pump();
    }
    ASSERT_TRUE(PumpUntil([&] { return shared.done == kJobs; }, 240));
    // A job raises the count from inside its function, before the loader has removed it, so an
    // empty table needs a wait of its own.
    ASSERT_TRUE(PumpUntil([&] { return Async_Job_Count() == 0; }));
}

// Linux lists each living thread of the process as a directory named by its id under
// /proc/self/task.
bool ThreadAlive(uint32_t tid) { return std::filesystem::exists("/proc/self/task/" + std::to_string(tid)); }

using WorkersStopTest = kovra_test::EngineTest;

TEST_F(WorkersStopTest, StoppingJoinsAllThirtyTwoWorkers) {
    ASSERT_EQ(Async_Initialize(win::GetCurrentThreadId()), 0);
    // The argument limits how many jobs run at once, not how many threads exist: every entry of
    // the worker table has a thread, though only 3 are allowed.
    ASSERT_EQ(Async_Workers_Start(3), 0);
    std::vector<uint32_t> tids;
    for (const ASYNC_WORKER& w : AsyncLoader.workers) {
        ASSERT_EQ(OsThread_HasHandle(&w.thread), 1);
        // The ids are copied now because the entries give up their threads when the workers stop.
        tids.push_back(w.thread.threadId);
        EXPECT_TRUE(ThreadAlive(w.thread.threadId));
    }
    EXPECT_EQ(Async_Workers_Stop(), 0);
    for (const ASYNC_WORKER& w : AsyncLoader.workers) {
        EXPECT_EQ(w.exited.load(), 1);
        EXPECT_EQ(OsThread_HasHandle(&w.thread), 0);
    }
    EXPECT_EQ(AsyncLoader.runningCount, 0);
    // The system thread itself is gone a moment after its function has returned.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto anyAlive = [&] {
        for (uint32_t tid : tids)
            if (ThreadAlive(tid)) return true;
        return false;
    };
    while (anyAlive() && std::chrono::steady_clock::now() < until) win::Sleep(1);
    EXPECT_FALSE(anyAlive());
    Async_Terminate();
}

}  // namespace
