// Kovra: the public interface of the engine. Games include this header only.
#pragma once

#include <cstdint>

namespace Kovra {

// Every object the engine creates is addressed by a handle; -1 means none.
using HANDLE_ID = int32_t;

// Clocks and random numbers.
int GetMillisecondCount();      // milliseconds in 31 bits; -1 without a timer
uint64_t GetMicrosecondCount();  // all ones without a timer
int GetRandomUpTo(int n);       // 0..n

// The log file: 0 switches output off (no file is created), any other value on.
int SetLogFileEnabled(int enable);

// Files. With archive lookup on (the default), every folder of a path may be an archive file
// named after it, and the rest of the path is read from that archive.
int EnableArchiveLookup(int flag);
// The text the archive key is derived from (at most 12 bytes are used; null: none), and the
// extension of archive files without the dot (in the current narrow code; 1 to 63 characters,
// anything else restores the default "KVA"). They apply to archives opened afterwards.
int SetArchiveKeyText(const char* text);
int SetArchiveFileExtension(const char* text);
// Opens a file for reading (path in the current narrow code): the handle, 0 when the file cannot
// be opened, -1 when no handle can be made. Closed by deleting the handle.
HANDLE_ID OpenFileForReading(const char* path, int async);
// 1 at the end of the file, 0 before it, -1 for a handle that cannot be used (yet).
int IsFileReadAtEnd(HANDLE_ID handle);
// Reads one line (ended by CR LF, which is consumed and not stored) of at most size - 1 units into
// the buffer and terminates it; a longer line comes back in pieces. Returns the line's length in
// bytes, or -1 at the end of the file or for a handle that cannot be used.
int ReadFileLine(char* buffer, int size, HANDLE_ID handle);

// Engine start-up and shut-down, and the per-frame pump: 0 to go on, -1 when the program is to
// end (the window was closed or a quit message arrived).
int Kovra_Init();
int Kovra_Shutdown();
int PumpWindowMessages();

// Window settings, made before Kovra_Init: 1 window mode, 0 full screen (the default); the
// caption in the current narrow code; the program's icon resource.
int ChangeWindowMode(int flag);
int SetWindowCaption(const char* text);
int SetWindowIconResource(int id);

// The mouse, read each frame: the buttons held now (bit 0 left, bit 1 right, bit 2 middle; a
// finger on a touch screen counts as the left button) and the position in draw-screen
// coordinates (the finger's while one touches). Either pointer may be null.
int ReadMouseButtons();
int ReadMousePosition(int* x, int* y);

// Draw blend modes, each with a parameter 0..255. The software renderer draws these seven and
// draws nothing in modes 5 to 9 or above 11.
constexpr int BLENDING_REPLACE = 0;            // the source
constexpr int BLENDING_ALPHA = 1;              // towards the source by parameter / 256
constexpr int BLENDING_ADD = 2;                // destination + source x parameter / 255, saturating
constexpr int BLENDING_SUBTRACT = 3;           // destination - source x parameter / 255, floor 0
constexpr int BLENDING_MODULATE = 4;           // destination x source (parameter unused)
constexpr int BLENDING_COMPLEMENT_ALPHA = 10;  // BLENDING_ALPHA towards the complemented source
constexpr int BLENDING_MODULATE_ALPHA = 11;    // BLENDING_ALPHA towards destination x source

// Sounds. A file (WAVE) loads into a handle with up to 10 playback buffers, so that as many plays
// of it can sound at once. Play types: PLAY_WAIT returns when the sound has ended, PLAY_BACKGROUND
// plays once, PLAY_LOOPED loops. With fromStart 0 a play continues where the sound's last buffer
// stands and leaves a sound that still plays alone.
constexpr int PLAY_WAIT = 0;
constexpr int PLAY_BACKGROUND = 1;
constexpr int PLAY_LOOPED = 3;
HANDLE_ID LoadSoundFromFile(const char* path, int bufferCount, HANDLE_ID shareWith);  // shareWith: -1
int PlaySoundHandle(HANDLE_ID handle, int playType, int fromStart);
int StopSoundHandle(HANDLE_ID handle);
int IsSoundHandlePlaying(HANDLE_ID handle);      // 1, 0, or -1 for a handle that cannot be used
int GetSoundHandleFrequency(HANDLE_ID handle);   // Hz; 0 when the output cannot tell
int GetSoundHandleLengthMs(HANDLE_ID handle);

}  // namespace Kovra
