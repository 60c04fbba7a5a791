// Message boxes: logged to the debugger output, and shown on a real desktop.
#include "Platform/User/UserInternal.h"

#include "Platform/Kernel/Objects.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <iconv.h>

namespace win {
namespace {
// A desktop that can show a box: a display exists and SDL does not draw off screen.
bool DesktopPresent() {
    if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) return false;
    const char* driver = getenv("SDL_VIDEODRIVER");
    return !(driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0));
}

const char* NarrowCharset() {
    switch (GetOEMCP()) {
        case 936: return "GBK";
        case 949: return "CP949";
        case 950: return "BIG5";
        default: return "CP932";
    }
}

std::u16string FromNarrow(const char* text) {
    if (!text) return u"";
    std::string utf8;
    iconv_t cd = iconv_open("UTF-8", NarrowCharset());
    if (cd == reinterpret_cast<iconv_t>(-1)) return user::Utf8ToUtf16(text);
    size_t inLeft = strlen(text);
    std::string out(inLeft * 4 + 4, '\0');
    char* in = const_cast<char*>(text);
    char* dst = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &dst, &outLeft) == static_cast<size_t>(-1)) {
            // An invalid byte: skip it and go on.
            ++in;
            --inLeft;
            if (outLeft) {
                *dst++ = '?';
                --outLeft;
            }
        }
    }
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return user::Utf8ToUtf16(out.c_str());
}
}  // namespace

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    std::u16string line = u"MessageBox: ";
    line += caption ? caption : u"";
    line += u": ";
    line += text ? text : u"";
    line += u"\n";
    OutputDebugStringW(line.c_str());
    if (DesktopPresent() && user::EnsureVideo()) {
        Uint32 flags = (type & 0xF0) == MB_ICONERROR ? SDL_MESSAGEBOX_ERROR
                       : (type & 0xF0) == MB_ICONWARNING ? SDL_MESSAGEBOX_WARNING
                                                         : SDL_MESSAGEBOX_INFORMATION;
        SDL_ShowSimpleMessageBox(flags, detail::Utf16ToUtf8(caption).c_str(), detail::Utf16ToUtf8(text).c_str(),
                                 nullptr);
    }
    return IDOK;
}

int MessageBoxA(HWND window, LPCSTR text, LPCSTR caption, UINT type) {
    std::u16string wideText = FromNarrow(text);
    std::u16string wideCaption = FromNarrow(caption);
    return MessageBoxW(window, wideText.c_str(), wideCaption.c_str(), type);
}

}  // namespace win
