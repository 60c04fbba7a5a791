#include "Game.h"

#include "Assets.h"
#include "GameArchiveKey.h"
#include "MenuScenes.h"
#include "SaveData.h"

#include <memory>

#include <time.h>  // nanosleep: <chrono> does not build with the game's narrow code

namespace game {

int mouseLeftCount = 0;
int mouseRightCount = 0;
int mouseX = 0, mouseY = 0;
Kovra::HANDLE_ID fontHandle = -1;
Kovra::HANDLE_ID captureScreen = -1;
bool debugMode = false;

namespace {

std::unique_ptr<Scene> current;
int frames = 0;
const FrameInput* frameInput = nullptr;  // the scripted input of the frame running, if any

}  // namespace

bool isKeyHeld(int virtualKey) {
    if (frameInput) {
        for (int key : frameInput->keys)
            if (key == virtualKey) return true;
        return false;
    }
    return (Kovra::GetAsyncKeyState(virtualKey) & 0x8000) != 0;
}

void FramePacer::beginFrame(int now) {
    if (index_ == 0 || index_ == 60) {
        index_ = 0;
        base_ = now;
    }
    ++index_;
}

int FramePacer::waitAt(int now) const {
    // The clock wraps at 2^31: the time since the base is taken modulo 2^31, so that a wrap
    // inside the 60-frame window neither stalls the loop nor makes it sleep for days.
    int elapsed = static_cast<int>((static_cast<uint32_t>(now) - static_cast<uint32_t>(base_)) & 0x7FFFFFFFu);
    int wait = index_ * 1000 / 60 - elapsed;
    return wait > 0 ? wait : 0;
}

void startGame(const std::function<Scene*()>& first) {
    using namespace Kovra;
    EnableArchiveLookup(1);
    SetArchiveKeyText(HOLLOWMERE_ARCHIVE_KEY);
    SetArchiveFileExtension("dat");
    SelectDrawTarget(-2);  // the back screen
    ChangeTransparentColor(255, 0, 0);
    loadAssets();
    fontHandle = CreateFontToHandle("MS UI Gothic", 13, 1, 34, -1, -1, 0, -1);
    captureScreen = CreateDrawableGraph(640, 480, 0);
    debugMode = false;
    saveLoaded = false;
    mouseLeftCount = mouseRightCount = 0;
    frames = 0;
    current.reset(first ? first() : new Scene_Title());
}

void stepFrame(const FrameInput* input) {
    using namespace Kovra;
    frameInput = input;
    EraseDrawTarget(nullptr);
    int buttons = input ? input->buttons : ReadMouseButtons();
    mouseLeftCount = (buttons & 1) ? mouseLeftCount + 1 : 0;
    mouseRightCount = (buttons & 2) ? mouseRightCount + 1 : 0;
    if (input) {
        mouseX = input->x;
        mouseY = input->y;
    } else {
        ReadMousePosition(&mouseX, &mouseY);
    }
    Scene* next = current->update();
    current->draw();
    if (next != current.get()) {
        // The old scene's last picture goes into the capture screen, where the game-over scene
        // finds the labyrinth; the new scene draws first in the next frame.
        SelectDrawTarget(captureScreen);
        current->draw();
        SelectDrawTarget(-2);
        current.reset(next);
    }
    frameInput = nullptr;
    ++frames;
}

void endGame() { current.reset(); }

Scene* currentScene() { return current.get(); }
int frameCount() { return frames; }

int run(const RunOptions& options) {
    using namespace Kovra;
    SetLogFileEnabled(0);
    SetWindowIconResource(102);
    ChangeWindowMode(1);
    ConfigureScreen(640, 480, 32, 60);
    SetWindowCaption(options.caption);
    if (Kovra_Init() == -1) {
        ShowMessageBox("Kovra_Init() error", "エラー", 1);
        return -1;
    }
    if (options.afterInit) options.afterInit();
    startGame(options.firstScene);
    FramePacer pacer;
    while (PumpWindowMessages() == 0) {
        if (options.frameLimit > 0 && frames >= options.frameLimit) break;
        if (options.input) {
            FrameInput scripted = options.input(frames + 1);
            stepFrame(&scripted);
        } else {
            stepFrame(nullptr);
        }
        pacer.beginFrame(GetMillisecondCount());
        PresentScreen();
        int wait = pacer.waitAt(GetMillisecondCount());
        if (wait > 0) {
            if (options.sleep) options.sleep(wait);
            else {
                timespec pause{wait / 1000, static_cast<long>(wait % 1000) * 1000000L};
                nanosleep(&pause, nullptr);
            }
        }
        if (options.afterFrame) options.afterFrame(frames);
    }
    endGame();
    Kovra_Shutdown();
    clearAssets();
    return 0;
}

}  // namespace game
