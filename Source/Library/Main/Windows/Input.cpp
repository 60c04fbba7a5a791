#include "Input.h"

#include <cstring>

namespace Kovra {

INPUT_TOUCH_STATE g_InputTouch = {{}, -1, -1, -1};

// Fingers are followed by their contact id: the flag word is shared by every finger that moves,
// so following it would let the position jump between fingers.
int Input_Touch_Record(const INPUT_TOUCH_RECORD* record) {
    INPUT_TOUCH_STATE& t = g_InputTouch;
    std::memcpy(&t.current, record, sizeof(t.current));
    if (t.current.pointCount > INPUT_TOUCH_MAX_POINTS) t.current.pointCount = INPUT_TOUCH_MAX_POINTS;
    if (t.current.pointCount <= 0) {
        t.current.pointCount = 0;
        t.trackedDevice = t.trackedId = t.trackedIndex = -1;
        return 0;
    }
    for (int i = 0; i < t.current.pointCount; ++i) {
        const INPUT_TOUCH_POINT& p = t.current.points[i];
        if (p.device == t.trackedDevice && p.id == t.trackedId) {
            t.trackedIndex = i;
            return 0;
        }
    }
    t.trackedDevice = t.current.points[0].device;
    t.trackedId = t.current.points[0].id;
    t.trackedIndex = 0;
    return 0;
}

const INPUT_TOUCH_POINT* Input_Touch_Tracked() {
    const INPUT_TOUCH_STATE& t = g_InputTouch;
    if (t.current.pointCount <= 0 || t.trackedIndex < 0) return nullptr;
    return &t.current.points[t.trackedIndex];
}

}  // namespace Kovra
