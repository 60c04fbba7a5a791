// The software renderer's mask rows: the mask screen is a software picture that the draw hooks
// fill from the target and compose back into it where the mask buffer lets through.
#include "Main/Graphics/Software/SoftwareRenderer.h"

#include "Main/Mask/Mask.h"
#include "Main/System/Fatal.h"

#include <algorithm>
#include <cstring>

namespace Kovra {

// Lets draws go to a separate mask screen and then copies back only the pixels the mask allows. To
// change its size, detach, create and finish must run in that order: the old picture is set aside,
// a new one made, and the old contents carried over. Around a masked draw, the target is first
// copied in, softTarget is pointed at the mask screen, and the result is composed back at the end.
int Graphics_Soft_Mask_DetachSurfaces() {
    g_Mask.oldDrawScreen = g_Mask.drawScreen;
    g_Mask.oldDrawScreenMade = g_Mask.drawScreenMade;
    // Cleared, not released: oldDrawScreen now owns the pixels, and creation is skipped while
    // drawScreen is still valid.
    std::memset(&g_Mask.drawScreen, 0, sizeof g_Mask.drawScreen);
    g_Mask.drawScreenMade = 0;
    return 0;
}

int Graphics_Soft_Mask_CreateSurfaces(int width, int height) {
    // A valid screen is kept whatever size is asked for, so a resize must detach it first.
    if (MemImg_IsValid(&g_Mask.drawScreen)) return 0;
    if (MemImg_CreateSimple(&g_Mask.drawScreen, width, height, -1) != 0)
        System_Fatal_ExitWithMessage(u"マスク用 MEMIMG の作成に失敗しました");
    g_Mask.drawScreenMade = 1;
    return 0;
}

int Graphics_Soft_Mask_FinishSurfaces(int, int) {
    MEMIMG& old = g_Mask.oldDrawScreen;
    if (MemImg_IsValid(&old)) {
        win::RECT whole{0, 0, old.width, old.height};
        MemImg_CopyRect(&g_Mask.drawScreen, &old, &whole, 0, 0);
        // The old pixels are freed only if they were created here, and only after the copy.
        if (g_Mask.oldDrawScreenMade) MemImg_Release(&old);
    }
    std::memset(&old, 0, sizeof old);
    g_Mask.oldDrawScreenMade = 0;
    return 0;
}

int Graphics_Soft_Mask_BeginDraw(const win::RECT* rect) {
    if (!g_Mask.effective) return 0;
    // Starting from the target's pixels lets blending see them, and makes pixels the draw leaves
    // alone go back unchanged.
    if (MEMIMG* target = Graphics_Soft_TargetImage())
        MemImg_CopyRect(&g_Mask.drawScreen, target, rect, rect->left, rect->top);
    return 0;
}

int Graphics_Soft_Mask_EndDraw(const win::RECT* clipped) {
    if (!g_Mask.effective) return 0;
    MEMIMG* target = Graphics_Soft_TargetImage();
    if (!MemImg_IsValid(target) || !MemImg_IsValid(&g_Mask.drawScreen)) return 0;
    // The target's pixel size is used for both pictures, so the mask screen must have the same
    // depth.
    const int bytes = target->body->format->bytesPerPixel;
    if (bytes != 2 && bytes != 4) return 0;
    // Only where the mask screen, its buffer and the target all reach.
    win::RECT rect = *clipped;
    rect.right = std::min({rect.right, g_Mask.width, g_Mask.drawScreen.width, target->width});
    rect.bottom = std::min({rect.bottom, g_Mask.height, g_Mask.drawScreen.height, target->height});
    for (int y = rect.top; y < rect.bottom; ++y) {
        const uint8_t* mask = g_Mask.buffer + static_cast<size_t>(y) * g_Mask.pitch;
        const uint8_t* from = g_Mask.drawScreen.pixels + static_cast<ptrdiff_t>(y) * g_Mask.drawScreen.body->pitch;
        uint8_t* to = target->pixels + static_cast<ptrdiff_t>(y) * target->body->pitch;
        // The mask has one byte per pixel, and 0 lets the pixel through. At 4 bytes per pixel,
        // mask byte 3 governs colour bytes 12 to 15.
        for (int x = rect.left; x < rect.right; ++x)
            if (mask[x] == 0) std::memcpy(to + x * bytes, from + x * bytes, static_cast<size_t>(bytes));
    }
    return 0;
}

int Graphics_Soft_Mask_SelectDrawTarget() {
    g_Graphics.softTarget = g_Mask.effective ? &g_Mask.drawScreen : Graphics_Soft_TargetImage();
    return 0;
}

}  // namespace Kovra
