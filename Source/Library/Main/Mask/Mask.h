// The mask screen and "Mask" handles: an 8-bit mask decides where drawing reaches the draw
// target while masking is effective. Nothing in this program creates a mask screen, so masking
// never takes effect; the graphics core calls these operations around start-up, shut-down,
// draw-target changes and drawing.
#pragma once

#include "Main/Handle/Handle.h"
#include "Main/MemImg/MemImg.h"

#include <cstdint>

namespace Kovra {

constexpr int MASK_HANDLE_MAX = 512;

struct MASK_SCREEN_STATE {
    int initialised;
    int width, height;
    int pitch;  // width rounded up to a multiple of 4
    uint8_t* buffer;  // 0 lets drawing through
    int created;
    int useFlag;
    int effective;
    int depth;  // nesting of the draw hooks
    MEMIMG drawScreen;
    int drawScreenMade;
    // The mask screen of the smaller buffer while a larger one is set up.
    MEMIMG oldDrawScreen;
    int oldDrawScreenMade;
};
extern MASK_SCREEN_STATE g_Mask;

struct MASK_ENTRY {
    HANDLE_ENTRY_HEADER header;
    void* data;
};

int Mask_InitializeHandles();
int Mask_Terminate();
int Mask_DeleteScreen();
int Mask_ReleaseBuffers();
int Mask_RestoreScreen();
int Mask_SetUpMaskBuffer(int create, int width, int height);
int Mask_SetUse(int flag);
int Mask_GetUseFlag();
int Mask_BeginDraw(int left, int top, int right, int bottom);
int Mask_EndDraw(int left, int top, int right, int bottom);
int Mask_OnDeleteHandle(HANDLE_ENTRY_HEADER* entry);

}  // namespace Kovra
