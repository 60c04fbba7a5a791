// Puts the file layer in the game's archive mode for a test: archive lookup on, the given key
// text and the extension "dat"; and takes it out again, closing file handles and archives.
#pragma once

#include "Kovra.h"
#include "Main/Archive/ArchiveFile.h"
#include "Main/File/File.h"
#include "Main/File/FileHandle.h"

namespace kovra_test {

inline void ArchiveLookupOn(const char* keyText) {
    Kovra::File_Access_SetArchiveSet(&Kovra::ARCHIVE_FILE_ACCESS);
    Kovra::EnableArchiveLookup(1);
    Kovra::File_Access_SetTable(nullptr);
    Kovra::SetArchiveKeyText(keyText);
    Kovra::SetArchiveFileExtension("dat");
}

inline void ArchiveLookupOff() {
    Kovra::File_Handle_TerminateType();
    Kovra::Archive_Terminate();
    Kovra::SetArchiveKeyText(nullptr);
    Kovra::SetArchiveFileExtension(nullptr);
}

}  // namespace kovra_test
