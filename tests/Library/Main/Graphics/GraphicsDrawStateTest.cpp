/*
 * Checks the draw state kept in g_Graphics: its defaults, how setters clamp and compare values,
 * what selecting a target resets, and how a snapshot brings it all back. Some settings are
 * mirrored in g_SoftDrawState for software drawing, so several tests read both. Lights, work
 * buffers and the full-screen letterbox are covered as well. The fixture tests run on started
 * graphics, whereas GraphicsConfigureTest relies on graphics not being started, because the screen
 * settings are then stored instead of refused.
 */
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Mask/Mask.h"

#include "Support/GraphicsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Kovra;
using kovra_test::GraphicsTest;

namespace {
// Compares all four edges in g_Graphics, and the right edge in the software state as a sign that
// the area was passed on to it.
void ExpectArea(int left, int top, int right, int bottom) {
    EXPECT_EQ(g_Graphics.drawArea.left, left);
    EXPECT_EQ(g_Graphics.drawArea.top, top);
    EXPECT_EQ(g_Graphics.drawArea.right, right);
    EXPECT_EQ(g_Graphics.drawArea.bottom, bottom);
    EXPECT_EQ(g_SoftDrawState.drawArea.right, right);
}
}  // namespace

TEST_F(GraphicsTest, StartUpLeavesTheDefaultDrawState) {
    EXPECT_EQ(QueryDrawTarget(), SCREEN_FRONT);
    ExpectArea(0, 0, 640, 480);
    EXPECT_EQ(g_Graphics.blendMode, 0);
    EXPECT_EQ(g_Graphics.brightColor, 0xFFFFFFu);
    EXPECT_EQ(g_Graphics.alphaTestMode, -1);
    EXPECT_EQ(g_Graphics.fogMode, 3);
    EXPECT_EQ(g_Graphics.fogEnd, 1500.0f);
    EXPECT_EQ(g_Graphics.addressV[15], 3);
    EXPECT_FLOAT_EQ(g_Graphics.material.power, 20.0f);
    EXPECT_EQ(g_Graphics.createDefaults.useTransparent, 1);
    EXPECT_GE(g_Lights.defaultLight, 0);
    EXPECT_EQ(QueryColorBits(), 32);
    int w, h, bits;
    QueryScreenFormat(&w, &h, &bits);
    // Packs three results into one number: 640 * 10000 + 480 * 10 + 32 / 16 = 6404802.
    EXPECT_EQ(w * 10000 + h * 10 + bits / 16, 6404802);
    EXPECT_EQ(g_Graphics.backScreen.width, 640);
    EXPECT_EQ(g_Graphics.backScreen.body->colorKind, MEMIMG_COLOR_KIND_XRGB8888);
    // The back screen starts filled with the background colour (black).
    EXPECT_EQ(ReadDrawTargetPixel(639, 479) & 0xFFFFFF, 0);
    // Column 640 is the first one outside, and reading there gives -1 instead of a colour.
    EXPECT_EQ(ReadDrawTargetPixel(640, 0), -1);
}

TEST_F(GraphicsTest, ClipRectanglesAreOrderedAndClamped) {
    // The corners come in reverse order and are sorted into 0, 0, 100, 50.
    SetClipRectangle(100, 50, 0, 0);
    ExpectArea(0, 0, 100, 50);
    EXPECT_EQ(g_Graphics.drawAreaEmpty, 0);
    SetClipRectangle(-10, -10, 1000, 1000);
    ExpectArea(0, 0, 640, 480);
    // Equal left and right edges leave no width. This is not refused: the area is flagged as
    // empty, and the requested values are still kept.
    SetClipRectangle(5, 5, 5, 100);
    EXPECT_EQ(g_Graphics.drawAreaEmpty, 1);
    EXPECT_EQ(g_Graphics.requestedArea[3], 100);
    SetClipRectangle(0, 0, 640, 480);
    EXPECT_EQ(g_Graphics.drawAreaEmpty, 0);
    // The draw-area viewport maps the clip space onto the area.
    EXPECT_DOUBLE_EQ(g_Graphics.drawAreaViewport.d.m[0][0], 320.0);
    // Half of 640 is the x scale and half of 480 the y offset, so a clip-space y of 0 lands on the
    // middle row.
    EXPECT_DOUBLE_EQ(g_Graphics.drawAreaViewport.d.m[3][1], 240.0);
}

TEST_F(GraphicsTest, BlendModeAndBrightColourAreClampedAndCompared) {
    // The flag is cleared by hand before each step, so that what is read afterwards comes from
    // that one call.
    g_Graphics.drawSettingsChanged = 0;
    ChangeBlendMode(1, 300);
    EXPECT_EQ(g_Graphics.blendParameter, 255);
    EXPECT_EQ(g_SoftDrawState.blendParameter, 255);
    EXPECT_EQ(g_Graphics.drawSettingsChanged, 1);
    g_Graphics.drawSettingsChanged = 0;
    ChangeBlendMode(1, 300);  // the same clamped pair: nothing
    EXPECT_EQ(g_Graphics.drawSettingsChanged, 0);
    ChangeBlendMode(1, -5);
    EXPECT_EQ(g_Graphics.blendParameter, 0);
    EXPECT_EQ(g_Graphics.drawSettingsChanged, 0);  // only a new mode raises the flag

    // The flag depends on more than the colour being different: going from 255, 255, 254 to full
    // white raises it, while going from 10, 20, 31 to 10, 20, 30 stores the new colour and leaves
    // the flag alone.
    ChangeBrightColor(255, 255, 254);
    g_Graphics.drawSettingsChanged = 0;
    ChangeBrightColor(255, 255, 255);
    EXPECT_EQ(g_Graphics.drawSettingsChanged, 1);
    ChangeBrightColor(10, 20, 31);
    g_Graphics.drawSettingsChanged = 0;
    ChangeBrightColor(10, 20, 30);
    EXPECT_EQ(g_Graphics.drawSettingsChanged, 0);
    EXPECT_EQ(g_SoftDrawState.brightColor, 0x0A141Eu);
    // Brightness is clamped per channel: 300 becomes 0xFF, -4 becomes 0 and 128 stays 0x80.
    ChangeBrightColor(300, -4, 128);
    EXPECT_EQ(g_Graphics.brightColor, 0xFF0080u);

    // Here only the low eight bits of each channel are kept, without clamping: 0x1FF gives 0xFF,
    // but 0x100 gives 0.
    ChangeTransparentColor(0x1FF, 0, 0x100);
    int r, g, b;
    EXPECT_EQ(QueryTransparentColor(&r, &g, &b), 0);
    EXPECT_EQ(r * 65536 + g * 256 + b, 0xFF0000);
}

TEST_F(GraphicsTest, SelectingAGraphSetsItsAreaCameraAndProjection) {
    const HANDLE_ID graph = CreateDrawableGraph(256, 256, 0);
    ASSERT_EQ(SelectDrawTarget(graph), 0);
    ExpectArea(0, 0, 256, 256);
    // The camera stands where a 60 degree view just spans the target's height: half of 256 over
    // tan(30 degrees), about 221.7. The distance stays a float because the expected values carry
    // float rounding, which a double computation would miss.
    const float d = 128 / 0.57735026f;
    EXPECT_DOUBLE_EQ(g_Graphics.cameraPosition.x, 128.0);
    EXPECT_DOUBLE_EQ(g_Graphics.cameraPosition.y, 128.0);
    EXPECT_DOUBLE_EQ(g_Graphics.cameraPosition.z, -static_cast<double>(d));
    EXPECT_DOUBLE_EQ(g_Graphics.cameraTarget.z, static_cast<double>(1.0f - d));
    EXPECT_DOUBLE_EQ(g_Graphics.zNear, d * 0.1);
    EXPECT_DOUBLE_EQ(g_Graphics.zFar, d + 20000.0);
    EXPECT_DOUBLE_EQ(g_Graphics.fov, 1.0471975803375244);
    EXPECT_EQ(g_Graphics.projectionKind, 0);
    // Looking along +z with +y up: every camera angle is 0.
    for (double angle : g_Graphics.cameraAngles) EXPECT_NEAR(angle, 0.0, 1e-12);
    // The screen centre projects to the middle of the target.
    VEC3D point;
    Graphics_Camera_UnprojectPoint(&point, 128, 128, 0);
    EXPECT_NEAR(point.x, 128.0, 1e-6);
    EXPECT_NEAR(point.y, 128.0, 1e-6);

    // A target of the same size keeps an area set before; another size resets it.
    const HANDLE_ID same = CreateDrawableGraph(256, 256, 0);
    SetClipRectangle(10, 20, 30, 40);
    ASSERT_EQ(SelectDrawTarget(same), 0);
    ExpectArea(10, 20, 30, 40);
    ASSERT_EQ(SelectDrawTarget(SCREEN_BACK), 0);
    ExpectArea(0, 0, 640, 480);

    // Refused targets change nothing.
    const HANDLE_ID region = CreateRegionGraph(0, 0, 8, 8, graph);
    EXPECT_EQ(SelectDrawTarget(12345), -1);
    // A live handle, but of a light, so being valid is not enough: the handle's type has to match
    // too.
    EXPECT_EQ(SelectDrawTarget(g_Lights.defaultLight), -1);
    EXPECT_GE(region, 0);
    EXPECT_EQ(QueryDrawTarget(), SCREEN_BACK);
}

TEST_F(GraphicsTest, SavedDrawStateComesBack) {
    const HANDLE_ID graph = CreateDrawableGraph(320, 200, 0);
    ASSERT_EQ(SelectDrawTarget(graph), 0);
    SetClipRectangle(1, 2, 300, 150);
    ChangeTextureFilter(1);
    DRAW_STATE_SNAPSHOT saved;
    Graphics_SaveDrawState(&saved);
    // Copied before the target changes, since selecting another target also sets up the camera and
    // projection.
    const MAT44D view = g_Graphics.view.d, projection = g_Graphics.projection.d, viewport = g_Graphics.viewport.d;

    SelectDrawTarget(SCREEN_BACK);
    SetClipRectangle(5, 5, 6, 6);
    ChangeTextureFilter(0);
    MAT44D other;
    Math_Matrix_IdentityD(&other);
    other.m[3][0] = 99;
    Graphics_SetViewMatrix(&other);
    g_Graphics.noVSyncWait = 0;
    // The altered copy asks for no vertical-sync wait. With graphics already started, the restore
    // must ignore that one field and apply the rest.
    DRAW_STATE_SNAPSHOT changed = saved;
    changed.waitVSync = 0;
    Graphics_RestoreDrawState(&changed);

    EXPECT_EQ(QueryDrawTarget(), graph);
    ExpectArea(1, 2, 300, 150);
    EXPECT_EQ(g_Graphics.textureFilter, 1);
    EXPECT_EQ(g_Graphics.noVSyncWait, 0);  // the wait is only restored before start-up
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            EXPECT_DOUBLE_EQ(g_Graphics.view.d.m[r][c], view.m[r][c]);
            EXPECT_DOUBLE_EQ(g_Graphics.projection.d.m[r][c], projection.m[r][c]);
            EXPECT_DOUBLE_EQ(g_Graphics.viewport.d.m[r][c], viewport.m[r][c]);
        }
}

TEST_F(GraphicsTest, ScreenSettingsRefuseBadRequests) {
    // A depth of 24 bits and a width of 0 are both refused.
    EXPECT_EQ(ConfigureScreen(800, 600, 24, 0), -1);
    EXPECT_EQ(ConfigureScreen(0, 600, 32, 0), -1);
    EXPECT_EQ(SetHardwareRendering(0), -1);
    EXPECT_EQ(ChooseVSyncWait(0), -1);
    EXPECT_EQ(QueryFullScreen(), 0);
    EXPECT_EQ(QueryShaderModel(), 0);
}

TEST(GraphicsConfigureTest, BeforeStartUpTheScreenIsOnlyStored) {
    // A depth of 0 is accepted and stands for 16 bits, which also makes RGB565 the default colour
    // kind of the software state.
    EXPECT_EQ(ConfigureScreen(800, 600, 0, 0), 0);
    EXPECT_EQ(QueryColorBits(), 16);
    int w, h;
    Graphics_QueryWindowScreenSize(&w, &h);
    EXPECT_EQ(w * 1000 + h, 800600);
    EXPECT_EQ(g_SoftDrawState.defaultColorKind, MEMIMG_COLOR_KIND_RGB565);
    // Besides checking the 32-bit case, this puts back the usual screen size, as the stored
    // settings are global and outlast the test.
    EXPECT_EQ(ConfigureScreen(640, 480, 32, 60), 0);
    EXPECT_EQ(g_SoftDrawState.defaultColorKind, MEMIMG_COLOR_KIND_XRGB8888);
    EXPECT_EQ(ChooseVSyncWait(0), 0);
    EXPECT_EQ(QueryVSyncWait(), 0);
    EXPECT_EQ(ChooseVSyncWait(1), 0);
}

TEST_F(GraphicsTest, LightsGetDeviceIndicesByTypeAndSlot) {
    UseRecordingRenderer();
    Graphics_Light_DeleteAllButDefault();
    // The default light goes as well, so that the device indices counted below start with this
    // test's own lights.
    Graphics_Light_Delete(g_Lights.defaultLight);
    const HANDLE_ID first = Graphics_Light_CreateDirectional(0, -1, 0);
    const HANDLE_ID point = Graphics_Light_Allocate();
    const HANDLE_ID second = Graphics_Light_CreateDirectional(1, 0, 0);
    ASSERT_GE(point, 0);
    EXPECT_EQ(Handle_TypeOf(first), HTYPE_LIGHT);
    // Makes the middle light a non-directional one. Directional lights are numbered first, so it
    // gets index 2 although it was allocated before the second directional light.
    g_Lights.slots[Handle_SlotOf(point)]->params.type = 1;
    kovra_test::RecordedCalls().clear();
    Graphics_ApplyLights();
    auto indexOf = [](HANDLE_ID light) { return g_Lights.slots[Handle_SlotOf(light)]->deviceIndex; };
    EXPECT_EQ(indexOf(first), 0);
    EXPECT_EQ(indexOf(second), 1);
    EXPECT_EQ(indexOf(point), 2);

    EXPECT_EQ(Graphics_Light_Delete(first), 0);
    EXPECT_EQ(Graphics_Light_Delete(first), -1);  // stale
    kovra_test::RecordedCalls().clear();
    Graphics_ApplyLights();
    EXPECT_EQ(indexOf(second), 0);
    EXPECT_EQ(indexOf(point), 1);
    bool disabledTwo = false;
    // With three lights down to two, the indices move up and index 2 is left over. It has to be
    // switched off on the device, or the light last set there would go on shining.
    for (const auto& call : kovra_test::RecordedCalls())
        if (call.name == "Device_EnableLight" && call.index == 2 && call.flag == 0) disabledTwo = true;
    EXPECT_TRUE(disabledTwo);
    // Nothing changed: the pass hands nothing to the device.
    kovra_test::RecordedCalls().clear();
    Graphics_ApplyLights();
    EXPECT_EQ(kovra_test::RecordedCalls().size(), 1u);  // Device_SetLighting only
    EXPECT_EQ(Graphics_Light_Delete(0x12345678), -1);
}

TEST_F(GraphicsTest, AFullLightTableRefusesFurtherLights) {
    std::vector<HANDLE_ID> lights;
    // Allocates until a negative handle reports that the table is full. The count checked next
    // also includes lights that existed before the loop.
    for (HANDLE_ID light; (light = Graphics_Light_Allocate()) >= 0;) lights.push_back(light);
    EXPECT_EQ(g_Lights.count, LIGHT_SLOT_COUNT);
    EXPECT_EQ(Graphics_Light_CreateDirectional(1, 1, 1), -1);
    // A freed slot is found again, with a new check number.
    ASSERT_EQ(Graphics_Light_Delete(lights[10]), 0);
    // The only free slot is the one just released, so it must be reused. The new check number
    // keeps the old handle from reaching the new light.
    const HANDLE_ID again = Graphics_Light_Allocate();
    EXPECT_EQ(Handle_SlotOf(again), Handle_SlotOf(lights[10]));
    EXPECT_NE(again, lights[10]);
    // The list still holds the stale handle of lights[10]. Deleting it is simply refused, which is
    // why the light that took its slot is deleted separately.
    for (HANDLE_ID light : lights) Graphics_Light_Delete(light);
    Graphics_Light_Delete(again);
}

TEST_F(GraphicsTest, WorkBuffersGrowAndKeepTheirSizeOnRefusal) {
    EXPECT_EQ(Graphics_WorkBuffer_Reserve(3, 10), -1);
    EXPECT_EQ(Graphics_WorkBuffer_Reserve(0, 100), 0);
    void* first = g_Graphics.workBuffers[0];
    // 50 fits into the 100 already reserved, so the buffer is neither moved nor shrunk, and
    // pointers to it stay usable.
    EXPECT_EQ(Graphics_WorkBuffer_Reserve(0, 50), 0);
    EXPECT_EQ(g_Graphics.workBuffers[0], first);
    EXPECT_EQ(g_Graphics.workBufferSizes[0], 100u);
    EXPECT_EQ(Graphics_WorkBuffer_FreeAll(), 0);
    EXPECT_EQ(g_Graphics.workBuffers[0], nullptr);
}

TEST_F(GraphicsTest, DisplayInformationAndTheLetterbox) {
    // Filled with ones so that the clearing of the entry for an unknown monitor shows up as a sum
    // of 0.
    DISPLAY_MODE mode{1, 1, 1, 1};
    const int count = QueryDisplayModeCount(0);
    EXPECT_GE(count, 0);
    const int monitors = g_Graphics.monitorCount;
    QueryDisplayModeEntry(&mode, 0, monitors);  // one past the last monitor
    EXPECT_EQ(mode.width + mode.height + mode.colorBits + mode.refreshRate, 0);
    EXPECT_EQ(QueryDisplayModeCount(monitors), -1);
    for (int i = 0; i < count; ++i) {
        QueryDisplayModeEntry(&mode, i, 0);
        EXPECT_GE(mode.colorBits, 16);
    }
    // 640 x 480 on a 1920 x 1080 mode, scaling mode 2.
    g_Graphics.scalingMode = 2;
    // The scale is the smaller of 1920 / 640 = 3 and 1080 / 480 = 2.25. The picture becomes 1440
    // wide and 1080 high, leaving (1920 - 1440) / 2 = 240 on each side.
    g_Graphics.chosenMode = {1920, 1080, 32, 60};
    ASSERT_EQ(Graphics_UpdateFullScreenViewRect(), 0);
    EXPECT_EQ(g_Graphics.letterbox.left, 240);
    EXPECT_EQ(g_Graphics.letterbox.top, 0);
    EXPECT_EQ(g_Graphics.letterbox.right, 1680);
    EXPECT_EQ(g_Graphics.letterbox.bottom, 1080);
    int x = -1, y = -1;
    // The way back removes the border and then the scale: (960 - 240) / 2.25 = 320 and 540 / 2.25
    // = 240.
    EXPECT_EQ(Graphics_DisplayPointToScreen(960, 540, &x, &y), 0);
    EXPECT_EQ(x * 1000 + y, 320240);
    // In scaling mode 0 the point passes through unchanged, even though the letterbox from above
    // is still stored.
    g_Graphics.scalingMode = 0;
    EXPECT_EQ(Graphics_DisplayPointToScreen(7, 9, &x, &y), 0);
    EXPECT_EQ(x * 1000 + y, 7009);
}
