// Hollowmere: the labyrinth game. The engine is set up before it starts (no log file, the
// game's icon, a 640 × 480 window titled "Hollowmere"), archive lookup is set up for its data,
// then each frame pumps the window's messages until the window is closed.
#include "GameArchiveKey.h"
#include "Kovra.h"

#include <cstdio>

#include <time.h>

int main() {
    using namespace Kovra;
    SetLogFileEnabled(0);
    SetWindowIconResource(102);
    ChangeWindowMode(1);
    SetWindowCaption("Hollowmere");
    if (Kovra_Init() == -1) {
        std::fputs("Kovra_Init() error\n", stderr);
        return -1;
    }
    // The game's data may be packed: Data.dat stands in for the folder Data (and so on).
    EnableArchiveLookup(1);
    SetArchiveKeyText(HOLLOWMERE_ARCHIVE_KEY);
    SetArchiveFileExtension("dat");
    // 60 frames per second: every 60 frames a new base time, then wait for each frame's turn.
    int frame = 0;
    int base = GetMillisecondCount();
    while (PumpWindowMessages() == 0) {
        if (frame == 60) {
            frame = 0;
            base = GetMillisecondCount();
        }
        ++frame;
        int due = base + frame * 1000 / 60;
        int now = GetMillisecondCount();
        if (due > now) {
            timespec wait{0, static_cast<long>(due - now) * 1000000L};
            nanosleep(&wait, nullptr);
        }
    }
    Kovra_Shutdown();
    return 0;
}
