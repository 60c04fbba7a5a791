// Queries about graphs, the screen and the renderer; the colour-format descriptors; the derived
// matrices, the frustum, unprojection and camera angles; the display information and the
// full-screen letterbox.
#include "Main/Graphics/GraphicsDevice.h"

#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Main/System/WindowState.h"
#include "Platform/Gdi/Gdi.h"
#include "Platform/User/User.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace Kovra {

// ---------------------------------------------------------------------------------------------
// Public queries

HANDLE_ID QueryDrawTarget() { return g_Graphics.drawTargets[0]; }

int QueryFullScreen() { return Window_IsWindowed() ? 0 : 1; }

// An unset depth of 0 reads as 16 here, the same default that the full-screen mode choice later
// stores.
int QueryColorBits() { return g_Graphics.colorBits == 0 ? 16 : g_Graphics.colorBits; }

int QueryRefreshRate() { return g_Graphics.refreshRate; }

int QueryScreenFormat(int* width, int* height, int* colorBits) {
    if (width) *width = g_Graphics.screenWidth;
    if (height) *height = g_Graphics.screenHeight;
    // Unlike QueryColorBits, this hands out the stored depth as it is, so an unset depth comes
    // back as 0.
    if (colorBits) *colorBits = g_Graphics.colorBits;
    return 0;
}

// Each dimension falls back by itself: a stored 800 x 0 is reported as 800 x 480.
int Graphics_QueryWindowScreenSize(int* width, int* height) {
    if (width) *width = g_Graphics.windowScreenWidth ? g_Graphics.windowScreenWidth : 640;
    if (height) *height = g_Graphics.windowScreenHeight ? g_Graphics.windowScreenHeight : 480;
    return 0;
}

// The result is 0 in every case. A bad index or monitor, or a failed collection, shows only as a
// mode whose fields are all zero, so callers should bound the index with QueryDisplayModeCount.
int QueryDisplayModeEntry(DISPLAY_MODE* mode, int index, int monitor) {
    DISPLAY_MODE found{};
    // The display table is collected on first use. The order of the tests matters, because
    // monitorCount and modeCount mean something only once the table exists.
    if ((g_Graphics.displayInfo || Graphics_CollectDisplayInfo() == 0) && monitor >= 0 &&
        monitor < g_Graphics.monitorCount && index >= 0 && index < g_Graphics.displayInfo[monitor].modeCount)
        found = g_Graphics.displayInfo[monitor].modes[index];
    if (mode) *mode = found;
    return 0;
}

// A return of -1 means no table or no such monitor, while 0 means a monitor for which no mode was
// kept.
int QueryDisplayModeCount(int monitor) {
    if (!g_Graphics.displayInfo && Graphics_CollectDisplayInfo() != 0) return -1;
    if (monitor < 0 || monitor >= g_Graphics.monitorCount) return -1;
    return g_Graphics.displayInfo[monitor].modeCount;
}

// The two screens are matched first, then graphs, then shadow maps. On -1 the outputs are left
// untouched, so a caller must not read them without checking the result.
int QueryGraphSize(HANDLE_ID graph, int* width, int* height) {
    int w, h;
    if (graph == SCREEN_BACK || graph == SCREEN_FRONT) {
        w = g_Graphics.screenWidth;
        h = g_Graphics.screenHeight;
    } else if (GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, 1)) {
        w = entry->width;
        h = entry->height;
    } else if (SHADOWMAP_ENTRY* shadow = Graphics_GetShadowMapEntry(graph, 0)) {
        w = shadow->width;
        h = shadow->height;
    } else {
        return -1;
    }
    if (width) *width = w;
    if (height) *height = h;
    return 0;
}

// Reports the texture behind a hardware graph, taken from its first piece only. Software graphs,
// graphs without pieces and shadow maps fall back to the plain size, and the two screens are
// refused although QueryGraphSize accepts them.
int QueryGraphTextureSize(HANDLE_ID graph, int* width, int* height) {
    if (graph == SCREEN_BACK || graph == SCREEN_FRONT) return -1;
    GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, 1);
    if (entry && entry->image && entry->image->request.hardware && entry->image->pieceCount > 0) {
        if (width) *width = entry->image->pieces[0].textureWidth;
        if (height) *height = entry->image->pieces[0].textureHeight;
        return 0;
    }
    return QueryGraphSize(graph, width, height);
}

// The bounds are those of the current draw target, not of the screen, and they are checked here
// before the renderer is asked.
int ReadDrawTargetPixel(int x, int y) {
    if (x < 0 || y < 0 || x >= g_Graphics.targetWidth || y >= g_Graphics.targetHeight) return -1;
    return Graphics_Renderer_Current()->Device_ReadTargetPixel(x, y);
}

// The colour is held as 0xRRGGBB, so 0xFF8000 gives 255, 128, 0. With an 8-bit screen the query
// fails and leaves the outputs alone.
int QueryTransparentColor(int* red, int* green, int* blue) {
    if (g_Graphics.colorBits == 8) return -1;
    const uint32_t color = static_cast<uint32_t>(g_Graphics.createDefaults.transparentColor);
    if (red) *red = static_cast<int>((color >> 16) & 0xFF);
    if (green) *green = static_cast<int>((color >> 8) & 0xFF);
    if (blue) *blue = static_cast<int>(color & 0xFF);
    return 0;
}

int QueryHardwareRendering() { return g_Graphics.softwareOnly ? 0 : 1; }
int QueryVSyncWait() { return g_Graphics.noVSyncWait ? 0 : 1; }
int Graphics_HasRestoreCallback() { return g_Graphics.restoreCallback ? 1 : 0; }
int Graphics_QueryNoHalfPixelOffset() { return g_Graphics.noHalfPixelOffset; }
// A hardware renderer reports its shader model at device set-up; the software renderer has none.
int QueryShaderModel() { return g_Graphics.hardwareActive ? g_Graphics.shaderModel : 0; }
int Graphics_IsPresenting() { return g_Graphics.presenting; }
int Graphics_Is320x240Doubling() { return g_Graphics.doubling320; }

int Graphics_QueryChosenDisplayMode(int* width, int* height) {
    // The mode choice stores -1 in every field when it finds nothing, so a size that is not
    // positive means no mode was chosen and the window size stands in.
    if (g_Graphics.chosenMode.width <= 0 || g_Graphics.chosenMode.height <= 0)
        return Graphics_QueryWindowScreenSize(width, height);
    if (width) *width = g_Graphics.chosenMode.width;
    if (height) *height = g_Graphics.chosenMode.height;
    return 0;
}

int Graphics_QueryDisplayDesktop(int display, int* left, int* top, int* right, int* bottom, int* width,
                                 int* height) {
    // Zeroed so that the fallback below, which sets only the right and bottom edges and the size,
    // leaves left and top at the origin.
    DISPLAY_INFO info{};
    if ((g_Graphics.displayInfo || Graphics_CollectDisplayInfo() == 0) && display >= 0 &&
        display < g_Graphics.monitorCount) {
        info = g_Graphics.displayInfo[display];
    } else {
        // Without display information: the screen's size at the origin.
        win::HDC screen = win::GetDC(nullptr);
        info.right = info.desktopWidth = win::GetDeviceCaps(screen, win::HORZRES);
        info.bottom = info.desktopHeight = win::GetDeviceCaps(screen, win::VERTRES);
        win::ReleaseDC(nullptr, screen);
    }
    if (left) *left = info.left;
    if (top) *top = info.top;
    if (right) *right = info.right;
    if (bottom) *bottom = info.bottom;
    if (width) *width = info.desktopWidth;
    if (height) *height = info.desktopHeight;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Colour-format descriptors

namespace {
// Indexed directly by format number. Numbers 0 to 5 and 21 are never filled, so their descriptors
// stay all zero.
PIXEL_FORMAT g_formats[36];
std::once_flag g_formatsBuilt;

void BuildFormats() {
    std::memset(g_formats, 0, sizeof g_formats);
    // Builds an entry from its colour masks. The channel arguments stay 0, the reverse of what the
    // channels helper below does.
    auto plain = [](int n, int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
        PixelFormat_Build(&g_formats[n], bits, r, g, b, a, 0, 0, 0);
    };
    for (int n : {6, 22}) plain(n, 16, 0xF800, 0x07E0, 0x001F, 0);
    for (int n : {7, 23}) plain(n, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    plain(8, 16, 0x0F00, 0x00F0, 0x000F, 0xF000);
    for (int n : {9, 11, 24}) plain(n, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    plain(10, 16, 0x7C00, 0x03E0, 0x001F, 0x8000);
    // Block formats take their masks from entry 9, so this loop has to run after that entry is
    // built. The kind counts from 1: format 12 gets kind 1 at 4 bits per pixel, format 20 gets
    // kind 9 at 8 bits.
    for (int n = 12; n <= 20; ++n) {
        g_formats[n] = g_formats[9];
        g_formats[n].blockKind = static_cast<uint8_t>(n - 11);
        g_formats[n].bitsPerPixel = n == 12 ? 4 : 8;
    }
    // Builds an entry from a channel count, the bits in each channel and a float flag, with no
    // masks. Format 26, for example, is four 16-bit float channels.
    auto channels = [](int n, int count, int bits, int isFloat) {
        PixelFormat_Build(&g_formats[n], 0, 0, 0, 0, 0, count, bits, isFloat);
    };
    channels(25, 4, 16, 0);
    channels(26, 4, 16, 1);
    channels(27, 4, 32, 1);
    channels(28, 1, 8, 0);
    channels(29, 1, 16, 0);
    channels(30, 1, 16, 1);
    channels(31, 1, 32, 1);
    channels(32, 2, 8, 0);
    channels(33, 2, 16, 0);
    channels(34, 2, 16, 1);
    channels(35, 2, 32, 1);
}
}  // namespace

// Gives null only outside 0 to 35; an unfilled number inside that range still yields a zeroed
// descriptor. The pointer leads into the shared static table, so it stays valid and must not be
// freed.
const PIXEL_FORMAT* Graphics_Format_GetDescriptor(int formatNumber) {
    if (formatNumber < 0 || formatNumber > 35) return nullptr;
    // The table is built on the first request, and call_once makes other threads that arrive
    // meanwhile wait until it is complete.
    std::call_once(g_formatsBuilt, BuildFormats);
    return &g_formats[formatNumber];
}

// Builds a zeroed request with just these four properties, lets the request mapping pick the
// number and looks that number up. The depth is either 32 or 16, nothing else.
const PIXEL_FORMAT* Graphics_FindColorFormat(int alpha, int useTransparent, int bits32, int drawable) {
    GRAPH_FORMAT_REQUEST request{};
    request.alpha = static_cast<uint8_t>(alpha);
    request.useTransparent = static_cast<uint8_t>(useTransparent);
    request.drawable = static_cast<uint8_t>(drawable);
    request.colorBits = bits32 ? 32 : 16;
    return Graphics_Format_GetDescriptor(Graphics_Format_FromRequest(&request));
}

// ---------------------------------------------------------------------------------------------
// Derived matrices, projection and camera angles

namespace {
VEC3D Sub(const VEC3D& a, const VEC3D& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
VEC3D Cross(const VEC3D& a, const VEC3D& b) {
    VEC3D out;
    Math_Vector_CrossD(&out, &a, &b);
    return out;
}
// Stores the plane through the point with the given normal.
void Side(NORMAL_DIST_D* side, const VEC3D& point, const VEC3D& normal) {
    Math_NormalDist_FromPointD(side, &point, &normal);
}
}  // namespace

// Refreshes everything derived from the world, view, projection and viewport matrices. It returns
// at once while combinedValid is set, so a change to one of those matrices shows up here only
// after that flag has been cleared.
int Graphics_UpdateCombinedMatrices() {
    if (g_Graphics.combinedValid) return 0;
    Math_Matrix_MultiplyD(&g_Graphics.worldView, &g_Graphics.world.d, &g_Graphics.view.d);
    MAT44D viewProjection;
    Math_Matrix_MultiplyD(&viewProjection, &g_Graphics.view.d, &g_Graphics.projection.d);
    // The view, projection and viewport product is kept apart from the world matrix, and the full
    // matrix is then made by putting the world matrix in front of it.
    Math_Matrix_MultiplyD(&g_Graphics.viewProjectionViewport, &viewProjection, &g_Graphics.viewport.d);
    Math_Matrix_MultiplyD(&g_Graphics.full.d, &g_Graphics.world.d, &g_Graphics.viewProjectionViewport);
    Math_Matrix_DoubleToFloat(&g_Graphics.full.f, &g_Graphics.full.d);
    // Only the 3 x 3 part is transposed, which for a pure rotation is its inverse. The last row
    // and column stay zero, the corner element included, so no translation is carried over.
    MAT44D& rotation = g_Graphics.viewRotationTransposed.d;
    std::memset(&rotation, 0, sizeof rotation);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rotation.m[i][j] = g_Graphics.view.d.m[j][i];
    Math_Matrix_DoubleToFloat(&g_Graphics.viewRotationTransposed.f, &rotation);
    // This must come before the corner points below are computed: unprojecting uses the cached
    // inverse, and without the reset it would still be that of the previous full matrix.
    g_Graphics.fullInverseValid = 0;
    g_Graphics.combinedValid = 1;

    const win::RECT& a = g_Graphics.drawArea;
    if (a.right > a.left && a.bottom > a.top) {
        VEC3D* p = g_Graphics.frustumPoints;
        const float xs[2] = {static_cast<float>(a.left), static_cast<float>(a.right)};
        const float ys[2] = {static_cast<float>(a.top), static_cast<float>(a.bottom)};
        // The corner index is depth * 4 + row * 2 + column. Point 0 is left and top at depth 0,
        // point 3 right and bottom at depth 0, and point 5 right and top at depth 1.
        for (int depth = 0; depth < 2; ++depth)
            for (int row = 0; row < 2; ++row)
                for (int column = 0; column < 2; ++column)
                    Graphics_Camera_UnprojectPoint(&p[depth * 4 + row * 2 + column], xs[column], ys[row], depth);
        // The sides are left, right, bottom, top, depth 0 and depth 1. The factors are ordered so
        // that the normals agree: with x right, y up and depth growing away from the viewer, the
        // left side crosses (0, 0, 1) with (0, -1, 0) and gets (1, 0, 0), pointing inwards.
        // Swapping two factors would turn just that side round.
        NORMAL_DIST_D* s = g_Graphics.frustumSides;
        Side(&s[0], p[0], Cross(Sub(p[4], p[0]), Sub(p[2], p[0])));
        Side(&s[1], p[1], Cross(Sub(p[3], p[1]), Sub(p[5], p[1])));
        Side(&s[2], p[2], Cross(Sub(p[6], p[2]), Sub(p[3], p[2])));
        Side(&s[3], p[0], Cross(Sub(p[1], p[0]), Sub(p[4], p[0])));
        Side(&s[4], p[0], Cross(Sub(p[2], p[0]), Sub(p[1], p[0])));
        Side(&s[5], p[4], Cross(Sub(p[5], p[4]), Sub(p[6], p[4])));
    } else {
        // An empty draw area has no frustum, so the old corners and sides are cleared rather than
        // left over from an earlier area.
        std::memset(g_Graphics.frustumPoints, 0, sizeof g_Graphics.frustumPoints);
        std::memset(g_Graphics.frustumSides, 0, sizeof g_Graphics.frustumSides);
    }
    return 0;
}

// Takes a point in target pixels with its depth back to the space before the world matrix. It uses
// the full matrix as it stands and does not refresh it, so after a matrix change
// Graphics_UpdateCombinedMatrices has to run first.
int Graphics_Camera_UnprojectPoint(VEC3D* out, double x, double y, double z) {
    if (!g_Graphics.fullInverseValid) {
        Math_Matrix_InverseD(&g_Graphics.fullInverse.d, &g_Graphics.full.d);
        Math_Matrix_DoubleToFloat(&g_Graphics.fullInverse.f, &g_Graphics.fullInverse.d);
        g_Graphics.fullInverseValid = 1;
    }
    const VEC3D in{x, y, z};
    double w = 1.0;
    Math_Vector_Transform4D(out, &w, &in, 1.0, &g_Graphics.fullInverse.d);
    // The inverse of a perspective matrix leaves w different from 1, so the result is divided by
    // it: (4, 2, 6) with w = 2 becomes (2, 1, 3).
    out->x /= w;
    out->y /= w;
    out->z /= w;
    return 0;
}

// Rebuilds the projection from the stored settings. Kind 0 is perspective and kind 1 orthographic;
// for other kinds givenProjection is kept and simply applied again.
int Graphics_UpdateProjection() {
    double aspect = 1.0;
    // The ratio is height over width, so a 640 x 480 target with a scale of 1 gives 0.75. A target
    // without a width keeps 1.0, which avoids the division by zero.
    if (g_Graphics.projectionKind != 2 && g_Graphics.targetWidth > 0)
        aspect = static_cast<double>(g_Graphics.targetHeight) / g_Graphics.targetWidth * g_Graphics.aspectScale;
    if (g_Graphics.projectionKind == 0)
        Math_Matrix_PerspectiveFovD(&g_Graphics.givenProjection, g_Graphics.fov, g_Graphics.zNear, g_Graphics.zFar,
                                    aspect);
    else if (g_Graphics.projectionKind == 1)
        Math_Matrix_OrthoD(&g_Graphics.givenProjection, g_Graphics.orthoSize, g_Graphics.zNear, g_Graphics.zFar,
                           aspect);
    return Graphics_SetProjectionMatrix(&g_Graphics.givenProjection);
}

// Recovers the horizontal, vertical and twist angles, in radians, from the view matrix. With row
// vectors its columns 0, 1 and 2 are the camera's right, up and forward axes in world space; the
// forward axis gives the first two angles, and what remains after undoing them is the twist.
int Graphics_Camera_DeriveAngles() {
    const auto& V = g_Graphics.view.d.m;
    double horizontal, vertical, e, f;
    // The camera looks straight up or down, where heading and twist turn about the same axis. The
    // heading is fixed at 0 and the whole turn goes to the twist, read from the up axis.
    if (std::fabs(V[0][2]) < 1e-8 && std::fabs(V[2][2]) < 1e-8) {
        horizontal = 0.0;
        e = -V[0][1];
        // A forward axis pointing down gives a positive vertical angle, the same sign as in the
        // general case.
        if (V[1][2] < 0) {
            vertical = M_PI / 2;
            f = V[2][1];
        } else {
            vertical = -M_PI / 2;
            f = -V[2][1];
        }
    } else {
        double o;
        // The up axis points below the horizon, so the camera is tipped over. The heading is taken
        // from the reversed forward axis, and the vertical angle then lies beyond a quarter turn
        // either way.
        if (V[1][1] < 0) {
            horizontal = std::atan2(-V[0][2], -V[2][2]);
            const double c = std::cos(-horizontal), s = std::sin(-horizontal);
            const double v = -(c * V[2][2] - s * V[0][2]);
            o = c * V[2][0] - s * V[0][0];
            f = s * V[2][0] + c * V[0][0];
            vertical = V[1][2] > 0 ? -std::atan2(v, V[1][2]) - M_PI / 2 : std::atan2(v, -V[1][2]) + M_PI / 2;
        } else {
            // For a forward axis of (1, 0, 0) the heading is pi / 2. Turning it back gives c = 0
            // and s = -1, so the second argument below is 1 and the vertical angle is 0.
            horizontal = std::atan2(V[0][2], V[2][2]);
            const double c = std::cos(-horizontal), s = std::sin(-horizontal);
            vertical = std::atan2(-V[1][2], c * V[2][2] - s * V[0][2]);
            // The right axis with the heading undone: o is its z part and f its x part.
            o = c * V[2][0] - s * V[0][0];
            f = s * V[2][0] + c * V[0][0];
        }
        const double m = -vertical;
        // Undoing the vertical angle as well leaves the y part of the right axis in e, so atan2(e,
        // f) is the twist.
        e = std::cos(m) * V[1][0] - std::sin(m) * o;
    }
    g_Graphics.cameraAngles[0] = horizontal;
    g_Graphics.cameraAngles[1] = vertical;
    g_Graphics.cameraAngles[2] = std::atan2(e, f);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Display information, from SDL's displays and their modes

int Graphics_FreeDisplayInfo() {
    if (g_Graphics.displayInfo) {
        // The mode lists are owned by the entries, so they go before the table that holds the
        // pointers to them.
        for (int i = 0; i < g_Graphics.monitorCount; ++i) KV_FREE(g_Graphics.displayInfo[i].modes);
        KV_FREE(g_Graphics.displayInfo);
    }
    // Clearing the pointer makes a second call harmless and lets the next query collect the
    // information afresh.
    g_Graphics.displayInfo = nullptr;
    g_Graphics.monitorCount = 0;
    return 0;
}

namespace {
// State for the two passes over the monitors. With no table the callback only counts; with one,
// count is also the slot to fill next.
struct MonitorWalk {
    DISPLAY_INFO* info;
    int count;
};

win::BOOL CountOrFillMonitor(win::HMONITOR monitor, win::HDC, win::RECT*, win::LPARAM data) {
    auto* walk = reinterpret_cast<MonitorWalk*>(data);
    if (walk->info) {
        DISPLAY_INFO& d = walk->info[walk->count];
        win::MONITORINFOEXW monitorInfo{};
        monitorInfo.cbSize = sizeof monitorInfo;
        // If this fails the monitor is still counted, and its entry keeps the zeros it was
        // allocated with.
        if (win::GetMonitorInfoW(monitor, &monitorInfo)) {
            d.left = monitorInfo.rcMonitor.left;
            d.top = monitorInfo.rcMonitor.top;
            d.right = monitorInfo.rcMonitor.right;
            d.bottom = monitorInfo.rcMonitor.bottom;
            for (int c = 0; c < 31 && monitorInfo.szDevice[c]; ++c) d.name[c] = monitorInfo.szDevice[c];
            win::DEVMODEW desktop{};
            desktop.dmSize = sizeof desktop;
            // The current settings are the desktop mode in use at this moment, which the scaling
            // choice later compares with the screen size.
            if (win::EnumDisplaySettingsW(d.name, win::ENUM_CURRENT_SETTINGS, &desktop)) {
                d.desktopWidth = static_cast<int>(desktop.dmPelsWidth);
                d.desktopHeight = static_cast<int>(desktop.dmPelsHeight);
                d.colorBits = static_cast<int>(desktop.dmBitsPerPel);
                d.refreshRate = static_cast<int>(desktop.dmDisplayFrequency);
            }
        }
        Log_Format_Write(u"No.%d  モニター名：%s　%dx%d　%dbit　%dHz", walk->count, d.name, d.desktopWidth,
                         d.desktopHeight, d.colorBits, d.refreshRate);
    }
    ++walk->count;
    // TRUE keeps the enumeration going to the next monitor.
    return win::TRUE;
}
}  // namespace

int Graphics_CollectDisplayInfo() {
    Log_Format_Write(u"ディスプレイ情報のセットアップ開始");
    Log_Indent_Push();
    // The old table goes first, so if the new one cannot be allocated the pointer is null and
    // later queries try again.
    Graphics_FreeDisplayInfo();
    MonitorWalk walk{nullptr, 0};
    win::EnumDisplayMonitors(nullptr, nullptr, CountOrFillMonitor, reinterpret_cast<win::LPARAM>(&walk));
    const int count = walk.count;
    // Display devices are the monitors themselves here.
    Log_Format_Write(u"モニターの数：%d  ディスプレイデバイスの数：%d", count, count);
    // At least one zeroed entry is allocated even without monitors, so the table pointer is not
    // null and code that reads entry 0 finds a monitor with no size and no modes.
    auto* info = static_cast<DISPLAY_INFO*>(KV_ALLOC_ZEROED(sizeof(DISPLAY_INFO) * static_cast<size_t>(count ? count : 1)));
    if (!info) {
        Log_Format_Write(u"[エラー]ディスプレイ情報保存用のメモリ確保に失敗しました");
        Log_Indent_Pop();
        return -1;
    }
    walk = {info, 0};
    win::EnumDisplayMonitors(nullptr, nullptr, CountOrFillMonitor, reinterpret_cast<win::LPARAM>(&walk));
    // The table is published before the mode lists are read, so when one of those allocations
    // fails Graphics_FreeDisplayInfo can still release what was built.
    g_Graphics.displayInfo = info;
    g_Graphics.monitorCount = walk.count;
    for (int i = 0; i < walk.count; ++i) {
        DISPLAY_INFO& d = info[i];
        int modes = 0;
        for (win::DEVMODEW mode{}; win::EnumDisplaySettingsW(d.name, static_cast<win::DWORD>(modes), &mode);) ++modes;
        if (modes == 0) continue;
        // Room for every mode counted. The loop below skips those under 16 bits, so modeCount,
        // which starts from 0, can end up smaller.
        d.modes = static_cast<DISPLAY_MODE*>(KV_ALLOC(sizeof(DISPLAY_MODE) * static_cast<size_t>(modes)));
        if (!d.modes) {
            d.modeCount = 0;
            Log_Indent_Pop();
            return -1;
        }
        for (int m = 0; m < modes; ++m) {
            win::DEVMODEW mode{};
            mode.dmSize = sizeof mode;
            if (win::EnumDisplaySettingsW(d.name, static_cast<win::DWORD>(m), &mode) && mode.dmBitsPerPel >= 16)
                d.modes[d.modeCount++] = {static_cast<int>(mode.dmPelsWidth), static_cast<int>(mode.dmPelsHeight),
                                          static_cast<int>(mode.dmBitsPerPel), static_cast<int>(mode.dmDisplayFrequency)};
        }
    }
    Log_Indent_Pop();
    Log_Format_Write(u"ディスプレイ情報のセットアップ完了");
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Screen size, full-screen mode choice, letterbox

int Graphics_SetScreenSizeValues(int width, int height) {
    g_Graphics.screenWidth = width;
    g_Graphics.screenHeight = height;
    // The screen size above is stored as given, zero included, while the window size and the
    // aspect code get 640 or 480 in place of a zero.
    g_Graphics.windowScreenWidth = width ? width : 640;
    g_Graphics.windowScreenHeight = height ? height : 480;
    Math_Aspect_SetScreenSize(g_Graphics.windowScreenWidth, g_Graphics.windowScreenHeight);
    return 0;
}

// Chooses the display mode in up to three steps: a mode that is a whole multiple of the screen,
// then the desktop's own mode, then the largest mode. The requested scaling mode says where to
// start, each step falls through to the next, and scalingMode records what was reached.
int Graphics_SelectFullScreenDisplayMode() {
    // A missing dimension resets both, and this has to happen first because the search below
    // divides by them.
    if (g_Graphics.screenWidth == 0 || g_Graphics.screenHeight == 0) Graphics_SetScreenSizeValues(640, 480);
    if (g_Graphics.colorBits == 0) {
        g_Graphics.colorBits = 16;
        MemImg_SetDefaultKind(MEMIMG_COLOR_KIND_RGB565);
    }
    const int sw = g_Graphics.screenWidth, sh = g_Graphics.screenHeight, bits = g_Graphics.colorBits;
    int mode = g_Graphics.requestedScalingMode;
    g_Graphics.scalingMode = mode;
    if (mode == 0) {
        if (g_Graphics.displayInfo || Graphics_CollectDisplayInfo() == 0) {
            const DISPLAY_INFO& d = g_Graphics.displayInfo[0];
            // The best mode and its factor for three classes, each stricter than the one before:
            // any mode, the right depth, and the right depth with the wanted refresh rate.
            int best[3] = {-1, -1, -1}, bestK[3] = {0, 0, 0};
            for (int i = 0; i < d.modeCount; ++i) {
                const DISPLAY_MODE& m = d.modes[i];
                // Both sides must be the same whole multiple. For a 640 x 480 screen, 1280 x 960
                // passes with factor 2, 1280 x 720 fails on the remainder, and 1920 x 480 fails
                // because 3 and 1 differ.
                if (m.width % sw != 0 || m.height % sh != 0 || m.width / sw != m.height / sh) continue;
                const int k = m.width / sw;
                // A refresh rate of 0 means no wish, so the second and third classes then accept
                // the same modes.
                const bool classes[3] = {true, m.colorBits == bits,
                                         m.colorBits == bits && (g_Graphics.refreshRate == 0 || m.refreshRate == g_Graphics.refreshRate)};
                // The smallest factor wins, and among equal ones the mode listed first, since the
                // comparison is strict.
                for (int c = 0; c < 3; ++c)
                    if (classes[c] && (best[c] < 0 || k < bestK[c])) {
                        best[c] = i;
                        bestK[c] = k;
                    }
                // An exact fit in the strictest class cannot be bettered.
                if (classes[2] && k == 1) break;
            }
            // The class counts before the factor: a mode with the right depth and rate at factor 3
            // is taken over one of the wrong depth at factor 1.
            const int chosenClass = best[2] >= 0 ? 2 : best[1] >= 0 ? 1 : best[0] >= 0 ? 0 : -1;
            if (chosenClass >= 0) {
                g_Graphics.chosenMode = d.modes[best[chosenClass]];
                // Only an exact fit with the right depth and rate goes without scaling; other
                // modes found here are scaled through the letterbox as mode 2.
                g_Graphics.scalingMode = chosenClass == 2 && bestK[2] == 1 ? 0 : 2;
                return 0;
            }
        }
        mode = 1;
    }
    if (mode == 1) {
        if (g_Graphics.displayInfo || Graphics_CollectDisplayInfo() == 0) {
            const DISPLAY_INFO& d = g_Graphics.displayInfo[0];
            // The desktop is used only if the screen fits into it unreduced; otherwise the largest
            // mode is tried.
            if (d.desktopWidth >= sw && d.desktopHeight >= sh) {
                g_Graphics.scalingMode = 1;
                g_Graphics.chosenMode = {d.desktopWidth, d.desktopHeight, d.colorBits, d.refreshRate};
                return 0;
            }
        }
        mode = 2;
    }
    g_Graphics.scalingMode = 2;
    // Stays in place if no mode can be found, and marks the choice as empty for
    // Graphics_QueryChosenDisplayMode.
    g_Graphics.chosenMode = {-1, -1, -1, -1};
    if (!g_Graphics.displayInfo && Graphics_CollectDisplayInfo() != 0) return 0;
    const DISPLAY_INFO& d = g_Graphics.displayInfo[0];
    int bestSame = -1, bestAny = -1;
    for (int i = 0; i < d.modeCount; ++i) {
        const int64_t area = int64_t{d.modes[i].width} * d.modes[i].height;
        auto larger = [&](int current) {
            return current < 0 || area > int64_t{d.modes[current].width} * d.modes[current].height;
        };
        if (d.modes[i].colorBits == bits && larger(bestSame)) bestSame = i;
        if (larger(bestAny)) bestAny = i;
    }
    if (bestAny < 0) return 0;
    const auto areaOf = [&](int i) { return int64_t{d.modes[i].width} * d.modes[i].height; };
    // The largest mode of all is never smaller than the largest of the right depth, so the latter
    // is taken only when the areas are equal. With 16 bits wanted, 1920 x 1080 at 32 bits beats
    // 1280 x 1024 at 16.
    g_Graphics.chosenMode = d.modes[bestSame >= 0 && areaOf(bestSame) >= areaOf(bestAny) ? bestSame : bestAny];
    return 0;
}

int Graphics_ApplyDisplayMode() {
    Log_Format_Write(u"画面モードの変更処理を開始します %u x %u  %u bit ", g_Graphics.screenWidth,
                     g_Graphics.screenHeight, g_Graphics.colorBits);
    Log_Indent_Push();
    Graphics_SelectFullScreenDisplayMode();
    // Checked after the choice, because the choice turns an unset depth into 16.
    if (g_Graphics.colorBits != 16 && g_Graphics.colorBits != 32) {
        Log_Indent_Pop();
        return -1;
    }
    Log_Text_Write(u"画面解像度を変更します... ");
    win::DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    mode.dmBitsPerPel = static_cast<win::DWORD>(g_Graphics.colorBits);
    mode.dmPelsWidth = static_cast<win::DWORD>(g_Graphics.chosenMode.width);
    mode.dmPelsHeight = static_cast<win::DWORD>(g_Graphics.chosenMode.height);
    mode.dmFields = win::DM_BITSPERPEL | win::DM_PELSWIDTH | win::DM_PELSHEIGHT;
    if (g_Graphics.refreshRate) {
        mode.dmDisplayFrequency = static_cast<win::DWORD>(g_Graphics.refreshRate);
        mode.dmFields |= win::DM_DISPLAYFREQUENCY;
    }
    // The refresh rate is the first thing given up. The retry leaves it to the system, and the
    // stored rate is reset to 0, so QueryRefreshRate no longer reports the wish.
    if (win::ChangeDisplaySettingsA(&mode, win::CDS_FULLSCREEN) != 0) {
        mode.dmFields &= ~win::DM_DISPLAYFREQUENCY;
        g_Graphics.refreshRate = 0;
        if (win::ChangeDisplaySettingsA(&mode, 0) != 0) {
            Log_Text_Write(u"画面モードの変更に失敗しました\n");
            Log_Indent_Pop();
            return -1;
        }
    }
    g_Graphics.displayModeChanged = 1;
    Log_Text_Write(u"成功しました\n");
    g_Graphics.blackFrameCount = 10;
    Log_Indent_Pop();
    return 0;
}

// Computes the largest centred rectangle with the screen's proportions on the display. Without
// scaling it reports success and leaves the stored rectangle as it was.
int Graphics_UpdateFullScreenViewRect() {
    if (g_Graphics.scalingMode != 1 && g_Graphics.scalingMode != 2) return 0;
    int dw, dh;
    if (g_Graphics.scalingMode == 1) {
        if (!g_Graphics.displayInfo && Graphics_CollectDisplayInfo() != 0) return -1;
        dw = g_Graphics.displayInfo[0].desktopWidth;
        dh = g_Graphics.displayInfo[0].desktopHeight;
    } else {
        dw = g_Graphics.chosenMode.width;
        dh = g_Graphics.chosenMode.height;
    }
    const int sw = g_Graphics.screenWidth, sh = g_Graphics.screenHeight;
    if (sw <= 0 || sh <= 0) return -1;
    // The full height is tried first: 640 x 480 on 1920 x 1080 becomes 1440 wide and runs from 240
    // to 1680. If that is too wide the full width is used: 1280 x 720 on 1024 x 768 would need
    // 1365, so it becomes 1024 x 576 with 96 rows free at the top.
    int pw = sw * dh / sh, ph = dh;
    if (pw >= dw) {
        pw = dw;
        ph = sh * dw / sw;
    }
    g_Graphics.letterbox.left = (dw - pw) / 2;
    g_Graphics.letterbox.top = (dh - ph) / 2;
    g_Graphics.letterbox.right = g_Graphics.letterbox.left + pw;
    g_Graphics.letterbox.bottom = g_Graphics.letterbox.top + ph;
    return 0;
}

// Turns a desktop point into screen coordinates by undoing the monitor's offset and then the
// letterbox. In a scaling mode other than 0, 1 or 2 it returns 0 without writing the outputs.
int Graphics_DisplayPointToScreen(int x, int y, int* outX, int* outY) {
    x -= g_Graphics.monitorRect.left;
    y -= g_Graphics.monitorRect.top;
    if (g_Graphics.scalingMode == 0) {
        if (outX) *outX = x;
        if (outY) *outY = y;
        return 0;
    }
    if (g_Graphics.scalingMode != 1 && g_Graphics.scalingMode != 2) return 0;
    // Recomputed on each call, so the mapping follows a changed screen size or display mode.
    if (Graphics_UpdateFullScreenViewRect() != 0) return -1;
    const win::RECT& box = g_Graphics.letterbox;
    if (box.right <= box.left || box.bottom <= box.top) return -1;
    // With 640 x 480 shown from 240 to 1680, x = 960 maps to 720 * 640 / 1440 = 320. Points on the
    // bars are not clamped: x = 0 gives -106.
    if (outX) *outX = (x - box.left) * g_Graphics.screenWidth / (box.right - box.left);
    if (outY) *outY = (y - box.top) * g_Graphics.screenHeight / (box.bottom - box.top);
    return 0;
}

}  // namespace Kovra
