// The renderer base: one input pin, samples held until their start time on the graph clock (at
// once without a clock), the first sample shown while paused, EC_COMPLETE at the end of the
// stream while running; and the null renderer on it.
#include "Platform/DirectShow/DirectShow.h"

#include <chrono>

namespace win {

// Passes the stream calls on to the renderer, which keeps the state. Samples and media types go
// through the base pin first and reach the renderer only if it accepts them.
class K_CBaseRenderer::InputPin final : public K_CBaseInputPin {
public:
    InputPin(K_CBaseRenderer* renderer, std::recursive_mutex* lock)
        : K_CBaseInputPin(renderer, lock, u"In"), m_renderer(renderer) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override { return m_renderer->CheckMediaType(type); }
    HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override {
        const HRESULT hr = K_CBaseInputPin::SetMediaType(type);
        return FAILED(hr) ? hr : m_renderer->SetMediaType(type);
    }
    HRESULT Receive(IMediaSample* sample) override {
        const HRESULT hr = K_CBaseInputPin::Receive(sample);
        return hr != S_OK ? hr : m_renderer->ReceiveSample(sample);
    }
    HRESULT EndOfStream() override { return m_renderer->EndOfStream(); }
    HRESULT BeginFlush() override {
        K_CBaseInputPin::BeginFlush();
        m_renderer->BeginFlush();
        return S_OK;
    }
    HRESULT EndFlush() override {
        // The reverse of BeginFlush: the renderer is ready for samples again before the pin lets
        // them in.
        m_renderer->EndFlush();
        return K_CBaseInputPin::EndFlush();
    }
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
        K_CBasePin::NewSegment(start, stop, rate);
        m_renderer->NewSegment();
        return S_OK;
    }

private:
    K_CBaseRenderer* m_renderer;
};

K_CBaseRenderer::K_CBaseRenderer(const CLSID& clsid, const char16_t* kind, IUnknown* outer, HRESULT* result)
    : K_CBaseFilter(kind, outer, clsid), m_pin(new InputPin(this, &m_filterLock)) {
    if (result) *result = S_OK;
}

K_CBaseRenderer::~K_CBaseRenderer() {
    delete m_pin;
    if (m_runClock) m_runClock->Release();
}

K_CBasePin* K_CBaseRenderer::GetPin(int index) { return index == 0 ? m_pin : nullptr; }

HRESULT K_CBaseRenderer::Stop() {
    std::lock_guard filter(m_filterLock);
    const HRESULT hr = K_CBaseFilter::Stop();
    // Taken after the filter lock, as in Pause and Run. The wake-up lets a waiting ReceiveSample
    // see the stopped state and return.
    std::lock_guard lock(m_renderLock);
    m_running = false;
    m_eos = m_completeSent = m_prerolled = false;
    if (m_runClock) m_runClock->Release();
    m_runClock = nullptr;
    m_wake.notify_all();
    return hr;
}

HRESULT K_CBaseRenderer::Pause() {
    std::lock_guard filter(m_filterLock);
    const HRESULT hr = K_CBaseFilter::Pause();
    std::lock_guard lock(m_renderLock);
    // The preroll mark is left alone, so a pause in mid-stream does not push the next sample out
    // ahead of its time.
    m_running = false;
    m_wake.notify_all();
    return hr;
}

HRESULT K_CBaseRenderer::Run(REFERENCE_TIME start) {
    std::lock_guard filter(m_filterLock);
    const HRESULT hr = K_CBaseFilter::Run(start);
    if (FAILED(hr)) return hr;
    bool complete = false;
    {
        std::lock_guard lock(m_renderLock);
        m_running = true;
        m_runStart = start;
        // The new reference is taken before the old one is dropped, because both may be the same
        // clock. The renderer's own reference lets ReceiveSample use the clock under the render
        // lock alone.
        if (m_clock) m_clock->AddRef();
        if (m_runClock) m_runClock->Release();
        m_runClock = m_clock;
        // A stream that ended while paused completes now.
        complete = m_eos && !m_completeSent;
        // Marked under the lock, so that Run and EndOfStream cannot both report the same end. The
        // event itself goes out after the render lock is released.
        if (complete) m_completeSent = true;
        m_wake.notify_all();
    }
    if (complete) NotifyEvent(EC_COMPLETE, S_OK, 0);
    return hr;
}

// Blocks the delivering thread until the sample is due, which is what paces the stream. After each
// wait the loop tests every condition again. S_FALSE means a flush or an ended stream, and a
// stopped filter gives an error.
HRESULT K_CBaseRenderer::ReceiveSample(IMediaSample* sample) {
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = sample->GetTime(&start, &stop) == S_OK;
    std::unique_lock lock(m_renderLock);
    bool shown = false;
    for (;;) {
        if (m_flushing) return S_FALSE;
        if (m_state == State_Stopped) return VFW_E_WRONG_STATE;
        if (m_eos) return S_FALSE;
        if (!m_running) {
            // Paused: the first sample is shown at once, then the stream waits for Run.
            if (!m_prerolled && !shown) {
                m_prerolled = shown = true;
                lock.unlock();
                DoRenderSample(sample);
                // The lock was open during rendering, so a flush, a stop or a run may have come in
                // between; the loop starts over to notice it.
                lock.lock();
                continue;
            }
            m_wake.wait(lock);
            continue;
        }
        // A sample already shown while paused is not rendered a second time once the graph runs.
        if (shown) return S_OK;
        if (timed && m_runClock) {
            REFERENCE_TIME now = 0;
            m_runClock->GetTime(&now);
            // Sample times count from the start of the run. With a run start of 50,000,000, a
            // sample time of 10,000,000 and no lead, the sample is due at 60,000,000 on the clock.
            const REFERENCE_TIME due = m_runStart + start - RenderLead();
            if (now < due) {
                // Woken early by a state change or a flush; re-checked either way.
                const REFERENCE_TIME wait = std::min<REFERENCE_TIME>(due - now, 100'000);
                // Clock units are 100 ns, hence the factor. The limit of 100,000 units is 10 ms,
                // after which the clock is read again, so a clock that jumps or runs unevenly is
                // soon followed.
                m_wake.wait_for(lock, std::chrono::nanoseconds(wait * 100));
                continue;
            }
        }
        // Also set while running, so that a later pause holds the next sample back instead of
        // showing it as a first one.
        m_prerolled = shown = true;
        lock.unlock();
        DoRenderSample(sample);
        return S_OK;
    }
}

HRESULT K_CBaseRenderer::EndOfStream() {
    bool complete = false;
    {
        std::lock_guard lock(m_renderLock);
        // An end that arrives during a flush or after a stop belongs to data being dropped, so it
        // leaves no mark.
        if (m_flushing || m_state == State_Stopped) return S_OK;
        m_eos = true;
        // While paused only the end is noted, and the next Run reports it.
        complete = m_running && !m_completeSent;
        if (complete) m_completeSent = true;
    }
    if (complete) NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

void K_CBaseRenderer::BeginFlush() {
    std::lock_guard lock(m_renderLock);
    m_flushing = true;
    m_wake.notify_all();
}

void K_CBaseRenderer::EndFlush() {
    std::lock_guard lock(m_renderLock);
    m_flushing = false;
    // Without this reset ReceiveSample would refuse the data after the flush as coming past the
    // end. A paused renderer also shows the first new sample again.
    m_eos = m_completeSent = m_prerolled = false;
}

void K_CBaseRenderer::NewSegment() {}

// ---------------------------------------------------------------------------------------------
namespace {
constexpr CLSID CLSID_NullRendererClass = CLSID_NullRenderer;

class NullRenderer final : public K_CBaseRenderer {
public:
    NullRenderer() : K_CBaseRenderer(CLSID_NullRendererClass, u"Null Renderer", nullptr, nullptr) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override { return type ? S_OK : E_POINTER; }
    // Nothing is drawn, but samples are still held until they are due, so the graph keeps its
    // normal pace.
    HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
};
}  // namespace

HRESULT NullRenderer_CreateInstance(IUnknown* outer, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* renderer = new (std::nothrow) NullRenderer();
    if (!renderer) return E_OUTOFMEMORY;
    // A temporary reference for the time of the query. When the query succeeds the caller's own
    // reference remains; when it fails, the release below destroys the renderer.
    renderer->NonDelegatingAddRef();
    const HRESULT hr = renderer->NonDelegatingQueryInterface(iid, object);
    renderer->NonDelegatingRelease();
    return hr;
}

}  // namespace win
