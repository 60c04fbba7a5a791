// The GPU core's conventions, first in every generated shader (the core puts "#version 330 core"
// and KV_DEPTH_REMAP before it): rows from the top and depth 0..1, as Direct3D has them.
#ifdef KV_VERTEX
// Clip position written in Direct3D's terms (y up, z 0..w): y is negated so that row 0 of every
// target is its top row, and z moves to GL's -w..w where GL has no clip control.
vec4 kvClip(vec4 p) {
    p.y = -p.y;
#if KV_DEPTH_REMAP
    p.z = 2.0 * p.z - p.w;
#endif
    return p;
}
#endif
