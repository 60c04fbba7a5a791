// pixman set-ups shared by the software renderer's benchmarks.
#pragma once

#include <pixman.h>

namespace bench {

// Samples src through the destination-to-source transform f, nearest filter, nothing outside it.
inline void Pixman_SetNearestTransform(pixman_image_t* src, const pixman_f_transform_t& f) {
    pixman_transform_t t;
    pixman_transform_from_pixman_f_transform(&t, &f);
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
    pixman_image_set_repeat(src, PIXMAN_REPEAT_NONE);
}

}  // namespace bench
