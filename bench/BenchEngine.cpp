// One engine start-up shared by the benchmarks: a second Kovra_Init (or a sound system started
// beside the engine's own) would be refused.
#include "BenchEngine.h"

#include "Kovra.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Main/Windows/Window.h"
#include "Platform/DirectSound/DirectSound.h"
#include "Platform/User/User.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace bench {

// Only reads the environment, so the registration macros can call it during static initialization
// without starting the engine. The match is exact: an unset variable or "Direct3D11" both mean the
// software run.
bool Engine_OnDirect3D11Asked() {
    const char* renderer = std::getenv("KOVRA_BENCH_RENDERER");
    return renderer && std::strcmp(renderer, "direct3d11") == 0;
}

benchmark::internal::Benchmark* Register_SoftwareRun(benchmark::internal::Benchmark* benchmark) {
    if (!Engine_OnDirect3D11Asked()) return benchmark::internal::RegisterBenchmarkInternal(benchmark);
    // A function-local static is built on first use, so it is ready for whichever file's static
    // registration gets here first. It owns the unregistered benchmark, which keeps the returned
    // pointer valid for the settings chained onto it.
    static std::vector<std::unique_ptr<benchmark::internal::Benchmark>> kept;
    kept.emplace_back(benchmark);
    return benchmark;
}

namespace {
// Lets Engine_TakeFocusBack ask whether the engine is up without starting it, as a call to
// Engine_Started would.
bool g_engineUp = false;
}  // namespace

bool Engine_Started() {
    // The initializer runs once, so a failed start is remembered as false and not tried again. The
    // settings come before Kovra_Init so that start-up already sees them.
    static const bool started = [] {
        using namespace Kovra;
        // The rows run on the software renderer unless Direct3D 11 is asked for; Direct3D 9's
        // benchmarks stand up their own device beside the engine.
        test::Graphics_TryDirect3D11(Engine_OnDirect3D11Asked() ? 1 : 0);
        test::Graphics_TryDirect3D9(0);
        SetLogFileEnabled(0);
        win::test::DirectSound_SetManualClock(true);
        ChangeWindowMode(1);
        ConfigureScreen(640, 480, 32, 60);
        ChooseVSyncWait(0);  // presents are timed without the vertical-blank wait
        // The process id keeps the captions of two simultaneous runs apart.
        const std::string caption = "KovraBench" + std::to_string(getpid());
        SetWindowCaption(caption.c_str());
        g_engineUp = Kovra_Init() == 0;
        return g_engineUp;
    }();
    return started;
}

void Engine_TakeFocusBack() {
    if (!g_engineUp) return;
    auto* window = static_cast<SDL_Window*>(win::test::SdlWindowOf(Kovra::g_Window.mainWindow));
    if (!window || !(SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN)) return;
    // Always asked for: right after another window was shown, SDL may not have seen the focus
    // move yet, and the engine would find itself inactive later.
    // Other drivers than X11 refuse it; there a shown window counts as active anyway.
    if (SDL_SetWindowInputFocus(window) != 0) return;
    // The focus event reaches SDL after a round trip to the server; the pump hands it on.
    for (int i = 0; i < 200 && SDL_GetKeyboardFocus() != window; ++i) {
        // At most 200 passes of about 1 ms each, so a focus event that never arrives costs roughly
        // 0.2 s rather than a hang.
        SDL_Delay(1);
        Kovra::System_Messages_Pump();
    }
    // The loop makes no pass at all when SDL already reports the focus here, so this pump is the
    // one that is certain to run.
    Kovra::System_Messages_Pump();
}

SDL_GLContext Bench_SharedGlContext(SDL_Window* window) {
    int share = 0;
    // SDL's GL attributes are global: the share flag is saved here and put back before the failure
    // check, so both outcomes restore it. The core profile and version 3.3 stay set for later
    // contexts.
    SDL_GL_GetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, &share);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GLContext context = SDL_GL_CreateContext(window);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, share);
    if (!context) return nullptr;
    SDL_GL_MakeCurrent(window, context);
    SDL_GL_SetSwapInterval(0);
    return context;
}

void Peer_DestroyWindow(SDL_Window* window) {
    if (window) SDL_DestroyWindow(window);
    Engine_TakeFocusBack();
}

SDL_Renderer* Bench_SdlRenderer(SDL_Window* window, const char* driver) {
    if (!window) return nullptr;
    const char* previous = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    // Copied because SDL frees the old hint string when the hint is set again, which would leave
    // `previous` dangling. From then on that pointer serves only as a null test.
    const std::string kept = previous ? previous : "";
    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, driver);
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
    if (previous)
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, kept.c_str());
    else
        SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
    SDL_RendererInfo info{};
    // SDL takes the driver hint as a preference and may fall back to another driver. Asking for
    // "opengl" and getting "software" therefore ends in null, and a row cannot be timed on the
    // wrong driver. If creation itself failed, SDL's own error is left in place.
    if (renderer && (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name || std::strcmp(info.name, driver) != 0)) {
        SDL_DestroyRenderer(renderer);
        SDL_SetError("SDL made the %s renderer, not %s", info.name ? info.name : "?", driver);
        renderer = nullptr;
    }
    return renderer;
}

std::string VideoLabel(void* window) {
    const char* driver = SDL_GetCurrentVideoDriver();
    std::string label = driver ? driver : "no video";
    if (!window) return label + ", no window";
    if (!(SDL_GetWindowFlags(static_cast<SDL_Window*>(window)) & SDL_WINDOW_SHOWN)) label += ", hidden";
    return label;
}

// Starts the engine if need be before reading its graphics state. The renderer choice alone is not
// enough: hardware rendering must also be active.
bool Engine_OnDirect3D11() {
    return Engine_Started() && Kovra::g_Graphics.rendererChoice == Kovra::GRAPHICS_API_D3D11 &&
           Kovra::g_Graphics.hardwareActive;
}

// A hidden engine window under X11 on the software renderer gives "x11, hidden, software".
std::string Engine_VideoLabel() {
    std::string label = VideoLabel(win::test::SdlWindowOf(Kovra::Window_GetDrawTargetWindow()));
    return Engine_OnDirect3D11() ? label + ", Direct3D 11" : label + ", software";
}

GlWindow& Bench_GlWindow(const char16_t* className, const char16_t* title, int width, int height) {
    static std::map<std::u16string, GlWindow> made;
    // The class name alone is the key: a later call with another title or size gets the first
    // window unchanged. A failed creation is kept too and not retried. Map nodes do not move, so
    // returned references survive later insertions.
    auto [at, added] = made.try_emplace(className);
    GlWindow& gl = at->second;
    if (added) {
        win::WNDCLASSEXW c{};
        c.cbSize = sizeof(c);
        c.lpfnWndProc = win::DefWindowProcW;
        c.lpszClassName = className;
        win::RegisterClassExW(&c);
        gl.window = win::CreateWindowExW(0, className, title, win::WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                                         nullptr, nullptr);
        if (gl.window) win::ShowWindow(gl.window, win::SW_SHOW);
        Engine_TakeFocusBack();  // shown without a window manager, it took the focus
        if (gl.window && win::gpu::CreateGlDevice(gl.window, &gl.device) >= 0) {
            // Creating the device leaves its context current, so SDL's current window and context
            // are the ones to remember for later calls.
            gl.sdlWindow = SDL_GL_GetCurrentWindow();
            gl.context = SDL_GL_GetCurrentContext();
        }
    }
    if (gl.context) SDL_GL_MakeCurrent(gl.sdlWindow, gl.context);
    return gl;
}

void BenchScreen::Enter(win::HWND window, int width, int height) {
    using namespace Kovra;
    savedMain = g_Window.mainWindow;
    savedWindowMode = g_Window.windowMode;
    // A full copy taken before the first change below. It lives on the heap because the header
    // only forward-declares the type. Each Enter needs its Leave before the next one, or the saved
    // state is overwritten.
    savedGraphics = new GRAPHICS_STATE(g_Graphics);
    g_Window.mainWindow = window;
    g_Window.windowMode = 1;
    g_Window.scaleX = g_Window.scaleY = 1;
    g_Window.clientRect = win::RECT{0, 0, width, height};
    g_Graphics.screenWidth = width;
    g_Graphics.screenHeight = height;
    g_Graphics.colorBits = 32;
    g_Graphics.screenMultisampleCount = 1;
    g_Graphics.noVSyncWait = 1;
    g_Graphics.doubling320 = 0;
}

void BenchScreen::Leave() {
    using namespace Kovra;
    g_Window.mainWindow = savedMain;
    g_Window.windowMode = savedWindowMode;
    // Assigned back whole, so whatever a benchmark changed in the graphics state since Enter is
    // undone as well, not just the members set there.
    if (savedGraphics) g_Graphics = *savedGraphics;
    delete savedGraphics;
    // With the pointer cleared, a repeated Leave does not touch the graphics state or delete the
    // copy twice.
    savedGraphics = nullptr;
}

}  // namespace bench
