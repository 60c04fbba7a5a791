// The game's pictures and sounds by file name: each file is loaded at most once per run and its
// handle kept until the engine shuts down (-1 kept for a file that failed). Sounds play looped or
// once by name, and one rule switches the music between scenes.
#pragma once

#include "Kovra.h"

#include <string>

namespace game {

// The graph of "Data\cg\<name>", the sound of "Data\sound\<name>"; a file that cannot be loaded
// gives -1 now and ever after, with one console line.
Kovra::HANDLE_ID getImageHandle(const char* name);
Kovra::HANDLE_ID getSoundHandle(const char* name);
// Loads the game's fixed lists of pictures and sounds, in their order.
void loadAssets();

// Starts the sound looped unless it plays: 1 when it was playing, -1 for a sound that cannot be
// used, else the play call's result.
int playSoundLoop(const char* name);
// Plays the sound once in the background from its start; the play call's result.
int playSoundOnce(const char* name);
// Stops a sound (the engine refuses -1).
int stopSound(Kovra::HANDLE_ID handle);

// The music that plays (-1: none).
extern Kovra::HANDLE_ID currentBgm;
// The music rule: a handle other than currentBgm stops the music that plays and starts this one
// with the play type; the same handle plays on untouched.
void playMusic(Kovra::HANDLE_ID handle, int playType);

// The name a sound handle was loaded under ("" for none).
std::string soundName(Kovra::HANDLE_ID handle);

// Tests watch the sounds the game starts and stops: each play of a usable handle (with its play
// type) and each stop is handed to the observer, null for none.
enum class SoundEventKind { Play, Stop };
using SoundObserver = void (*)(SoundEventKind kind, Kovra::HANDLE_ID handle, int playType);
void setSoundObserver(SoundObserver observer);

// Forgets every cached handle (the engine's shut-down has deleted them) and the music.
void clearAssets();

}  // namespace game
