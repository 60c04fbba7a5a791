// The draw state's public setters, the selection of the draw target, the clip rectangle, the
// camera and the matrix setters.
#include "Main/Graphics/GraphicsDevice.h"

#include "Main/BaseImage/BaseImageStream.h"
#include "Main/Mask/Mask.h"
#include "Main/Windows/SystemWin.h"
#include "Main/System/WindowState.h"

#include <algorithm>
#include <type_traits>

namespace Kovra {

namespace {

// Draws the vertices queued so far. A setter whose value is not carried in the vertices calls this
// before it writes the new value; called afterwards, the queued vertices would be drawn under the
// new state.
void Flush() { Graphics_Device_FlushVertices(0); }

// The double matrix is the source and the float copy is rounded from it. Both halves are written
// together, so code may read either precision without asking which setter ran last.
void StorePair(MATRIX_PAIR& pair, const MAT44D& matrix) {
    pair.d = matrix;
    Math_Matrix_DoubleToFloat(&pair.f, &matrix);
}

// The reverse direction: the double half is widened from the float, so it holds no more precision
// than the float it came from.
void StorePairF(MATRIX_PAIR& pair, const MAT44F& matrix) {
    pair.f = matrix;
    Math_Matrix_FloatToDouble(&pair.d, &matrix);
}

// The size of a draw-target handle; false for a handle that is not one.
bool TargetSize(HANDLE_ID target, int* width, int* height) {
    // The two screen handles share one size. Anything else is tried as a graph and then as a
    // shadow map, and the outputs are written only when the result is true.
    if (target == SCREEN_BACK || target == SCREEN_FRONT) {
        *width = g_Graphics.screenWidth;
        *height = g_Graphics.screenHeight;
        return true;
    }
    if (GRAPH_ENTRY* graph = Graphics_GetGraphEntry(target, 0)) {
        *width = graph->width;
        *height = graph->height;
        return true;
    }
    if (SHADOWMAP_ENTRY* shadow = Graphics_GetShadowMapEntry(target, 0)) {
        *width = shadow->width;
        *height = shadow->height;
        return true;
    }
    return false;
}

}  // namespace

// The software picture that drawing goes into. Graphics_Graph_SoftwareImage accepts a null entry,
// so a target that is not a graph falls through to the back screen; the result is null when that
// is not valid either.
MEMIMG* Graphics_Soft_TargetImage() {
    if (MEMIMG* view = Graphics_Graph_SoftwareImage(Graphics_GetGraphEntry(g_Graphics.drawTargets[0], 0)))
        return view;
    return MemImg_IsValid(&g_Graphics.backScreen) ? &g_Graphics.backScreen : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Plain settings

int ChangeBlendMode(int mode, int parameter) {
    Window_WaitWhileInactive();
    // Clamped before the comparison below, so that 300 on top of a stored 255 counts as no change.
    parameter = std::clamp(parameter, 0, 255);
    if (mode == g_Graphics.blendMode && parameter == g_Graphics.blendParameter) return 0;
    // No flush: the parameter reaches the vertices drawn from now on through the draw colour, and
    // a new mode raises the flag on which the renderer flushes before it changes its state.
    if (mode != g_Graphics.blendMode) g_Graphics.drawSettingsChanged = 1;
    g_Graphics.blendMode = mode;
    g_Graphics.blendParameter = parameter;
    // The memory-image routines keep their own copy of the blend setting, so it is passed on each
    // time the pair changes.
    MemImg_SetBlendMode(static_cast<uint32_t>(mode), parameter);
    Graphics_Renderer_Current()->Device_UpdateDrawColor();
    return 0;
}

// Out-of-range parts are clamped and then packed as 0xRRGGBB: (300, 128, -5) becomes 0xFF8000.
int ChangeBrightColor(int red, int green, int blue) {
    const uint32_t color = static_cast<uint32_t>(std::clamp(red, 0, 255)) << 16 |
                           static_cast<uint32_t>(std::clamp(green, 0, 255)) << 8 |
                           static_cast<uint32_t>(std::clamp(blue, 0, 255));
    if (color == g_Graphics.brightColor) return 0;
    // No flush: the colour reaches the vertices drawn from now on through the draw colour.
    if ((color == 0xFFFFFF) != (g_Graphics.brightColor == 0xFFFFFF)) g_Graphics.drawSettingsChanged = 1;
    // Stored after the test above, which needs the old colour. The flag is raised only when the
    // colour moves to or from full white: 0xFFFFFF to 0x808080 raises it, 0x808080 to 0x404040
    // does not.
    g_Graphics.brightColor = color;
    MemImg_SetBrightColor(color);
    Graphics_Renderer_Current()->Device_UpdateDrawColor();
    return 0;
}

// The packed form of ChangeBrightColor. The top byte is dropped before the comparison, and each
// real change raises the settings flag, not just a move to or from white.
int Graphics_SetBrightPacked(uint32_t color) {
    color &= 0xFFFFFF;
    if (color == g_Graphics.brightColor) return 0;
    g_Graphics.brightColor = color;
    MemImg_SetBrightColor(color);
    g_Graphics.drawSettingsChanged = 1;
    Graphics_Renderer_Current()->Device_UpdateDrawColor();
    return 0;
}

int SetAlphaTestMode(int mode, int reference) {
    Window_WaitWhileInactive();
    reference = std::clamp(reference, 0, 255);
    if (mode == g_Graphics.alphaTestMode && reference == g_Graphics.alphaTestReference) return 0;
    // The test applies to a whole batch, so vertices queued under the old mode must be drawn
    // before the fields change.
    Flush();
    g_Graphics.alphaTestMode = mode;
    g_Graphics.alphaTestReference = reference;
    g_Graphics.drawSettingsChanged = 1;
    Graphics_Renderer_Current()->Device_UpdateDrawColor();
    return 0;
}

int ChangeTextureFilter(int mode) {
    if (mode == g_Graphics.textureFilter) return 0;
    Flush();
    g_Graphics.textureFilter = mode;
    g_Graphics.drawSettingsChanged = 1;
    Graphics_Renderer_Current()->Device_SetTextureFilter(mode);
    return 0;
}

int EnableFog(int flag) {
    // The raw values are compared, so going from 1 to 2 counts as a change and costs a flush.
    if (flag == g_Graphics.fogEnabled) return 0;
    Flush();
    g_Graphics.fogEnabled = flag;
    g_Graphics.drawSettingsChanged = 1;
    Graphics_Renderer_Current()->Device_SetFogEnable(flag);
    return 0;
}

int EnableDepthFor2D(int flag) {
    if (flag == g_Graphics.depthFor2D) return 0;
    Flush();
    // No renderer call follows here: the stored value and the raised flag are all this setter
    // leaves behind.
    g_Graphics.depthFor2D = flag;
    g_Graphics.drawSettingsChanged = 1;
    return 0;
}

// Unlike its neighbours this has no early return: each call flushes and raises both change flags,
// even when the value stays the same. The state is stored inverted, so 0 in lightingDisabled means
// that lighting is on.
int EnableLighting(int flag) {
    Flush();
    g_Graphics.lightingDisabled = flag == 0 ? 1 : 0;
    Graphics_Device_SetLighting(flag);
    g_Graphics.lightsChanged = 1;
    g_Graphics.drawSettingsChanged = 1;
    return 0;
}

int ChangeTransparentColor(int red, int green, int blue) {
    if (g_Graphics.colorBits == 8) return 0;
    // Masked, not clamped as in ChangeBrightColor: a red of 256 wraps to 0. With 8-bit colour the
    // function has already returned and the old key stays.
    const uint32_t color = static_cast<uint32_t>(red & 0xFF) << 16 | static_cast<uint32_t>(green & 0xFF) << 8 |
                           static_cast<uint32_t>(blue & 0xFF);
    g_Graphics.createDefaults.transparentColor = static_cast<int>(color);
    // The image loader holds its own default key, which has to follow the one used for new graphs.
    BaseImage_SetLoadDefaults(g_Graphics.loaderTransparentToAlpha, color);
    return 0;
}

// A handle below 1 deselects the blend graph. A handle that does not resolve returns -1 before any
// state is touched, so the earlier selection stays.
int SelectBlendGraph(HANDLE_ID graph, int kind, const int* parameters) {
    GRAPH_ENTRY* entry = nullptr;
    if (graph >= 1) {
        entry = Graphics_GetGraphEntry(graph, 0);
        if (!entry) return -1;
        g_Graphics.blendGraph = graph;
    } else {
        g_Graphics.blendGraph = -1;
    }
    Window_WaitWhileInactive();
    // Null parameters count as zeros. The second value is read for kind 1 alone, so a caller with
    // another kind may pass a pointer to a single int.
    int clamped[2] = {parameters ? parameters[0] : 0, parameters && kind == 1 ? parameters[1] : 0};
    if (entry) {
        if (kind == 0) {
            clamped[0] = std::clamp(clamped[0], 0, 255);
        } else if (kind == 1) {
            clamped[0] = std::clamp(clamped[0], 0, 255);
            clamped[1] = std::clamp(clamped[1], 0, 255);
            g_Graphics.wipeParameter = clamped[0];
            g_Graphics.wipeRange = clamped[1];
        }
    }
    // The entry is null here when the graph was deselected; the values are then passed on
    // unclamped and the stored wipe settings keep their old contents.
    Graphics_Renderer_Current()->Device_SetBlendGraph(entry, kind, clamped);
    return 0;
}

int SelectWipeGraph(HANDLE_ID graph, int borderParameter, int borderRange) {
    const int parameters[2] = {borderParameter, borderRange};
    return SelectBlendGraph(graph, 1, parameters);
}

int SetHardwareRendering(int flag) {
    if (g_SystemRun.started) return -1;
    g_Graphics.softwareOnly = flag == 0 ? 1 : 0;
    return 0;
}

int ChooseVSyncWait(int flag) {
    if (g_SystemRun.started) return -1;
    g_Graphics.noVSyncWait = flag == 0 ? 1 : 0;
    return 0;
}

// Null puts the default handler back, so the stored pointer is not null after this call.
int SetRestoreHandler(int (*callback)()) {
    g_Graphics.restoreCallback = callback ? callback : Graphics_ReloadAllGraphs;
    return 0;
}

int WatchGraphLoss(HANDLE_ID graph, int* flag) {
    GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, 0);
    if (!entry) return -1;
    // The caller's pointer is kept, not its value. Graphics_Graph_OnDelete writes 1 through it, so
    // the int must outlive the graph or be withdrawn first by a call with null.
    entry->lossNotify = flag;
    if (flag) *flag = 0;
    return 0;
}

int ConfigureScreen(int width, int height, int bits, int refreshRate) {
    if (bits == 0) bits = 16;
    // In this mode the requested size is ignored, even an invalid one; the check for positive
    // sizes applies to the other branch.
    if (g_Graphics.doubling320) {
        width = 320;
        height = 240;
    } else if (width <= 0 || height <= 0) {
        return -1;
    }
    if (bits != 8 && bits != 16 && bits != 32) return -1;
    // Before the start the mode is just recorded for later use. 32 bits selects XRGB8888 memory
    // images; 8 and 16 both select RGB565.
    if (!g_SystemRun.started) {
        Graphics_SetScreenSizeValues(width, height);
        g_Graphics.refreshRate = refreshRate;
        g_Graphics.colorBits = bits;
        MemImg_SetDefaultKind(bits == 32 ? MEMIMG_COLOR_KIND_XRGB8888 : MEMIMG_COLOR_KIND_RGB565);
        return 0;
    }
    // Taken before the switch, which overwrites these fields; the result code below depends on
    // comparing old and new.
    const int oldWidth = g_Graphics.screenWidth, oldHeight = g_Graphics.screenHeight;
    const int oldBits = g_Graphics.colorBits, oldRate = g_Graphics.refreshRate;
    Graphics_SwitchScreenMode(width, height, bits, 0, refreshRate);
    // In full screen a matching size is enough for success; in a window the colour depth and
    // refresh rate must match as well.
    const bool windowed = Window_IsWindowed() != 0;
    if (g_Graphics.screenWidth == width && g_Graphics.screenHeight == height &&
        (!windowed || (g_Graphics.colorBits == bits && g_Graphics.refreshRate == refreshRate)))
        return 0;
    const bool changed = g_Graphics.screenWidth != oldWidth || g_Graphics.screenHeight != oldHeight ||
                         g_Graphics.colorBits != oldBits || g_Graphics.refreshRate != oldRate;
    const bool fallback = g_Graphics.screenWidth == 640 && g_Graphics.screenHeight == 480 &&
                          (!windowed || (g_Graphics.colorBits == 16 && g_Graphics.refreshRate == 0));
    // -2 tells the caller that the mode did change, but to the 640 x 480 fallback. If a window
    // asks for 1024 x 768 and the state goes from 800 x 600 to 640 x 480 with 16 bits and rate 0,
    // the result is -2; had it been in that mode already, the result is -1.
    return changed && fallback ? -2 : -1;
}

// ---------------------------------------------------------------------------------------------
// Draw area and draw target

int SetClipRectangle(int x1, int y1, int x2, int y2) {
    // An open mask drawing belongs to the old rectangle, so it is finished with those bounds
    // before they are overwritten.
    if (g_Graphics.maskDrawOpen) {
        if (Mask_GetUseFlag())
            Mask_EndDraw(g_Graphics.drawArea.left, g_Graphics.drawArea.top, g_Graphics.drawArea.right,
                         g_Graphics.drawArea.bottom);
        g_Graphics.maskDrawOpen = 0;
    }
    // The request is kept as given, before ordering and clamping, and it is kept even if the
    // target turns out to have no size and the call fails.
    g_Graphics.requestedArea[0] = x1;
    g_Graphics.requestedArea[1] = y1;
    g_Graphics.requestedArea[2] = x2;
    g_Graphics.requestedArea[3] = y2;
    int width, height;
    if (!TargetSize(g_Graphics.drawTargets[0], &width, &height)) return -1;
    // Corners may come in either order and may lie outside. On a 640 x 480 target (700, 10, -20,
    // 400) becomes x 0 to 640 and y 10 to 400; right and bottom are exclusive.
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    x1 = std::clamp(x1, 0, width);
    x2 = std::clamp(x2, 0, width);
    y1 = std::clamp(y1, 0, height);
    y2 = std::clamp(y2, 0, height);
    g_Graphics.drawArea = {x1, y1, x2, y2};
    g_Graphics.drawAreaF[0] = static_cast<float>(x1);
    g_Graphics.drawAreaF[1] = static_cast<float>(y1);
    g_Graphics.drawAreaF[2] = static_cast<float>(x2);
    g_Graphics.drawAreaF[3] = static_cast<float>(y2);
    MemImg_SetDrawArea(&g_Graphics.drawArea);
    // A viewport of zero width or height has no inverse, so an empty area stops here. The matrices
    // and the renderer keep the previous area, and drawAreaEmpty tells that nothing is to be
    // drawn.
    if (x1 == x2 || y1 == y2) {
        g_Graphics.drawAreaEmpty = 1;
        return 0;
    }
    g_Graphics.drawAreaEmpty = 0;
    // The viewport is given by its centre and size: x from 100 to 300 gives centre 200 and width
    // 200.
    const double w = x2 - x1, h = y2 - y1;
    MAT44D viewport, inverse;
    Math_Matrix_ViewportD(&viewport, x1 + w / 2, y1 + h / 2, w, h);
    Math_Matrix_IdentityD(&inverse);
    Math_Matrix_InverseD(&inverse, &viewport);
    StorePair(g_Graphics.drawAreaViewport, viewport);
    StorePair(g_Graphics.drawAreaViewportInverse, inverse);
    Graphics_Renderer_Current()->Device_SetDrawArea(x1, y1, x2, y2);
    return 0;
}

int SelectDrawTarget(HANDLE_ID target) {
    if (!g_Graphics.initialised) return -1;
    Window_WaitWhileInactive();
    GRAPH_ENTRY* graph = nullptr;
    SHADOWMAP_ENTRY* shadow = nullptr;
    // Once a shadow map is announced, its own handle is the only target accepted until the switch
    // has taken place.
    const bool announced = g_Graphics.announcedShadowMap >= 0;
    if (announced) {
        shadow = Graphics_GetShadowMapEntry(target, 0);
        if (!shadow || g_Graphics.announcedShadowMap != target) return -1;
    } else if (target != SCREEN_BACK && target != SCREEN_WORK && target != SCREEN_FRONT && target != GRAPH_NONE) {
        graph = Graphics_GetGraphEntry(target, 0);
        // Software graphs pass this test unless they are blend images, because
        // Graphics_FormatRequest_Fill marks the others as drawable.
        if (!graph || !graph->image || !graph->image->request.drawable) return -1;
        if (graph->image->request.alpha && Graphics_Renderer_Current()->noAlphaTargets) return -1;
    }

    // Leaving the front screen presents what was drawn there. This has to come before
    // drawTargets[0] changes.
    if (g_Graphics.drawTargets[0] == SCREEN_FRONT) {
        Graphics_Device_PrepareSubBackBuffer(1);
        Graphics_PresentFrame();
    }
    if (g_Graphics.shadowMapDrawing) Graphics_EndShadowMapDraw();

    // The mask is switched off while target, area and camera change, and the caller's setting is
    // put back near the end.
    const int savedMaskUse = Mask_GetUseFlag();
    Mask_SetUse(0);
    // The current size is the default, so the targets without a size of their own in the branches
    // below keep it.
    int newWidth = g_Graphics.targetWidth, newHeight = g_Graphics.targetHeight;
    if (graph) {
        newWidth = graph->width;
        newHeight = graph->height;
    } else if (shadow) {
        newWidth = shadow->width;
        newHeight = shadow->height;
    } else if (target == SCREEN_BACK || target == SCREEN_FRONT) {
        newWidth = g_Graphics.screenWidth;
        newHeight = g_Graphics.screenHeight;
    }
    if (!shadow && g_Mask.created) Mask_SetUpMaskBuffer(1, newWidth, newHeight);

    // Old target, surface and entries are read before the fields are overwritten, because the
    // renderer is given both sides of the switch.
    const HANDLE_ID oldTarget = g_Graphics.drawTargets[0];
    const int oldSurface = g_Graphics.targetSurfaces[0];
    GRAPH_ENTRY* oldGraph = Graphics_GetGraphEntry(oldTarget, 0);
    SHADOWMAP_ENTRY* oldShadow = Graphics_GetShadowMapEntry(oldTarget, 0);
    const int oldWidth = g_Graphics.targetWidth, oldHeight = g_Graphics.targetHeight;
    g_Graphics.drawTargets[0] = target;
    g_Graphics.targetSurfaces[0] = 0;
    g_Graphics.targetWidth = newWidth;
    g_Graphics.targetHeight = newHeight;

    Graphics_Device_UpdateTargetAlphaFlag();
    Graphics_Renderer_Current()->Device_SetRenderTarget(target, oldSurface, graph, oldGraph, shadow, oldShadow);

    // A copy, since SetClipRectangle rewrites drawArea. The area survives a switch between targets
    // of equal size; a different size or a shadow map on either side resets it to the full target.
    const win::RECT area = g_Graphics.drawArea;
    if (!shadow && !oldShadow && newWidth == oldWidth && newHeight == oldHeight)
        SetClipRectangle(area.left, area.top, area.right, area.bottom);
    else
        SetClipRectangle(0, 0, newWidth, newHeight);

    g_Graphics.aspectScale = 1.0;
    Graphics_UpdateProjection();
    MAT44F identity;
    Math_Matrix_IdentityF(&identity);
    Graphics_SetWorldMatrixF(&identity);
    SetCameraViewCentreD(newWidth * 0.5, newHeight * 0.5);

    // The distance at which half the target height spans 30 degrees, so that one unit at z 0
    // covers one pixel. For a height of 480 it is 240 / 0.577, about 415.7; the camera then stands
    // at z -415.7 and looks one unit ahead.
    const float d = static_cast<float>(newHeight / 2) / GRAPHICS_TAN_30;
    const VEC3F position{newWidth / 2.0f, newHeight / 2.0f, -d};
    const VEC3F lookAt{newWidth / 2.0f, newHeight / 2.0f, 1.0f - d};
    const VEC3F up{0.0f, 1.0f, 0.0f};
    SetCameraLookAt(&position, &lookAt, &up);

    // Drops a projection given through Graphics_SetProjectionFromMatrix; a caller who wants it
    // must set it again after each target change.
    g_Graphics.projectionKind = 0;
    g_Graphics.fov = GRAPHICS_DEFAULT_FOV;
    Graphics_UpdateProjection();
    // The depth range follows the camera distance: with d 415.7 it runs from about 41.6 to
    // 20415.7. The projection is rebuilt once more to take it in.
    g_Graphics.zNear = d * 0.1;
    g_Graphics.zFar = d + 20000.0;
    Graphics_UpdateProjection();

    Mask_SetUse(savedMaskUse);
    // Marked as drawing only now, because the check near the top would otherwise end the pass that
    // is just being started.
    if (announced) {
        g_Graphics.announcedShadowMap = -1;
        g_Graphics.shadowMapDrawing = 1;
        g_Graphics.shadowMapTarget = target;
        shadow->drawing = 1;
    }
    Graphics_Device_OnDrawTargetChanged(target);
    return 0;
}

int BindRenderTarget(int slot, HANDLE_ID graph, int surface) {
    const int slots = std::clamp(g_Graphics.renderTargetCount, 1, GRAPHICS_RENDER_TARGET_SLOTS);
    if (slot < 0 || slot >= slots) return -1;
    // This path resets area, camera and projection. Slot 0 with another surface takes the path
    // below and leaves them alone.
    if (slot == 0 && surface == 0) return SelectDrawTarget(graph);
    // The software renderer has no other slots: its row refuses.
    if (Graphics_Renderer_Current()->Device_BindRenderTargetSlot(slot, graph, surface) < 0) return -1;
    // Recorded after the renderer has accepted the binding, so a refusal leaves the slot's state
    // as it was.
    g_Graphics.drawTargets[slot] = graph;
    g_Graphics.targetSurfaces[slot] = surface;
    Graphics_Device_UpdateTargetAlphaFlag();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Matrices and camera

namespace {
// One matrix setter: flush, store the matrix with its other-precision copy, rebuild the derived
// matrices, and hand the float copy (`device`'s argument) to the hardware renderer.
template <class Matrix>
int SetMatrix(MATRIX_PAIR& pair, const Matrix* matrix, int (*GRAPHICS_BACKEND::*device)(const MAT44F*),
              const MAT44F* deviceMatrix) {
    Flush();
    if constexpr (std::is_same_v<Matrix, MAT44D>)
        StorePair(pair, *matrix);
    else
        StorePairF(pair, *matrix);
    // The derived matrices are rebuilt before the renderer call. deviceMatrix points into the
    // global state, so the renderer sees the values that stand after this step, not those at the
    // time of the call.
    g_Graphics.combinedValid = 0;
    Graphics_UpdateCombinedMatrices();
    (Graphics_Renderer_Current()->*device)(deviceMatrix);
    return 0;
}
}  // namespace

int Graphics_SetWorldMatrix(const MAT44D* matrix) {
    return SetMatrix(g_Graphics.world, matrix, &GRAPHICS_BACKEND::Device_SetWorldMatrix, &g_Graphics.world.f);
}
int Graphics_SetWorldMatrixF(const MAT44F* matrix) {
    return SetMatrix(g_Graphics.world, matrix, &GRAPHICS_BACKEND::Device_SetWorldMatrix, &g_Graphics.world.f);
}
int Graphics_SetViewMatrix(const MAT44D* matrix) {
    return SetMatrix(g_Graphics.view, matrix, &GRAPHICS_BACKEND::Device_SetViewMatrix, &g_Graphics.view.f);
}
int Graphics_SetViewMatrixF(const MAT44F* matrix) {
    return SetMatrix(g_Graphics.view, matrix, &GRAPHICS_BACKEND::Device_SetViewMatrix, &g_Graphics.view.f);
}
// The viewport matrix is part of the device's projection transform.
int Graphics_SetViewportMatrix(const MAT44D* matrix) {
    return SetMatrix(g_Graphics.viewport, matrix, &GRAPHICS_BACKEND::Device_SetProjectionTransform, &g_Graphics.projection.f);
}

int Graphics_SetProjectionFromMatrix(const MAT44D* matrix) {
    g_Graphics.projectionKind = 2;
    // Copied, so the caller's matrix need not live on. Graphics_UpdateProjection takes it from
    // here.
    g_Graphics.givenProjection = *matrix;
    return Graphics_UpdateProjection();
}

int SetCameraLookAtD(const VEC3D* position, const VEC3D* target, const VEC3D* up) {
    g_Graphics.cameraPosition = *position;
    g_Graphics.cameraTarget = *target;
    // The given up vector is made perpendicular to the view direction by two cross products.
    // Looking along (0, 0, 1) with up (0, 1, 1), side is (-1, 0, 0) and trueUp is (0, 1, 0). Up
    // must not be parallel to the direction, nor position equal target: the product would be a
    // zero vector with no direction.
    VEC3D direction, side, trueUp;
    Math_Vector_SubtractD(&direction, target, position);
    Math_Vector_CrossD(&side, &direction, up);
    Math_Vector_CrossD(&trueUp, &side, &direction);
    Math_Vector_NormalizeD(&trueUp, &trueUp);
    g_Graphics.cameraUp = trueUp;
    MAT44D view;
    Math_Matrix_LookAtD(&view, position, target, &trueUp);
    Graphics_SetViewMatrix(&view);
    // Kept apart from the view matrix in use, which Graphics_SetViewMatrix can replace without
    // touching the camera fields.
    g_Graphics.cameraView = view;
    Graphics_Camera_DeriveAngles();
    return 0;
}

int SetCameraLookAt(const VEC3F* position, const VEC3F* target, const VEC3F* up) {
    const VEC3D p{position->x, position->y, position->z};
    const VEC3D t{target->x, target->y, target->z};
    const VEC3D u{up->x, up->y, up->z};
    return SetCameraLookAtD(&p, &t, &u);
}

int SetCameraViewCentreD(double x, double y) {
    g_Graphics.cameraCentreX = x;
    g_Graphics.cameraCentreY = y;
    MAT44D viewport;
    // Uses the stored target size, which is why SelectDrawTarget sets targetWidth and targetHeight
    // before it calls this.
    Math_Matrix_ViewportD(&viewport, x, y, g_Graphics.targetWidth, g_Graphics.targetHeight);
    return Graphics_SetViewportMatrix(&viewport);
}

}  // namespace Kovra
