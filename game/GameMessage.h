// The game's message boxes: modal, without owner window or caption, with an OK button only. The
// game stands still until the player closes the box.
#pragma once

namespace game {

// Shows the text (in the current narrow code) and returns when the box is closed.
void showMessageBox(const char* text);

// Tests replace the box with a function that is handed the text and returns at once; null
// restores the box.
using MessageBoxHook = void (*)(const char* text);
void setMessageBoxHook(MessageBoxHook hook);

}  // namespace game
