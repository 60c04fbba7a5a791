#!/usr/bin/env bash
# Includes run down the layers. Fails when
# - a file of the engine outside Main/Windows/ (or the public header) includes a system or
#   renderer back end (Main/Windows/...) that the list below does not allow,
# - a file of one GPU renderer includes the other (what both use is in Main/Windows/Direct3DShared/),
# - the platform layer (Source/Platform/) includes the engine,
# - the public header and the platform layer define their shared rectangle differently.
# The platform-independent engine asks the back ends through the small headers of Main/System/.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT/Source/Library"

# Allowed upward includes: "file header", each group under its reason.
ALLOWED="
# The plain file set and the archive's find call the file back end and share its search record.
Main/Archive/ArchiveFile.cpp Main/Windows/FileWin.h
Main/File/FilePlain.cpp Main/Windows/FileWin.h
# Font handles hold the font back end's record and render their glyphs through it.
Main/Font/FontCache.cpp Main/Windows/FontWin.h
Main/Font/FontData.cpp Main/Windows/FontWin.h
Main/Font/FontHandle.cpp Main/Windows/FontWin.h
Main/Font/FontText.cpp Main/Windows/FontWin.h
# Sounds play through the sound back end's buffers.
Main/Sound/SoundLoad.cpp Main/Windows/SoundWin.h
Main/Sound/SoundPlay.cpp Main/Windows/SoundWin.h
Main/Sound/SoundStream.cpp Main/Windows/SoundWin.h
Main/Sound/SoundSystem.cpp Main/Windows/SoundWin.h
# The graphics calls check the engine's run state (g_SystemRun).
Main/Graphics/GraphicsDraw.cpp Main/Windows/SystemWin.h
Main/Graphics/GraphicsDrawState.cpp Main/Windows/SystemWin.h
Main/Graphics/GraphicsMode.cpp Main/Windows/SystemWin.h
Main/Graphics/GraphicsPresent.cpp Main/Windows/SystemWin.h
Main/Graphics/GraphicsStartUp.cpp Main/Windows/SystemWin.h
# The window record (g_Window): device loss and restore, a mode change restyling the window and
# restarting input, text input while the window runs, the software picture's window placement.
Main/Graphics/GraphicsDevice.cpp Main/Windows/Window.h
Main/Graphics/GraphicsMode.cpp Main/Windows/Window.h
Main/Graphics/GraphicsMode.cpp Main/Windows/Input.h
Main/InputString/InputString.cpp Main/Windows/Window.h
Main/Graphics/Software/SoftwarePresent.cpp Main/Windows/Window.h
# The log file is written, and its time stamp read, by the system back end.
Main/Log/Log.cpp Main/Windows/LogWin.h
Main/Log/Log.cpp Main/Windows/SystemServices.h
"

allowed() { grep -qxF "$1 $2" <<<"$ALLOWED"; }
failed=0
while IFS= read -r line; do
  file="${line%%:*}"
  header="$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$line")"
  if ! allowed "$file" "$header"; then
    echo "check-includes: $file includes the back end $header (use a Main/System/ header, or allow it with its reason in $0)"
    failed=1
  fi
done < <(grep -rHE '^\s*#\s*include "Main/Windows/' Main Kovra.h --include='*.h' --include='*.cpp' | grep -v '^Main/Windows/' || true)

check_none() {  # check_none <folder> <pattern> <what>
  local found
  found="$(grep -rlE "^\s*#\s*include \"$2" "$1" --include='*.h' --include='*.cpp' || true)"
  if [ -n "$found" ]; then
    echo "check-includes: $3:"
    echo "$found"
    failed=1
  fi
}
check_none Main/Windows/Direct3D9 'Main/Windows/Direct3D11/' "Direct3D 9 files include Direct3D 11"
check_none Main/Windows/Direct3D11 'Main/Windows/Direct3D9/' "Direct3D 11 files include Direct3D 9"
check_none Main/Windows/Direct3DShared 'Main/Windows/Direct3D(9|11)/' "the shared GPU pieces include a renderer"
check_none "$ROOT/Source/Platform" '(Main/|Kovra\.h)' "the platform layer includes the engine"

# The public header and the platform layer define the rectangle each under one guard: the two
# definitions must stay the same, token for token.
rect_definition() { sed -n '/^#ifndef KOVRA_WIN_RECT_DEFINED/,/^#endif/p' "$1"; }
if [ -z "$(rect_definition Kovra.h)" ] ||
   [ "$(rect_definition Kovra.h)" != "$(rect_definition "$ROOT/Source/Platform/Kernel/Kernel.h")" ]; then
  echo "check-includes: Kovra.h and Platform/Kernel/Kernel.h define win::RECT differently"
  failed=1
fi

if [ "$failed" -ne 0 ]; then exit 1; fi
echo "check-includes: includes run down the layers"
