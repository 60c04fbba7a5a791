#include "SystemWinPending.h"

namespace Kovra {

int SoundConvert_Start() { return 0; }
int SoundConvert_End() { return 0; }
int Sound_System_Start() { return 0; }
int Sound_System_End() { return 0; }
int Sound_Music_ReleaseCurrent() { return 0; }
int Sound_Streams_RefillAll() { return 0; }
int Sound_SoftPlayers_FeedAll() { return 0; }
int Sound_PlayList_DropStopped() { return 0; }
int Sound_Handles_DeleteFinished() { return 0; }
int Sound_Music_PollAll() { return 0; }
int Sound_Handles_PauseAll(int) { return 0; }
int Sound_SoftPlayers_PauseAll(int) { return 0; }

int Movie_Theora_BuildYuvTables() { return 0; }
int Movie_System_Start() { return 0; }
int Movie_System_End() { return 0; }
int Movie_PauseAll() { return 0; }
int Movie_ResumeAll() { return 0; }

int Network_Terminate() { return 0; }
int Network_Window_PumpMessages(int) { return 0; }

int Graphics_StartUp() { return 0; }
int Graphics_ShutDown() { return 0; }
int Graphics_Device_ReleaseIdlePools() { return 0; }
int Graphics_Device_CheckLost() { return 0; }
int Graphics_IsPresenting() { return 0; }
int Graphics_QueryWindowScreenSize(int* width, int* height) {
    if (width) *width = 640;
    if (height) *height = 480;
    return 0;
}
int Graphics_DisplayPointToScreen(int, int, int*, int*) { return -1; }
int QueryColorBits() { return 32; }
int QueryDisplayModeCount() { return 0; }
int QueryDisplayModeEntry(int, int*, int*, int*) { return -1; }
int ConfigureScreenMode(int, int, int, int) { return 0; }
int QueryRefreshRate() { return 60; }
int SetDefaultRestoreHandler() { return 0; }
int SelectDrawTarget(int) { return 0; }
int PresentScreenFlush() { return 0; }

int Log_Console_Initialize() { return 0; }
int Log_Console_Terminate() { return 0; }

}  // namespace Kovra
