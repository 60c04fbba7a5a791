#include "Main/Windows/SystemWinPending.h"

#include "Main/Movie.h"

namespace Kovra {
namespace {
test::PendingObserver g_observer = nullptr;

void Observe(const char* operation, int argument) {
    if (g_observer) g_observer(operation, argument);
}
}  // namespace

int Movie_Theora_BuildYuvTables() { return 0; }
int Movie_System_Start() { return 0; }
int Movie_System_End() { return 0; }
int Movie_PauseAll() {
    Observe("Movie_PauseAll", -1);
    return 0;
}
int Movie_ResumeAll() {
    Observe("Movie_ResumeAll", -1);
    return 0;
}

// Movie graphs: with no movie layer no file opens as a movie, so no movie entry or decoder exists.
int MovieOpenParams_InitDefault(MOVIE_OPEN_PARAMS* params) {
    *params = MOVIE_OPEN_PARAMS{};
    return 0;
}
HANDLE_ID Movie_Open(const MOVIE_OPEN_PARAMS*, const char16_t*, int*, int*, int, int) { return -1; }
MOVIEHANDLE_ENTRY* Movie_Handle_GetEntry(HANDLE_ID movie) {
    if (movie < 0 || Handle_TypeOf(movie) != HTYPE_MOVIE || Handle_Entry_IsLoading(movie) != 0) return nullptr;
    return reinterpret_cast<MOVIEHANDLE_ENTRY*>(Handle_Entry_Lookup(movie));
}
int Movie_Handle_SetFrameCallback(HANDLE_ID movie, MOVIE_FRAME_CALLBACK callback, int user) {
    MOVIEHANDLE_ENTRY* entry = Movie_Handle_GetEntry(movie);
    if (!entry) return -1;
    entry->frameCallback = callback;
    entry->callbackValue = user;
    return 0;
}
int Movie_Theora_UpdateFrame(THEORA_PLAYER_STATE*, int, int, int) { return 0; }
void* Movie_Theora_GetYuvSurface(THEORA_PLAYER_STATE*) { return nullptr; }

int Network_Terminate() { return 0; }
int Network_Window_PumpMessages(int) { return 0; }
intptr_t Network_Socket_OnNotify(void*, unsigned, uintptr_t, intptr_t) { return 0; }



namespace test {
void Pending_SetObserver(PendingObserver observer) { g_observer = observer; }
}  // namespace test

}  // namespace Kovra
