// The drawing and device re-creation rows of the Direct3D 11 renderer's back-end table.
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/Batch.h"
#include "Main/Windows/Direct3D11/DeviceLoss.h"
#include "Main/Windows/Direct3D11/Draw.h"
#include "Main/Windows/Direct3D11/Filter.h"
#include "Main/Windows/Direct3D11/Mask.h"

namespace Kovra {

namespace {

// Fills the drawing, device re-creation, mask and filter rows of a back-end table, so that code
// holding the table reaches Direct3D 11 through its pointers. Most rows point straight at a
// renderer function; the small functions here stand in where the row needs a fixed argument, a
// result folded to 0 or -1, or a return value the renderer call does not supply. Filling the table
// draws and creates nothing: the work happens when a row is called.
int FlushVertices(int loaderThread) { return Graphics_D3D11_Batch_Flush(-1, loaderThread); }

int DrawRing(int x, int y, int radius, uint32_t color, int thickness) {
    return Graphics_D3D11_DrawThickCircle(x, y, radius, color, thickness);
}

int DrawVertices2D(const SCREEN_VERTEX* vertices, int count, int primitive, GRAPH_ENTRY* graph, int transparent,
                   int depth, int spare, int piece) {
    return Graphics_D3D11_DrawVertices2D(vertices, count, primitive, graph, transparent, depth, spare, piece);
}

// Folds the renderer's result: a negative one becomes -1, while zero and positive ones both count
// as success.
int InitDrawState() { return Graphics_D3D11_Device_SetInitialState() < 0 ? -1 : 0; }

// A device made again starts from the initial device state; a failed start-up is left to the
// passes that follow, which find no device.
int RecreateDevice() {
    // The objects must exist before state can be set on them, so a nonzero result stops here and
    // the state call is skipped.
    if (Graphics_D3D11_Startup_CreateObjects() != 0) return -1;
    return Graphics_D3D11_Device_SetInitialState();
}

// Reports success whatever the state cache did, since the call's outcome is not looked at.
int ReapplyAllStates() {
    Graphics_D3D11_StateCache_ReapplyAll();
    return 0;
}

}  // namespace

// A null table is ignored. Rows not named here keep what they held, so this can fill a table that
// other code has partly filled.
void Graphics_D3D11_Backend_InstallDrawOperations(GRAPHICS_BACKEND* b) {
    if (!b) return;
    b->Device_DrawImage = Graphics_D3D11_DrawImage_AtPoint;
    b->Device_DrawImageStretched = Graphics_D3D11_DrawImage_Stretched;
    b->Device_DrawImageRotated = Graphics_D3D11_DrawImage_RotatedScaled;
    b->Device_DrawImageQuad = Graphics_D3D11_DrawImage_FreeQuad;
    b->Device_DrawImageFourVertices = Graphics_D3D11_DrawImageFourVertices;
    b->Device_DrawVertices2D = DrawVertices2D;
    b->Device_DrawCircle = Graphics_D3D11_DrawCircle;
    b->Device_DrawRing = DrawRing;
    b->Device_FillRect = Graphics_D3D11_FillRectangle;
    b->Device_DrawRectOutline = Graphics_D3D11_FrameRectangle;
    b->Device_FlushVertices = FlushVertices;
    b->Device_UpdateDrawColor = Graphics_D3D11_Device_UpdateDrawColor;
    b->Device_InitDrawState = InitDrawState;
    b->ReleaseHandleObjects = Graphics_D3D11_Handles_ReleaseDeviceObjects;
    b->ReleaseDeviceObjects = Graphics_D3D11_Shutdown_ReleaseObjects;
    b->RecreateDevice = RecreateDevice;
    b->RecreateHandleObjects = Graphics_D3D11_Device_RecreateHandleObjects;
    // This row reapplies cached draw settings. The initial state itself is set by InitDrawState
    // and RecreateDevice.
    b->ApplyInitialDeviceState = Graphics_D3D11_StateCache_ReapplyDrawSettings;
    b->ReapplyAllStates = ReapplyAllStates;
    b->DeviceMask_DetachSurfaces = Mask_D3D11_DetachScreen;
    b->DeviceMask_CreateSurfaces = Mask_D3D11_CreateScreenTextures;
    b->DeviceMask_FinishSurfaces = Mask_D3D11_RecreateScreen_CopyOld;
    b->DeviceMask_BeginDraw = Mask_D3D11_CopyTargetToScreen;
    b->DeviceMask_EndDraw = Mask_D3D11_CompositeToTarget;
    b->DeviceMask_SelectDrawTarget = Mask_D3D11_SelectDrawTarget;
    b->DeviceMask_ReleaseSurfaces = Mask_D3D11_ReleaseScreen;
    // These rows share one job: Begin sets its pass count, PreparePass picks the targets of a
    // pass, a filter row draws it and CopyResult brings the result home.
    b->DeviceFilter_Begin = GraphFilter_D3D11_Begin;
    b->DeviceFilter_PreparePass = GraphFilter_D3D11_SelectPassTargets;
    b->DeviceFilter_End = GraphFilter_D3D11_End;
    b->DeviceFilter_CopyResult = GraphFilter_D3D11_CopyResult;
    b->DeviceFilter_Mono = GraphFilter_D3D11_Mono;
    b->DeviceFilter_Gauss = GraphFilter_D3D11_Gauss;
    b->DeviceFilter_DownScale = GraphFilter_D3D11_DownScale;
    b->DeviceFilter_BrightClip = GraphFilter_D3D11_BrightClip;
    b->DeviceFilter_HSB = GraphFilter_D3D11_Hsb;
    b->DeviceFilter_Invert = GraphFilter_D3D11_Invert;
    b->DeviceFilter_Level = GraphFilter_D3D11_Level;
    b->DeviceFilter_TwoColor = GraphFilter_D3D11_TwoColor;
    b->DeviceFilter_GradientMap = GraphFilter_D3D11_GradientMap;
    b->DeviceFilter_PremultiplyAlpha = GraphFilter_D3D11_PremultiplyAlpha;
    b->DeviceFilter_InterpolateAlpha = GraphFilter_D3D11_InterpolateAlpha;
    b->DeviceFilter_BlendImages = GraphFilter_D3D11_BlendImages;
    b->DeviceFilter_ChannelMix = GraphFilter_D3D11_ChannelMix;
}

}  // namespace Kovra
