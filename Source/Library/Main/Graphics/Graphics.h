// The graphics core: graph handles and their pictures, the draw state with the camera and the
// matrices, lights, the renderer choice and the software screens, shaders, buffers and shadow
// maps. One process-wide GRAPHICS_STATE; main thread only unless a function says otherwise.
#pragma once

#include "Kovra.h"
#include "Main/BaseImage/BaseImage.h"
#include "Main/Handle/Handle.h"
#include "Main/Base/Math.h"
#include "Main/MemImg/MemImg.h"

#include <cstddef>
#include <cstdint>

namespace Kovra {

// Renderer choice.
constexpr int GRAPHICS_API_SOFTWARE = 0;
constexpr int GRAPHICS_API_D3D9 = 1;
constexpr int GRAPHICS_API_D3D11 = 2;

// Special handles of the draw target and the drawing functions.
constexpr HANDLE_ID SCREEN_BACK = -2;
constexpr HANDLE_ID SCREEN_WORK = -3;  // accepted as draw target without a picture
constexpr HANDLE_ID SCREEN_FRONT = -4;
constexpr HANDLE_ID GRAPH_NONE = -5;

constexpr int GRAPH_HANDLE_MAX = 32768;
constexpr int SHADER_HANDLE_MAX = 4096;
constexpr int CONSTANT_BUFFER_HANDLE_MAX = 8192;
constexpr int BUFFER_HANDLE_MAX = 16384;
constexpr int SHADOWMAP_HANDLE_MAX = 8192;
constexpr int GRAPH_DRAW_PIECES_IN_ENTRY = 4;
constexpr int GRAPH_MAX_TEXTURE_PIECES = 256;
constexpr int GRAPHICS_RENDER_TARGET_SLOTS = 8;
constexpr int GRAPHICS_SHADER_TEXTURE_SLOTS = 16;
constexpr int GRAPHICS_SHADOWMAP_SLOTS = 3;
constexpr int GRAPHICS_TEXTURE_STAGES = 16;
constexpr int LIGHT_SLOT_COUNT = 4096;
constexpr int LIGHT_INDEX_LIST_SIZE = 256;
constexpr int GRAPHICS_WORK_BUFFER_COUNT = 3;
constexpr unsigned FRONT_SCREEN_REDRAW_TIMER_ID = 0x7FFF;
constexpr unsigned FRONT_SCREEN_REDRAW_PERIOD_MS = 32;
constexpr double GRAPHICS_DEFAULT_FOV = 1.0471975803375244;  // 60 degrees
constexpr float GRAPHICS_TAN_30 = 0.57735026f;

// ---------------------------------------------------------------------------------------------
// Pictures and graphs

// The 17-byte key from which a picture's format number is chosen.
struct GRAPH_FORMAT_REQUEST {
    uint8_t hardware;          // 0: a hardware renderer was active
    uint8_t cubeMap;           // 1
    uint8_t alpha;             // 2
    uint8_t drawable;          // 3
    uint8_t software;          // 4
    uint8_t managed;           // 5
    uint8_t blockKind;         // 6: 1..9, 0 none
    uint8_t mipLevels;         // 7
    uint8_t useTransparent;    // 8
    uint8_t floatFlag;         // 9
    uint8_t colorBits;         // 10
    uint8_t channelCount;      // 11
    uint8_t bitsPerChannel;    // 12
    uint8_t blendImage;        // 13
    uint8_t palette;           // 14
    uint8_t multisampleCount;  // 15
    uint8_t multisampleQuality;  // 16
};
static_assert(sizeof(GRAPH_FORMAT_REQUEST) == 17);

// The settings a picture is created with, in their 21-int order.
struct GRAPH_CREATE_SETTINGS {
    int transparentColor;  // 0xRRGGBB
    int colorBits;         // 0: the screen's
    int bitsPerChannel;
    int useTransparent;
    int alpha;
    int cubeMap;
    int blendImage;
    int managed;
    int drawable;
    int drawableAlpha;
    int floatFlag;
    int depth;
    int channelCount;
    int depthBits;
    int multisampleCount;
    int multisampleQuality;
    int mipLevels;  // -1 full chain, 0 one level
    int maxPieceSize;  // 0: the renderer's maximum texture size
    int reserved19;
    int skipAlphaCompanion;
    int keep;
};
static_assert(sizeof(GRAPH_CREATE_SETTINGS) == 21 * sizeof(int));

// One device texture of a hardware picture.
struct GRAPH_TEXTURE_PIECE {
    void* textureObjects;  // the renderer's zeroed record, in the picture's block
    int x, y;
    int usedWidth, usedHeight;
    int textureWidth, textureHeight;
};

// The picture shared by a graph and its region graphs; one zeroed block.
struct GRAPH_IMAGE {
    int referenceCount;
    int formatNumber;  // 0..35 hardware; 38..41 software; 0 for a software blend image
    GRAPH_FORMAT_REQUEST request;
    uint32_t transparentColor;
    int width, height;
    int hasDepth;
    int depthKind;  // 0 16-bit, 1 24-bit, 2 32-bit
    int mipLevels;
    int pieceCount;
    GRAPH_TEXTURE_PIECE* pieces;  // hardware: in this block, after the record
    MEMIMG picture;               // software
};

struct GRAPH_DRAW_VERTEX {
    float x, y, u, v;
};

// The part of one texture piece that a graph's rectangle covers.
struct GRAPH_DRAW_PIECE {
    int destinationX, destinationY;
    int textureX, textureY;
    int width, height;
    GRAPH_DRAW_VERTEX vertex[4];  // top-left, top-right, bottom-left, bottom-right
    uint8_t onOrAboveAntiDiagonal[4];
    GRAPH_TEXTURE_PIECE* piece;
};

// What a picture can be rebuilt from after a device loss: one block from the engine allocator
// with the file name, the copied image files or the copied images (records and pixels) behind
// the header. Exactly one source is set. A graph and the region graphs cut from it share it.
struct GRAPH_RESTORE_DATA {
    const char16_t* fileName;  // a full path
    BaseImage* colorImage;
    BaseImage* alphaImage;
    const void* imageData;
    int imageSize;
    const void* alphaData;
    int alphaSize;
    int mirror;  // applied again on reload
    int referenceCount;
};

// A "Graph" handle's entry.
struct GRAPH_ENTRY {
    HANDLE_ENTRY_HEADER header;
    int* lossNotify;
    HANDLE_ID movie;
    GRAPH_RESTORE_DATA* restoreData;
    int sourceX, sourceY;
    GRAPH_IMAGE* image;
    int x, y;
    int width, height;
    void* auxBlock1;
    void* auxBlock2;
    int keep;
    int internal;
    MEMIMG softwareView;
    int drawPieceCount;
    GRAPH_DRAW_PIECE drawPieces[GRAPH_DRAW_PIECES_IN_ENTRY];  // the entry grows for more
};

// ---------------------------------------------------------------------------------------------
// Lights, shaders, buffers and shadow maps

struct LIGHT_PARAMS {  // the layout of a D3DLIGHT9
    int type;          // 1 point, 2 spot, 3 directional
    FLOAT_COLOR diffuse, specular, ambient;
    VEC3F position, direction;
    float range, falloff;
    float attenuation0, attenuation1, attenuation2;
    float theta, phi;
};

struct LIGHT_RECORD {
    int checkNumber;
    HANDLE_ID handle;
    LIGHT_PARAMS params;
    int deviceIndex;
    int enabled;
    int changed;
    int useShadowMap[GRAPHICS_SHADOWMAP_SLOTS];  // per shadow-map slot, 1 (the default) shades by it
};

struct LIGHT_TABLE {
    LIGHT_RECORD* slots[LIGHT_SLOT_COUNT];
    int count;
    int scanBound;
    int nextCheck;
    int forceAll;
    int usedIndexCount;
    int highestIndex;
    int indexList[LIGHT_INDEX_LIST_SIZE];
    HANDLE_ID defaultLight;
};

struct SHADER_ENTRY {
    HANDLE_ENTRY_HEADER header;
    int kind;  // 1 vertex, 0 pixel
    void* code;
    int codeSize;
    void* rendererRecord;  // points at `record`
    alignas(16) uint8_t record[64];
};

struct CONSTANT_BUFFER_ENTRY {
    HANDLE_ENTRY_HEADER header;
    void* rendererRecord;  // points at `record`
    alignas(16) uint8_t record[64];
};

struct BUFFER_ENTRY {  // vertex and index buffers
    HANDLE_ENTRY_HEADER header;
    int elementSize;
    int elementCount;
    uint8_t* keptCopy;  // the bytes after the fixed fields
    void* rendererBuffer;
};

struct SHADOWMAP_ENTRY {
    HANDLE_ENTRY_HEADER header;
    int width, height;  // -1 until set
    int formatFlag;     // 1: a floating-point colour format
    int depthKind;      // depth bits 16, 24, 32 as 0, 1, 2
    int formatNumber;   // the engine format the renderer made it in
    int* lossNotify;
    alignas(16) uint8_t rendererRecord[64];
    int areaSet;
    VEC3F area[2][8];
    VEC3F lightDirection;
    MAT44F lightRotation;
    MAT44F lightRotationCopy;
    MAT44F lightView;
    MAT44F lightProjection;
    MAT44F lightViewProjection;
    float blurTolerance;   // 0.002
    float blurTolerance2;  // 0.0007
    int blurParameter;
    int drawing;
    // The draw state kept while the shadow map is the draw target.
    HANDLE_ID savedTargets[GRAPHICS_RENDER_TARGET_SLOTS];
    int savedSurfaces[GRAPHICS_RENDER_TARGET_SLOTS];
    int savedMaskUse;
    VEC3D savedCameraPosition, savedCameraTarget, savedCameraUp;
    double savedCameraAngles[3];
    MAT44D savedCameraView;
    double savedCentreX, savedCentreY;
    int savedProjectionKind;
    double savedFov, savedOrthoSize, savedNear, savedFar, savedAspectScale;
    MAT44D savedProjection;
};

// ---------------------------------------------------------------------------------------------
// Display information

struct DISPLAY_INFO {
    int left, top, right, bottom;
    int desktopWidth, desktopHeight;
    int colorBits;
    int refreshRate;
    char16_t name[128];
    int modeCount;
    DISPLAY_MODE* modes;
};

// ---------------------------------------------------------------------------------------------
// The saved draw state that fonts, filters and the window code restore.

struct DRAW_STATE_SNAPSHOT {
    int hardwareRendering;
    int zero;
    int textureFilter;
    int waitVSync;
    HANDLE_ID drawTarget;
    MAT44D view;
    MAT44D projection;
    MAT44D viewport;
    MAT44D world;
    int projectionKind;
    double fov;
    double orthoSize;
    double zNear;
    double zFar;
    double aspectScale;
    MAT44D givenProjection;
    win::RECT drawArea;
};

struct DEPTH_SETTINGS {
    int zEnable, zWrite, zFunction, depthBias;
};

struct MATERIAL_PARAMS {
    FLOAT_COLOR diffuse, ambient, specular, emissive;
    float power;
};

// A matrix kept as doubles with a float copy.
struct MATRIX_PAIR {
    MAT44D d;
    MAT44F f;
};

// ---------------------------------------------------------------------------------------------
// GRAPHICS_STATE

using GRAPHICS_RESTORE_CALLBACK = int (*)();

struct GRAPHICS_STATE {
    // Renderer.
    int rendererChoice;
    int hardwareActive;
    int softwareOnly;
    int initialised;
    int useGdi;
    // Renderer capabilities (set by a hardware renderer's device set-up).
    int maxTextureWidth, maxTextureHeight, maxTextureSize;
    int pow2Required, nonPow2Conditional, squareRequired;
    int subtractBlend;
    int renderTargetCount;
    int noHalfPixelOffset;
    int programmableShaders;
    int shaderModel;  // 0, 200, 300, 400 or 500, as the renderer reports it
    int targetHasAlpha;
    int maxPrimitiveCount, maxVertexIndex;
    int vertexColorBgra;  // 1: vertex colours stored blue, green, red, alpha (0xAARRGGBB)
    // The screen's multisampling, written back by the renderer after fitting the request.
    int screenMultisampleCount, screenMultisampleQuality;

    // Graph-creation defaults (managed and depth stored inverted: 0 means on).
    GRAPH_CREATE_SETTINGS createDefaults;
    int noRestoreData, useTopLeftKey, transparentToAlpha, noTransparentOnTransfer;
    int loaderTransparentToAlpha;  // the image loader's own default (BaseImage_SetLoadDefaults)
    HANDLE_ID whiteGraph;          // the built-in white graph; 0 or -1 while there is none

    // Screen and display.
    int screenWidth, screenHeight;
    int windowScreenWidth, windowScreenHeight;
    int colorBits;
    int refreshRate;
    int doubling320;
    int requestedScalingMode;
    int scalingMode;
    DISPLAY_MODE chosenMode;
    win::RECT letterbox;
    win::RECT monitorRect;
    int noVSyncWait;
    int presenting;
    int consoleDrawing;
    int displayModeChanged;
    int blackFrameCount;
    int switchingScreenMode;
    int backgroundRed, backgroundGreen, backgroundBlue;
    int monitorCount;
    DISPLAY_INFO* displayInfo;
    GRAPHICS_RESTORE_CALLBACK restoreCallback;

    // Draw state (cleared by the reset).
    int blendMode;
    int blendParameter;
    HANDLE_ID blendGraph;
    int wipeParameter, wipeRange;
    int alphaTestMode;
    int alphaTestReference;
    uint32_t brightColor;
    int textureFilter;
    int maxAnisotropy;
    int fillMode;
    int fogEnabled;
    int fogMode;
    uint32_t fogColor;
    float fogStart, fogEnd;
    int depthFor2D;
    DEPTH_SETTINGS depth2D, depth3D;
    float depthOf2DVertices;
    int addressU[GRAPHICS_TEXTURE_STAGES], addressV[GRAPHICS_TEXTURE_STAGES], addressW[GRAPHICS_TEXTURE_STAGES];
    MATERIAL_PARAMS material;
    int materialChanged;
    int lightingDisabled;
    int lightsChanged;
    HANDLE_ID drawTargets[GRAPHICS_RENDER_TARGET_SLOTS];
    int targetSurfaces[GRAPHICS_RENDER_TARGET_SLOTS];
    int targetWidth, targetHeight;
    int requestedArea[4];
    win::RECT drawArea;
    float drawAreaF[4];
    int drawAreaEmpty;
    MATRIX_PAIR drawAreaViewport, drawAreaViewportInverse;
    MATRIX_PAIR world, view, projection, viewport;
    int combinedValid;
    int projectionKind;  // 0 perspective, 1 orthographic, 2 given matrix
    double zNear, zFar, aspectScale, fov, orthoSize;
    MAT44D givenProjection;
    int projectionChanged;
    MATRIX_PAIR rendererMatrix;
    int drawSettingsChanged;
    int maskDrawOpen;

    // Camera.
    VEC3D cameraPosition, cameraTarget, cameraUp;
    MAT44D cameraView;
    double cameraAngles[3];  // about the vertical axis, about the horizontal axis, twist
    double cameraCentreX, cameraCentreY;
    double cameraSizeFactor;

    // Derived matrices.
    MAT44D worldView;
    MAT44D viewProjectionViewport;
    MATRIX_PAIR full;
    MATRIX_PAIR fullInverse;
    int fullInverseValid;
    MATRIX_PAIR viewRotationTransposed;
    VEC3D frustumPoints[8];
    NORMAL_DIST_D frustumSides[6];  // left, right, bottom, top, near, far

    // Depth target: -2 the screen's own.
    HANDLE_ID depthTarget;

    // Shaders and shadow maps.
    HANDLE_ID vertexShader, pixelShader;
    HANDLE_ID shaderTextures[GRAPHICS_SHADER_TEXTURE_SLOTS];
    HANDLE_ID announcedShadowMap;  // the next draw target, -1 none
    int shadowMapDrawing;
    HANDLE_ID shadowMapTarget;
    HANDLE_ID shadowMapSlots[GRAPHICS_SHADOWMAP_SLOTS];
    int shadowMapsInUse;

    // Software screens.
    MEMIMG backScreen, auxScreen, fontWork, fontWorkAlpha;
    MEMIMG* softTarget;
    MEMIMG* blendImage;
    void* ringSpans;  // RING_SPAN rows, grown on demand
    size_t ringSpanCapacity;  // bytes
    int locked;  // a draw-target rectangle is locked for direct access

    // Buffers.
    void* workBuffers[GRAPHICS_WORK_BUFFER_COUNT];
    size_t workBufferSizes[GRAPHICS_WORK_BUFFER_COUNT];
    void* vertexScratch;
    size_t vertexScratchSize;
};

extern GRAPHICS_STATE g_Graphics;
extern LIGHT_TABLE g_Lights;

// ---------------------------------------------------------------------------------------------
// Graph handles and pictures

GRAPH_ENTRY* Graphics_GetGraphEntry(HANDLE_ID graph, int async);
int Graphics_IsGraphHandle(HANDLE_ID value);
int Graphics_IsMultisampleGraph(HANDLE_ID graph);
HANDLE_ID CreateDrawableGraph(int width, int height, int alpha);
HANDLE_ID Graphics_CreateBlankGraph(const GRAPH_CREATE_SETTINGS* settings, int width, int height, int paletteFlag,
                                    int paletteBits, int asyncLoad, int async);
HANDLE_ID CreateRegionGraph(int x, int y, int width, int height, HANDLE_ID source);
HANDLE_ID Graphics_NewRegionGraph(int x, int y, int width, int height, HANDLE_ID source, int async);
int Graphics_SetupRegionGraph(HANDLE_ID graph, int x, int y, int width, int height, HANDLE_ID source, int async);
int Graphics_Graph_ShareImageRegion(HANDLE_ID graph, int x, int y, int width, int height, HANDLE_ID source,
                                    int async);
int Graphics_Graph_CreateImage(const GRAPH_CREATE_SETTINGS* settings, HANDLE_ID graph, int width, int height,
                               int alpha, int paletteFlag, int paletteBits, int blockKind, int mipCount, int async);
int Graphics_FormatRequest_Fill(GRAPH_FORMAT_REQUEST* request, const GRAPH_CREATE_SETTINGS* settings, int width,
                                int height, int alpha, int paletteFlag, int paletteBits, int blockKind, int mipCount);
int Graphics_Format_FromRequest(const GRAPH_FORMAT_REQUEST* request);
// The piece count of one side; the sizes go to `pieces` when it is not null (the first 256).
int Graphics_Texture_DivideLength(int length, uint16_t* pieces, int forceDivision, int maxPieceSize);
int Graphics_Graph_BuildDrawPieces(HANDLE_ID graph, int async);
GRAPH_DRAW_PIECE* Graphics_Graph_DrawPieces(GRAPH_ENTRY* entry);
int GraphCreateSettings_InitFromState(GRAPH_CREATE_SETTINGS* settings);
int GraphCreateSettings_Init(GRAPH_CREATE_SETTINGS* settings, int colorBits, int alpha, int useTransparent);
int GraphCreateSettings_InitDevice(GRAPH_CREATE_SETTINGS* settings, int colorBits, int alpha);
int ReleaseGraph(HANDLE_ID graph);
int Graphics_Graph_InitEntry(HANDLE_ENTRY_HEADER* entry);
int Graphics_Graph_OnDelete(HANDLE_ENTRY_HEADER* entry);
int Graphics_Graph_IsKept(HANDLE_ENTRY_HEADER* entry);
int Graphics_DeleteInternalGraphs();
// The MEMIMG a software graph is drawn from or into.
MEMIMG* Graphics_Graph_SoftwareImage(GRAPH_ENTRY* entry);

// ---------------------------------------------------------------------------------------------
// Draw state and camera (public setters in Kovra.h)

int Graphics_SetWorldMatrix(const MAT44D* matrix);
int Graphics_SetViewMatrix(const MAT44D* matrix);
int Graphics_SetViewportMatrix(const MAT44D* matrix);
int Graphics_SetWorldMatrixF(const MAT44F* matrix);
int Graphics_SetViewMatrixF(const MAT44F* matrix);
int Graphics_SetProjectionFromMatrix(const MAT44D* matrix);
int SetCameraLookAtD(const VEC3D* position, const VEC3D* target, const VEC3D* up);
int SetCameraLookAt(const VEC3F* position, const VEC3F* target, const VEC3F* up);
int SetCameraViewCentreD(double x, double y);
int SelectBlendGraph(HANDLE_ID graph, int kind, const int* parameters);
int Graphics_SetBrightPacked(uint32_t color);
// The draw target's MEMIMG under the software renderer (the graph's view or the back screen).
MEMIMG* Graphics_Soft_TargetImage();

// ---------------------------------------------------------------------------------------------
// Queries, formats, matrices, lights

const PIXEL_FORMAT* Graphics_Format_GetDescriptor(int formatNumber);
const PIXEL_FORMAT* Graphics_FindColorFormat(int alpha, int useTransparent, int bits32, int drawable);
int Graphics_QueryWindowScreenSize(int* width, int* height);
int Graphics_HasRestoreCallback();
int Graphics_QueryNoHalfPixelOffset();
int Graphics_UpdateCombinedMatrices();
int Graphics_Camera_UnprojectPoint(VEC3D* out, double x, double y, double z);
int Graphics_UpdateProjection();
int Graphics_Camera_DeriveAngles();
HANDLE_ID Graphics_Light_Allocate();
HANDLE_ID Graphics_Light_CreateDirectional(float x, float y, float z);
int Graphics_Light_Delete(HANDLE_ID light);
int Graphics_Light_DeleteAllButDefault();
int Graphics_ApplyLights();
int Graphics_WorkBuffer_Reserve(int index, size_t size);
int Graphics_WorkBuffer_FreeAll();
int Graphics_CollectDisplayInfo();
// Chooses the full-screen display mode for the screen (scaling mode 0, 1 or 2); 0.
int Graphics_SelectFullScreenDisplayMode();
// Switches the display to the chosen mode; 0 or -1.
int Graphics_ApplyDisplayMode();
int Graphics_SetScreenSizeValues(int width, int height);
int Graphics_UpdateFullScreenViewRect();
int Graphics_DisplayPointToScreen(int x, int y, int* outX, int* outY);
int Graphics_Is320x240Doubling();
int Graphics_QueryChosenDisplayMode(int* width, int* height);
int Graphics_QueryDisplayDesktop(int display, int* left, int* top, int* right, int* bottom, int* width,
                                 int* height);
int Graphics_IsPresenting();
// Direct access to a rectangle of the draw target (graph -1; its surface) or of a graph (surface -1
// means 0): `out` views the pixels until Graphics_UnlockDrawTarget. 0, or -1 for a rectangle
// outside the target (0 <= left < right <= width, likewise top and bottom), a value that is no
// screen or usable graph, or while another lock is open.
int Graphics_LockDrawTargetRect(const win::RECT* rect, BaseImage* out, HANDLE_ID graph, int surface, int readOnly,
                                int flag);
// Ends the open lock; 0 in every case.
int Graphics_UnlockDrawTarget();
// Presentation of the frame: the console over it, then the back screen into the window.
int Graphics_PresentFrame();
int Graphics_PresentBackScreen();
int PresentScreenFlush();
namespace test {
// How many times PresentScreenFlush ran (the window code's and the redraw timer's presents).
int Graphics_FlushCount();
}  // namespace test
int QueryRefreshRate();

// ---------------------------------------------------------------------------------------------
// Start-up, shut-down, draw-state reset

int Graphics_StartUp();
int Graphics_ShutDown();
int Graphics_ResetDrawState();
int Graphics_SaveDrawState(DRAW_STATE_SNAPSHOT* snapshot);
int Graphics_RestoreDrawState(const DRAW_STATE_SNAPSHOT* snapshot);
int Graphics_SetProjectionMatrix(const MAT44D* matrix);
int Graphics_Buffer_InitEntry(HANDLE_ENTRY_HEADER* entry);
int Graphics_Buffer_OnDelete(HANDLE_ENTRY_HEADER* entry);
int Graphics_Soft_CreateScreens();
int Graphics_Soft_ReleaseScreens();
// The default restore callback: rebuilds every graph from its restore data.
int Graphics_ReloadAllGraphs();

// ---------------------------------------------------------------------------------------------
// Shaders, buffers and shadow maps

HANDLE_ID Graphics_CreateShaderHandle(int kind, const void* code, int size, int ownFlag, int async, void* context);
HANDLE_ID CreatePixelShaderFromMemory(const void* code, int size);
SHADER_ENTRY* Graphics_GetShaderEntry(HANDLE_ID shader, int acceptLoading);
int SelectVertexShader(HANDLE_ID shader);
int SelectPixelShader(HANDLE_ID shader);
int BindShaderTexture(int slot, HANDLE_ID handle);
int Graphics_Shader_InitEntry(HANDLE_ENTRY_HEADER* entry);
int Graphics_Shader_OnDelete(HANDLE_ENTRY_HEADER* entry);
int Graphics_ConstantBuffer_InitEntry(HANDLE_ENTRY_HEADER* entry);
int Graphics_ConstantBuffer_OnDelete(HANDLE_ENTRY_HEADER* entry);
int Graphics_WriteVertexBuffer(int first, const void* source, int count, HANDLE_ID buffer);
int Graphics_WriteIndexBuffer(int first, const void* source, int count, HANDLE_ID buffer);
int Graphics_ShadowMap_InitEntry(HANDLE_ENTRY_HEADER* entry);
int Graphics_ShadowMap_SetLightDirection(HANDLE_ID shadowMap, VEC3F direction);
int Graphics_ShadowMap_UpdateMatrices(SHADOWMAP_ENTRY* entry);
int Graphics_EndShadowMapDraw();
int Graphics_ShadowMap_OnDelete(HANDLE_ENTRY_HEADER* entry);
SHADOWMAP_ENTRY* Graphics_GetShadowMapEntry(HANDLE_ID shadowMap, int acceptLoading);

}  // namespace Kovra
