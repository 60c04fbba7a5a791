// Start, end and per-frame operations of subsystems that are not built yet. Start-up, shut-down
// and the pump call them in their fixed places; until each subsystem lands they do nothing and
// succeed, and the change that builds a subsystem moves its operations out of this file.
#pragma once

#include <cstdint>

#include "Main/BaseImageStream.h"
#include "Main/InputString.h"
#include "Main/Windows/Input.h"

namespace Kovra {

// Sound and sound decoding.
int SoundConvert_Start();
int SoundConvert_End();
int Sound_System_Start();
int Sound_System_End();
int Sound_Music_ReleaseCurrent();
int Sound_Streams_RefillAll();
int Sound_SoftPlayers_FeedAll();
int Sound_PlayList_DropStopped();
int Sound_Handles_DeleteFinished();
int Sound_Music_PollAll();
int Sound_Handles_PauseAll(int pause);
int Sound_SoftPlayers_PauseAll(int pause);

// Movies.
int Movie_Theora_BuildYuvTables();
int Movie_System_Start();
int Movie_System_End();
int Movie_PauseAll();
int Movie_ResumeAll();

// Network.
int Network_Terminate();
int Network_Window_PumpMessages(int flag);

// Graphics: the screen the game configured (640 × 480 × 32 until it configures another).
int Graphics_StartUp();
int Graphics_ShutDown();
int Graphics_Device_ReleaseIdlePools();
int Graphics_Device_CheckLost();
int Graphics_IsPresenting();
int Graphics_QueryWindowScreenSize(int* width, int* height);
int Graphics_DisplayPointToScreen(int x, int y, int* outX, int* outY);  // -1: not mapped
int QueryColorBits();
int QueryDisplayModeCount();
int QueryDisplayModeEntry(int index, int* width, int* height, int* bits);
int ConfigureScreenMode(int width, int height, int bits, int refreshRate);
int QueryRefreshRate();
int SetDefaultRestoreHandler();
int SelectDrawTarget(int screen);
int PresentScreenFlush();

// The on-screen log console.
int Log_Console_Initialize();
int Log_Console_Terminate();

}  // namespace Kovra
