/*
 * Drives the Direct3D 9 renderer on a recording back end and checks the log, the state that
 * reaches the device and the objects left alive. The start tests run the whole engine through
 * Kovra_Init and Kovra_Shutdown; the device tests put an object and a device into g_D3D9 by hand
 * and call single steps of the set-up. The state cache tests build on that second fixture and
 * compare the cache with the device's own fields and call counters. The pacing tests replace the
 * DirectDraw object, the clock and Sleep, so that no real time passes. Nearly everything is shared
 * through globals (g_D3D9, g_D3D9Cache, g_Graphics, g_D3D9Settings), so a test must put back what
 * its fixture does not reset, and a changed set-up takes part once it goes through
 * Direct3D9_Configure.
 */
#include "Kovra.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Log/Log.h"
#include "Main/MemImg/MemImg.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Main/Windows/Direct3D9/Draw.h"
#include "Main/Windows/Direct3D9/DrawMode.h"
#include "Main/Windows/Direct3D9/Handles.h"
#include "Main/Windows/Direct3D9/Shader.h"
#include "Main/Windows/Direct3D9/StateCache.h"
#include "Main/Windows/SystemServices.h"
#include "Main/Windows/SystemWin.h"
#include "Main/Windows/Window.h"
#include "Platform/Direct3D9/Direct3D9.h"
#include "Platform/Gdi/Gdi.h"
#include "Platform/Gpu/Gpu.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Kernel/SleepHook.h"

#include "Support/EngineTest.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Kovra;
using namespace win;
namespace engine_test = Kovra::test;

namespace {

// Each line found after the one before it.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& lines) {
    // The place where the next search begins. It moves behind each match, so a text listed twice,
    // such as "成功\n", must also occur twice. With the log "A\nB\nA\n" and the lines B, A, the B is
    // found at 2, the search goes on from 4 and finds the second A there.
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = log.find(line, at);
        // A failed ASSERT leaves this helper, not the test that called it: the lines after the
        // missing one go unchecked while the caller's own checks still run.
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << log;
        at = found + line.size();
    }
}

// Counts matches that do not overlap, because the search goes on behind the whole match. The line
// must not be empty: an empty one matches where it stands and the loop would not advance.
size_t Occurrences(const std::string& log, const std::string& line) {
    size_t count = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + line.size())) ++count;
    return count;
}

// The engine started with Direct3D 11 missing and Direct3D 9 enabled on the recording back end.
// A start that succeeds stands as the renderer, and the shut-down (Stop) releases everything; a
// failed one leaves nothing alive and the software renderer runs.
class D3D9StartTest : public kovra_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The screen settings outlive a shut-down: the one every test here expects.
        ConfigureScreen(640, 480, 16, 60);
        // This fills the description alone. It is handed over in Start, which leaves a test free
        // to add refusals and failures to setup_ before it starts the engine.
        setup_.recording = true;
        engine_test::Graphics_TryDirect3D9(1);
        engine_test::Graphics_D3D9_Reset();
        win::test::SetLibraryMissing(u"d3d11.dll", true);
    }
    // Runs after a test that has already called Stop as well as after one that ended early on an
    // ASSERT, so the shut-down comes first here and may be the second in a row. The hooks and the
    // set-up are taken away after it, while nothing of the engine uses them any more.
    void TearDown() override {
        Kovra_Shutdown();
        ChangeWindowMode(0);
        ConfigureScreen(640, 480, 16, 60);
        win::test::ResetLibraryHooks();
        win::test::Direct3D9_Configure(nullptr);
        engine_test::Graphics_TryDirect3D9(0);
        engine_test::Graphics_D3D9_Reset();
        EngineTest::TearDown();
    }
    // Starts the engine in window mode with the set-up as it stands now and returns the log
    // written during Kovra_Init. With stands false the Direct3D 9 start is expected to fail and
    // its leftovers are counted at once; a start that stands still holds its device, so the count
    // for it waits until Stop.
    std::string Start(bool stands = true) {
        win::test::Direct3D9_Configure(&setup_);
        engine_test::Log_Reset(0);
        SetLogFileEnabled(1);
        ChangeWindowMode(1);
        // The process id makes the caption differ between test processes that run at the same
        // time.
        std::string caption = "KovraD3D9" + std::to_string(getpid());
        SetWindowCaption(caption.c_str());
        kovra_test::LogCapture capture;
        // The result is 0 in both cases: a Direct3D 9 start that fails does not fail the engine,
        // which goes on with the software renderer. The renderer choice on the next line tells the
        // two apart.
        EXPECT_EQ(Kovra_Init(), 0);
        EXPECT_EQ(g_Graphics.rendererChoice, stands ? GRAPHICS_API_D3D9 : GRAPHICS_API_SOFTWARE);
        if (!stands) {
            EXPECT_EQ(win::test::Direct3D9_LiveObjects(), 0) << "the failed start left objects";
        }
        return capture.utf8();
    }
    // The shut-down's log; nothing of the device is left alive.
    std::string Stop() {
        kovra_test::LogCapture capture;
        Kovra_Shutdown();
        EXPECT_EQ(win::test::Direct3D9_LiveObjects(), 0) << "the shut-down left objects";
        ChangeWindowMode(0);
        return capture.utf8();
    }
    // Edited by the tests before Start, which passes it to Direct3D9_Configure on each call;
    // failures scripted here are therefore in force again on a second Start.
    win::test::Direct3D9Setup setup_;
};

TEST_F(D3D9StartTest, StartsOnTheExDeviceAndTearsDownInOrder) {
    const std::string log = Start();
    ExpectInOrder(log, {"DirectDraw オブジェクトの取得を行います....  成功\n", "初期化に成功しました\n",
                        "IDirect3D9Ex オブジェクトを取得します.... 成功\n",
                        "IDirect3DDevice9Ex オブジェクトを取得します.... ハードウエア頂点演算を使用します\n", "成功\n",
                        "Driver:kovra-gpu  Description:recording\n", "画面のフォーマットは D3DFMT_X8R8G8B8 です\n",
                        "16bit Zバッファフォーマットは D3DFMT_D16 です\n", "16bit カラーフォーマットは D3DFMT_R5G6B5 です\n",
                        "描画用 16bit カラーフォーマットは D3DFMT_X1R5G5B5 です\n",
                        "一度に描画できるプリミティブの最大数:1048575\n",
                        "テクスチャステージテンポラリレジスタ：使用可\n", "減算合成のハードウェア対応：ネイティブ\n",
                        "ハードウェア頂点シェーダーバージョンコード：300\n",
                        "エミュレーション頂点シェーダーバージョンコード：エミュレーション無し\n",
                        "ピクセルシェーダーバージョンコード：300\n", "バックバッファロック転送の時間:", "バックバッファロック",
                        "Ｚバッファを作成します.... 成功\n", "プログラマブルシェーダーを使用します\n"});
    // A start that fails releases the library on its way out, so the absence of this line shows
    // that the first attempt stood.
    EXPECT_EQ(log.find("d3d9.dll の解放"), std::string::npos);
    ExpectInOrder(Stop(), {"Direct3DDevice9 の解放 2\n", "d3d9.dll の解放 1\n"});
    // A 640 x 480 screen gets the smallest powers of two that hold it.
    EXPECT_EQ(g_D3D9.depthWidth, 1024);
    EXPECT_EQ(g_D3D9.depthHeight, 512);
    EXPECT_EQ(g_D3D9.depthBits, 16);
    // The shut-down clears the pointers but leaves the depth buffer's size and bits, which is why
    // the lines above can still read them after Stop.
    EXPECT_EQ(g_D3D9.device, nullptr);
    EXPECT_EQ(g_D3D9.direct3D, nullptr);
    EXPECT_EQ(g_D3D9.library, nullptr);
    // No Ex creation failed, so the next start may ask for the Ex object again.
    EXPECT_EQ(g_D3D9.noEx, 0);
}

// The no-shader setting keeps the texture stages: no base shader is made on a 3.0 device.
TEST_F(D3D9StartTest, TheNoShaderSettingKeepsTheFixedFunctionRoad) {
    // The setting is a global that the start reads, so it has to be set before Start, and it goes
    // back right after it so that later tests start with shaders.
    g_D3D9Settings.noShader = 1;
    const std::string log = Start();
    g_D3D9Settings.noShader = 0;
    ExpectInOrder(log, {"Ｚバッファを作成します.... 成功\n", "プログラマブルシェーダーを使用しません\n"});
    EXPECT_EQ(log.find("プログラマブルシェーダーを使用します\n"), std::string::npos);
}

TEST_F(D3D9StartTest, AFailedExDeviceStartsThePlainObjectAndStaysPlain) {
    setup_.failCreateDeviceEx = 2;  // the hardware and the software attempt
    std::string log = Start();
    ExpectInOrder(log, {"IDirect3D9Ex オブジェクトを取得します.... 成功\n", "IDirect3DDevice9Ex オブジェクトを取得します.... ",
                        "Direct3DDevice9Ex の作成に失敗しました\n", "IDirect3D9 オブジェクトを取得します.... 成功\n",
                        "IDirect3DDevice9 オブジェクトを取得します.... ハードウエア頂点演算を使用します\n",
                        "Ｚバッファを作成します.... 成功\n"});
    // The failure is remembered beyond this start. Stop below does not clear it, and the second
    // start depends on it.
    EXPECT_EQ(g_D3D9.noEx, 1);
    // The next start no longer asks for Ex.
    Stop();
    log = Start();
    // The two scripted Ex failures are installed again by this Start. That the log has no Ex line
    // at all shows that the creation was skipped, not tried and failed once more.
    EXPECT_EQ(log.find("IDirect3D9Ex"), std::string::npos);
    ExpectInOrder(log, {"IDirect3D9 オブジェクトを取得します.... 成功\n", "Ｚバッファを作成します.... 成功\n"});
}

// Plain device failures (each attempt is a hardware and a software creation) walk 32 bits, then
// 800 x 600, then 1024 x 768, and the values reached stay.
TEST_F(D3D9StartTest, CreationFailuresWalkTheFallbacksThenFail) {
    // The number of plain creations that fail, the screen size reached after them, and whether the
    // renderer stands in the end.
    struct Case {
        int failures;
        int width, height;
        bool started;
    };
    // Each round uses up two creations. After 2 failures the second round, at 32 bits, succeeds
    // and the size is still 640 x 480; after 4 it is the 800 x 600 round, after 6 the 1024 x 768
    // one. With 8 all four rounds fail, and the last size tried is what remains.
    for (const Case& c : {Case{2, 640, 480, true}, Case{4, 800, 600, true}, Case{6, 1024, 768, true},
                          Case{8, 1024, 768, false}}) {
        SCOPED_TRACE(c.failures);
        // Both Ex attempts fail first, so that the walk through the fallbacks takes place on the
        // plain object, whose failures are the ones counted below.
        setup_.failCreateDeviceEx = 2;
        setup_.failCreateDevice = c.failures;
        engine_test::Graphics_D3D9_Reset();
        const std::string log = Start(c.started);
        // One line is logged for a pair of failed creations, the hardware and the software one: 8
        // failures give 4 lines.
        EXPECT_EQ(Occurrences(log, "Direct3DDevice9 の作成に失敗しました\n"), size_t(c.failures / 2));
        EXPECT_EQ(Occurrences(log, "Ｚバッファを作成します.... 成功\n"), c.started ? 1u : 0u);
        EXPECT_EQ(g_Graphics.screenWidth, c.width);
        EXPECT_EQ(g_Graphics.screenHeight, c.height);
        EXPECT_EQ(g_Graphics.colorBits, 32);
        Stop();
        // The size a fallback reached stays in the screen settings, so the next case would
        // otherwise begin at 800 x 600 or 1024 x 768 in place of 640 x 480 at 16 bits.
        ConfigureScreen(640, 480, 16, 60);
    }
}

// A texture role without a format ends the set-up after the device and its back buffer were
// made: the start fails and releases them (Start checks that nothing is left alive).
TEST_F(D3D9StartTest, ATextureRoleWithoutFormatFailsTheStartAndReleasesTheBackBuffer) {
    // With both of these refused as textures the 16-bit colour role has no candidate left. The
    // refusal concerns textures alone, so the device and its back buffer are still created first.
    setup_.noTexture = {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5};
    const std::string log = Start(false);
    ExpectInOrder(log, {"画面のフォーマットは D3DFMT_X8R8G8B8 です\n",
                        "使用できる 16bit カラーフォーマットが見つかりませんでした\n", "Direct3DDevice9 の解放 2\n",
                        "d3d9.dll の解放 1\n"});
    // The depth buffer is made after the formats are chosen. A trace of it here would mean that
    // the set-up went on past the failed role.
    EXPECT_EQ(log.find("Ｚバッファを作成します"), std::string::npos);
}

// In a window the desktop's format decides the screen's depth whatever was asked, and the
// drawable 16-bit role tries the back buffer's own 16-bit kind first: R5G6B5 on an R5G6B5
// desktop, X1R5G5B5 on the others, though the adapter takes both. GDI reports the same desktop.
TEST_F(D3D9StartTest, InAWindowTheDesktopFormatDecidesTheDepthAndTheDrawable16BitFormat) {
    // The desktop's format, the depth the program asks for, the depth it gets, and the format
    // expected for the drawable 16-bit role.
    struct Case {
        D3DFORMAT desktop;
        int asked, bits;
        D3DFORMAT drawable16;
    };
    // The depth asked for is the opposite of the desktop's in all three cases, so a result that
    // followed the request would fail: a 16-bit desktop asked for 32 gives 16, and the 32-bit one
    // asked for 16 gives 32.
    for (const Case& c : {Case{D3DFMT_R5G6B5, 32, 16, D3DFMT_R5G6B5}, Case{D3DFMT_X1R5G5B5, 32, 16, D3DFMT_X1R5G5B5},
                          Case{D3DFMT_X8R8G8B8, 16, 32, D3DFMT_X1R5G5B5}}) {
        SCOPED_TRACE(D3DFormat_Name(c.desktop));
        setup_.desktopFormat = c.desktop;
        ConfigureScreen(640, 480, c.asked, 60);
        const std::string log = Start();
        // A null window gives the device context of the whole screen, so GDI is asked about the
        // desktop and not about the engine's window.
        win::HDC screen = win::GetDC(nullptr);
        EXPECT_EQ(win::GetDeviceCaps(screen, win::BITSPIXEL), c.bits);
        win::ReleaseDC(nullptr, screen);
        EXPECT_EQ(g_Graphics.colorBits, c.bits);
        // X1R5G5B5 counts as a 16-bit depth too, so the software side draws in RGB565 on that
        // desktop although the back buffer has five bits of green.
        EXPECT_EQ(g_SoftDrawState.defaultColorKind, c.bits == 16 ? MEMIMG_COLOR_KIND_RGB565 : MEMIMG_COLOR_KIND_XRGB8888);
        EXPECT_EQ(g_D3D9.backBufferFormat, c.desktop);
        ExpectInOrder(log, {std::string("画面のフォーマットは ") + D3DFormat_Name(c.desktop) + " です\n",
                            std::string("描画用 16bit カラーフォーマットは ") + D3DFormat_Name(c.drawable16) + " です\n"});
        // Entry 22 is the drawable 16-bit role. The screen target's role follows the depth of the
        // screen: at 16 bits it has the same format as entry 22, at 32 bits it is X8R8G8B8
        // whatever entry 22 holds.
        EXPECT_EQ(g_D3D9Formats.formats[22], c.drawable16);
        EXPECT_EQ(g_D3D9Formats.formats[D3D9_FORMAT_SCREEN_TARGET], c.bits == 16 ? c.drawable16 : D3DFMT_X8R8G8B8);
        Stop();
    }
}

// The first texture of a graph on the device.
IDirect3DTexture9* GraphTexture(HANDLE_ID graph) {
    GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, 0);
    // Gives null when the handle has no entry, no image or no objects on the device. Only piece 0
    // is looked at, which is enough for the small graphs used here.
    if (!entry || !entry->image || !entry->image->pieces[0].textureObjects) return nullptr;
    return static_cast<D3D9_TEXTURE_OBJECTS*>(entry->image->pieces[0].textureObjects)->texture;
}

// A shader of the recording back end (its text is never compiled there) and its device object.
HANDLE_ID RecordingShader(int kind) {
    const char text[] = "void main() {}";
    // Room for the header and the text with its closing zero. The length passed on leaves the zero
    // out: the array has 15 bytes, and 14 are handed over as text. Any kind other than 0 makes a
    // vertex shader.
    std::vector<uint8_t> code(gpu::SHADER_CODE_HEADER + sizeof(text));
    gpu::ShaderCode_Wrap(kind ? gpu::ShaderStage::Vertex : gpu::ShaderStage::Pixel, text, sizeof(text) - 1, code.data());
    return Graphics_CreateShaderHandle(kind, code.data(), static_cast<int>(code.size()), 0, 0, nullptr);
}
IUnknown* ShaderObject(HANDLE_ID shader) {
    // Null for a handle without an entry. For one that has an entry the renderer's record must
    // exist, since it is read without a test.
    SHADER_ENTRY* entry = Graphics_GetShaderEntry(shader, 0);
    return entry ? static_cast<D3D9_SHADER_RECORD*>(entry->rendererRecord)->shader : nullptr;
}

// The user-shader preparation on the running renderer: the user's shader textures on stages of
// their own number and coordinate set, the user's alpha test and blend mode, constant sets 0 and 1
// or 0 and 3, the pretransformed FVF or a declaration with the user's vertex shader, and the
// user's pixel shader; the next ordinary draw puts the draw mode's own shader and stages back.
TEST_F(D3D9StartTest, TheUserShaderPreparationBindsTheUsersShadersTexturesAndTests) {
    Start();
    IDirect3DDevice9* device = g_D3D9.device;
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(g_Graphics.programmableShaders, 1);
    const HANDLE_ID first = CreateDrawableGraph(8, 8, 1), third = CreateDrawableGraph(8, 8, 1);
    const HANDLE_ID pixel = RecordingShader(0), vertex = RecordingShader(1);
    ASSERT_GE(first, 0);
    ASSERT_GE(third, 0);
    ASSERT_NE(ShaderObject(pixel), nullptr);
    ASSERT_NE(ShaderObject(vertex), nullptr);
    // Stages 0 and 2 are used and 1 is left empty, so that textures packed onto the first free
    // stages could be told from textures placed on the stage of their own number.
    ASSERT_EQ(BindShaderTexture(0, first), 0);
    ASSERT_EQ(BindShaderTexture(2, third), 0);
    ASSERT_EQ(SelectPixelShader(pixel), 0);
    ASSERT_EQ(SelectVertexShader(vertex), 0);
    // Points into the device's own array, so each later read sees the states as the last
    // preparation left them.
    const DWORD* rs = device->renderStates;

    ASSERT_EQ(Graphics_D3D9_PrepareUserShaderDraw(0, -1, 1, 1), 0);
    EXPECT_EQ(g_D3D9DrawMode.drawFlags, 0x3500u);
    // One bit for each constant set: 3 is sets 0 and 1. The draws with a declaration further down
    // give 9, which is 1 + 8, sets 0 and 3.
    EXPECT_EQ(g_D3D9ShaderConstants.activeMask, 3);
    EXPECT_EQ(device->fvf, 0x2C4u);
    EXPECT_EQ(device->declaration, nullptr);
    // A vertex shader of the user is selected, yet none is bound: the vertices of this format are
    // already transformed, so the preparation leaves the vertex shader out.
    EXPECT_EQ(device->vertexShader, nullptr);
    EXPECT_EQ(static_cast<IUnknown*>(device->pixelShader), ShaderObject(pixel));
    EXPECT_EQ(device->textures[0], GraphTexture(first));
    EXPECT_EQ(device->textures[1], nullptr);
    EXPECT_EQ(device->textures[2], GraphTexture(third));
    EXPECT_EQ(device->textures[3], nullptr);
    for (int i = 0; i < g_D3D9.textureStages; ++i) EXPECT_EQ(device->textureStageStates[i][D3DTSS_TEXCOORDINDEX], DWORD(i)) << i;
    EXPECT_EQ(g_D3D9DrawMode.blendDirty, 1);

    // The alpha test and the blend states by the user's settings.
    struct Case {
        // The first four values are the engine's settings, the others the render states expected
        // on the device after the preparation.
        int alphaMode, alphaRef, blendMode, blendOpCaps;
        DWORD func, ref, blend, src, dst, op;
    };
    const DWORD kKeep = 0xFFFF;  // not sent: the value before stays
    // The alpha test stays on in every case; mode -1 means "greater than 0", and the other modes
    // go through as the compare function with their reference. Subtraction has two forms: with the
    // blend operation available it is source alpha, one, reverse subtract (5, 2, 3); without it,
    // inverse destination colour, zero, add (10, 1, 1).
    for (const Case c : {Case{-1, 0, BLENDING_ALPHA, 1, 5, 0, 1, 5, 6, 1}, Case{4, 30, BLENDING_REPLACE, 1, 4, 30, 0, kKeep, kKeep, kKeep},
                         Case{8, 0, 6, 1, 8, 0, 0, kKeep, kKeep, kKeep}, Case{-1, 0, BLENDING_SUBTRACT, 1, 5, 0, 1, 5, 2, 3},
                         Case{-1, 0, BLENDING_SUBTRACT, 0, 5, 0, 1, 10, 1, 1}, Case{-1, 0, 14, 1, 5, 0, 1, 2, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << "alpha " << c.alphaMode << " blend " << c.blendMode << " op " << c.blendOpCaps);
        g_Graphics.alphaTestMode = c.alphaMode;
        g_Graphics.alphaTestReference = c.alphaRef;
        g_Graphics.blendMode = c.blendMode;
        g_D3D9.blendOp = c.blendOpCaps;
        // Taken before the preparation, because the cases with blending off are expected to leave
        // these three states as the previous case set them.
        const DWORD before[3] = {rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], rs[D3DRS_BLENDOP]};
        ASSERT_EQ(Graphics_D3D9_PrepareUserShaderDraw(0, -1, 1, 1), 0);
        EXPECT_EQ(rs[D3DRS_ALPHATESTENABLE], 1u);
        EXPECT_EQ(rs[D3DRS_ALPHAFUNC], c.func);
        EXPECT_EQ(rs[D3DRS_ALPHAREF], c.ref);
        EXPECT_EQ(rs[D3DRS_ALPHABLENDENABLE], c.blend);
        EXPECT_EQ(rs[D3DRS_SRCBLEND], c.src == kKeep ? before[0] : c.src);
        EXPECT_EQ(rs[D3DRS_DESTBLEND], c.dst == kKeep ? before[1] : c.dst);
        EXPECT_EQ(rs[D3DRS_BLENDOP], c.op == kKeep ? before[2] : c.op);
    }
    // Back to the values the rest of the test and the shut-down expect; the last case left blend
    // mode 14 in the engine's globals.
    g_Graphics.alphaTestMode = -1;
    g_Graphics.blendMode = BLENDING_REPLACE;
    g_D3D9.blendOp = 1;

    // A declaration with the user's vertex shader, the cull mode of 3D draws, sets 0 and 3.
    for (const int declaration : {0, 1}) {
        ASSERT_EQ(Graphics_D3D9_PrepareUserShaderDraw(0, declaration, 0, 0), 0);
        // The flags of the first preparation with the bit 0x4000 added: a draw through a
        // declaration and one through the pretransformed format must not look alike to the draw
        // mode.
        EXPECT_EQ(g_D3D9DrawMode.drawFlags, 0x7500u);
        EXPECT_EQ(g_D3D9ShaderConstants.activeMask, 9);
        EXPECT_EQ(device->declaration, g_D3D9VertexDeclarations[9 + declaration]);
        EXPECT_EQ(static_cast<IUnknown*>(device->vertexShader), ShaderObject(vertex));
    }
    {
        kovra_test::LogCapture capture;
        // Declarations 0 and 1 are accepted, and -1 stands for the pretransformed format. The next
        // number up is refused with -1 and named in the log.
        EXPECT_EQ(Graphics_D3D9_PrepareUserShaderDraw(0, 2, 1, 1), -1);
        EXPECT_NE(capture.utf8().find("ユーザーシェーダー描画の頂点宣言番号が不正です:2"), std::string::npos);
    }

    // An ordinary draw: the draw mode's own untextured shader, no user texture left on a stage.
    ASSERT_EQ(Graphics_D3D9_PrepareUserShaderDraw(0, -1, 1, 1), 0);
    ASSERT_EQ(SelectDrawTarget(SCREEN_BACK), 0);
    ASSERT_EQ(PaintRectangle(0, 0, 4, 4, 0xFFFFFF, 1), 0);
    // The rectangle may still be waiting in the vertex batch; it is pushed out before the device
    // is examined.
    Graphics_Device_FlushVertices(0);
    EXPECT_EQ(device->pixelShader, g_D3D9BaseShaders.untextured[0]);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(device->textures[i], nullptr) << i;

    // The selections and bindings go before the handles, so that no setting still names a shader
    // or graph that has been deleted when the engine shuts down.
    SelectPixelShader(0);
    SelectVertexShader(0);
    BindShaderTexture(0, -1);
    BindShaderTexture(2, -1);
    Handle_Entry_Delete(pixel);
    Handle_Entry_Delete(vertex);
    ReleaseGraph(first);
    ReleaseGraph(third);
    Stop();
}

// ---------------------------------------------------------------------------------------------
// The pieces of the set-up on an object and device of the recording back end.

class D3D9DeviceTest : public kovra_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        setup_.recording = true;
        // The highest multisample type the adapter admits. The multisample test asks for 8 and is
        // brought down to this value.
        setup_.script.maxSamples = 4;
    }
    void TearDown() override {
        // The surfaces and the swap chain are released first, then the device, then the object
        // that made it. A test hands over ownership by storing a pointer in g_D3D9, and must not
        // release such a pointer itself.
        for (IUnknown* held : std::initializer_list<IUnknown*>{g_D3D9.subBackBuffer, g_D3D9.backBuffer, g_D3D9.swapChain})
            if (held) held->Release();
        if (g_D3D9.depthSurface) g_D3D9.depthSurface->Release();
        if (g_D3D9.device) g_D3D9.device->Release();
        if (g_D3D9.direct3D) g_D3D9.direct3D->Release();
        const D3D9_DEVICE_STATE clean{};
        g_D3D9 = clean;
        // The cleared state has 0 here, but "not measured" is -1: the paced wait falls back to its
        // fixed budget on that value.
        g_D3D9.vblankPeriod = -1;
        g_D3D9Settings = D3D9_DEVICE_SETTINGS{};
        win::test::Direct3D9_Configure(nullptr);
        EXPECT_EQ(win::test::Direct3D9_LiveObjects(), 0);
        TempDirTest::TearDown();
    }
    // Creates the Ex object and stores it where the renderer looks for it. It installs setup_
    // first, so a test has to write its refusals before this call. The back buffer format is a
    // plain value here; no back buffer exists yet.
    void MakeObject(D3DFORMAT backBuffer = D3DFMT_X8R8G8B8) {
        win::test::Direct3D9_Configure(&setup_);
        IDirect3D9Ex* ex = nullptr;
        ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &ex), S_OK);
        // Two names for one object that holds one reference. It is released once, through
        // direct3D, and both pointers have to be cleared together.
        g_D3D9.direct3D = g_D3D9.direct3DEx = ex;
        g_D3D9.backBufferFormat = backBuffer;
    }
    // Makes a device directly, past the engine's own creation with its fallbacks and log. The swap
    // chain, back buffer and depth surface in g_D3D9 stay null until a test fetches or makes them.
    void MakeDevice(UINT width = 64, UINT height = 32) {
        MakeObject();
        D3DPRESENT_PARAMETERS p{};
        p.BackBufferWidth = width;
        p.BackBufferHeight = height;
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
        p.Windowed = TRUE;
        p.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
        IDirect3DDevice9Ex* device = nullptr;
        ASSERT_EQ(g_D3D9.direct3DEx->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p,
                                                    nullptr, &device),
                  S_OK);
        // As with the object, both pointers share a single reference.
        g_D3D9.device = g_D3D9.deviceEx = device;
    }
    // Runs the choice of formats, returns its log and leaves its answer in result_, so that a test
    // can check both.
    std::string Formats() {
        kovra_test::LogCapture capture;
        result_ = Graphics_D3D9_SelectFormats();
        return capture.utf8();
    }
    D3DFORMAT F(int entry) const { return g_D3D9Formats.formats[entry]; }

    win::test::Direct3D9Setup setup_;
    // 0 when the choice was completed, also if an optional role found nothing; -1 when a required
    // role ended it.
    int result_ = 0;
};

TEST_F(D3D9DeviceTest, TheFormatTableOfAnAdapterThatTakesEverything) {
    MakeObject();
    // The depth of the screen decides the first entries: at 32 bits they are X8R8G8B8 and
    // A8R8G8B8, while the 16-bit case of the next test gets R5G6B5, A4R4G4B4 and A1R5G5B5 in the
    // same places.
    g_Graphics.colorBits = 32;
    const std::string log = Formats();
    ASSERT_EQ(result_, 0);
    const D3DFORMAT expected[] = {
        D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8,
        D3DFMT_R5G6B5, D3DFMT_X8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A8R8G8B8,
        D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5, 0, 0, 0, 0, 0,
        D3DFMT_X1R5G5B5, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_A16B16G16R16, D3DFMT_A16B16G16R16F,
        D3DFMT_A32B32G32R32F, D3DFMT_L8, D3DFMT_L16, D3DFMT_R16F, D3DFMT_R32F, D3DFMT_A8L8, D3DFMT_G16R16,
        D3DFMT_G16R16F, D3DFMT_G32R32F, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D32};
    // Ties the list to the number of roles: a role added to the table stops the build until its
    // expected format is entered here.
    static_assert(sizeof(expected) / sizeof(expected[0]) == D3D9_FORMAT_COUNT);
    for (int i = 0; i < D3D9_FORMAT_COUNT; ++i) EXPECT_EQ(F(i), expected[i]) << "entry " << i;
    // The depth formats are logged before the colour formats, and the drawable ones come last,
    // although the depth roles stand at the end of the table.
    ExpectInOrder(log, {"16bit Zバッファフォーマットは D3DFMT_D16 です\n", "24bit Zバッファフォーマットは D3DFMT_D24X8 です\n",
                        "32bit Zバッファフォーマットは D3DFMT_D32 です\n", "16bit カラーフォーマットは D3DFMT_R5G6B5 です\n",
                        "32bit カラーフォーマットは D3DFMT_X8R8G8B8 です\n",
                        "アルファテスト用 32bit カラーフォーマットは D3DFMT_A8R8G8B8 です\n",
                        "ＤＸＴ１テクスチャフォーマットはD3DFMT_DXT1 です\n", "ＤＸＴ５テクスチャフォーマットはD3DFMT_DXT5 です\n",
                        "描画用 16bit カラーフォーマットは D3DFMT_X1R5G5B5 です\n",
                        "描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットは D3DFMT_G32R32F です\n"});
}

// Refusals scripted per usage, and what each role falls back to.
TEST_F(D3D9DeviceTest, EachRoleFallsBackAlongItsCandidates) {
    struct Case {
        // What the adapter refuses for each usage, the table entries expected after it, and a log
        // line to look for; a null line means that the log is not checked.
        const char* name;
        std::vector<D3DFORMAT> noTexture, noTarget, noDepth;
        D3DFORMAT backBuffer;
        int colorBits;
        std::vector<std::pair<int, D3DFORMAT>> entries;
        const char* line;
    };
    // The chains can be read from neighbouring cases. With L8 refused as a target, entry 28
    // becomes A8L8; with A8L8 refused as well, it becomes A8R8G8B8. The 24-bit depth goes from
    // D24X8 to D32 and then to D16. The ABGR integer target has no substitute and is left at 0.
    const Case cases[] = {
        {"no DXT", {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5}, {}, {}, D3DFMT_X8R8G8B8, 32,
         {{12, D3DFMT_A1R5G5B5}, {13, D3DFMT_A8R8G8B8}, {16, D3DFMT_A8R8G8B8}}, "ＤＸＴ１テクスチャフォーマットは使えません\n"},
        {"R5G6B5 back buffer", {}, {}, {}, D3DFMT_R5G6B5, 16,
         {{22, D3DFMT_R5G6B5}, {0, D3DFMT_R5G6B5}, {1, D3DFMT_R5G6B5}, {2, D3DFMT_A4R4G4B4}, {5, D3DFMT_A1R5G5B5},
          {36, D3DFMT_R5G6B5}, {37, D3DFMT_A1R5G5B5}},
         "描画用 16bit カラーフォーマットは D3DFMT_R5G6B5 です\n"},
        {"one channel 8-bit", {}, {D3DFMT_L8}, {}, D3DFMT_X8R8G8B8, 32, {{28, D3DFMT_A8L8}, {32, D3DFMT_A8L8}}, nullptr},
        {"no 8-bit grey targets", {}, {D3DFMT_L8, D3DFMT_A8L8}, {}, D3DFMT_X8R8G8B8, 32,
         {{28, D3DFMT_A8R8G8B8}, {32, D3DFMT_A8R8G8B8}}, nullptr},
        {"no X8R8G8B8 texture", {D3DFMT_X8R8G8B8}, {}, {}, D3DFMT_X8R8G8B8, 32, {{7, D3DFMT_R5G6B5}, {0, D3DFMT_R5G6B5}},
         "32bit カラーフォーマットは D3DFMT_R5G6B5 です\n"},
        {"no 16-bit integer ABGR target", {}, {D3DFMT_A16B16G16R16}, {}, D3DFMT_X8R8G8B8, 32, {{25, 0}},
         "使用できる描画用ABGR整数16ビット型カラーフォーマットがありませんでした\n"},
        {"no D24X8", {}, {}, {D3DFMT_D24X8}, D3DFMT_X8R8G8B8, 32, {{39, D3DFMT_D32}, {40, D3DFMT_D32}}, nullptr},
        {"no 24- or 32-bit depth", {}, {}, {D3DFMT_D24X8, D3DFMT_D32}, D3DFMT_X8R8G8B8, 32,
         {{39, D3DFMT_D16}, {40, D3DFMT_D16}}, "24bit Zバッファフォーマットは D3DFMT_D16 です\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setup_.noTexture = c.noTexture;
        setup_.noRenderTarget = c.noTarget;
        setup_.noDepthStencil = c.noDepth;
        // Has to follow the three refusal lists, since it is this call that installs them.
        MakeObject(c.backBuffer);
        g_Graphics.colorBits = c.colorBits;
        const std::string log = Formats();
        // Each of these fallbacks still counts as success, even the target role that is left
        // without a format.
        EXPECT_EQ(result_, 0);
        for (const auto& [entry, format] : c.entries) EXPECT_EQ(F(entry), format) << "entry " << entry;
        if (c.line) {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        }
        // The next pass makes an object of its own and overwrites the pointers; one not released
        // here would still be alive at the end of the test.
        g_D3D9.direct3D->Release();
        g_D3D9.direct3D = g_D3D9.direct3DEx = nullptr;
    }
}

TEST_F(D3D9DeviceTest, A32BitDepthRoleWithoutFormatKeepsItsPreviousEntry) {
    // With all three depth formats refused the two roles end differently: the 32-bit one writes
    // nothing, while the 24-bit one settles on D16 although that is refused too.
    setup_.noDepthStencil = {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D16};
    MakeObject();
    // A value the 32-bit role would not choose first, so that an entry left alone can be told from
    // one written again.
    g_D3D9Formats.formats[D3D9_FORMAT_DEPTH32] = D3DFMT_D24X8;
    Formats();
    EXPECT_EQ(F(D3D9_FORMAT_DEPTH32), D3DFMT_D24X8);
    EXPECT_EQ(F(D3D9_FORMAT_DEPTH24), D3DFMT_D16);
}

TEST_F(D3D9DeviceTest, AlphaRolesWithoutFormatEndTheChoice) {
    // A1R5G5B5 is still on offer here, which shows that the 16-bit alpha role does not turn to it:
    // with these two refused it has no candidate and the whole choice ends.
    setup_.noTexture = {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8};
    MakeObject();
    const std::string log = Formats();
    EXPECT_EQ(result_, -1);
    EXPECT_NE(log.find("使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした\n"), std::string::npos);
}

TEST_F(D3D9DeviceTest, TheMultisampleFitLowersTheTypeToWhatTheAdapterTakes) {
    MakeObject();
    // Type 8 lies above the four samples of the set-up, so it has to be lowered; the value comes
    // back through the pointer, as does the quality.
    D3DMULTISAMPLE_TYPE type = 8;
    DWORD quality = 3;
    EXPECT_EQ(D3D9Api_D3DObject_FitMultiSampleParams(D3DFMT_X8R8G8B8, &type, &quality, 0), 0);
    EXPECT_EQ(type, 4u);
    EXPECT_EQ(quality, 0u);  // one quality level: at most levels - 1
    // Giving up fails at the first refused type, with quality 0.
    type = 8;
    quality = 3;
    EXPECT_EQ(D3D9Api_D3DObject_FitMultiSampleParams_AnyThread(D3DFMT_X8R8G8B8, &type, &quality, 1, 0), -1);
    EXPECT_EQ(type, 8u);
    EXPECT_EQ(quality, 0u);
    // Without multisampling the type comes down to 1 (non-maskable), which every format takes.
    setup_.script.maxSamples = 1;
    // Hands over the lowered limit; the object made at the start of the test stays in use.
    win::test::Direct3D9_Configure(&setup_);
    type = 4;
    quality = 2;
    EXPECT_EQ(D3D9Api_D3DObject_FitMultiSampleParams(D3DFMT_X8R8G8B8, &type, &quality, 0), 0);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(quality, 0u);
}

TEST_F(D3D9DeviceTest, TheDepthBufferSizeAndFormatFollowTheSettings) {
    struct Case {
        int userWidth, userHeight, userBits;
        int screenWidth, screenHeight;
        int width, height;
        D3DFORMAT format;
    };
    // The formats are entered by hand because this test does not run the choice of formats, and
    // the depth buffer's format is looked up in this table.
    g_D3D9Formats.formats[D3D9_FORMAT_DEPTH16] = D3DFMT_D16;
    g_D3D9Formats.formats[D3D9_FORMAT_DEPTH24] = D3DFMT_D24X8;
    g_D3D9Formats.formats[D3D9_FORMAT_DEPTH32] = D3DFMT_D32;
    MakeDevice();
    const int savedWidth = g_Graphics.screenWidth, savedHeight = g_Graphics.screenHeight;
    // Sides taken from the screen are rounded up to powers of two, each for itself: 320 x 240
    // gives 512 x 256, and 800 x 600 gives 1024 x 1024. A size set by the user is taken as it is,
    // 300 x 200. A bit depth of 8 is none of the known ones and ends at D16.
    for (const Case& c : {Case{0, 0, 0, 640, 480, 1024, 512, D3DFMT_D16}, Case{0, 0, 0, 320, 240, 512, 256, D3DFMT_D16},
                          Case{300, 200, 24, 640, 480, 300, 200, D3DFMT_D24X8},
                          Case{0, 0, 32, 800, 600, 1024, 1024, D3DFMT_D32}, Case{0, 0, 8, 640, 480, 1024, 512, D3DFMT_D16}}) {
        SCOPED_TRACE(c.userBits);
        g_D3D9Settings.userDepthWidth = c.userWidth;
        g_D3D9Settings.userDepthHeight = c.userHeight;
        g_D3D9Settings.userDepthSizeSet = c.userWidth != 0;
        g_D3D9Settings.userDepthBits = c.userBits;
        g_D3D9Settings.userDepthBitsSet = c.userBits != 0;
        g_Graphics.screenWidth = c.screenWidth;
        g_Graphics.screenHeight = c.screenHeight;
        kovra_test::LogCapture quiet;
        // From the second pass on a depth surface already exists. The creation has to let go of
        // it, since the pointer is overwritten and TearDown demands that nothing is left alive.
        ASSERT_EQ(Graphics_D3D9_DepthBuffer_Create(), 0);
        D3DSURFACE_DESC desc{};
        g_D3D9.depthSurface->GetDesc(&desc);
        EXPECT_EQ(desc.Width, UINT(c.width));
        EXPECT_EQ(desc.Height, UINT(c.height));
        EXPECT_EQ(desc.Format, c.format);
        IDirect3DSurface9* bound = nullptr;
        // The getter adds a reference of its own, which is given back below. The check shows that
        // the new surface is also bound to the device, not merely stored.
        ASSERT_EQ(g_D3D9.device->GetDepthStencilSurface(&bound), S_OK);
        EXPECT_EQ(bound, g_D3D9.depthSurface);
        bound->Release();
    }
    g_Graphics.screenWidth = savedWidth;
    g_Graphics.screenHeight = savedHeight;
}

TEST_F(D3D9DeviceTest, ReleasingWithoutAnObjectDoesNothing) {
    EXPECT_EQ(D3D9Api_D3DObject_Release(), 0u);
    EXPECT_EQ(D3D9Api_D3DObject_Exists(), 0);
    MakeObject();
    EXPECT_EQ(D3D9Api_D3DObject_IsEx(), 1);
    // A second reference, held by the test, keeps the object alive through the release: the count
    // goes from 2 to 1, and that 1 is the answer.
    IDirect3D9* kept = g_D3D9.direct3D;
    kept->AddRef();
    EXPECT_EQ(D3D9Api_D3DObject_Release(), 1u);  // the count left
    // The renderer forgets its pointer even when the object lives on through somebody else's
    // reference, so "exists" speaks of the pointer and not of the object.
    EXPECT_EQ(D3D9Api_D3DObject_Exists(), 0);
    EXPECT_EQ(D3D9Api_D3DObject_IsEx(), 0);
    EXPECT_EQ(win::test::Direct3D9_LiveObjects(), 1);
    EXPECT_EQ(DirectXApi_Object_Release_AnyThread(kept, 0), 0u);
    EXPECT_EQ(win::test::Direct3D9_LiveObjects(), 0);
}

// Window-mode presents: the screen scaled by the window scale, or its top-left 320 x 240 doubled;
// a sub back buffer that cannot be copied fails the present with its place in the log.
TEST_F(D3D9DeviceTest, AWindowPresentScalesTheScreenAndDoubles320x240) {
    MakeDevice(640, 480);
    // The present works on these two. Storing them in g_D3D9 hands their references to TearDown.
    ASSERT_EQ(g_D3D9.device->GetSwapChain(0, &g_D3D9.swapChain), S_OK);
    ASSERT_EQ(g_D3D9.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &g_D3D9.backBuffer), S_OK);
    gpu::RecordingBackend* recording = gpu::Recording_Of(g_D3D9.device->gpu);
    const int savedMode = g_Window.windowMode, savedWidth = g_Graphics.screenWidth,
              savedHeight = g_Graphics.screenHeight, savedDoubling = g_Graphics.doubling320;
    const double savedScaleX = g_Window.scaleX, savedScaleY = g_Window.scaleY;
    struct Case {
        int width, height, doubling;
        double scale;
        const char* shown;
    };
    g_Window.windowMode = 1;
    // 320 x 240 at scale 2 and the doubled 640 x 480 screen give the same line by different ways:
    // the first scales the whole screen, the second takes a quarter of it and keeps the window's
    // size. At scale 1.5 the target is 960 x 720.
    for (const Case& c : {Case{320, 240, 0, 2.0, "0,0-320,240 to 0,0-640,480 interval 1"},
                          Case{640, 480, 1, 1.0, "0,0-320,240 to 0,0-640,480 interval 1"},
                          Case{640, 480, 0, 1.5, "0,0-640,480 to 0,0-960,720 interval 1"}}) {
        SCOPED_TRACE(c.shown);
        Graphics_SetScreenSizeValues(c.width, c.height);
        g_Graphics.doubling320 = c.doubling;
        g_Window.scaleX = g_Window.scaleY = c.scale;
        // Emptied before each present, so that the count of 1 and the last entry belong to this
        // case alone.
        gpu::Recording_ClearLog(recording);
        ASSERT_EQ(Graphics_D3D9_PresentBackBuffer(), 0);
        ASSERT_EQ(gpu::Recording_Count(recording, gpu::Call::Present), 1);
        EXPECT_EQ(gpu::Recording_Log(recording).back().detail, c.shown);
    }
    IDirect3DSurface9* unusable = nullptr;
    // A surface in system memory cannot take part in a StretchRect, so as the sub back buffer it
    // makes the copy before the present fail.
    ASSERT_EQ(g_D3D9.device->CreateOffscreenPlainSurface(640, 480, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &unusable,
                                                          nullptr),
              S_OK);
    // The reference moves to g_D3D9, and TearDown releases it.
    g_D3D9.subBackBuffer = unusable;
    g_Graphics.doubling320 = 0;
    gpu::Recording_ClearLog(recording);
    {
        kovra_test::LogCapture capture;
        EXPECT_EQ(Graphics_D3D9_PresentBackBuffer(), -1);
        EXPECT_NE(capture.utf8().find("Direct3DDevice9 StretchRect 失敗 箇所１ 戻り値 0x8876086c\n"), std::string::npos)
            << capture.utf8();
    }
    // After a failed copy the present is not attempted, so no stale picture reaches the window.
    EXPECT_EQ(gpu::Recording_Count(recording, gpu::Call::Present), 0);
    g_Window.windowMode = savedMode;
    g_Window.scaleX = savedScaleX;
    g_Window.scaleY = savedScaleY;
    g_Graphics.doubling320 = savedDoubling;
    Graphics_SetScreenSizeValues(savedWidth, savedHeight);
}

// ---------------------------------------------------------------------------------------------
// The vertical blank on the test clock: a DirectDraw object whose blanks fall every 1/60 s.

class VirtualBlank final : public IDirectDraw7 {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // Fixed counts: the object is a member of the fixture and lives as long as that does, so
    // references neither keep it nor delete it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT Initialize(GUID*) override { return S_OK; }
    HRESULT SetCooperativeLevel(HWND, DWORD) override { return S_OK; }
    // Notes when the wait began, then moves the clock to the next multiple of the period. From
    // 1,000,000,000 ns that is 60 x 16,666,667 = 1,000,000,020 ns, a wait of 20 ns. A wait that
    // begins exactly at a blank lasts a whole period, as the next multiple is always a later one.
    HRESULT WaitForVerticalBlank(DWORD, HANDLE) override {
        waits.push_back(nowNs / 1000);
        Advance((nowNs / kPeriodNs + 1) * kPeriodNs - nowNs);
        return S_OK;
    }
    HRESULT GetMonitorFrequency(DWORD* hertz) override {
        *hertz = 60;
        return S_OK;
    }
    // The test clock, which only these advances move.
    static void Advance(uint64_t ns) {
        // Both counts move by the same amount: nowNs says where the blanks lie, and the library's
        // clock is the one the engine reads.
        nowNs += ns;
        win::test::AdvanceClock(ns);
    }
    // 1/60 s in whole nanoseconds, rounded up from 16,666,666.7. In microseconds the period thus
    // lies between 16666 and 16667.
    static constexpr uint64_t kPeriodNs = 16666667;
    // Static, so that the sleep hook can move it without holding the object. It lives on between
    // tests, which is why SetUp sets it again.
    static inline uint64_t nowNs = 0;
    std::vector<uint64_t> waits;  // microseconds at each wait's start
};

// Puts the display, the clock and Sleep on one virtual time, so that the length of a wait can be
// checked to the microsecond and does not depend on the machine's load.
class D3D9PacingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The microsecond count from the performance counter, as after the engine's timer check.
        savedTimer_ = g_SystemTimer;
        win::LARGE_INTEGER frequency;
        win::QueryPerformanceFrequency(&frequency);
        g_SystemTimer.usePerformanceCounter = 1;
        g_SystemTimer.frequency = frequency.QuadPart;
        // The clock starts at one second, and the test clock is set to the same value, so that the
        // blanks and the engine's count agree from the beginning.
        VirtualBlank::nowNs = 1000000000ull;
        win::test::SetClock(VirtualBlank::nowNs);
        // Sleep moves the virtual clock by its milliseconds. Without this a loop that sleeps until
        // a time is reached would not end, as nothing else advances the clock meanwhile.
        win::test::SetSleepHook([](DWORD ms) { VirtualBlank::Advance(uint64_t{ms} * 1000000); });
        // A borrowed pointer to a member of this fixture. TearDown takes it out again before the
        // member goes.
        g_D3D9.directDraw = &blank_;
        g_D3D9.lastVBlankWait = 0;
    }
    void TearDown() override {
        g_D3D9.directDraw = nullptr;
        g_D3D9.vblankPeriod = -1;
        win::test::SetSleepHook(nullptr);
        win::test::UseSystemClock();
        g_SystemTimer = savedTimer_;
    }
    VirtualBlank blank_;
    SYSTEM_TIMER_STATE savedTimer_{};
};

TEST_F(D3D9PacingTest, ASixtyHertzDisplayMeasuresItsPeriodAndThePacedWaitSleepsToThreeMillisecondsBefore) {
    // Measures the period by waiting for blanks on the virtual display, which leaves the clock
    // standing at a blank.
    DDraw7Api_CalibrateVBlankPeriod();
    EXPECT_GE(g_D3D9.vblankPeriod, 16666);
    EXPECT_LE(g_D3D9.vblankPeriod, 16667);
    // The calibration's own paced wait sets the time of the last wait at a blank.
    const int64_t blank = g_D3D9.lastVBlankWait;
    blank_.waits.clear();
    // The 2 ms count towards the budget. With a period of 16666 the wait for the blank begins
    // 13666 to 14666 microseconds after the last one, so the sleep makes up what the work has not
    // used.
    VirtualBlank::Advance(2000000);  // a frame's work of 2 ms
    DDraw7Api_WaitVBlankPaced();
    ASSERT_EQ(blank_.waits.size(), 1u);
    const int64_t slept = static_cast<int64_t>(blank_.waits[0]) - blank;
    EXPECT_GE(slept, g_D3D9.vblankPeriod - 3000);
    EXPECT_LT(slept, g_D3D9.vblankPeriod - 3000 + 1000);  // one Sleep(1) step at most past it
    // A frame that already took longer than the budget waits at once.
    blank_.waits.clear();
    const int64_t before = static_cast<int64_t>(GetMicrosecondCount());
    // 15 ms is more than the budget of about 13.7 ms, so there is no sleep: the wait begins
    // exactly at the end of the work, 15000 microseconds after the blank.
    VirtualBlank::Advance(15000000);
    DDraw7Api_WaitVBlankPaced();
    ASSERT_EQ(blank_.waits.size(), 1u);
    EXPECT_EQ(static_cast<int64_t>(blank_.waits[0]), before + 15000);
}

TEST_F(D3D9PacingTest, WithoutAMeasuredPeriodTheBudgetIsFourMilliseconds) {
    g_D3D9.directDraw = nullptr;  // no object: nothing to measure
    DDraw7Api_CalibrateVBlankPeriod();
    EXPECT_EQ(g_D3D9.vblankPeriod, -1);
    // Put back so that the paced wait has a display to wait for and the start of the wait is
    // noted; the period remains unmeasured.
    g_D3D9.directDraw = &blank_;
    // SetUp left 0 here. The limits below hold only if the calibration has brought it up to date
    // even without an object, as the clock already stands at a million microseconds.
    const int64_t last = g_D3D9.lastVBlankWait;
    DDraw7Api_WaitVBlankPaced();
    ASSERT_EQ(blank_.waits.size(), 1u);
    EXPECT_GE(static_cast<int64_t>(blank_.waits[0]) - last, 4000);
    EXPECT_LT(static_cast<int64_t>(blank_.waits[0]) - last, 5000);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The state cache on a device of the recording back end.

namespace {

// Adds a device and fresh caches to the device fixture. The setters are called directly, and what
// went out is read from the device's fields and counters, not from the cache alone.
class D3D9StateCacheTest : public D3D9DeviceTest {
protected:
    void SetUp() override {
        D3D9DeviceTest::SetUp();
        MakeDevice(64, 32);
        // A new device's caches and draw mode, as its set-up makes them: an earlier test's draw
        // mode (its textures, its blend) is not this device's.
        Graphics_D3D9_StateCache_Reset();
        Graphics_D3D9_DrawMode_Reset();
    }
    void TearDown() override {
        // The cache may still point to the device's surfaces, shaders or buffers, so it is emptied
        // before the base class releases the device.
        Graphics_D3D9_StateCache_Reset();
        D3D9DeviceTest::TearDown();
    }
    // Counts calls, not changes: a value sent twice leaves the same state on the device, and only
    // the count shows that it was sent again.
    uint32_t RenderStateCalls() const { return g_D3D9.device->renderStateCalls; }
    uint32_t SamplerStateCalls() const { return g_D3D9.device->samplerStateCalls; }
};

TEST_F(D3D9StateCacheTest, TheSameValueTwiceIsSentAndFlushedOnceAndAgainUnderForceWithoutFlush) {
    ASSERT_EQ(Graphics_D3D9_StateCache_SetCullMode(2), 0);
    ASSERT_EQ(Graphics_D3D9_StateCache_SetCullMode(2), 0);
    EXPECT_EQ(RenderStateCalls(), 1u);
    EXPECT_EQ(g_D3D9Cache.flushCount, 1u);
    EXPECT_EQ(g_D3D9.device->renderStates[22], 2u);  // D3DCULL_CW
    // Under force the comparison is passed over and the value is sent again. The batch is not
    // flushed for it, since vertices already collected were meant for this same value. ReapplyAll
    // relies on this.
    g_D3D9Cache.force = 1;
    ASSERT_EQ(Graphics_D3D9_StateCache_SetCullMode(2), 0);
    g_D3D9Cache.force = 0;
    EXPECT_EQ(RenderStateCalls(), 2u);
    EXPECT_EQ(g_D3D9Cache.flushCount, 1u);
    // Z enable is on only for the engine's 1.
    ASSERT_EQ(Graphics_D3D9_StateCache_SetZEnable(2), 0);
    EXPECT_EQ(g_D3D9.device->renderStates[7], 0u);
}

TEST_F(D3D9StateCacheTest, TheTextureFilterRefusesUnknownValuesAndSendsOnlyChangedSamplers) {
    ASSERT_EQ(Graphics_D3D9_StateCache_SetTextureFilter(0), 0);
    EXPECT_EQ(SamplerStateCalls(), 8u);  // MAG and MIN of samplers 0-3; MIP is already NONE
    EXPECT_EQ(g_D3D9.device->samplerStates[3][6], UINT(D3DTEXF_POINT));
    // Refused before anything is stored: the cached filter is still 0, and the next request for 0
    // sends nothing.
    EXPECT_EQ(Graphics_D3D9_StateCache_SetTextureFilter(3), -1);
    EXPECT_EQ(g_D3D9Cache.textureFilter, 0);
    EXPECT_EQ(Graphics_D3D9_StateCache_SetTextureFilter(0), 0);
    EXPECT_EQ(SamplerStateCalls(), 8u);
    // Linear changes MAG and MIN but not MIP (NONE for both).
    ASSERT_EQ(Graphics_D3D9_StateCache_SetTextureFilter(1), 0);
    EXPECT_EQ(SamplerStateCalls(), 16u);
    // Anisotropic changes all three.
    ASSERT_EQ(Graphics_D3D9_StateCache_SetTextureFilter(2), 0);
    // Eight calls again, two for each of samplers 0 to 3. MAG stays LINEAR and is not sent; MIN
    // goes to ANISOTROPIC, and MIP is the other one that changes.
    EXPECT_EQ(SamplerStateCalls(), 24u);
    EXPECT_EQ(g_D3D9.device->samplerStates[1][6], UINT(D3DTEXF_ANISOTROPIC));
    EXPECT_EQ(g_D3D9.device->samplerStates[0][5], UINT(D3DTEXF_LINEAR));
}

TEST_F(D3D9StateCacheTest, AnisotropyAndAddressModesSkipSamplersThatHoldTheValue) {
    // Written into the cache alone, so that sampler 2 seems to differ from the others although the
    // device was never told.
    g_D3D9Cache.anisotropy[2] = 5;
    // The engine's 0 goes out as 1, the lowest value the state takes, and -1 as the sampler number
    // means all sixteen.
    ASSERT_EQ(Graphics_D3D9_StateCache_SetMaxAnisotropy(0, -1), 0);
    EXPECT_EQ(SamplerStateCalls(), 1u);  // only sampler 2 did not hold 1
    EXPECT_EQ(g_D3D9.device->samplerStates[2][10], 1u);
    EXPECT_EQ(g_D3D9Cache.anisotropyAll, 1);
    ASSERT_EQ(Graphics_D3D9_StateCache_SetMaxAnisotropy(4, 1), 0);
    // The common value holds while all samplers agree. Once sampler 1 has a value of its own it
    // becomes -1, so the next call for all cannot be skipped by mistake.
    EXPECT_EQ(g_D3D9Cache.anisotropyAll, -1);
    // A sampler number past the last is answered with 0 here, while the address mode below refuses
    // the same number with -1.
    EXPECT_EQ(Graphics_D3D9_StateCache_SetMaxAnisotropy(4, 16), 0);

    ASSERT_EQ(Graphics_D3D9_StateCache_SetTextureAddress(3, -1), 0);
    const uint32_t afterAll = SamplerStateCalls();
    // The two calls are those for the anisotropy of samplers 2 and 1; the 48 are three axes on
    // sixteen samplers.
    EXPECT_EQ(afterAll, 2u + 48u);
    ASSERT_EQ(Graphics_D3D9_StateCache_SetTextureAddress(3, -1), 0);
    EXPECT_EQ(SamplerStateCalls(), afterAll);
    EXPECT_EQ(Graphics_D3D9_StateCache_SetTextureAddress(1, 16), -1);
    ASSERT_EQ(Graphics_D3D9_StateCache_SetTextureAddress(1, 5), 0);
    // One sampler, but all three axes: a single call of the setter costs three on the device.
    EXPECT_EQ(SamplerStateCalls(), afterAll + 3);
    EXPECT_EQ(g_D3D9.device->samplerStates[5][3], 1u);
}

// The viewport compares position and size only; one the device refuses is logged, answered -1
// and left out of the cache.
TEST_F(D3D9StateCacheTest, AViewportIsComparedWithoutItsDepthRangeAndARefusedOneFails) {
    const D3DVIEWPORT9 port{0, 0, 32, 16, 0.0f, 1.0f};
    ASSERT_EQ(Graphics_D3D9_StateCache_SetViewport(&port), 0);
    const D3DVIEWPORT9 depthOnly{0, 0, 32, 16, 0.5f, 0.75f};
    ASSERT_EQ(Graphics_D3D9_StateCache_SetViewport(&depthOnly), 0);
    D3DVIEWPORT9 sent{};
    g_D3D9.device->GetViewport(&sent);
    // The second viewport has the same position and size, so it was taken for unchanged and its
    // depth range of 0.5 to 0.75 was not sent. A caller that changes the depth range alone must
    // not count on this setter.
    EXPECT_EQ(sent.MinZ, 0.0f);
    // 40 + 32 = 72 goes past the 64 pixels of the target, which the device refuses.
    const D3DVIEWPORT9 outside{40, 0, 32, 16, 0.0f, 1.0f};
    kovra_test::LogCapture capture;
    EXPECT_EQ(Graphics_D3D9_StateCache_SetViewport(&outside), -1);
    EXPECT_NE(capture.utf8().find("ビューポートのセットに失敗しました ErrorCode 8876086c\n"), std::string::npos)
        << capture.utf8();
    // The cache still describes the viewport the device really has. Had the refused one been
    // stored, a second request for it would pass as unchanged and return 0.
    EXPECT_EQ(g_D3D9Cache.viewport.X, 0u);
}

TEST_F(D3D9StateCacheTest, AFirstRenderTargetSetsTheViewportToItsSize) {
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(g_D3D9.device->CreateRenderTarget(20, 10, D3DFMT_X8R8G8B8, 0, 0, FALSE, &target, nullptr), S_OK);
    // Target numbers end at 7; the refusal comes before anything is bound.
    EXPECT_EQ(Graphics_D3D9_StateCache_SetRenderTarget(target, 8), -1);
    // Binding target 0 resets the viewport to the whole target, so a viewport of one's own has to
    // be set after the target, not before.
    ASSERT_EQ(Graphics_D3D9_StateCache_SetRenderTarget(target, 0), 0);
    EXPECT_EQ(g_D3D9Cache.viewport.Width, 20u);
    EXPECT_EQ(g_D3D9Cache.viewport.Height, 10u);
    // Under force the re-apply sends the cached viewport and scissor again.
    const win::RECT scissor{1, 1, 5, 5};
    ASSERT_EQ(Graphics_D3D9_StateCache_SetScissorRect(&scissor), 0);
    // Changed behind the setter's back, so the device still has the old cull mode. The re-apply
    // has to send what the cache holds, and the engine's 1 arrives as 3.
    g_D3D9Cache.cullMode = 1;
    const uint32_t before = RenderStateCalls();
    Graphics_D3D9_StateCache_ReapplyAll();
    EXPECT_EQ(g_D3D9Cache.force, 0);
    EXPECT_GT(RenderStateCalls(), before);
    EXPECT_EQ(g_D3D9.device->renderStates[22], 3u);  // D3DCULL_CCW
    EXPECT_EQ(g_D3D9.device->scissor.right, 5);
    // The back buffer is bound again before the target is released, so that neither the cache nor
    // the device is left with the old one.
    ASSERT_EQ(Graphics_D3D9_StateCache_SetRenderTarget(g_D3D9.device->backBuffer, 0), 0);
    target->Release();
}

}  // namespace

namespace {

// On the first start the engine filter 0 gives point filtering in all three filters of all 16
// samplers, unset address modes become clamp, and the cache holds what was sent.
TEST_F(D3D9StateCacheTest, TheInitialStatePointFiltersEverySamplerAndOpensTheScene) {
    ASSERT_EQ(g_D3D9.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &g_D3D9.backBuffer), S_OK);
    const int savedFilter = g_Graphics.textureFilter, savedWidth = g_Graphics.screenWidth,
              savedHeight = g_Graphics.screenHeight;
    g_Graphics.textureFilter = 0;
    Graphics_SetScreenSizeValues(64, 32);
    // 0 means that no address mode was chosen; sampler 5 alone gets one, to show that a chosen
    // mode is kept.
    for (int s = 0; s < 16; ++s) g_Graphics.addressU[s] = g_Graphics.addressV[s] = g_Graphics.addressW[s] = 0;
    g_Graphics.addressU[5] = 1;
    Graphics_D3D9_Device_SetInitialState();
    for (int s = 0; s < 16; ++s) {
        SCOPED_TRACE(s);
        for (int type : {5, 6, 7}) EXPECT_EQ(g_D3D9.device->samplerStates[s][type], UINT(D3DTEXF_POINT));
        // State 1 is the U axis and state 3 the W axis. The mode set for sampler 5 concerned U
        // alone, so its W axis becomes clamp like the others.
        EXPECT_EQ(g_D3D9.device->samplerStates[s][1], s == 5 ? 1u : 3u);
        EXPECT_EQ(g_D3D9.device->samplerStates[s][3], 3u);
    }
    // The replacement is written back to the engine's own setting and not just sent, so a later
    // look at it finds clamp instead of 0.
    EXPECT_EQ(g_Graphics.addressV[0], 3);
    EXPECT_EQ(g_D3D9.device->renderStates[22], 1u);   // CULL_NONE
    EXPECT_EQ(g_D3D9.device->renderStates[9], 1u);    // SHADE_FLAT
    EXPECT_EQ(g_D3D9.device->renderStates[137], 1u);  // lighting on
    EXPECT_EQ(g_D3D9Cache.viewport.Width, 64u);
    EXPECT_EQ(g_D3D9Cache.force, 0);
    EXPECT_EQ(g_D3D9.sceneOpen, 1);
    EXPECT_TRUE(g_D3D9.device->inScene);
    // The cached filter stands at 3, so that the first request is always sent.
    const uint32_t before = g_D3D9.device->samplerStateCalls;
    ASSERT_EQ(Graphics_D3D9_StateCache_SetTextureFilter(0), 0);
    EXPECT_EQ(g_D3D9.device->samplerStateCalls, before + 4);  // MIP of samplers 0-3: POINT -> NONE
    // The initial state opened a scene; it is closed here, while the device still exists.
    Graphics_D3D9_Scene_End();
    g_Graphics.textureFilter = savedFilter;
    Graphics_SetScreenSizeValues(savedWidth, savedHeight);
}

}  // namespace

namespace {

// Lights follow the highest enabled index; turning off the only one leaves index 0 standing.
TEST_F(D3D9StateCacheTest, LightsFogAndMaterialAreSentAlwaysOrOnChangeAsTheirRulesSay) {
    D3DLIGHT9 light{};
    light.Type = 3;
    light.Diffuse = D3DCOLORVALUE{1, 0.5f, 0.25f, 1};
    // A light may be set at any free number. The device's list grows to hold it, which is why it
    // has 6 entries below although one light was described.
    ASSERT_EQ(Graphics_D3D9_StateCache_SetLight(5, &light), 0);
    ASSERT_EQ(Graphics_D3D9_StateCache_LightEnable(5, 1), 0);
    EXPECT_EQ(g_D3D9Cache.highestLight, 5);
    ASSERT_EQ(Graphics_D3D9_StateCache_LightEnable(2, 1), 0);
    EXPECT_EQ(g_D3D9Cache.highestLight, 5);
    ASSERT_EQ(Graphics_D3D9_StateCache_LightEnable(5, 0), 0);
    // With light 5 off the cache looks for the next lower one still enabled and finds 2. Turning
    // off a light below the highest would not move the mark.
    EXPECT_EQ(g_D3D9Cache.highestLight, 2);
    ASSERT_EQ(Graphics_D3D9_StateCache_LightEnable(2, 0), 0);
    // 0 therefore has two meanings, light 0 enabled or no light at all, and the mark cannot tell
    // whether a light is on.
    EXPECT_EQ(g_D3D9Cache.highestLight, 0);
    EXPECT_EQ(Graphics_D3D9_StateCache_LightEnable(256, 1), -1);
    ASSERT_EQ(g_D3D9.device->lights.size(), 6u);
    EXPECT_EQ(g_D3D9.device->lights[5].Diffuse.g, 0.5f);
    EXPECT_EQ(g_D3D9.device->lightEnabled[5], 0);

    // Fog flushes even when unchanged; the material only on a change.
    const uint32_t flushes = g_D3D9Cache.flushCount;
    ASSERT_EQ(Graphics_D3D9_StateCache_SetFogEnable(0), 0);
    ASSERT_EQ(Graphics_D3D9_StateCache_SetFogColor(0x123456), 0);
    // Two flushes for two calls, although fog was already off when the first one asked for that.
    EXPECT_EQ(g_D3D9Cache.flushCount, flushes + 2);
    EXPECT_EQ(g_D3D9.device->renderStates[34], 0x123456u);
    ASSERT_EQ(Graphics_D3D9_StateCache_SetFogStartEnd(10.0f, 20.0f), 0);
    EXPECT_EQ(g_D3D9Cache.fogEnd, 20.0f);
    D3DMATERIAL9 material{};
    material.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
    ASSERT_EQ(Graphics_D3D9_StateCache_SetMaterial(&material), 0);
    const uint32_t afterMaterial = g_D3D9Cache.flushCount;
    ASSERT_EQ(Graphics_D3D9_StateCache_SetMaterial(&material), 0);
    EXPECT_EQ(g_D3D9Cache.flushCount, afterMaterial);
    D3DMATERIAL9 sent{};
    g_D3D9.device->GetMaterial(&sent);
    EXPECT_EQ(sent.Diffuse.a, 1.0f);
    ASSERT_EQ(Graphics_D3D9_StateCache_SetAmbient(0xFF336699), 0);
    // The red byte 0x33 is 51, and 51 / 255 = 0.2: the cache keeps the colour as fractions, while
    // the call takes packed bytes.
    EXPECT_FLOAT_EQ(g_D3D9Cache.ambient[0], 0x33 / 255.0f);
    ASSERT_EQ(Graphics_D3D9_StateCache_SetDiffuseMaterialSource(1), 0);
    EXPECT_EQ(g_D3D9.device->renderStates[145], 1u);  // D3DMCS_COLOR1
}

// A device made again gets the fog, lights, material, viewport and scissor the cache held.
TEST_F(D3D9StateCacheTest, TheInitialDeviceStateSendsWhatTheCacheHoldsToANewDevice) {
    D3DLIGHT9 light{};
    light.Type = 1;
    light.Range = 7;
    ASSERT_EQ(Graphics_D3D9_StateCache_SetLight(1, &light), 0);
    ASSERT_EQ(Graphics_D3D9_StateCache_LightEnable(1, 1), 0);
    ASSERT_EQ(Graphics_D3D9_StateCache_SetFogEnable(1), 0);
    ASSERT_EQ(Graphics_D3D9_StateCache_SetFogColor(0x00FF00), 0);
    ASSERT_EQ(Graphics_D3D9_StateCache_SetFogVertexMode(3), 0);
    ASSERT_EQ(Graphics_D3D9_StateCache_SetFogStartEnd(1.0f, 9.0f), 0);
    D3DMATERIAL9 material{};
    material.Power = 4;
    ASSERT_EQ(Graphics_D3D9_StateCache_SetMaterial(&material), 0);
    const win::RECT savedArea = g_Graphics.drawArea;
    // Left 3, top 4, right 30, bottom 20: edges, not a size. The viewport made from it is 30 - 3 =
    // 27 wide, while the scissor keeps the edges, as its bottom of 20 shows.
    g_Graphics.drawArea = win::RECT{3, 4, 30, 20};

    // The device goes and another comes.
    g_D3D9.device->Release();
    // The cache is deliberately not reset between the two devices: it is what carries the fog, the
    // light and the material across.
    g_D3D9.device = g_D3D9.deviceEx = nullptr;
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferWidth = 64;
    p.BackBufferHeight = 32;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.Windowed = TRUE;
    IDirect3DDevice9Ex* device = nullptr;
    ASSERT_EQ(g_D3D9.direct3DEx->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p,
                                                nullptr, &device),
              S_OK);
    g_D3D9.device = g_D3D9.deviceEx = device;
    // The new device has its defaults while the cache already holds the wanted values, so
    // comparing would send nothing. They are sent under force, which must be off again afterwards.
    ASSERT_EQ(Graphics_D3D9_ApplyInitialDeviceState(), 0);
    EXPECT_EQ(g_D3D9Cache.force, 0);
    EXPECT_EQ(device->renderStates[28], 1u);         // FOGENABLE
    EXPECT_EQ(device->renderStates[34], 0x00FF00u);  // FOGCOLOR
    EXPECT_EQ(device->renderStates[140], 3u);        // FOGVERTEXMODE linear
    float end = 0;
    // The fog distances travel as render states, that is as the bits of a float in a DWORD; they
    // are copied back bit by bit and not converted.
    std::memcpy(&end, &device->renderStates[37], 4);
    EXPECT_EQ(end, 9.0f);
    ASSERT_GE(device->lights.size(), 2u);
    EXPECT_EQ(device->lights[1].Range, 7.0f);
    EXPECT_EQ(device->lightEnabled[1], 1);
    D3DMATERIAL9 sent{};
    device->GetMaterial(&sent);
    EXPECT_EQ(sent.Power, 4.0f);
    D3DVIEWPORT9 port{};
    device->GetViewport(&port);
    EXPECT_EQ(port.X, 3u);
    EXPECT_EQ(port.Width, 27u);
    EXPECT_EQ(device->scissor.bottom, 20);
    // TEXCOORDINDEX: the texture stages' defaults (stage 1 reads coordinates 1), then the draw
    // mode's forced set-up, whose one untextured stage leaves the stages after its closing entry at 0.
    EXPECT_EQ(device->textureStageStates[1][11], 1u);
    EXPECT_EQ(device->textureStageStates[2][11], 0u);
    EXPECT_EQ(device->textureStageStates[5][11], 0u);
    g_Graphics.drawArea = savedArea;
    EXPECT_EQ(Graphics_D3D9_StateCache_SetFogEnable(1), 0);
}

// The format code is sent on every call, also when it is the cached one, after a cached
// declaration is dropped; code 0 sends nothing.
TEST_F(D3D9StateCacheTest, TheFormatCodeIsSentEveryTimeAndDropsADeclaration) {
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0}, D3DDECL_END()};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(g_D3D9.device->CreateVertexDeclaration(elements, &declaration), S_OK);
    ASSERT_EQ(Graphics_D3D9_StateCache_SetVertexDeclaration(declaration), 0);
    EXPECT_EQ(g_D3D9.device->declaration, declaration);
    // Kind 1 stands for the code 0x144. A declaration and a format code exclude each other, so the
    // cached declaration has to go or later draws would take it for the current one.
    ASSERT_EQ(Graphics_D3D9_StateCache_SetFvfOfKind(1), 0);
    EXPECT_EQ(g_D3D9.device->declaration, nullptr);
    EXPECT_EQ(g_D3D9.device->fvf, 0x144u);
    EXPECT_EQ(g_D3D9Cache.declaration, nullptr);
    g_D3D9.device->SetFVF(0x44);  // behind the cache's back: the next call still sends
    ASSERT_EQ(Graphics_D3D9_StateCache_SetFvf(0x144), 0);
    EXPECT_EQ(g_D3D9.device->fvf, 0x144u);
    const uint32_t flushes = g_D3D9Cache.flushCount;
    // 0 is no format: the device keeps 0x144 and the batch is not flushed.
    ASSERT_EQ(Graphics_D3D9_StateCache_SetFvf(0), 0);
    EXPECT_EQ(g_D3D9.device->fvf, 0x144u);
    EXPECT_EQ(g_D3D9Cache.flushCount, flushes);
    EXPECT_EQ(Graphics_D3D9_StateCache_SetFvfOfKind(5), -1);
    declaration->Release();
}

// Index and vertex buffers: the unchanged test comes before the device test, null is only
// stored, and neither draws the batch.
TEST_F(D3D9StateCacheTest, BuffersAreComparedFirstAndNullIsOnlyStored) {
    IDirect3DIndexBuffer9* indices = nullptr;
    IDirect3DVertexBuffer9* vertices = nullptr;
    ASSERT_EQ(g_D3D9.device->CreateIndexBuffer(64, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &indices, nullptr),
              S_OK);
    ASSERT_EQ(g_D3D9.device->CreateVertexBuffer(256, D3DUSAGE_WRITEONLY, 0x2D2, D3DPOOL_DEFAULT, &vertices, nullptr),
              S_OK);
    ASSERT_EQ(Graphics_D3D9_StateCache_SetIndices(indices), 0);
    EXPECT_EQ(g_D3D9.device->indices, indices);
    // Null is stored without a call, so the cache and the device now differ. The next real buffer
    // counts as a change and is sent.
    ASSERT_EQ(Graphics_D3D9_StateCache_SetIndices(nullptr), 0);
    EXPECT_EQ(g_D3D9Cache.indexBuffer, nullptr);
    EXPECT_EQ(g_D3D9.device->indices, indices);  // no call for null
    ASSERT_EQ(Graphics_D3D9_StateCache_SetStreamSource(vertices, 32), 0);
    // The same buffer with another stride is a change as well: both are compared.
    ASSERT_EQ(Graphics_D3D9_StateCache_SetStreamSource(vertices, 40), 0);
    EXPECT_EQ(g_D3D9.device->streamStride, 40u);
    EXPECT_EQ(g_D3D9Cache.flushCount, 0u);
    EXPECT_EQ(g_D3D9Cache.changed, 0);
    // Without a device an unchanged value is still 0; a changed one is -1.
    IDirect3DDevice9* device = g_D3D9.device;
    // Taken away for two calls and put back below, before anything that could end the test early,
    // so that TearDown still releases it.
    g_D3D9.device = nullptr;
    EXPECT_EQ(Graphics_D3D9_StateCache_SetStreamSource(vertices, 40), 0);
    // The cache has held null since the call further up, so this is a change that needs the
    // device, and it fails without one.
    EXPECT_EQ(Graphics_D3D9_StateCache_SetIndices(indices), -1);
    g_D3D9.device = device;
    // Unbound from the device before the buffers are released, so that it is not left holding
    // them.
    device->SetIndices(nullptr);
    device->SetStreamSource(0, nullptr, 0, 0);
    indices->Release();
    vertices->Release();
}

// A shader bound with the keep flag survives the clears that keep the caller's shaders; the pixel
// one leaves the changed flag alone then.
TEST_F(D3D9StateCacheTest, KeptShadersSurviveTheClearsThatKeepThem) {
    static const char kPixel[] = "out vec4 oColor0;\nvoid main() { oColor0 = vec4(1.0); }\n";
    static const char kVertex[] = "void main() { gl_Position = vec4(0.0); }\n";
    // Shader code is handed to the device as DWORDs. 64 of them give 256 bytes, which must hold
    // the header and the text.
    std::vector<DWORD> pixelCode(64), vertexCode(64);
    win::gpu::ShaderCode_Wrap(win::gpu::ShaderStage::Pixel, kPixel, sizeof kPixel - 1, pixelCode.data());
    win::gpu::ShaderCode_Wrap(win::gpu::ShaderStage::Vertex, kVertex, sizeof kVertex - 1, vertexCode.data());
    IDirect3DPixelShader9* pixel = nullptr;
    IDirect3DVertexShader9* vertex = nullptr;
    ASSERT_EQ(g_D3D9.device->CreatePixelShader(pixelCode.data(), &pixel), S_OK);
    ASSERT_EQ(g_D3D9.device->CreateVertexShader(vertexCode.data(), &vertex), S_OK);

    ASSERT_EQ(Graphics_D3D9_StateCache_SetPixelShader(pixel, 1), 0);
    EXPECT_EQ(g_D3D9Cache.changed, 0);
    EXPECT_EQ(g_D3D9.device->pixelShader, pixel);
    // The argument asks to spare shaders bound with the keep flag. With 0, as in the next clear,
    // the flag does not help and the shader goes.
    ASSERT_EQ(Graphics_D3D9_StateCache_ClearPixelShader(1), 0);
    EXPECT_EQ(g_D3D9.device->pixelShader, pixel);
    ASSERT_EQ(Graphics_D3D9_StateCache_ClearPixelShader(0), 0);
    EXPECT_EQ(g_D3D9.device->pixelShader, nullptr);
    EXPECT_EQ(g_D3D9Cache.changed, 1);

    ASSERT_EQ(Graphics_D3D9_StateCache_SetVertexShader(vertex, 0), 0);
    ASSERT_EQ(Graphics_D3D9_StateCache_SetFvf(0x2C4), 0);
    ASSERT_EQ(Graphics_D3D9_StateCache_ClearVertexShader(1), 0);  // not kept: cleared
    EXPECT_EQ(g_D3D9.device->vertexShader, nullptr);
    // Clearing the vertex shader also forgets the format code, so that the next draw without a
    // shader sets its format again.
    EXPECT_EQ(g_D3D9Cache.fvf, 0u);
    // The stage reset clears both shaders and forgets the buffers without a call.
    ASSERT_EQ(Graphics_D3D9_StateCache_SetPixelShader(pixel, 1), 0);
    // Unlike a clear with 1, the stage reset takes no notice of the keep flag; a user's shader has
    // to be bound again after it.
    ASSERT_EQ(Graphics_D3D9_StateCache_ResetTextureStages(), 0);
    EXPECT_EQ(g_D3D9.device->pixelShader, nullptr);
    EXPECT_EQ(g_D3D9Cache.pixelShaderKeep, 0);
    pixel->Release();
    vertex->Release();
}

// The view and world transforms go to the device as given; the projection is sent only when the
// core says that the projection or its viewport changed.
TEST_F(D3D9StateCacheTest, TransformsReachTheDevice) {
    // A scale of 2 with a shift in the last row, values that no default matrix of the device has.
    MAT44F view{};
    for (int i = 0; i < 4; ++i) view.m[i][i] = 2.0f;
    view.m[3][0] = 5.0f;
    ASSERT_EQ(Graphics_D3D9_Transform_SetView(&view), 0);
    EXPECT_EQ(g_D3D9.device->transforms[win::D3DTS_VIEW].m[3][0], 5.0f);
    ASSERT_EQ(Graphics_D3D9_Transform_SetWorld(&view), 0);
    EXPECT_EQ(g_D3D9.device->transforms[win::D3DTS_WORLD].m[1][1], 2.0f);
    // Neither the projection nor the viewport is reported as changed, so nothing is sent and the
    // device's matrix is still all zero.
    ASSERT_EQ(Graphics_D3D9_StateCache_SetProjectionMatrix(0, 0), 0);
    EXPECT_EQ(g_D3D9.device->transforms[win::D3DTS_PROJECTION].m[0][0], 0.0f);
    const MATRIX_PAIR savedProjection = g_Graphics.projection, savedViewport = g_Graphics.viewport,
                      savedInverse = g_Graphics.drawAreaViewportInverse;
    const MAT44D identity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    g_Graphics.projection = MATRIX_PAIR{identity, MAT44F{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}};
    g_Graphics.viewport = g_Graphics.projection;
    g_Graphics.drawAreaViewportInverse = g_Graphics.projection;
    // Only the float half of the pair gets the 3, which shows that this half is sent. The viewport
    // and its inverse are identities, so they leave the value as it is.
    g_Graphics.projection.f.m[0][0] = 3.0f;
    ASSERT_EQ(Graphics_D3D9_StateCache_SetProjectionMatrix(1, 0), 0);
    EXPECT_EQ(g_D3D9.device->transforms[win::D3DTS_PROJECTION].m[0][0], 3.0f);
    g_Graphics.projection = savedProjection;
    g_Graphics.viewport = savedViewport;
    g_Graphics.drawAreaViewportInverse = savedInverse;
}

// The fixed-function state's copies in set 0 of the shader constants: the view matrix transposed
// in vertex c6..c9, a light's seven registers, and its ambient colour times the material's.
TEST_F(D3D9StateCacheTest, FixedFunctionStateReachesTheBaseSetConstants) {
    ASSERT_EQ(Graphics_D3D9_ShaderConst_InitSets(&g_D3D9ShaderConstants), 0);
    // A register is four floats, 16 bytes, in set 0 of the given kind; register r therefore begins
    // at byte r * 16.
    auto reg = [](int kind, int r) {
        return reinterpret_cast<const float*>(g_D3D9ShaderConstants.blocks[kind][0].values + r * 16);
    };
    MAT44F view{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) view.m[r][c] = static_cast<float>(r * 4 + c + 1);
    // The elements are 1 to 16, all different, so a matrix stored without transposing is noticed:
    // c6 must hold the first column, 1, 5, 9, 13.
    ASSERT_EQ(Graphics_D3D9_Transform_SetView(&view), 0);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) EXPECT_EQ(reg(D3D9_CONST_VERTEX_FLOAT, 6 + c)[r], view.m[r][c]);

    const MATRIX_PAIR savedView = g_Graphics.view;
    // The light is moved by the engine's own view matrix, not by the one sent above, so the shift
    // of 10, 20, 30 has to be placed here.
    g_Graphics.view.f = MAT44F{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {10, 20, 30, 1}}};
    D3DMATERIAL9 material{};
    material.Ambient = D3DCOLORVALUE{0.5f, 0.5f, 0.25f, 1.0f};
    // Set before the light, because the light's ambient constants are a product with the
    // material's ambient colour.
    ASSERT_EQ(Graphics_D3D9_StateCache_SetMaterial(&material), 0);
    D3DLIGHT9 light{};
    light.Type = 1;  // point
    light.Position = D3DVECTOR{1, 2, 3};
    light.Diffuse = D3DCOLORVALUE{0.1f, 0.2f, 0.3f, 1.0f};
    light.Ambient = D3DCOLORVALUE{0.4f, 0.8f, 1.0f, 1.0f};
    light.Range = 10.0f;
    light.Attenuation1 = 0.5f;
    ASSERT_EQ(Graphics_D3D9_StateCache_SetLight(1, &light), 0);
    ASSERT_EQ(Graphics_D3D9_StateCache_LightEnable(1, 1), 0);
    // Seven registers for each light, so light 1 begins 7 after the base: 32 + 7 in the pixel
    // constants, 14 + 7 in the vertex constants. The position (1, 2, 3) becomes (11, 22, 33).
    const float* position = reg(D3D9_CONST_PIXEL_FLOAT, 32 + 7);
    EXPECT_EQ(position[0], 11.0f);  // moved by the view's translation row
    EXPECT_EQ(position[2], 33.0f);
    EXPECT_EQ(position[3], 1.0f);
    // The sixth register of the light: the range as its square, 10 x 10 = 100, and the linear
    // attenuation in the last place.
    EXPECT_EQ(reg(D3D9_CONST_VERTEX_FLOAT, 14 + 7 + 5)[0], 100.0f);  // range squared
    EXPECT_EQ(reg(D3D9_CONST_VERTEX_FLOAT, 14 + 7 + 5)[3], 0.5f);
    EXPECT_EQ(reg(D3D9_CONST_PIXEL_FLOAT, 9 + 3)[1], 0.2f);  // the diffuse colour's copy
    // The fifth register of the light, 14 + 4 + 7, holds the product with the material: 0.4 x 0.5
    // = 0.2, 0.8 x 0.5 = 0.4 and 1.0 x 0.25 = 0.25.
    const float* ambient = reg(D3D9_CONST_VERTEX_FLOAT, 18 + 7);
    EXPECT_FLOAT_EQ(ambient[0], 0.2f);
    EXPECT_FLOAT_EQ(ambient[1], 0.4f);
    EXPECT_FLOAT_EQ(ambient[2], 0.25f);
    // The bool constants are stored as 32-bit integers, three for each light, so light 1 is found
    // 3 places after light 0.
    const int32_t* bools = reinterpret_cast<const int32_t*>(g_D3D9ShaderConstants.blocks[D3D9_CONST_VERTEX_BOOL][0].values);
    EXPECT_EQ(bools[5 + 3], 1);  // point or spot
    EXPECT_EQ(bools[6 + 3], 0);  // not spot
    g_Graphics.view = savedView;
}

}  // namespace
