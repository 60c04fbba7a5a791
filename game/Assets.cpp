/*
 * Loads pictures and sounds by file name through two caches, and starts and stops sounds by the
 * engine handles kept there. Names pass through one lookup that goes to the engine only on a miss,
 * so a preload turns later requests for the listed files into plain map finds. Plays and stops
 * reach an optional observer before the engine acts. One shared handle remembers the current
 * music, and clearing resets it together with both caches.
 */
#include "Assets.h"

#include <cstdio>
#include <map>

namespace game {

Kovra::HANDLE_ID currentBgm = -1;

namespace {

std::map<std::string, Kovra::HANDLE_ID> imageCache;
std::map<std::string, Kovra::HANDLE_ID> soundCache;
SoundObserver soundObserver = nullptr;

// The name's handle from the cache, loaded from the folder on the first request; a failed load
// is kept as -1 and reported once on the console.
template <class Load>
Kovra::HANDLE_ID lookUp(std::map<std::string, Kovra::HANDLE_ID>& cache, const char* folder, const char* name,
                        Load load) {
    auto found = cache.find(name);
    if (found != cache.end()) return found->second;
    char path[256];
    // A path longer than 255 characters is cut here and still ends with a zero, while the cache
    // keeps the whole name as its key.
    std::snprintf(path, sizeof path, "%s%s", folder, name);
    Kovra::HANDLE_ID handle = load(path);
    cache.emplace(name, handle);
    if (handle == -1) Kovra::PrintOnScreenLog("ファイルが見つかりません : %s\n", path);
    return handle;
}

int play(Kovra::HANDLE_ID handle, int playType) {
    // A handle of -1 is not reported to the observer but still goes to the engine, whose result is
    // returned.
    if (soundObserver && handle != -1) soundObserver(SoundEventKind::Play, handle, playType);
    return Kovra::PlaySoundHandle(handle, playType, 1);
}

constexpr const char* kImageList[] = {
    "back.png",        "board_fp.png",  "botton_close.png", "botton_down.png", "botton_left.png",
    "botton_right.png", "botton_up.png", "credit.png",      "c_enemy_a.png",   "c_friend.png",
    "door_c.png",      "door_h.png",    "door_o.png",       "fatigue.png",     "floor.png",
    "fp_1_1.png",      "fp_1_2.png",    "fp_2_1.png",       "fp_2_2.png",      "fp_3_1.png",
    "fp_3_2.png",      "fp_3_3.png",    "fp_4_1.png",       "fp_4_2.png",      "fp_4_3.png",
    "fp_5_1.png",      "fp_5_2.png",    "i_drink.png",      "i_fp.png",        "i_key_a.png",
    "i_key_b.png",     "i_key_c.png",   "i_steps.png",      "shelf_c.png",     "shelf_o.png",
    "stage_1.png",     "stage_2.png",   "stage_3.png",      "stage_4.png",     "stage_5.png",
    "stairs_down.png", "stairs_up.png", "titlelogo.png",    "titlelogo_s.png", "wall_f.png",
    "wall_l.png",      "wall_r.png",
};
static_assert(std::size(kImageList) == 47);

constexpr const char* kSoundList[] = {
    "bgm_clear.mp3",  "bgm_gameover.mp3", "bgm_start.mp3", "ji_enemy.mp3", "ji_success.mp3", "se_detect.mp3",
    "se_door_c.mp3",  "se_door_k.mp3",    "se_door_o.mp3", "se_drink.mp3", "se_empty.mp3",   "se_fall.mp3",
    "se_key.mp3",     "se_sign.mp3",      "se_sign_e.mp3", "se_stairs.mp3",
};
static_assert(std::size(kSoundList) == 16);

}  // namespace

Kovra::HANDLE_ID getImageHandle(const char* name) {
    return lookUp(imageCache, "Data\\cg\\", name, [](const char* path) { return Kovra::LoadImageAsGraph(path, 0); });
}

Kovra::HANDLE_ID getSoundHandle(const char* name) {
    return lookUp(soundCache, "Data\\sound\\", name,
                  [](const char* path) { return Kovra::LoadSoundFromFile(path, 3, -1); });
}

void loadAssets() {
    for (const char* name : kImageList) getImageHandle(name);
    for (const char* name : kSoundList) getSoundHandle(name);
}

int playSoundLoop(const char* name) {
    Kovra::HANDLE_ID handle = getSoundHandle(name);
    int playing = Kovra::IsSoundHandlePlaying(handle);
    // Any nonzero answer ends here, errors included, so only 0 starts the loop.
    if (playing != 0) return playing;
    return play(handle, Kovra::PLAY_LOOPED);
}

int playSoundOnce(const char* name) { return play(getSoundHandle(name), Kovra::PLAY_BACKGROUND); }

int stopSound(Kovra::HANDLE_ID handle) {
    if (soundObserver && handle != -1) soundObserver(SoundEventKind::Stop, handle, 0);
    return Kovra::StopSoundHandle(handle);
}

void playMusic(Kovra::HANDLE_ID handle, int playType) {
    if (handle == currentBgm) return;
    // With 5 playing, a handle of -1 stops 5, becomes the current one and reports no play; from -1
    // there is nothing to stop.
    if (currentBgm > -1) stopSound(currentBgm);
    currentBgm = handle;
    play(handle, playType);
}

std::string soundName(Kovra::HANDLE_ID handle) {
    // The map is keyed by name, so finding a handle takes a walk over the entries; failed loads
    // share -1, which must not match one of them.
    for (const auto& [name, h] : soundCache)
        if (h == handle && handle != -1) return name;
    return "";
}

void setSoundObserver(SoundObserver observer) { soundObserver = observer; }

void clearAssets() {
    // Only the maps are emptied: no handle is deleted here, and the observer stays set.
    imageCache.clear();
    soundCache.clear();
    currentBgm = -1;
}

}  // namespace game
