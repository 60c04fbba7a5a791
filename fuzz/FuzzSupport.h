// What the fuzz targets share: the input files each process writes under names of its own, and for
// the targets that start the engine, a headless start-up in window mode, without a log file,
// under a window class of the process's own. The single-copy check refuses a second engine of one
// window class, so a class made from the target's name and the process id lets several targets,
// libFuzzer's -jobs and -fork children and a game run side by side.
#pragma once

#include "Kovra.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sanitizer/lsan_interface.h>
#include <unistd.h>

// Starts the engine (the renderer is chosen beforehand) or ends the process with a message.
inline void StartEngineForFuzzing(const char* target) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    Kovra::SetLogFileEnabled(0);
    Kovra::ChangeWindowMode(1);
    const std::string caption = std::string("KovraFuzz-") + target + "-" + std::to_string(getpid());
    Kovra::SetWindowCaption(caption.c_str());
    // What the engine starts with lives until the process ends, held from the engine's own heap,
    // whose blocks LeakSanitizer does not look through for pointers: not leaks of an input.
    __lsan_disable();
    const int started = Kovra::Kovra_Init();
    __lsan_enable();
    if (started != 0) {
        std::fprintf(stderr, "%s: the engine did not start\n", target);
        std::abort();
    }
}

// A file name in the current folder that is this process's own: one name per process is
// overwritten by every input, and removed when the process exits normally (after a fault it stays
// beside the saved input).
inline std::string FuzzInputFileName(const char* target, const char* suffix) {
    static std::vector<std::string> names;
    if (names.empty()) std::atexit([] {
            for (const std::string& name : names) std::remove(name.c_str());
        });
    names.push_back(std::string(target) + "-fuzz-input-" + std::to_string(getpid()) + suffix);
    return names.back();
}

// Writes the bytes to the file, or ends the process.
inline void WriteFuzzInputFile(const std::string& path, const void* data, size_t size) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out || (size && std::fwrite(data, 1, size, out) != size) || std::fclose(out) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
}
