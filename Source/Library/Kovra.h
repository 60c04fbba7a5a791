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

}  // namespace Kovra
