/*
 * Routes each message text to the installed hook if one is set, otherwise to the engine's box.
 */
#include "GameMessage.h"

#include "Kovra.h"

namespace game {

namespace {
MessageBoxHook boxHook = nullptr;
}

void showMessageBox(const char* text) {
    if (boxHook) boxHook(text);
    else Kovra::ShowMessageBox(text, nullptr, 0);
}

void setMessageBoxHook(MessageBoxHook hook) { boxHook = hook; }

}  // namespace game
