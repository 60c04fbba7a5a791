// The channel mix's shader choice.
#include "Main/Windows/Direct3DShared/FilterSlots.h"

#include <cstdio>

namespace Kovra {

// Maps four channel selectors, 0 to 3 for one picture and 4 to 7 for the other, to a shader slot
// and file name. A selector out of range returns -1 before any output is written.
int GraphFilter_D3D11_ChooseChannelMix(int selectors[4], int* slot, char* name, int nameSize, int* swap) {
    for (int i = 0; i < 4; ++i)
        if (selectors[i] < 0 || selectors[i] > 7) return -1;
    int& r = selectors[0];
    int& g = selectors[1];
    int& b = selectors[2];
    int& a = selectors[3];
    static const char kLetters[4] = {'R', 'G', 'B', 'A'};
    *swap = 0;
    name[0] = 0;
    if (r >= 4 && g >= 4 && b >= 4 && a >= 4) {
        *swap = 1;
        for (int i = 0; i < 4; ++i) selectors[i] -= 4;
    }
    if (r < 4 && g < 4 && b < 4 && a < 4) {
        *slot = FILTER_SLOT_MIX_SET + ((r * 4 + g) * 4 + b) * 4 + a;
        return 0;
    }
    const bool spread = r == g && g == b && r != 3 && r != 7;
    const bool keep = (r == 0 && g == 1 && b == 2) || (r == 4 && g == 5 && b == 6);
    if (spread || keep) {
        // All-low sets returned above, so a low r here means a is 4 or more. Swapping the other
        // case makes a - 4 fit both: 6, 6, 6, 1 becomes 2, 2, 2, 5 and takes slot 44 + 2 * 4 + 1 =
        // 53.
        if (r >= 4) {
            *swap = 1;
            r -= 4;
            g -= 4;
            b -= 4;
            a += 4;
        }
        std::snprintf(name, static_cast<size_t>(nameSize), "RGBAMix_S%cS%cS%cB%c.pso", kLetters[r], kLetters[g],
                      kLetters[b], kLetters[a - 4]);
        *slot = spread ? FILTER_SLOT_MIX_SPREAD + r * 4 + (a - 4) : FILTER_SLOT_MIX_KEEP + (a - 4);
        return 0;
    }
    std::snprintf(name, static_cast<size_t>(nameSize), "RGBAMix_Base.pso");
    *slot = FILTER_SLOT_MIX_BASE;
    return 0;
}

}  // namespace Kovra
