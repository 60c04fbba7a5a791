// Graphics start-up and shut-down, the draw-state reset with its defaults, the draw-state
// snapshot pair, the projection matrix, the software screens and the buffer callbacks.
#include "Main/Graphics/GraphicsDevice.h"

#include "Main/BaseImage/BaseImageStream.h"
#include "Main/Font/FontHandle.h"
#include "Main/Log/Log.h"
#include "Main/Mask/Mask.h"
#include "Main/Memory/Memory.h"
#include "Main/System/Fatal.h"
#include "Main/Windows/SystemWin.h"

#include <cstring>
#include <initializer_list>

namespace Kovra {

namespace {
// Near 10, far 10000, aspect scale 1, 60 degrees, orthographic size 1, perspective.
void DefaultProjectionParameters(GRAPHICS_STATE& state) {
    state.zNear = 10.0;
    state.zFar = 10000.0;
    state.projectionKind = 0;
    state.aspectScale = 1.0;
    state.fov = GRAPHICS_DEFAULT_FOV;
    state.orthoSize = 1.0;
}
}  // namespace

// The value starts zeroed, and only fields whose default is not zero are set. The screen size and
// colour depth stay 0, which Graphics_StartUp reads as not chosen yet.
GRAPHICS_STATE g_Graphics = [] {
    GRAPHICS_STATE state{};
    state.drawTargets[0] = SCREEN_FRONT;
    state.brightColor = 0xFFFFFF;
    state.alphaTestMode = -1;
    state.blendGraph = -1;
    state.announcedShadowMap = -1;
    state.shadowMapTarget = -1;
    state.depthTarget = SCREEN_BACK;
    state.maxTextureSize = state.maxTextureWidth = state.maxTextureHeight = 2048;
    state.renderTargetCount = 1;
    DefaultProjectionParameters(state);
    return state;
}();

namespace {

void Identity(MATRIX_PAIR& pair) {
    Math_Matrix_IdentityD(&pair.d);
    Math_Matrix_IdentityF(&pair.f);
}

// Ties each handle type to its entry size, limit and callbacks. This must happen before a handle
// of the type can be created. Vertex and index buffers share one entry type and its callbacks and
// differ only in the handle type.
int Register() {
    Handle_Type_Register(HTYPE_GRAPH, sizeof(GRAPH_ENTRY), GRAPH_HANDLE_MAX, Graphics_Graph_InitEntry,
                         Graphics_Graph_OnDelete, u"Graph");
    Handle_Type_Register(HTYPE_SHADER, sizeof(SHADER_ENTRY), SHADER_HANDLE_MAX, Graphics_Shader_InitEntry,
                         Graphics_Shader_OnDelete, u"Shader");
    Handle_Type_Register(HTYPE_SHADERCONSTANTBUFFER, sizeof(CONSTANT_BUFFER_ENTRY), CONSTANT_BUFFER_HANDLE_MAX,
                         Graphics_ConstantBuffer_InitEntry, Graphics_ConstantBuffer_OnDelete, u"ShaderConstantBuffer");
    Handle_Type_Register(HTYPE_VERTEXBUFFER, sizeof(BUFFER_ENTRY), BUFFER_HANDLE_MAX, Graphics_Buffer_InitEntry,
                         Graphics_Buffer_OnDelete, u"VertexBuffer");
    Handle_Type_Register(HTYPE_INDEXBUFFER, sizeof(BUFFER_ENTRY), BUFFER_HANDLE_MAX, Graphics_Buffer_InitEntry,
                         Graphics_Buffer_OnDelete, u"IndexBuffer");
    Handle_Type_Register(HTYPE_SHADOWMAP, sizeof(SHADOWMAP_ENTRY), SHADOWMAP_HANDLE_MAX, Graphics_ShadowMap_InitEntry,
                         Graphics_ShadowMap_OnDelete, u"ShadowMap");
    return 0;
}

}  // namespace

// Brings graphics up in a fixed order: defaults, handle types, renderer, draw state, then fonts
// and masks. A failure in the renderer or in the last device step undoes everything through
// Graphics_ShutDown. A call while already started succeeds and does nothing.
int Graphics_StartUp() {
    if (g_Graphics.initialised) return 0;
    // A size set earlier is kept. If either side is 0, both are replaced.
    if (g_Graphics.screenWidth == 0 || g_Graphics.screenHeight == 0) Graphics_SetScreenSizeValues(640, 480);
    if (g_Graphics.colorBits == 0) {
        g_Graphics.colorBits = 16;
        MemImg_SetDefaultKind(MEMIMG_COLOR_KIND_RGB565);
    }
    // The types are registered before the renderer is chosen. If that choice fails, initialised is
    // still 0, and Graphics_ShutDown recognises by the registered graph type that there is
    // something to undo.
    Register();
    if (Graphics_SelectRenderer() < 0) {
        Graphics_ShutDown();
        return -1;
    }
    BaseImage_SetScreenColorMode(g_Graphics.hardwareActive, g_Graphics.colorBits);
    // Set before the steps below because they create objects, and functions such as
    // Graphics_CreateShaderHandle refuse to work without it. It also makes a failure in the last
    // step take the full path through Graphics_ShutDown.
    g_Graphics.initialised = 1;
    Graphics_Renderer_Current()->Device_InitDrawState();
    Graphics_ResetDrawState();
    MemImg_InitializeTables();
    Font_System_Start();
    Mask_InitializeHandles();
    if (Graphics_Device_FinishStartUp() >= 0) return 0;
    Graphics_ShutDown();
    return -1;
}

int Graphics_ShutDown() {
    Font_System_End();
    // Nothing was started, so there is nothing to undo. Either condition alone is enough to go on,
    // which covers a start that failed halfway.
    if (!g_Graphics.initialised && !HandleTypes[HTYPE_GRAPH].registered) return 0;
    // These deletions run while the device still exists, because the delete callbacks release
    // device objects. After a failed renderer choice they are skipped.
    if (g_Graphics.initialised) {
        Mask_Terminate();
        // Graphs are deleted through a filter function, while the types below are deleted without
        // one.
        Handle_Type_DeleteMatching(HTYPE_GRAPH, Graphics_Graph_IsKept);
        Handle_Type_DeleteMatching(HTYPE_SHADOWMAP, nullptr);
        Graphics_Device_ReleasePools();
        Handle_Type_DeleteMatching(HTYPE_VERTEXBUFFER, nullptr);
        Handle_Type_DeleteMatching(HTYPE_INDEXBUFFER, nullptr);
        Handle_Type_DeleteMatching(HTYPE_SHADERCONSTANTBUFFER, nullptr);
        Handle_Type_DeleteMatching(HTYPE_SHADER, nullptr);
        Graphics_Light_DeleteAllButDefault();
        // The default light is left out of the call above, so it is deleted separately and its
        // handle is cleared.
        Graphics_Light_Delete(g_Lights.defaultLight);
        g_Lights.defaultLight = -1;
        Graphics_Soft_ReleaseScreens();
    }
    Graphics_Device_Terminate();
    // The software renderer's own DirectDraw object (a hardware renderer ends its own above).
    if (g_Graphics.rendererChoice == GRAPHICS_API_SOFTWARE) Graphics_Soft_StopRenderer();
    // The pointers are cleared along with the sizes, so a later start does not take the freed
    // blocks for usable ones.
    KV_FREE(g_Graphics.vertexScratch);
    g_Graphics.vertexScratch = nullptr;
    g_Graphics.vertexScratchSize = 0;
    KV_FREE(g_Graphics.ringSpans);
    g_Graphics.ringSpans = nullptr;
    g_Graphics.ringSpanCapacity = 0;
    // The types stay registered until their entries and the device are gone. This part also runs
    // after a failed renderer choice, where only the registration has to be undone.
    for (int type : {HTYPE_SHADOWMAP, HTYPE_VERTEXBUFFER, HTYPE_INDEXBUFFER, HTYPE_SHADER, HTYPE_SHADERCONSTANTBUFFER,
                     HTYPE_GRAPH})
        Handle_Type_Unregister(type);
    Graphics_WorkBuffer_FreeAll();
    g_Graphics.initialised = 0;
    g_Graphics.locked = 0;
    g_Graphics.hardwareActive = 0;
    // Reset only now, because the test further up needs to know which renderer was in use. The
    // screen size and colour depth are not reset here, so the next start finds them again.
    g_Graphics.rendererChoice = GRAPHICS_API_SOFTWARE;
    g_Graphics.drawTargets[0] = SCREEN_FRONT;
    return 0;
}

// Puts the draw state back to its defaults. Many fields are written directly, while brightness and
// fog also go to the renderer when their value differs. The target and clip area go through their
// usual functions. Graphics_StartUp calls this after the renderer is set up, since it uses the
// current renderer.
int Graphics_ResetDrawState() {
    GRAPHICS_STATE& s = g_Graphics;
    int requested[4];
    std::memcpy(requested, s.requestedArea, sizeof requested);
    // The draw-state block and the camera block.
    s.blendMode = s.blendParameter = 0;
    s.wipeParameter = s.wipeRange = 0;
    s.alphaTestReference = 0;
    s.maxAnisotropy = 0;
    s.depthFor2D = 0;
    s.lightingDisabled = 0;
    std::memset(s.addressU, 0, sizeof s.addressU);
    std::memset(s.addressV, 0, sizeof s.addressV);
    std::memset(s.addressW, 0, sizeof s.addressW);
    std::memset(s.drawTargets, 0, sizeof s.drawTargets);
    std::memset(s.targetSurfaces, 0, sizeof s.targetSurfaces);
    s.drawArea = {};
    s.drawAreaEmpty = 0;
    s.cameraPosition = s.cameraTarget = s.cameraUp = VEC3D{};
    std::memset(s.cameraAngles, 0, sizeof s.cameraAngles);
    s.cameraCentreX = s.cameraCentreY = 0;
    std::memcpy(s.requestedArea, requested, sizeof requested);

    // The modes were zeroed above, so each stage ends with 3 on all three axes.
    for (int stage = 0; stage < GRAPHICS_TEXTURE_STAGES; ++stage) {
        if (s.addressU[stage] == 0) s.addressU[stage] = 3;
        if (s.addressV[stage] == 0) s.addressV[stage] = 3;
        if (s.addressW[stage] == 0) s.addressW[stage] = 3;
    }
    s.blendGraph = -1;
    s.depth2D = s.depth3D = DEPTH_SETTINGS{0, 0, 4, 0};
    s.lightsChanged = 1;
    // Fields written directly do not reach the renderer by themselves, so the change flag is
    // raised for them.
    s.drawSettingsChanged = 1;
    s.depthOf2DVertices = 0.2f;
    s.createDefaults.useTransparent = 1;
    s.loaderTransparentToAlpha = 1;
    // The transparent colour is passed on as it stands and is not reset here.
    BaseImage_SetLoadDefaults(1, static_cast<uint32_t>(s.createDefaults.transparentColor));
    s.textureFilter = 0;
    s.maxAnisotropy = 1;
    s.fillMode = 3;
    s.blendMode = 0;
    s.alphaTestMode = -1;
    MemImg_SetBlendMode(0, 0);

    // The software state starts at zero: it takes white whatever the core held.
    MemImg_SetBrightColor(0xFFFFFF);
    // The renderer is told only when the value differs, which relies on the stored brightness
    // matching what the renderer holds.
    if (s.brightColor != 0xFFFFFF) {
        s.brightColor = 0xFFFFFF;
        s.drawSettingsChanged = 1;
        Graphics_Renderer_Current()->Device_UpdateDrawColor();
    }
    // Vertices gathered so far belong to the old fog, so they are flushed before the mode changes.
    // The comparison avoids a flush when nothing changes, and colour and range follow the same
    // pattern.
    if (s.fogMode != 3) {
        Graphics_Device_FlushVertices(0);
        s.fogMode = 3;
        Graphics_Renderer_Current()->Device_SetFogMode(3);
    }
    if (s.fogColor != 0xFFFFFFFF) {
        Graphics_Device_FlushVertices(0);
        s.fogColor = 0xFFFFFFFF;
        Graphics_Renderer_Current()->Device_SetFogColor(0xFFFFFFFF);
    }
    // Either end being different sends both. A range of 0 to 1500 is left alone and causes no
    // flush.
    if (s.fogStart != 0.0f || s.fogEnd != 1500.0f) {
        Graphics_Device_FlushVertices(0);
        s.fogStart = 0.0f;
        s.fogEnd = 1500.0f;
        Graphics_Renderer_Current()->Device_SetFogRange(0.0f, 1500.0f);
    }
    s.createDefaults.colorBits = 0;
    g_Mask.useFlag = 1;
    g_Mask.effective = 0;
    s.maskDrawOpen = 0;

    // The back screen is entered by hand at full screen size, so that SelectDrawTarget starts from
    // a filled-in target and not from the zeroes written above.
    s.drawTargets[0] = SCREEN_BACK;
    s.targetSurfaces[0] = 0;
    s.targetWidth = s.screenWidth;
    s.targetHeight = s.screenHeight;
    SelectDrawTarget(SCREEN_FRONT);
    int width = 0, height = 0;
    // The size is asked of the target that SelectDrawTarget left in place, so the clip rectangle
    // covers that target whole. This has to come after the selection.
    QueryGraphSize(s.drawTargets[0], &width, &height);
    SetClipRectangle(0, 0, width, height);

    g_Lights.defaultLight = Graphics_Light_CreateDirectional(1.0f, -1.0f, 1.0f);

    // Comes after the target and clip calls, so whatever they left in these matrices is replaced
    // by identity.
    for (MATRIX_PAIR* pair : {&s.world, &s.view, &s.projection, &s.drawAreaViewport, &s.drawAreaViewportInverse,
                              &s.viewport, &s.full, &s.fullInverse, &s.viewRotationTransposed, &s.rendererMatrix})
        Identity(*pair);
    Math_Matrix_IdentityD(&s.worldView);
    Math_Matrix_IdentityD(&s.viewProjectionViewport);
    Math_Matrix_IdentityD(&s.givenProjection);
    DefaultProjectionParameters(s);

    s.material = {{0.8f, 0.8f, 0.8f, 1.0f}, {0, 0, 0, 0}, {0.8f, 0.8f, 0.8f, 0.0f}, {0, 0, 0, 0}, 20.0f};
    s.materialChanged = 1;
    s.cameraSizeFactor = 1.0;
    // Raised again at the end, as the calls made since the first time may have used it up.
    s.drawSettingsChanged = 1;
    return 0;
}

int Graphics_SaveDrawState(DRAW_STATE_SNAPSHOT* snapshot) {
    // The snapshot stores this flag and waitVSync in the positive sense, the opposite of the
    // state's fields. The restore turns them back.
    snapshot->hardwareRendering = g_Graphics.softwareOnly ? 0 : 1;
    snapshot->zero = 0;
    snapshot->textureFilter = g_Graphics.textureFilter;
    snapshot->waitVSync = g_Graphics.noVSyncWait ? 0 : 1;
    snapshot->drawTarget = g_Graphics.drawTargets[0];
    // Only the double matrices are saved. The float ones are made from them again when the restore
    // sets them.
    snapshot->view = g_Graphics.view.d;
    snapshot->projection = g_Graphics.projection.d;
    snapshot->viewport = g_Graphics.viewport.d;
    snapshot->world = g_Graphics.world.d;
    snapshot->projectionKind = g_Graphics.projectionKind;
    snapshot->fov = g_Graphics.fov;
    snapshot->orthoSize = g_Graphics.orthoSize;
    snapshot->zNear = g_Graphics.zNear;
    snapshot->zFar = g_Graphics.zFar;
    snapshot->aspectScale = g_Graphics.aspectScale;
    snapshot->givenProjection = g_Graphics.givenProjection;
    snapshot->drawArea = g_Graphics.drawArea;
    return 0;
}

int Graphics_RestoreDrawState(const DRAW_STATE_SNAPSHOT* snapshot) {
    // An unchanged filter is skipped, so the renderer is not called for nothing.
    if (snapshot->textureFilter != g_Graphics.textureFilter) {
        g_Graphics.textureFilter = snapshot->textureFilter;
        g_Graphics.drawSettingsChanged = 1;
        Graphics_Renderer_Current()->Device_SetTextureFilter(snapshot->textureFilter);
    }
    // The vertical sync setting and, below, the choice of software rendering are put back only
    // while the system has not started. Afterwards the current values stay.
    if (!g_SystemRun.started) g_Graphics.noVSyncWait = snapshot->waitVSync ? 0 : 1;
    // The target is selected before the clip rectangle, because the saved area belongs to that
    // target.
    SelectDrawTarget(snapshot->drawTarget);
    if (!g_SystemRun.started) g_Graphics.softwareOnly = snapshot->hardwareRendering ? 0 : 1;
    SetClipRectangle(snapshot->drawArea.left, snapshot->drawArea.top, snapshot->drawArea.right,
                     snapshot->drawArea.bottom);
    Graphics_SetWorldMatrix(&snapshot->world);
    Graphics_SetViewMatrix(&snapshot->view);
    g_Graphics.projectionKind = snapshot->projectionKind;
    // Only the value the saved kind uses is put back. For kind 0 that is the field of view, and
    // the current orthographic size stays as it is.
    if (snapshot->projectionKind == 0)
        g_Graphics.fov = snapshot->fov;
    else if (snapshot->projectionKind == 1)
        g_Graphics.orthoSize = snapshot->orthoSize;
    else
        g_Graphics.givenProjection = snapshot->givenProjection;
    Graphics_UpdateProjection();
    g_Graphics.zNear = snapshot->zNear;
    g_Graphics.zFar = snapshot->zFar;
    // The projection is worked out from its parameters after each group, so the last call, once
    // the aspect scale is in, gives the final one.
    Graphics_UpdateProjection();
    g_Graphics.aspectScale = snapshot->aspectScale;
    Graphics_UpdateProjection();
    // Set last, so that the saved viewport stands over anything the projection updates changed.
    Graphics_SetViewportMatrix(&snapshot->viewport);
    return 0;
}

// Sets the projection in both precisions and passes the float one to the renderer.
int Graphics_SetProjectionMatrix(const MAT44D* matrix) {
    // Vertices already gathered were meant for the old matrix, so they are flushed before it is
    // replaced.
    Graphics_Device_FlushVertices(0);
    g_Graphics.projection.d = *matrix;
    Math_Matrix_DoubleToFloat(&g_Graphics.projection.f, matrix);
    // The combined matrices depend on the projection, so they are marked as out of date before the
    // update is asked for.
    g_Graphics.combinedValid = 0;
    Graphics_UpdateCombinedMatrices();
    Graphics_Renderer_Current()->Device_SetProjectionTransform(&g_Graphics.projection.f);
    g_Graphics.projectionChanged = 1;
    return 0;
}

int Graphics_Buffer_InitEntry(HANDLE_ENTRY_HEADER* entry) {
    auto* buffer = reinterpret_cast<BUFFER_ENTRY*>(entry);
    // The kept copy lies directly behind the entry in the same block. A buffer handle must
    // therefore be created with room for elementCount x elementSize bytes beyond the entry, which
    // is where WriteBuffer stores the data.
    buffer->keptCopy = reinterpret_cast<uint8_t*>(buffer + 1);
    return 0;
}

int Graphics_Buffer_OnDelete(HANDLE_ENTRY_HEADER* entry) {
    // The kept copy is part of the entry's block, so only the device side needs releasing here.
    Graphics_Device_ReleaseBuffer(reinterpret_cast<BUFFER_ENTRY*>(entry));
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Software screens

int Graphics_Soft_CreateScreens() {
    GRAPHICS_STATE& s = g_Graphics;
    // A depth of 16 gives RGB565, and any other value gives the 32-bit kind.
    const int kind = s.colorBits == 16 ? MEMIMG_COLOR_KIND_RGB565 : MEMIMG_COLOR_KIND_XRGB8888;
    // Drawing in software cannot go on without the back and auxiliary screens, so a failure ends
    // the program with a message. The results for the two font images are not checked.
    if (MemImg_CreateSimple(&s.backScreen, s.screenWidth, s.screenHeight, kind) != 0)
        System_Fatal_ExitWithMessage(u"仮画面用の MEMIMG の作成に失敗しました\n");
    if (MemImg_CreateSimple(&s.auxScreen, s.screenWidth, s.screenHeight, kind) != 0)
        System_Fatal_ExitWithMessage(u"補助用の MEMIMG の作成に失敗しました\n");
    std::memset(&s.fontWork, 0, sizeof s.fontWork);
    std::memset(&s.fontWorkAlpha, 0, sizeof s.fontWorkAlpha);
    MemImg_Create(&s.fontWork, s.screenWidth, s.screenHeight, -1, 0, kind, 0, 0, 0, nullptr);
    MemImg_Create(&s.fontWorkAlpha, s.screenWidth, s.screenHeight, -1, 0, kind, 0, 1, 0, nullptr);
    // The colour is packed in the format the back screen really has, so one path serves both
    // depths. Only the back screen is filled with it.
    const uint32_t background = PixelFormat_PackColor(s.backScreen.body->format, s.backgroundRed, s.backgroundGreen,
                                                      s.backgroundBlue, 0);
    win::RECT whole{0, 0, s.screenWidth, s.screenHeight};
    MemImg_FillRect(&s.backScreen, &whole, background);
    s.softTarget = &s.backScreen;
    return 0;
}

int Graphics_Soft_ReleaseScreens() {
    // Images that were not created are passed over, which matters because Graphics_ShutDown calls
    // this whichever renderer was in use.
    for (MEMIMG* image : {&g_Graphics.backScreen, &g_Graphics.auxScreen, &g_Graphics.fontWork, &g_Graphics.fontWorkAlpha})
        if (MemImg_IsValid(image)) MemImg_Release(image);
    // Both pointers may refer to images just released, so they are cleared with them.
    g_Graphics.softTarget = nullptr;
    g_Graphics.blendImage = nullptr;
    return 0;
}

}  // namespace Kovra
