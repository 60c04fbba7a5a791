// The filter graph manager: the filters of one graph, intelligent connect, file rendering through
// the registered sources, state changes in stream order, seeking through the source, the graph
// clock and the completion events.
#include "Platform/DirectShow/DirectShow.h"

#include "Platform/Kernel/File.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace win {

namespace {
// One mutex guards both registration lists below. Callers hold it only to append or to copy a
// list, never while an opener or maker runs, so a slow file probe doesn't block registration.
std::mutex& RegistryLock() {
    static std::mutex m;
    return m;
}
// The list is built on first use, so registration works even from another static initialiser, and
// it is never deleted, so it stays usable during program exit. The built-in openers come first and
// registered ones are appended, which makes list order the order in which RenderFile tries them.
std::vector<SourceOpener>& Sources() {
    static auto* list = new std::vector<SourceOpener>{&AviSource_Open, &AvSource_Open};
    return *list;
}
// Order matters here too: RenderThroughNew takes the first maker whose filter connects, so a
// filter registered later gets a chance only after the built-in ones have failed.
std::vector<FilterMaker>& Makers() {
    static auto* list = new std::vector<FilterMaker>{&MpegAudioDecoder_Create, &AvDecoder_Create, &AudioRenderer_Create};
    return *list;
}

// The graph clock: a monotonic clock in 100 ns units.
class SystemClock final : public IReferenceClock {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IReferenceClock) return GetInterface(this, object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    // The new count is kept in a local because the member is gone once the object has deleted
    // itself.
    ULONG Release() override {
        const ULONG left = --m_refs;
        if (!left) delete this;
        return left;
    }
    HRESULT GetTime(REFERENCE_TIME* time) override {
        if (!time) return E_POINTER;
        *time = Now();
        return S_OK;
    }
    // A steady clock doesn't jump when the wall clock is set, so differences between two readings
    // stay valid as stream time. Dividing nanoseconds by 100 gives the unit: 1,500,000,000 ns
    // becomes 15,000,000, which is 1.5 s.
    static REFERENCE_TIME Now() {
        using namespace std::chrono;
        return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

// Counts a filter's pins by direction (connected ones only when asked).
void CountPins(IBaseFilter* filter, int* inputs, int* outputs, bool connectedOnly) {
    *inputs = *outputs = 0;
    IEnumPins* pins = nullptr;
    // Both counts are already zero here, so a filter whose pins can't be listed looks like one
    // without pins.
    if (FAILED(filter->EnumPins(&pins))) return;
    IPin* pin = nullptr;
    ULONG got = 0;
    while (pins->Next(1, &pin, &got) == S_OK && got == 1) {
        PIN_DIRECTION dir;
        pin->QueryDirection(&dir);
        IPin* other = nullptr;
        const bool connected = pin->ConnectedTo(&other) == S_OK;
        // ConnectedTo hands back a counted pin, so the peer must be released even though only its
        // presence matters.
        if (other) other->Release();
        if (!connectedOnly || connected) ++(dir == PINDIR_INPUT ? *inputs : *outputs);
        pin->Release();
    }
    pins->Release();
}

// Each returned pin still carries the reference the enumerator gave it; the caller owns them and
// must pass the list to ReleaseAll. Pins of the other direction are released on the spot.
std::vector<IPin*> PinsOf(IBaseFilter* filter, PIN_DIRECTION wanted) {
    std::vector<IPin*> out;
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins))) return out;
    IPin* pin = nullptr;
    ULONG got = 0;
    while (pins->Next(1, &pin, &got) == S_OK && got == 1) {
        PIN_DIRECTION dir;
        pin->QueryDirection(&dir);
        if (dir == wanted)
            out.push_back(pin);
        else
            pin->Release();
    }
    pins->Release();
    return out;
}

void ReleaseAll(std::vector<IPin*>& pins) {
    for (IPin* p : pins) p->Release();
    pins.clear();
}

bool IsConnected(IPin* pin) {
    IPin* other = nullptr;
    const bool connected = pin->ConnectedTo(&other) == S_OK;
    if (other) other->Release();
    return connected;
}

class FilterEnumerator;

// Two locks split the state. m_lock covers the filter list, the run state and the times; the event
// mutex covers the completion counters alone. Where both are needed, m_lock is taken first, and
// Notify and WaitForCompletion take only the event mutex. A filter can therefore report an event
// from its own thread while another thread is inside Stop or Pause holding m_lock.
class FilterGraph final : public K_CUnknown,
                          public IGraphBuilder,
                          public IMediaControl,
                          public IMediaSeeking,
                          public IMediaEvent,
                          public IMediaFilter,
                          public IBasicAudio,
                          public IMediaEventSink {
public:
    FilterGraph() : K_CUnknown(nullptr), m_clock(new SystemClock()) {}
    // Stopping comes first so that pins are disconnected on stopped filters. The clock and graph
    // pointers are then withdrawn before each release, because a filter that someone else still
    // holds outlives the graph and must not keep pointers to it. The clock goes last, once no
    // filter has been left with it.
    ~FilterGraph() override {
        Stop();
        // Break every connection first, so that no filter holds another.
        for (IBaseFilter* f : m_filters) {
            std::vector<IPin*> pins = PinsOf(f, PINDIR_INPUT);
            std::vector<IPin*> outs = PinsOf(f, PINDIR_OUTPUT);
            // The references move into the one list, so a single ReleaseAll covers both
            // directions.
            pins.insert(pins.end(), outs.begin(), outs.end());
            for (IPin* p : pins) p->Disconnect();
            ReleaseAll(pins);
        }
        for (IBaseFilter* f : m_filters) {
            f->SetSyncSource(nullptr);
            f->JoinFilterGraph(nullptr, nullptr);
            f->Release();
        }
        m_filters.clear();
        if (m_clock) m_clock->Release();
    }

    // The ordinary IUnknown calls go straight to the non-delegating ones, since creation refuses
    // an outer object and there is nobody to delegate to.
    HRESULT QueryInterface(REFIID iid, void** object) override { return NonDelegatingQueryInterface(iid, object); }
    ULONG AddRef() override { return NonDelegatingAddRef(); }
    ULONG Release() override { return NonDelegatingRelease(); }

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        // IUnknown is always answered through the same base. With several interface bases each
        // cast gives a different address, and COM callers compare IUnknown pointers to tell
        // whether two interfaces belong to one object.
        if (iid == IID_IUnknown || iid == IID_IGraphBuilder || iid == IID_IFilterGraph)
            return GetInterface(static_cast<IGraphBuilder*>(this), object);
        if (iid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl*>(this), object);
        if (iid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
        if (iid == IID_IMediaEvent) return GetInterface(static_cast<IMediaEvent*>(this), object);
        if (iid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), object);
        if (iid == IID_IBasicAudio) return GetInterface(static_cast<IBasicAudio*>(this), object);
        if (iid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), object);
        return K_CUnknown::NonDelegatingQueryInterface(iid, object);
    }

    // --- IFilterGraph -------------------------------------------------------------------------
    HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override {
        if (!filter) return E_POINTER;
        std::lock_guard lock(m_lock);
        if (std::find(m_filters.begin(), m_filters.end(), filter) != m_filters.end()) return VFW_E_WRONG_STATE;
        if (m_state != State_Stopped) return VFW_E_WRONG_STATE;
        const HRESULT hr = filter->JoinFilterGraph(this, name);
        if (FAILED(hr)) return hr;
        filter->SetSyncSource(m_useClock ? m_clock : nullptr);
        filter->AddRef();
        m_filters.push_back(filter);
        return S_OK;
    }

    // Pins are disconnected while the filter is still listed and joined, then the clock and graph
    // pointers are cleared. The graph's reference is dropped last because it may be the final one,
    // and the pointer must not be used after that.
    HRESULT RemoveFilter(IBaseFilter* filter) override {
        std::lock_guard lock(m_lock);
        auto it = std::find(m_filters.begin(), m_filters.end(), filter);
        if (it == m_filters.end()) return VFW_E_NOT_FOUND;
        std::vector<IPin*> pins = PinsOf(filter, PINDIR_INPUT);
        std::vector<IPin*> outs = PinsOf(filter, PINDIR_OUTPUT);
        pins.insert(pins.end(), outs.begin(), outs.end());
        for (IPin* p : pins) Disconnect(p);
        ReleaseAll(pins);
        m_filters.erase(it);
        filter->SetSyncSource(nullptr);
        filter->JoinFilterGraph(nullptr, nullptr);
        filter->Release();
        return S_OK;
    }

    HRESULT EnumFilters(IEnumFilters** filters) override;

    HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) override {
        if (!out || !in) return E_POINTER;
        std::lock_guard lock(m_lock);
        if (m_state != State_Stopped) return VFW_E_WRONG_STATE;
        return out->Connect(in, type);
    }

    // Disconnects one end; the caller disconnects the other, as on the platform.
    HRESULT Disconnect(IPin* pin) override {
        if (!pin) return E_POINTER;
        std::lock_guard lock(m_lock);
        if (m_state != State_Stopped) return VFW_E_WRONG_STATE;
        return pin->Disconnect();
    }

    // --- IGraphBuilder ------------------------------------------------------------------------
    HRESULT Connect(IPin* out, IPin* in) override {
        if (!out || !in) return E_POINTER;
        std::lock_guard lock(m_lock);
        if (m_state != State_Stopped) return VFW_E_WRONG_STATE;
        // A direct connection is preferred. Failing that, the target has to be reachable through
        // exactly one new filter; longer chains are built only by rendering.
        if (SUCCEEDED(out->Connect(in, nullptr))) return S_OK;
        // Through one decoder added for the purpose.
        return ConnectThroughNew(out, in);
    }

    HRESULT Render(IPin* out) override {
        if (!out) return E_POINTER;
        std::lock_guard lock(m_lock);
        if (m_state != State_Stopped) return VFW_E_WRONG_STATE;
        if (IsConnected(out)) return VFW_E_ALREADY_CONNECTED;
        return RenderPin(out, 0);
    }

    // Offers the path and the first bytes of the file to each source opener in turn, then renders
    // the outputs of the source it gets. A file shorter than 64 bytes is passed with its real
    // length in headBytes.
    HRESULT RenderFile(LPCWSTR file, LPCWSTR) override {
        if (!file) return E_POINTER;
        std::string host;
        if (!detail::HostPath(file, false, &host)) return VFW_E_NOT_FOUND;
        uint8_t head[64] = {};
        size_t headBytes = 0;
        if (FILE* f = std::fopen(host.c_str(), "rb")) {
            headBytes = std::fread(head, 1, sizeof head, f);
            std::fclose(f);
        } else {
            return VFW_E_NOT_FOUND;
        }
        std::vector<SourceOpener> sources;
        {
            // The list is copied so that the openers run without the registry lock.
            std::lock_guard lock(RegistryLock());
            sources = Sources();
        }
        // The first source that opens the file and renders something of it wins; one that
        // renders nothing goes again, and the next may know the file's streams better.
        HRESULT result = VFW_E_UNSUPPORTED_STREAM;
        std::lock_guard lock(m_lock);
        for (SourceOpener open : sources) {
            IBaseFilter* source = open(host.c_str(), head, headBytes);
            if (!source) continue;
            HRESULT hr = AddFilter(source, file);
            // The pointer stays valid after this release because AddFilter took a reference for
            // the graph, which lasts until RemoveFilter below.
            source->Release();
            if (FAILED(hr)) return hr;
            std::vector<IPin*> outs = PinsOf(source, PINDIR_OUTPUT);
            // Both counts are needed to grade the result. With two output pins, one returning S_OK
            // and one failing, rendered is 1 and whole is 1 against a pinCount of 2, so the call
            // gives VFW_S_PARTIAL_RENDER. Two pins that both succeed but one only in part give the
            // same answer, with rendered 2 and whole 1.
            int rendered = 0, whole = 0;
            for (IPin* p : outs) {
                const HRESULT pin = RenderPin(p, 0);
                if (SUCCEEDED(pin)) ++rendered;
                if (pin == S_OK) ++whole;
            }
            const size_t pinCount = outs.size();
            ReleaseAll(outs);
            if (rendered > 0) return size_t(whole) == pinCount ? S_OK : VFW_S_PARTIAL_RENDER;
            RemoveFilter(source);
            result = VFW_E_CANNOT_RENDER;
        }
        return result;
    }

    // --- State --------------------------------------------------------------------------------
    HRESULT Run() override { return Run(0); }

    // The start time passed in is ignored; the graph works out its own. A stopped graph goes
    // through pause first, so filters see Pause before Run.
    HRESULT Run(REFERENCE_TIME) override {
        std::lock_guard lock(m_lock);
        if (m_state == State_Running) return S_OK;
        if (m_state == State_Stopped) {
            const HRESULT hr = PauseLocked();
            if (FAILED(hr)) return hr;
            // A new stream: its renderers complete anew (a resume keeps what completed).
            std::lock_guard events(m_eventLock);
            m_completed = 0;
            m_abort = false;
        }
        const REFERENCE_TIME now = SystemClock::Now();
        // Shifts the origin so that stream time continues where the pause left it. With now at
        // 1,000,000,000 and m_pausedAt at 30,000,000, the start is 970,000,000, and now minus
        // start is again 30,000,000. After Stop, m_pausedAt is 0 and stream time begins at zero.
        m_runStart = now - m_pausedAt;
        {
            std::lock_guard events(m_eventLock);
            // Counted before any filter runs, so that a renderer finishing at once is already
            // measured against the right total.
            m_renderers = CountRenderers();
        }
        HRESULT result = S_OK;
        for (IBaseFilter* f : StreamOrder()) {
            const HRESULT hr = f->Run(m_runStart);
            if (FAILED(hr)) result = hr;
        }
        m_state = State_Running;
        return result;
    }

    HRESULT Pause() override {
        std::lock_guard lock(m_lock);
        return PauseLocked();
    }

    HRESULT Stop() override {
        std::lock_guard lock(m_lock);
        for (IBaseFilter* f : StreamOrder()) f->Stop();
        m_state = State_Stopped;
        // Clearing this makes the next run start from stream time zero instead of resuming.
        m_pausedAt = 0;
        return S_OK;
    }

    HRESULT GetState(LONG, OAFilterState* state) override {
        if (!state) return E_POINTER;
        std::lock_guard lock(m_lock);
        *state = m_state;
        return S_OK;
    }
    HRESULT GetState(DWORD, FILTER_STATE* state) override {
        if (!state) return E_POINTER;
        std::lock_guard lock(m_lock);
        *state = m_state;
        return S_OK;
    }

    HRESULT SetSyncSource(IReferenceClock* clock) override {
        std::lock_guard lock(m_lock);
        if (m_state != State_Stopped) return VFW_E_WRONG_STATE;
        // Only the graph's own clock or none: with none the graph runs as fast as it can.
        m_useClock = clock != nullptr;
        // The choice is handed to the filters already present; AddFilter applies the same flag to
        // those that come later.
        for (IBaseFilter* f : m_filters) f->SetSyncSource(m_useClock ? m_clock : nullptr);
        return S_OK;
    }
    HRESULT GetSyncSource(IReferenceClock** clock) override {
        if (!clock) return E_POINTER;
        std::lock_guard lock(m_lock);
        *clock = m_useClock ? m_clock : nullptr;
        // The caller receives a counted pointer and releases it; null means the graph runs without
        // a clock.
        if (*clock) (*clock)->AddRef();
        return S_OK;
    }

    // --- Seeking ------------------------------------------------------------------------------
    HRESULT GetDuration(LONGLONG* duration) override {
        std::lock_guard lock(m_lock);
        IMediaSeeking* s = Seeker();
        if (!s) return E_NOTIMPL;
        const HRESULT hr = s->GetDuration(duration);
        s->Release();
        return hr;
    }
    HRESULT GetStopPosition(LONGLONG* stop) override {
        std::lock_guard lock(m_lock);
        IMediaSeeking* s = Seeker();
        if (!s) return E_NOTIMPL;
        const HRESULT hr = s->GetStopPosition(stop);
        s->Release();
        return hr;
    }
    // The position is the start of the current segment plus the stream time, held at the stop
    // position. With a start of 20,000,000 and 15,000,000 elapsed it gives 35,000,000. Once all
    // counted renderers have completed, it reports the stop position itself, whatever the clock
    // says. When stopped, m_pausedAt is 0 and the segment start is returned.
    HRESULT GetCurrentPosition(LONGLONG* current) override {
        if (!current) return E_POINTER;
        std::lock_guard lock(m_lock);
        IMediaSeeking* s = Seeker();
        if (!s) return E_NOTIMPL;
        LONGLONG stop = 0, start = 0;
        s->GetStopPosition(&stop);
        s->GetCurrentPosition(&start);  // the start of the current segment
        s->Release();
        bool done;
        {
            std::lock_guard events(m_eventLock);
            done = m_renderers > 0 && m_completed >= m_renderers;
        }
        if (done) {
            *current = stop;
            return S_OK;
        }
        REFERENCE_TIME streamTime = m_state == State_Running ? SystemClock::Now() - m_runStart : m_pausedAt;
        *current = std::min<LONGLONG>(start + std::max<REFERENCE_TIME>(streamTime, 0), stop);
        return S_OK;
    }
    // Seeks through the source with the graph paused if it was running, then resumes it. Stream
    // time counts from the start of a segment, so a new position resets m_pausedAt to 0; keeping
    // the old value would add the time already played to the new start. Completion counts and the
    // abort mark belong to the old segment and are cleared as well. A change of the stop position
    // alone leaves all of this as it was.
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override {
        std::lock_guard lock(m_lock);
        IMediaSeeking* s = Seeker();
        if (!s) return E_NOTIMPL;
        const bool wasRunning = m_state == State_Running;
        if (wasRunning) PauseLocked();
        const HRESULT hr = s->SetPositions(current, currentFlags, stop, stopFlags);
        s->Release();
        if ((currentFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning) {
            m_pausedAt = 0;
            std::lock_guard events(m_eventLock);
            m_completed = 0;
            m_abort = false;
        }
        if (wasRunning) {
            // The state is paused at this point, so Run takes its resume path and computes the
            // start from the m_pausedAt set above. The nested call is possible because m_lock is
            // recursive.
            const HRESULT run = Run(0);
            if (FAILED(run)) return run;
        }
        return hr;
    }

    // --- Events -------------------------------------------------------------------------------
    HRESULT Notify(LONG code, intptr_t, intptr_t) override {
        std::lock_guard events(m_eventLock);
        if (code == EC_COMPLETE) ++m_completed;
        if (code == EC_ERRORABORT || code == EC_USERABORT) m_abort = true;
        m_abortCode = code;
        m_eventWake.notify_all();
        return S_OK;
    }

    // A negative time waits without limit; otherwise a timeout returns E_ABORT with the code left
    // at 0. The stream counts as complete only when every counted renderer has reported: with two
    // renderers, the first EC_COMPLETE wakes the waiter but the condition sends it back to sleep.
    // With no renderers counted, only an abort can satisfy it.
    HRESULT WaitForCompletion(LONG milliseconds, LONG* code) override {
        if (!code) return E_POINTER;
        *code = 0;
        std::unique_lock events(m_eventLock);
        auto ready = [&] { return m_abort || (m_renderers > 0 && m_completed >= m_renderers); };
        if (milliseconds < 0)
            m_eventWake.wait(events, ready);
        else if (!m_eventWake.wait_for(events, std::chrono::milliseconds(milliseconds), ready))
            return E_ABORT;
        *code = m_abort ? m_abortCode : EC_COMPLETE;
        return S_OK;
    }

    // --- Audio --------------------------------------------------------------------------------
    HRESULT put_Volume(LONG volume) override { return ForAudio([&](IBasicAudio* a) { return a->put_Volume(volume); }); }
    HRESULT get_Volume(LONG* volume) override { return ForAudio([&](IBasicAudio* a) { return a->get_Volume(volume); }); }
    HRESULT put_Balance(LONG balance) override { return ForAudio([&](IBasicAudio* a) { return a->put_Balance(balance); }); }
    HRESULT get_Balance(LONG* balance) override { return ForAudio([&](IBasicAudio* a) { return a->get_Balance(balance); }); }

    // Gives a copy of the list with a reference added for each filter; whoever receives it must
    // release them, as FilterEnumerator does in its destructor.
    std::vector<IBaseFilter*> Snapshot() {
        std::lock_guard lock(m_lock);
        for (IBaseFilter* f : m_filters) f->AddRef();
        return m_filters;
    }

private:
    // Passes the call to the first filter, in the order added, that offers IBasicAudio, and
    // returns that filter's answer. Later audio filters are not touched.
    template <class F>
    HRESULT ForAudio(F call) {
        std::lock_guard lock(m_lock);
        for (IBaseFilter* f : m_filters) {
            void* audio = nullptr;
            if (SUCCEEDED(f->QueryInterface(IID_IBasicAudio, &audio))) {
                const HRESULT hr = call(static_cast<IBasicAudio*>(audio));
                static_cast<IBasicAudio*>(audio)->Release();
                return hr;
            }
        }
        // No filter of this graph plays sound.
        return E_NOTIMPL;
    }

    // Expects m_lock to be held. Pausing is all or nothing: if any filter fails, all are stopped
    // and the graph ends up stopped, so no part of it is left waiting for data.
    HRESULT PauseLocked() {
        if (m_state == State_Paused) return S_OK;
        // Stream time is frozen before the filters are told, and Run later uses it to move its
        // start.
        if (m_state == State_Running) m_pausedAt = SystemClock::Now() - m_runStart;
        HRESULT result = S_OK;
        for (IBaseFilter* f : StreamOrder()) {
            const HRESULT hr = f->Pause();
            if (FAILED(hr)) result = hr;
        }
        if (FAILED(result)) {
            for (IBaseFilter* f : StreamOrder()) f->Stop();
            m_state = State_Stopped;
            return result;
        }
        m_state = State_Paused;
        return S_OK;
    }

    // Renderers first, sources last: a renderer lets go of a waiting stream before its source
    // stops the stream's thread, and is ready before its source starts one.
    std::vector<IBaseFilter*> StreamOrder() {
        std::vector<std::pair<int, IBaseFilter*>> ranked;
        for (IBaseFilter* f : m_filters) {
            int inputs, outputs;
            CountPins(f, &inputs, &outputs, false);
            ranked.push_back({outputs == 0 ? 0 : inputs == 0 ? 2 : 1, f});
        }
        std::stable_sort(ranked.begin(), ranked.end(), [](auto& a, auto& b) { return a.first < b.first; });
        std::vector<IBaseFilter*> out;
        for (auto& r : ranked) out.push_back(r.second);
        return out;
    }

    int CountRenderers() {
        int count = 0;
        for (IBaseFilter* f : m_filters) {
            int inputs, outputs, connectedIn, connectedOut;
            CountPins(f, &inputs, &outputs, false);
            CountPins(f, &connectedIn, &connectedOut, true);
            // An unconnected renderer gets no data and would never complete, so counting it would
            // keep WaitForCompletion waiting.
            if (outputs == 0 && connectedIn > 0) ++count;
        }
        return count;
    }

    // The first filter that answers for IMediaSeeking does the seeking for the graph. The pointer
    // comes back counted and the caller releases it; null means nothing here can seek.
    IMediaSeeking* Seeker() {
        for (IBaseFilter* f : m_filters) {
            void* s = nullptr;
            if (SUCCEEDED(f->QueryInterface(IID_IMediaSeeking, &s))) return static_cast<IMediaSeeking*>(s);
        }
        return nullptr;
    }

    // Connects `out` to a free input of `filter` and renders what comes out of it. A filter
    // already in the graph whose own output finds no renderer keeps the connection: the pin is
    // rendered in part (VFW_S_PARTIAL_RENDER), and the caller may finish the chain itself.
    HRESULT ConnectAndRender(IPin* out, IBaseFilter* filter, int depth, bool present) {
        std::vector<IPin*> ins = PinsOf(filter, PINDIR_INPUT);
        HRESULT result = VFW_E_CANNOT_CONNECT;
        for (IPin* in : ins) {
            if (IsConnected(in) || FAILED(out->Connect(in, nullptr))) continue;
            // The outputs are listed only after the input has connected, so pins that appear with
            // the connection are included.
            std::vector<IPin*> outs = PinsOf(filter, PINDIR_OUTPUT);
            int rendered = 0, partial = 0, left = 0;
            for (IPin* next : outs) {
                if (IsConnected(next)) continue;
                const HRESULT hr = RenderPin(next, depth + 1);
                if (hr == S_OK)
                    ++rendered;
                else if (SUCCEEDED(hr))
                    ++partial;
                else
                    ++left;
            }
            ReleaseAll(outs);
            // A filter without outputs lands here with all counts at zero, which is how a chain
            // ends successfully at a renderer. With two outputs, one rendered and one not, left is
            // 1 and the test below accepts the connection as partial.
            if (left == 0 && partial == 0) {
                result = S_OK;
                break;
            }
            if (rendered + partial > 0 || present) {
                result = VFW_S_PARTIAL_RENDER;
                break;
            }
            // Reached only for a newly added filter from which nothing could be rendered. Both
            // ends have to be disconnected, since each pin keeps its own side of the connection,
            // and then the next input is tried.
            out->Disconnect();
            in->Disconnect();
        }
        ReleaseAll(ins);
        return result;
    }

    HRESULT RenderPin(IPin* out, int depth) {
        // Each filter in the chain adds one to the depth. The limit stops decoders that accept
        // each other's output from being chained without end.
        if (depth > 8) return VFW_E_CANNOT_RENDER;
        IBaseFilter* own = nullptr;
        out->QueryFilter(&own);
        // Filters already in the graph first.
        std::vector<IBaseFilter*> present = m_filters;
        for (IBaseFilter* f : present) {
            // The pin's own filter is skipped so that a filter is never connected to itself.
            if (f == own) continue;
            const HRESULT hr = ConnectAndRender(out, f, depth, true);
            if (SUCCEEDED(hr)) {
                if (own) own->Release();
                return hr;
            }
        }
        if (own) own->Release();
        return RenderThroughNew(out, depth, nullptr);
    }

    // Adds a new registered filter after `out`: rendered onwards, or (with `target`) connected
    // on to the target pin.
    HRESULT RenderThroughNew(IPin* out, int depth, IPin* target) {
        std::vector<FilterMaker> makers;
        {
            std::lock_guard lock(RegistryLock());
            makers = Makers();
        }
        for (FilterMaker make : makers) {
            IBaseFilter* f = make();
            if (!f) continue;
            // The graph needs a name for the filter, so one that reports none gets a plain
            // default.
            if (FAILED(AddFilter(f, f->GetName()[0] ? f->GetName() : u"Filter"))) {
                f->Release();
                continue;
            }
            f->Release();
            HRESULT hr;
            if (target) {
                hr = ConnectIntoTarget(out, f, target);
            } else {
                hr = ConnectAndRender(out, f, depth, false);
            }
            if (SUCCEEDED(hr)) return hr;
            // Takes out the filter that led nowhere, so a failed attempt leaves no stray filter
            // for later searches to find. A partial success has already returned above and keeps
            // its filter.
            RemoveFilter(f);
        }
        return VFW_E_CANNOT_RENDER;
    }

    // Tries every free pairing of the new filter: `out` into one input, then any output into the
    // target. If no output reaches the target, the first leg is undone at both ends before the
    // next input is tried.
    HRESULT ConnectIntoTarget(IPin* out, IBaseFilter* f, IPin* target) {
        std::vector<IPin*> ins = PinsOf(f, PINDIR_INPUT);
        std::vector<IPin*> outs = PinsOf(f, PINDIR_OUTPUT);
        HRESULT result = VFW_E_CANNOT_CONNECT;
        for (IPin* in : ins) {
            if (FAILED(out->Connect(in, nullptr))) continue;
            for (IPin* next : outs)
                if (SUCCEEDED(next->Connect(target, nullptr))) {
                    result = S_OK;
                    break;
                }
            if (SUCCEEDED(result)) break;
            out->Disconnect();
            in->Disconnect();
        }
        ReleaseAll(ins);
        ReleaseAll(outs);
        return result;
    }

    HRESULT ConnectThroughNew(IPin* out, IPin* in) { return RenderThroughNew(out, 0, in); }

    // Recursive because public methods call one another under it: RenderFile uses AddFilter and
    // RemoveFilter, RemoveFilter uses Disconnect, and SetPositions uses Run.
    std::recursive_mutex m_lock;
    std::vector<IBaseFilter*> m_filters;  // counted, in the order added
    IReferenceClock* m_clock;
    bool m_useClock = true;
    FILTER_STATE m_state = State_Stopped;
    // The clock reading at which stream time is zero; meaningful only while running.
    REFERENCE_TIME m_runStart = 0;
    REFERENCE_TIME m_pausedAt = 0;  // stream time when paused

    std::mutex m_eventLock;
    std::condition_variable m_eventWake;
    // Connected filters without outputs, as counted at the last Run; m_completed is measured
    // against it.
    int m_renderers = 0;
    int m_completed = 0;
    bool m_abort = false;
    LONG m_abortCode = 0;
};

// Walks a fixed snapshot, so filters added to or removed from the graph later don't disturb it,
// and the references it owns keep the listed filters alive until it is destroyed.
class FilterEnumerator final : public K_SimpleUnknown<IEnumFilters> {
public:
    explicit FilterEnumerator(std::vector<IBaseFilter*> filters) : m_filters(std::move(filters)) {}
    ~FilterEnumerator() override {
        for (IBaseFilter* f : m_filters) f->Release();
    }
    HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) override {
        if (!filters) return E_POINTER;
        ULONG n = 0;
        while (n < count && m_next < m_filters.size()) {
            filters[n] = m_filters[m_next++];
            filters[n++]->AddRef();
        }
        if (fetched) *fetched = n;
        // S_FALSE tells of a short read: asking for 3 with 2 left stores 2 and returns S_FALSE,
        // and the next call stores none.
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        m_next = 0;
        return S_OK;
    }

private:
    std::vector<IBaseFilter*> m_filters;  // counted
    size_t m_next = 0;
};

HRESULT FilterGraph::EnumFilters(IEnumFilters** filters) {
    if (!filters) return E_POINTER;
    *filters = new (std::nothrow) FilterEnumerator(Snapshot());
    return *filters ? S_OK : E_OUTOFMEMORY;
}
}  // namespace

HRESULT FilterGraph_CreateInstance(IUnknown* outer, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* graph = new (std::nothrow) FilterGraph();
    if (!graph) return E_OUTOFMEMORY;
    // This temporary reference keeps the graph alive through the query. After the release below
    // only the reference given to the caller remains, so an unsupported interface leaves no graph
    // behind.
    graph->NonDelegatingAddRef();
    const HRESULT hr = graph->NonDelegatingQueryInterface(iid, object);
    graph->NonDelegatingRelease();
    return hr;
}

// Affects later RenderFile calls only; one that has already copied the list doesn't see the new
// opener.
void RegisterSourceFilter(SourceOpener open) {
    std::lock_guard lock(RegistryLock());
    Sources().push_back(open);
}

void RegisterGraphFilter(FilterMaker make) {
    std::lock_guard lock(RegistryLock());
    Makers().push_back(make);
}

}  // namespace win
