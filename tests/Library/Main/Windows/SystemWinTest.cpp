/*
 * Starts the engine in window mode and checks what it leaves to be seen: the log, the window, the
 * handle and archive state, and the work of the message pump. Most tests go through StartWindowed,
 * and the fixture's TearDown shuts the engine down after each of them, whether or not it is still
 * running. Starts that have to fail run in child processes, which judge the result themselves and
 * report by exit code. The test for a second copy needs two engines at once, so it launches two
 * tests of this program under role names and reads their output through pipes.
 */
#include "Kovra.h"
#include "Main/Archive/ArchiveFile.h"
#include "Main/File/FileHandle.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Main/MemImg/SoftImage.h"
#include "Main/Windows/Input.h"
#include "Main/Windows/SystemWin.h"
#include "Main/Windows/Window.h"
#include "Platform/Direct3D11/Direct3D11.h"
#include "Platform/Gdi/Gdi.h"
#include "Platform/User/User.h"

#include "Support/ArchiveLookup.h"
#include "Support/ChildProcess.h"
#include "Support/EngineTest.h"
#include "kvpack/ArchivePack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace Kovra;

namespace {

class SystemWinTest : public kovra_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Several tests judge a start by its log, so logging is switched on whatever ran before.
        SetLogFileEnabled(1);
        win::test::SetDesktopBitsPerPixel(0);
    }
    void TearDown() override {
        // This also runs after a test that stopped at a failed assertion, so no engine is carried
        // over into the next test. Where the engine is not running, the call returns 0 and has
        // nothing to do.
        Kovra_Shutdown();
        EngineTest::TearDown();
    }
    // Mode and caption have to be set before Kovra_Init, which registers the window class under
    // the caption and creates the window.
    void StartWindowed() {
        ChangeWindowMode(1);
        // A caption of this process only: ctest runs other engine tests in parallel processes,
        // and the caption is the window class that a second copy is refused by.
        caption = "Hollowmere" + std::to_string(getpid());
        ASSERT_EQ(SetWindowCaption(caption.c_str()), 0);
        ASSERT_EQ(Kovra_Init(), 0);
    }
    std::string caption;
};

TEST_F(SystemWinTest, StartsPumpsClosesAndLogsInOrder) {
    StartWindowed();
    win::HWND window = GetEngineWindowHandle();
    ASSERT_TRUE(win::IsWindow(window));
    EXPECT_EQ(Kovra_Init(), 0);  // already started: nothing again
    // The archive layer and the file-handle type have started; a file read out of an archive
    // and left open is closed by the shut-down, which also lets go of the archive.
    EXPECT_EQ(Archive_Initialize(), -1);
    EXPECT_EQ(File_Handle_InitializeType(), -1);
    // Archive lookup on, no key, the extension "dat", whatever the tests before left.
    kovra_test::ArchiveLookupOn(nullptr);
    // The archive holds a single file, a.txt, and is written as Data.dat. With archive lookup on
    // and the extension "dat", the path Data\a.txt used below leads into it, although no folder
    // named Data is created here.
    kvpack::PackNode file;
    file.name = "a.txt";
    file.data = {'a'};
    kvpack::PackNode root;
    root.folder = true;
    root.children = {file};
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(kvpack::PackArchive(root, kvpack::PackOptions{}, image, error)) << error;
    std::ofstream("Data.dat", std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    // The handle is not kept, so the file stays open and its archive stays counted in the cache
    // until the shut-down.
    EXPECT_GT(OpenFileForReading("Data\\a.txt", 0), 0);
    EXPECT_EQ(Archive_Cache_GetCount(), 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(PumpWindowMessages(), 0);

    // The close request passes through the event queue and may need more than one pump call before
    // it takes effect. Ten calls limit the wait, and a nonzero result reports the end.
    win::test::PushWindowEvent(window, win::test::kWindowEventClose);
    int result = 0;
    for (int i = 0; i < 10 && result == 0; ++i) result = PumpWindowMessages();
    EXPECT_NE(result, 0);
    EXPECT_FALSE(win::IsWindow(window));
    EXPECT_EQ(Kovra_Shutdown(), 0);
    EXPECT_EQ(GetEngineWindowHandle(), nullptr);
    EXPECT_EQ(win::FindWindowW(g_Window.className.c_str(), nullptr), nullptr);
    // The shut-down has already ended both layers, so ending them a second time gives -1, just as
    // starting them a second time did above.
    EXPECT_EQ(File_Handle_TerminateType(), -1);
    EXPECT_EQ(Archive_Terminate(), -1);
    SetArchiveFileExtension(nullptr);

    std::string bytes = kovra_test::ReadFileBytes("Log.txt");
    ASSERT_GE(bytes.size(), 2u);
    // The bytes FF FE are the byte order mark of little-endian UTF-16, the encoding of the log
    // file.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xFE);
    std::vector<std::string> lines = kovra_test::ReadLogLines();
    // A line is a number, a colon, the indent in tabs and then the text. A stray line break inside
    // a message would leave a line without its number, and the failure text shows the line before
    // it to help find the source.
    std::regex stamp("^[0-9]+:\t*.*$");
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], stamp)) << i << ": [" << lines[i] << "] after [" << (i ? lines[i - 1] : "") << "]";

    // The ordered lines with their indents; other subsystems' lines may come between them.
    const char* expected[] = {
        "^[0-9]+:ChangeWindowMode実行 $",
        "^[0-9]+:ウインドウモードフラグが立てられました$",
        "^[0-9]+:Ｋｏｖｒａライブラリの初期化処理開始$",
        "^[0-9]+:\tシステムの情報を出力します$",
        "^[0-9]+:\t\tＫｏｖｒａライブラリ Ver[0-9]+\\.[0-9]+[a-z]$",
        "^[0-9]+:\t\t論理プロセッサの数 : [0-9]+$",
        "^[0-9]+:\t\tＯＳ  Windows 10.*$",
        "^[0-9]+:\t\t現時点のＣＰＵ動作速度：大体[0-9]+\\.[0-9]{2}GHz$",
        "^[0-9]+:\t\tＭＭＸ命令を使用します$",
        "^[0-9]+:\t\tＳＳＥ命令が使用可能です$",
        "^[0-9]+:\t\tＳＳＥ２命令が使用可能です$",
        "^[0-9]+:\t\tＣＰＵベンダ：.+$",
        "^[0-9]+:\tＣＯＭの初期化... 成功しました$",
        "^[0-9]+:\tメモリ総量:[0-9]+\\.[0-9]{2}MB  空きメモリ領域:[0-9]+\\.[0-9]{2}MB $",
        "^[0-9]+:\tタイマーの精度を検査します$",
        "^[0-9]+:\t精度結果 更新回数 マルチメディアタイマー：[0-9]+  パフォーマンスカウンター：[0-9]+$",
        "^[0-9]+:\t $",
        "^[0-9]+:\t(パフォーマンスカウンターを使用します タイマー精度 : [0-9.]+ KHz |Multi Media Timer を使用します Timer 精度 : [0-9]+\\.00 ms )$",
        "^[0-9]+:\t $",
        "^[0-9]+:\tソフトの二重起動検査... 二重起動はされていませんでした$",
        "^[0-9]+:\tウインドウクラスを登録します... 登録に成功しました$",
        "^[0-9]+:\tウインドウモード起動用のウインドウを作成します$",
        "^[0-9]+:\tウインドウの作成に成功しました$",
        "^[0-9]+:\tウインドウを表示します$",
        "^[0-9]+:\tＩＭＥを無効にしました$",
        "^[0-9]+:\tDirectDraw オブジェクトの取得を行います\\.\\.\\.\\.  成功$",
        "^[0-9]+:\t引き続き初期化処理\\.\\.\\. 初期化に成功しました$",
        "^[0-9]+:Ｋｏｖｒａライブラリの初期化処理終了$",
        "^[0-9]+:ウインドウを閉じようとしています$",
        "^[0-9]+:ウインドウが破棄されようとしています$",
        "^[0-9]+:ソフトを終了する準備が整いました$",
        "^[0-9]+:ＣＯＭを終了... 完了$",
    };
    // The position only moves forward, so each pattern must match a line after the one matched
    // before it, and unrelated lines in between are passed over. A pattern without a match runs
    // the position to the end, and the assertion then names that pattern.
    size_t at = 0;
    for (const char* pattern : expected) {
        std::regex re(pattern);
        while (at < lines.size() && !std::regex_match(lines[at], re)) ++at;
        ASSERT_LT(at, lines.size()) << "missing, or out of order: " << pattern;
        ++at;
    }
    // The allocation dump is written and lists no block.
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    EXPECT_NE(all.find("Alloc memory dump"), std::string::npos) << all;
    EXPECT_EQ(all.find("\tsize:"), std::string::npos) << all;
}

// The whole start-up log of a window-mode start, line for line in the start-up's order: each line
// whole (time stamp, indent, text), with only measured values left open.
TEST_F(SystemWinTest, StartUpLogIsTheStartUpOrderLineForLine) {
    // The input start-up tries DirectInput only until it has failed once in the process: this
    // start is the process's first.
    g_InputBack.noDirectInput = 0;
    // The renderer choice as the engine has it, Direct3D 11 first, on the recording back end.
    test::Graphics_TryDirect3D11(1);
    win::test::Direct3D11Setup setup;
    setup.recording = true;
    win::test::Direct3D11_Configure(&setup);
    StartWindowed();
    // The engine is shut down before the renderer choice and the Direct3D settings are put back,
    // so they do not change under a running engine. Both are process-wide and would otherwise
    // carry over into later tests. The log file still holds the whole start.
    EXPECT_EQ(Kovra_Shutdown(), 0);
    test::Graphics_TryDirect3D11(0);
    win::test::Direct3D11_Configure(nullptr);
    std::vector<std::string> lines = kovra_test::ReadLogLines();
    // Lines before the opening marker, such as those from ChangeWindowMode, are not part of the
    // comparison. The search for the closing marker begins where the first one stopped, so if
    // either marker is absent, last ends at lines.size() and the assertion stops the test before
    // the slice is taken.
    size_t first = 0;
    while (first < lines.size() && lines[first].find("Ｋｏｖｒａライブラリの初期化処理開始") == std::string::npos) ++first;
    size_t last = first;
    while (last < lines.size() && lines[last].find("Ｋｏｖｒａライブラリの初期化処理終了") == std::string::npos) ++last;
    ASSERT_LT(last, lines.size());
    // The end of the range is exclusive, so the + 1 keeps the closing marker in the slice.
    std::vector<std::string> startUp(lines.begin() + long(first), lines.begin() + long(last) + 1);
    // Open values: a count, a number with two decimals.
    const std::string n = "[0-9]+", d = "[0-9]+\\.[0-9]{2}";
    // Entries are regular expressions without the time stamp, which is put in front at the
    // comparison. Brackets that belong to the text must be escaped, while an unescaped dot also
    // matches a real dot. Entry i is compared with line i, so a line added to the start-up needs
    // an entry at the same place here, or every later pair is shifted by one.
    const std::vector<std::string> expected = {
        "Ｋｏｖｒａライブラリの初期化処理開始",
        // The system report.
        "\tシステムの情報を出力します",
        "\t\tＫｏｖｒａライブラリ Ver[0-9]+\\.[0-9]+[a-z]",
        "\t\t論理プロセッサの数 : " + n,
        "\t\tＯＳ  Windows 10 \\( Build " + n + "  \\)",
        "\t\t現時点のＣＰＵ動作速度：大体" + d + "GHz",
        "\t\tＭＭＸ命令を使用します",
        "\t\tＳＳＥ命令が使用可能です",
        "\t\tＳＳＥ２命令が使用可能です",
        "\t\tＣＰＵベンダ：[A-Za-z]+",
        "\t\tＣＰＵ名：.+",
        "\tＣＯＭの初期化... 成功しました",
        // The window: memory, timers, the second-copy check, class and window.
        "\tメモリ総量:" + d + "MB  空きメモリ領域:" + d + "MB ",
        "\tタイマーの精度を検査します",
        "\t精度結果 更新回数 マルチメディアタイマー：" + n + "  パフォーマンスカウンター：" + n,
        "\t ",
        "\t(パフォーマンスカウンターを使用します タイマー精度 : [0-9]+\\.[0-9]{6} KHz |Multi Media Timer を使用します "
        "Timer 精度 : " + n + "\\.00 ms )",
        "\t ",
        "\tソフトの二重起動検査... 二重起動はされていませんでした",
        "\tウインドウクラスを登録します... 登録に成功しました",
        "\tウインドウモード起動用のウインドウを作成します",
        // The window is centred on the desktop that the display information gives.
        "\tディスプレイ情報のセットアップ開始",
        "\t\tモニターの数：1  ディスプレイデバイスの数：1",
        "\t\tNo\\.0  モニター名：.+　" + n + "x" + n + "　" + n + "bit　" + n + "Hz",
        "\tディスプレイ情報のセットアップ完了",
        "\tウインドウの作成に成功しました",
        "\tウインドウを表示します",
        "\tＩＭＥを無効にしました",
        "\tウインドウスタイルをウインドウモード用に変更します... 完了",
        // Input.
        "\tDirectInput関係初期化処理",
        "\t\tXInput DLL の読み込み中... 失敗、XInputは使用しません",
        "\t\tDirectInput7 の取得中... 取得に失敗。",
        "\t\tエラーコード 0x80040154",
        "\t\tDirectInput8 の取得を試みます...取得に失敗。DirectInput を使用しません。",
        "\t\tパッドの数は " + n + " 個です",
        "\t入力関連の初期化をしました",
        // Sound.
        "\tDirectSound の初期化を行います",
        "\tDirectSound インターフェースの取得を行います....  成功",
        "\t引き続きインターフェースの初期化処理...  成功",
        "\t\tDirectSound デバイスを列挙します",
        "\t\t\t(Module Name : +[^ ]+   Description : .+ )+最大サンプリングレート:" + d + "KHz 最小サンプリングレート:" + d +
            "KHz 総サウンドメモリ領域:" + d + "KB 空きサウンドメモリ領域:" + d + "KB ",
        "\t\t利用可能サンプリング精度",
        "\t\t  Primary    16bit = (OK|NO)  8bit = (OK|NO)   Secondary  16bit = (OK|NO)  8bit = (OK|NO) ",
        "\t\t利用可能チャンネル",
        "\t\t  Primary    MONO = (OK|NO)   STEREO = (OK|NO)   Secondary  MONO = (OK|NO)   STEREO = (OK|NO) ",
        "\tDirectSound の初期化は正常に終了しました",
        // Graphics: the renderer choice starts Direct3D 11: its libraries, factory, adapter,
        // device and swap chain, the adapter's name, the format choice, the capabilities and the
        // standing objects. Fonts.
        "\td3d11\\.dll の読み込み\\.\\.\\.\\. 成功",
        "\tdxgi\\.dll の読み込み\\.\\.\\.\\. 成功",
        "\tAPI CreateDXGIFactory のアドレスを取得します\\.\\.\\.\\. 成功",
        "\tIDXGIFactory を作成します\\.\\.\\.\\. 成功",
        "\tAPI D3D11CreateDevice のアドレスを取得します\\.\\.\\.\\. 成功",
        "\tIDXGIAdapter を取得します\\.\\.\\.\\. 成功",
        "\tDirect3D 11 FeatureLevel 11_0 以上を対象とします",
        "\tID3D11Device オブジェクトを取得します\\.\\.\\.\\. 成功",
        "\tIDXGIDevice1 を取得します\\.\\.\\.\\. 成功",
        "\tIDXGIDevice1->SetMaximunFrameLatency\\( 1 \\); を実行しました",
        "\t\\[ウインドウモード\\] IDXGISwapChain を作成します\\.\\.\\.\\. 成功",
        "\tIDXGIOutput を取得します\\.\\.\\.\\. 成功",
        "\tスワップチェインのバッファの ID3D11Texture2D を取得します\\.\\.\\.\\. 成功",
        "\tスワップチェインのバッファの ID3D11ShaderResourceView を作成します\\.\\.\\.\\. 成功",
        "\tスワップチェインのバッファの ID3D11RenderTargetView を作成します\\.\\.\\.\\. 成功",
        "\tGraphics Device:.+",
        "\t画面のフォーマットは DXGI_FORMAT_R8G8B8A8_UNORM です",
        "\t16bit Zバッファフォーマットは DXGI_FORMAT_D16_UNORM です",
        "\t24bit Zバッファフォーマットは DXGI_FORMAT_D24_UNORM_S8_UINT です",
        "\t32bit Zバッファフォーマットは DXGI_FORMAT_D32_FLOAT です",
        "\tカラーフォーマットは DXGI_FORMAT_R8G8B8A8_UNORM です",
        "\tＤＸＴ１テクスチャフォーマットは DXGI_FORMAT_BC1_UNORM です",
        "\tＤＸＴ２テクスチャフォーマットは使えません",
        "\tＤＸＴ３テクスチャフォーマットは DXGI_FORMAT_BC2_UNORM です",
        "\tＤＸＴ４テクスチャフォーマットは使えません",
        "\tＤＸＴ５テクスチャフォーマットは DXGI_FORMAT_BC3_UNORM です",
        "\t描画用 16bit カラーフォーマットは DXGI_FORMAT_B5G6R5_UNORM です",
        "\t描画用 32bit カラーフォーマットは DXGI_FORMAT_B8G8R8X8_UNORM です",
        "\t描画用アルファ付き 32bit カラーフォーマットは DXGI_FORMAT_R8G8B8A8_UNORM です",
        "\t描画用 ABGR 整数 16 ビット型カラーフォーマットは DXGI_FORMAT_R16G16B16A16_UNORM です",
        "\t描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットは DXGI_FORMAT_R16G16B16A16_FLOAT です",
        "\t描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットは DXGI_FORMAT_R32G32B32A32_FLOAT です",
        "\t描画用１チャンネル整数 8 ビット型カラーフォーマットは DXGI_FORMAT_R8_UNORM です",
        "\t描画用１チャンネル整数 16 ビット型カラーフォーマットは DXGI_FORMAT_R16_UNORM です",
        "\t描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットは DXGI_FORMAT_R16_FLOAT です",
        "\t描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットは DXGI_FORMAT_R32_FLOAT です",
        "\t描画用２チャンネル整数 8 ビット型カラーフォーマットは DXGI_FORMAT_R8G8_UNORM です",
        "\t描画用２チャンネル整数 16 ビット型カラーフォーマットは DXGI_FORMAT_R16G16_UNORM です",
        "\t描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットは DXGI_FORMAT_R16G16_FLOAT です",
        "\t描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットは DXGI_FORMAT_R32G32_FLOAT です",
        "\t使用する機能レベル:D3D_FEATURE_LEVEL_11_0",
        "\t同時にレンダリングできるバッファの数:8",
        "\t最大テクスチャサイズ　幅:16384 高さ:16384",
        "\t深度バッファを作成します\\.\\.\\.\\. 成功",
        "\tシェーダーコード関係の初期化\\.\\.\\.\\. 成功",
        "\t各種シェーダー用定数バッファの作成\\.\\.\\.\\. 成功",
        "\t各種 ID3D11InputLayout の作成\\.\\.\\.\\. 成功",
        "\t標準描画用の頂点バッファの作成\\.\\.\\.\\. 成功",
        "\t画像の単純転送処理の初期化\\.\\.\\. 成功",
        "\tフォントの初期化を行います",
        "\tフォントの初期化は正常に終了しました",
        // Text input.
        "\t文字コードバッファの初期化を行います\\.\\.\\. 完了しました",
        "Ｋｏｖｒａライブラリの初期化処理終了",
    };
    std::string all;
    for (const std::string& line : startUp) all += line + "\n";
    // A wrong count does not stop the test, and it prints the whole start-up log.
    EXPECT_EQ(startUp.size(), expected.size()) << all;
    // The loop runs to the end of the shorter list, as the counts may differ at this point. The
    // first pair reported then shows where a line was added or lost.
    for (size_t i = 0; i < std::min(expected.size(), startUp.size()); ++i)
        EXPECT_TRUE(std::regex_match(startUp[i], std::regex(n + ":" + expected[i])))
            << "line " << i << ": [" << startUp[i] << "], expected [" << expected[i] << "]";
}

TEST_F(SystemWinTest, ALongCaptionIsTheWholeTitleAndClassName) {
    ChangeWindowMode(1);
    std::string narrow;
    // Each character takes two bytes in Shift-JIS, so the caption is 600 bytes plus the process id
    // and has to become 300 UTF-16 units plus the id.
    for (int i = 0; i < 300; ++i) narrow += "\x83\x6e";  // Shift-JIS ハ
    std::string id = std::to_string(getpid());
    ASSERT_EQ(SetWindowCaption((narrow + id).c_str()), 0);
    ASSERT_EQ(Kovra_Init(), 0);
    // The id consists of ASCII digits, so widening each char to one UTF-16 unit is a correct
    // conversion.
    std::u16string whole = std::u16string(300, u'ハ') + std::u16string(id.begin(), id.end());
    EXPECT_EQ(g_Window.className, whole);
    // The eight spare units leave room for the terminator and for a title longer than expected,
    // which would otherwise be cut to fit and pass unnoticed.
    std::vector<char16_t> title(whole.size() + 8);
    EXPECT_EQ(win::GetWindowTextW(GetEngineWindowHandle(), title.data(), static_cast<int>(title.size())),
              static_cast<int>(whole.size()));
    EXPECT_EQ(std::u16string(title.data()), whole);
    EXPECT_EQ(win::FindWindowW(whole.c_str(), nullptr), GetEngineWindowHandle());
    // A lookup by the first 255 characters must find nothing; a hit would mean that the class name
    // had been cut at that length.
    EXPECT_EQ(win::FindWindowW(whole.substr(0, 255).c_str(), nullptr), nullptr);
}

TEST_F(SystemWinTest, PumpDispatchesAtMostFivePerCallAndNothingAfterQuit) {
    StartWindowed();
    win::HWND window = GetEngineWindowHandle();
    // Empties the queue of what the start left behind, so that only the messages posted below are
    // counted. PM_NOREMOVE just looks; the pump itself takes the messages out.
    for (win::MSG m; win::PeekMessageW(&m, nullptr, 0, 0, win::PM_NOREMOVE);) PumpWindowMessages();
    int before = test::Window_DispatchCount();
    // Six messages stand against a limit of five a call: the first pump call dispatches five and
    // the second the one left over.
    for (int i = 0; i < 6; ++i) win::PostMessageW(window, win::WM_USER, 0, 0);
    EXPECT_EQ(PumpWindowMessages(), 0);
    EXPECT_EQ(test::Window_DispatchCount() - before, 5);
    EXPECT_EQ(PumpWindowMessages(), 0);
    EXPECT_EQ(test::Window_DispatchCount() - before, 6);

    // The quit message makes the pump return -1, and that state lasts: the WM_USER posted
    // afterwards is not dispatched by either of the two calls that follow.
    win::PostQuitMessage(0);
    EXPECT_EQ(PumpWindowMessages(), -1);
    int afterQuit = test::Window_DispatchCount();
    win::PostMessageW(window, win::WM_USER, 0, 0);
    EXPECT_EQ(PumpWindowMessages(), -1);
    EXPECT_EQ(PumpWindowMessages(), -1);
    EXPECT_EQ(test::Window_DispatchCount(), afterQuit);
}

TEST_F(SystemWinTest, MinimisedPumpWaitsUntilRestored) {
    StartWindowed();
    win::HWND window = GetEngineWindowHandle();
    win::test::PushWindowEvent(window, win::test::kWindowEventMinimized);
    // The deactivation arrives during the dispatch and is applied after it; this call returns.
    EXPECT_EQ(PumpWindowMessages(), 0);
    EXPECT_EQ(g_Window.minimised, 1);
    EXPECT_EQ(g_Window.active, 0);
    std::atomic<bool> restored{false};
    // The pump call below blocks this thread, so the restore event has to come from another one.
    // The flag is set before the event is pushed, so a pump call that waited for the event finds
    // it true, while one that returned at once would find it still false during the 200 ms.
    std::thread restorer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        restored = true;
        win::test::PushWindowEvent(window, win::test::kWindowEventRestored);
    });
    EXPECT_EQ(PumpWindowMessages(), 0);
    EXPECT_TRUE(restored.load());  // the call did not return while minimised
    // The thread uses local variables of this test by reference, and destroying a std::thread that
    // was not joined ends the program, so it is joined before they go out of scope.
    restorer.join();
    EXPECT_EQ(g_Window.minimised, 0);
    EXPECT_EQ(g_Window.active, 1);
}

TEST_F(SystemWinTest, SoftImageTypeLivesFromStartUpToShutDown) {
    // This holds after earlier tests in the same process too, because their TearDown shut the
    // engine down and with it removed the type.
    EXPECT_EQ(HandleTypes[HTYPE_SOFTIMAGE].registered, 0);
    StartWindowed();
    EXPECT_EQ(HandleTypes[HTYPE_SOFTIMAGE].registered, 1);
    EXPECT_EQ(std::u16string(HandleTypes[HTYPE_SOFTIMAGE].nameUtf16), u"SoftImage");
    EXPECT_EQ(SoftImage_InitializeHandles(), -1);  // already registered by start-up

    // A picture left in a handle is deleted with it at shut-down.
    const int blocks = Memory_Stats_GetCount();
    HANDLE_ID handle = Handle_Entry_Create(HTYPE_SOFTIMAGE, 0, -1);
    ASSERT_GE(handle, 0);
    // The cast is valid only because the handle was created with HTYPE_SOFTIMAGE, whose entries
    // have this layout.
    auto* entry = reinterpret_cast<SOFTIMAGE_ENTRY*>(Handle_Entry_Lookup(handle));
    ASSERT_EQ(BaseImage_CreateXRGB8(16, 16, &entry->image), 0);
    // The count was taken after the start, so the two new blocks come from the handle and its
    // picture alone.
    EXPECT_EQ(Memory_Stats_GetCount(), blocks + 2);
    ASSERT_EQ(Kovra_Shutdown(), 0);
    EXPECT_EQ(HandleTypes[HTYPE_SOFTIMAGE].registered, 0);
    EXPECT_EQ(Handle_Entry_Lookup(handle), nullptr);
    // The count may end up lower than before, since the shut-down also frees blocks that the start
    // had allocated before the count was taken. A higher count would mean that the handle or its
    // picture was left behind.
    EXPECT_LE(Memory_Stats_GetCount(), blocks);
}

TEST_F(SystemWinTest, PumpWithoutWindowDoesNothing) {
    EXPECT_EQ(GetEngineWindowHandle(), nullptr);
    int before = test::Window_DispatchCount();
    win::PostQuitMessage(0);
    // Without a window nothing is taken: the result is only the end flag (kept after a run).
    EXPECT_EQ(PumpWindowMessages(), g_Window.endFlag ? -1 : 0);
    EXPECT_EQ(test::Window_DispatchCount(), before);
    win::MSG quit;
    // Finding the quit message still queued shows that the pump took nothing. Removing it here
    // keeps it from ending the pump of a later test in this process.
    EXPECT_TRUE(win::PeekMessageW(&quit, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE));
    EXPECT_EQ(Kovra_Shutdown(), 0);  // not started: nothing to do
}

TEST_F(SystemWinTest, DesktopOf24BitsRefusesStartBeforeAnyWindow) {
    // The changed desktop depth and the failed start stay inside the child process. Exit code 0
    // stands for all conditions together: Kovra_Init gave -1, no window exists under the engine's
    // handle or the test's class name, and the last two log lines are the refusal followed by the
    // general failure line.
    EXPECT_EXIT(
        {
            win::test::SetDesktopBitsPerPixel(24);
            ChangeWindowMode(1);
            int result = Kovra_Init();
            bool noWindow = GetEngineWindowHandle() == nullptr && !win::FindWindowW(kovra_test::TestWindowClass().c_str(), nullptr);
            std::vector<std::string> lines = kovra_test::ReadLogLines();
            bool refused = lines.size() >= 2 &&
                           lines[lines.size() - 2].find("\tＫｏｖｒａライブラリは２４ビットカラーモードに対応していません") !=
                               std::string::npos &&
                           std::regex_match(lines.back(), std::regex("^[0-9]+:Ｋｏｖｒａライブラリの初期化処理失敗$"));
            _exit(result == -1 && noWindow && refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Without a display the start-up fails as any failed window does: -1, the reason in the log (and
// on stderr) before the failure lines, and the program goes on; it can start once a video
// driver is named.
class SystemWinNoDisplayDeathTest : public SystemWinTest {};
TEST_F(SystemWinNoDisplayDeathTest, StartUpReturnsMinusOneAndTheProgramGoesOn) {
    if (access("/dev/dri", F_OK) == 0) GTEST_SKIP() << "a display device may give SDL a screen here";
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: video not yet started
    // The child first removes the variables that could give SDL a display, so the first start has
    // to fail. It then names the offscreen driver and starts again in the same process, which
    // shows that a failed start does not block a later one. The values printed to standard error
    // tell which step went wrong if the exit code is 1.
    EXPECT_EXIT(
        {
            unsetenv("SDL_VIDEODRIVER");
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            ChangeWindowMode(1);
            const int failed = Kovra_Init();
            std::vector<std::string> lines = kovra_test::ReadLogLines();
            size_t reason = lines.size();
            size_t window = lines.size();
            for (size_t i = 0; i < lines.size(); ++i) {
                if (lines[i].find("\tNo display was found: run the program on a desktop") != std::string::npos) reason = i;
                if (lines[i].find("\tウインドウの作成に失敗しました") != std::string::npos) window = i;
            }
            const bool logged = reason < lines.size() && window == reason + 1 &&
                                std::regex_match(lines.back(), std::regex("^[0-9]+:Ｋｏｖｒａライブラリの初期化処理失敗$"));
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            const int started = Kovra_Init();
            const bool window2 = GetEngineWindowHandle() != nullptr;
            fprintf(stderr, "failed=%d logged=%d started=%d window=%d\n", failed, logged, started, window2);
            _exit(failed == -1 && logged && started == 0 && window2 && Kovra_Shutdown() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "No display was found.*failed=-1 logged=1 started=0 window=1");
}

// Both copies are children of one test process: a caption of that process keeps the copies of
// other test runs on the machine out.
std::string SecondCopyCaption() { return "KovraSecondCopy" + std::to_string(getppid()); }

// The first copy for the test below: runs the engine until killed.
TEST(SystemWinSecondCopyTest, RunEngineChild) {
    // The role is set for a child started by the test below. An ordinary run of all tests has none
    // and skips this test, whose loop has no end of its own.
    if (kovra_test::ChildRole() != "run-engine") GTEST_SKIP() << "runs only as a child process";
    SetLogFileEnabled(0);
    ChangeWindowMode(1);
    // Both copies must use the same caption, because the check for a second copy goes by the
    // window class named after it.
    SetWindowCaption(SecondCopyCaption().c_str());
    ASSERT_EQ(Kovra_Init(), 0);
    // The parent waits for this word before it starts the second copy, so it is printed only once
    // the start has succeeded and the name is taken. Output to a pipe is buffered, and without the
    // flush the word would stay in this process while the loop runs.
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        PumpWindowMessages();
        // The pause of 10 ms between calls keeps the idle loop from using up a processor.
        usleep(10000);
    }
}

// A later copy: starts the engine and reports what happened.
TEST_F(SystemWinTest, StartEngineChild) {
    if (kovra_test::ChildRole() != "start-engine") GTEST_SKIP() << "runs only as a child process";
    ChangeWindowMode(1);
    SetWindowCaption(SecondCopyCaption().c_str());
    int result = Kovra_Init();
    // The log is read before Kovra_Shutdown, which could add lines of its own; the check for the
    // last line needs the one the start ended with.
    std::vector<std::string> lines = kovra_test::ReadLogLines();
    bool refusedLine = false;
    for (const std::string& line : lines)
        refusedLine |= line.find("\tソフトの二重起動検査... 二重起動されています、ソフトを終了します") != std::string::npos;
    bool failedLast = !lines.empty() && std::regex_match(lines.back(), std::regex("^[0-9]+:Ｋｏｖｒａライブラリの初期化処理失敗$"));
    // The word "end" marks where the parent cuts the report off, as the test framework prints text
    // of its own before and after it.
    printf("result=%d refused=%d failedLast=%d window=%d end\n", result, refusedLine, failedLast,
           GetEngineWindowHandle() != nullptr);
    fflush(stdout);
    Kovra_Shutdown();
}

// Runs one later copy and returns its report without the closing word, for example "result=0
// refused=0 failedLast=0 window=1". If the child printed no report, the whole output is returned,
// so the failed comparison shows what happened instead.
std::string RunStartEngineChild() {
    int out;
    pid_t pid = kovra_test::StartChild("SystemWinTest.StartEngineChild", "start-engine", &out);
    std::string text;
    char buffer[256];
    // The pipe is read until the child closes its end, and only then is the child waited for. In
    // the other order, a child with more output than the pipe holds would block on writing while
    // the parent waited for it to finish.
    for (ssize_t n; (n = read(out, buffer, sizeof(buffer))) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(out);
    kovra_test::WaitChild(pid);
    size_t at = text.find("result=");
    return at == std::string::npos ? text : text.substr(at, text.find(" end", at) - at);
}

TEST_F(SystemWinTest, SecondCopyIsRefusedUntilTheFirstEnds) {
    // A process that has a role is itself a child and must not start further copies.
    if (!kovra_test::ChildRole().empty()) GTEST_SKIP();
    int out;
    pid_t first = kovra_test::StartChild("SystemWinSecondCopyTest.RunEngineChild", "run-engine", &out);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(kovra_test::WaitForWord(out, "ready"));
    // While the first copy runs, the later one gets -1, logs the refusal, ends its log with the
    // failure line and has no window.
    EXPECT_EQ(RunStartEngineChild(), "result=-1 refused=1 failedLast=1 window=0");
    // SIGKILL cannot be handled, so the first copy runs no shut-down code. Waiting for it before
    // the next start matters, since until the process is gone it could still hold the name.
    kill(first, SIGKILL);  // even a killed first copy frees the name
    kovra_test::WaitChild(first);
    close(out);
    EXPECT_EQ(RunStartEngineChild(), "result=0 refused=0 failedLast=0 window=1");
}

}  // namespace
