// What the kernel file services' parts share: the last error, the look scope's state, the
// Windows-style path's mapping onto the host and the status-to-attributes rule.
#pragma once

#include "Platform/Kernel/File.h"

#include <cstdint>
#include <string>

struct stat;

namespace win::detail {

extern thread_local constinit DWORD t_lastError;

// Within a look scope on this thread the folder changes are taken by its first lookup only, and
// the current directory is asked for once: the lookups of one look answer as of that moment.
extern thread_local constinit int t_lookDepth;
extern thread_local constinit bool t_lookTookChanges;
extern thread_local constinit bool t_lookHasDirectory;

DWORD ErrorFromErrno(int error, bool missingMeansPath = false);
// Sets the last error; FALSE.
BOOL Fail(DWORD error);

inline bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Puts the current directory into `directory`; false (and an empty text) when it cannot be had.
bool CurrentHostDirectory(std::string* directory);
std::string CurrentHostDirectory();

// Turns a Windows-style path into an absolute host path ("/" for the root, no "/" at the end),
// with "." and ".." applied (never above the root). Only a relative path asks for the current
// directory. The text is written in place into `host`, whose room is kept from call to call.
bool ParsePath(LPCWSTR path, std::string* host);

// ParsePath for a path of drive Z's root followed by names that need none of its rules (see
// CopyPlainNames) and no separator at the end, into `out` of `room` bytes with a terminator,
// without asking for the current directory. False when the path is not of that form or does not
// fit: ParsePath's rules then apply. Takes the widest steps, as ParsePath does.
bool PlainHostPath(LPCWSTR path, char* out, size_t room);

// The widest steps ParsePath takes: 0 none (its one-unit loop does all), 1 SSE2, 2 AVX2 (where
// the processor has it; the default). For tests, on the calling thread: every level must give
// what the one-unit loop gives.
void SetPathStepsLevel(int level);

// The units before the terminator, eight a step from the aligned place at or before `text`.
size_t WideLength(const char16_t* text);
// Copies names from `p` to `out` as host names, eight units a step, while a step needs none of
// ParsePath's rules (see its definition) and its writes stay within `room` bytes. Returns the
// units copied and, in `lastStart`, where the last name begun among them starts.
size_t CopyPlainNames(const char16_t* p, char* out, size_t* lastStart, size_t room = SIZE_MAX);
// The same thirty-two units a step, on a processor with AVX2; up to thirty-one bytes after the
// copied ones may be written (within `room`).
size_t CopyPlainNamesAvx2(const char16_t* p, char* out, size_t* lastStart, size_t room = SIZE_MAX);

// Resolves an absolute host path (as ParsePath gives it) against the kept folder listings, each
// component exactly first and then without regard to ASCII case; see HostPath.
bool ResolveHost(const std::string& path, bool allowMissingLast, std::string* hostPath);

DWORD AttributesOf(const struct stat& info);

}  // namespace win::detail
