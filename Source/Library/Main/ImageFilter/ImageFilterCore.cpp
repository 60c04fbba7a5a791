// The image filter core: the public filter call, validation and clipping of the rectangles, the
// decoding of each filter's arguments, the pass loop the renderers answer, and the software
// frame that reads graph pixels as ARGB8888 and writes the result back.
#include "Main/ImageFilter/ImageFilter.h"

#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Graphics/GraphicsLoad.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace Kovra {

// Carries a filter or blend request from its variable arguments to pixels in the destination
// graph. The public calls open the argument list and hand it to RunV, which checks the handles,
// clips the rectangles and fills one job and one parameter block. The renderer then plans the
// passes, and each pass goes through RunBody to a filter body. Bodies that compute in software
// bracket their work with ImageFilter_Software_Begin and ImageFilter_Software_End, which copy
// pixels out of the graphs and write the result back. The cache array is shared with the level
// filter, which keeps its gamma graph handle and gamma value there.
int g_FilterDeviceCache[FILTER_DEVICE_CACHE_SLOTS];

int ImageFilter_ResetShaderTable() {
    // Filling with 0xFF bytes turns each int slot into -1, which PrepareGammaGraph takes as "no
    // graph yet". Zeroing would not do, because its test is for a negative handle. The reset only
    // forgets a stored handle and does not delete the graph.
    std::memset(g_FilterDeviceCache, 0xFF, sizeof g_FilterDeviceCache);
    return 0;
}

namespace {

// The cache starts empty as after a renderer's set-up.
const int kCacheReset = ImageFilter_ResetShaderTable();

// The size of a graph or a shadow map; false for any other handle.
bool TargetSize(HANDLE_ID handle, GRAPH_ENTRY** entry, int* width, int* height) {
    // Graphs are tried first, and only they yield an entry pointer. A caller that needs more than
    // the size must therefore allow for a null entry.
    if (GRAPH_ENTRY* graph = Graphics_GetGraphEntry(handle, 0)) {
        *entry = graph;
        *width = graph->width;
        *height = graph->height;
        return true;
    }
    // A shadow map reports its size but leaves the entry null, so sourceEntry or destinationEntry
    // in the job can be null after a successful check.
    if (SHADOWMAP_ENTRY* shadow = Graphics_GetShadowMapEntry(handle, 0)) {
        *entry = nullptr;
        *width = shadow->width;
        *height = shadow->height;
        return true;
    }
    return false;
}

// Used by the pass loop on the target the renderer picked, where only existence matters and the
// size does not.
bool IsGraphOrShadowMap(HANDLE_ID handle) {
    return Graphics_GetGraphEntry(handle, 0) || Graphics_GetShadowMapEntry(handle, 0);
}

// A screen colour value and a separate alpha (0..255) as channel / 255 floats.
FLOAT_COLOR ScreenColorToFloat(uint32_t color, int alpha) {
    // The colour is split by the library because its channel layout is not assumed here. Alpha
    // travels as a separate argument and is divided by 255 without clamping.
    int red = 0, green = 0, blue = 0;
    BaseImage_SplitScreenColor(color, &red, &green, &blue);
    return FLOAT_COLOR{red / 255.0f, green / 255.0f, blue / 255.0f, alpha / 255.0f};
}

// Maps -255..255 to -100..100, so the filter bodies can work in percent: 255 gives 100, -255 gives
// -100 and 51 gives 20. The product is formed in int before the conversion to float.
float Percent255(int argument) { return static_cast<float>(argument * 100) / 255.0f; }

// Decodes the variable arguments of the filter type or blend mode into the parameters.
void DecodeArguments(int blendFlag, int type, va_list arguments, GRAPH_FILTER_PARAMS* params) {
    // Blend modes and filter types share the same numbers, so the flag must be tested before the
    // type. Of the blend modes, only mode 1 reads extra arguments here: one selector per output
    // channel.
    if (blendFlag) {
        if (type == 1)
            for (int& selector : params->mixSelectors) selector = va_arg(arguments, int);
        return;
    }
    // The order of the va_arg reads is the public argument order of each filter. Changing, adding
    // or dropping one read shifts the meaning of those that follow it.
    switch (type) {
        case 0:
            params->monoCb = Percent255(va_arg(arguments, int));
            params->monoCr = Percent255(va_arg(arguments, int));
            break;
        case 1:
            params->gaussWidth = va_arg(arguments, int);
            // Strength arrives in hundredths, so an argument of 150 becomes 1.5. Gamma in case 6
            // uses the same scale.
            params->gaussStrength = static_cast<float>(va_arg(arguments, int)) / 100.0f;
            break;
        case 3: {
            params->brightClipKind = va_arg(arguments, int);
            params->brightClipThreshold = static_cast<float>(va_arg(arguments, int));
            params->brightClipFill = va_arg(arguments, int);
            // The colour and its alpha are read only when the fill flag is set, so a caller that
            // passes 0 may leave both out.
            if (params->brightClipFill) {
                // The colour is read in its own statement because C++ does not fix the order in
                // which function arguments are evaluated. Two va_arg reads inside one call could
                // swap colour and alpha.
                const uint32_t color = va_arg(arguments, unsigned);
                params->brightClipColor = ScreenColorToFloat(color, va_arg(arguments, int));
            }
            break;
        }
        case 4:
            params->hsbKind = va_arg(arguments, int);
            params->hsbHue = static_cast<float>(va_arg(arguments, int));
            params->hsbSaturation = Percent255(va_arg(arguments, int));
            params->hsbBrightness = Percent255(va_arg(arguments, int));
            break;
        case 6:
            params->levelMin = static_cast<float>(va_arg(arguments, int));
            params->levelMax = static_cast<float>(va_arg(arguments, int));
            params->levelGamma = static_cast<float>(va_arg(arguments, int)) / 100.0f;
            params->levelOutMin = static_cast<float>(va_arg(arguments, int));
            params->levelOutMax = static_cast<float>(va_arg(arguments, int));
            break;
        case 7: {
            // The threshold stays on the 0..255 scale. Both colours are read unconditionally here,
            // each followed by its alpha, unlike the optional fill colour of case 3.
            params->twoColorThreshold = static_cast<float>(va_arg(arguments, int));
            const uint32_t low = va_arg(arguments, unsigned);
            params->twoColorLow = ScreenColorToFloat(low, va_arg(arguments, int));
            const uint32_t high = va_arg(arguments, unsigned);
            params->twoColorHigh = ScreenColorToFloat(high, va_arg(arguments, int));
            break;
        }
        case 8:
            params->gradientGraph = va_arg(arguments, int);
            params->gradientReverse = va_arg(arguments, int);
            break;
        default: break;  // down-scaling reads its divisor while clipping; the rest take none
    }
}

// Calls the body for the job's mode. Type 1 means the channel mix when the blend flag is set and
// Gauss otherwise. It runs once per pass with the same parameters, while the job's source and
// destination change between calls.
int RunBody(GRAPH_FILTER_JOB* job, const GRAPH_FILTER_PARAMS* p) {
    if (job->blendFlag) {
        if (job->type == 1)
            return ImageFilter_MixChannels(job, p->mixSelectors[0], p->mixSelectors[1], p->mixSelectors[2],
                                           p->mixSelectors[3]);
        return ImageFilter_Blend(job);
    }
    switch (job->type) {
        case 0: return ImageFilter_Mono(job, p->monoCb, p->monoCr);
        case 1: return ImageFilter_Gauss(job, p->gaussWidth, p->gaussStrength);
        // The divisor comes from the job and not from the parameter block, because RunV had to
        // read it early to clip the destination.
        case 2: return ImageFilter_DownScale(job, job->divisor);
        case 3:
            // Without a fill the decoded colour was never set, so the body gets a null pointer.
            // The body accepts null only when the fill flag is 0.
            return ImageFilter_BrightClip(job, p->brightClipKind, p->brightClipThreshold, p->brightClipFill,
                                          p->brightClipFill ? &p->brightClipColor : nullptr);
        case 4: return ImageFilter_Hsb(job, p->hsbKind, p->hsbHue, p->hsbSaturation, p->hsbBrightness);
        case 5: return ImageFilter_Invert(job);
        case 6:
            return ImageFilter_Level(job, p->levelMin, p->levelMax, p->levelGamma, p->levelOutMin, p->levelOutMax);
        case 7: return ImageFilter_TwoColor(job, p->twoColorThreshold, &p->twoColorLow, &p->twoColorHigh);
        case 8: return ImageFilter_GradientMap(job, p->gradientGraph, p->gradientReverse);
        case 9: return ImageFilter_PremultipliedAlpha(job);
        case 10: return ImageFilter_InterpolatedAlpha(job);
        default: return -1;
    }
}

// Does the work behind both public calls. It returns -1 for a bad handle, type or rectangle and
// for a failed pass, and 0 on success or when clipping leaves nothing to draw. The argument list
// is read here and in DecodeArguments, and the caller that started it must end it.
int RunV(int blendFlag, HANDLE_ID source, HANDLE_ID blendGraph, HANDLE_ID destination, int blendRatio, int type,
         int left, int top, int right, int bottom, int blendX, int blendY, int blendPositionFlag, int destinationX,
         int destinationY, va_list arguments) {
    GRAPH_ENTRY *sourceEntry = nullptr, *destinationEntry = nullptr;
    int sourceWidth = 0, sourceHeight = 0, destinationWidth = 0, destinationHeight = 0;
    if (!TargetSize(source, &sourceEntry, &sourceWidth, &sourceHeight)) return -1;
    if (!TargetSize(destination, &destinationEntry, &destinationWidth, &destinationHeight)) return -1;
    GRAPH_ENTRY* drawTargetEntry = nullptr;
    if (Graphics_IsMultisampleGraph(g_Graphics.drawTargets[0]))
        drawTargetEntry = Graphics_GetGraphEntry(g_Graphics.drawTargets[0], 0);

    // An empty or reversed rectangle as requested is an error. The same test after the corner
    // clipping returns 0 instead, because a valid request may simply lie outside the graphs.
    if (right <= left || bottom <= top) return -1;
    GRAPH_ENTRY* blendEntry = nullptr;
    if (blendFlag) {
        blendEntry = Graphics_GetGraphEntry(blendGraph, 0);
        // The cast to unsigned lets one comparison refuse both negative and too large types. The
        // check comes before clipping, so a wrong type fails even if nothing would be drawn.
        if (!blendEntry || static_cast<unsigned>(type) >= FILTER_BLEND_MODE_COUNT) return -1;
    } else if (static_cast<unsigned>(type) >= IMAGE_FILTER_TYPE_COUNT) {
        return -1;
    }
    // The ratio is clamped and not refused: -5 counts as 0 and 300 as 255, which gives 1.0.
    const float ratio = static_cast<float>(std::clamp(blendRatio, 0, 255)) / 255.0f;

    // Clipping, in this order: the source's negative corner, then the destination's.
    if (left < 0) {
        // Cutting columns off the source moves the other two positions by the same amount, so the
        // remaining pixels stay aligned. With left -10 and destinationX 5, left becomes 0,
        // destinationX 15, and blendX grows by 10.
        destinationX -= left;
        blendX -= left;
        left = 0;
    }
    if (top < 0) {
        destinationY -= top;
        blendY -= top;
        top = 0;
    }
    if (destinationX < 0) {
        // The offsets are applied before destinationX is set to 0, since they are taken from its
        // old value. A destinationX of -4 moves left and blendX 4 to the right and leaves right
        // where it was.
        blendX -= destinationX;
        left -= destinationX;
        destinationX = 0;
    }
    if (destinationY < 0) {
        blendY -= destinationY;
        top -= destinationY;
        destinationY = 0;
    }
    // The corner shifts may have moved left or top past the far edge, in which case nothing is
    // visible and the call succeeds.
    if (right <= left || bottom <= top) return 0;
    right = std::min(right, sourceWidth);
    bottom = std::min(bottom, sourceHeight);
    // Testing the destination position here guarantees at least one free column and row, so the
    // size limits computed below are positive.
    if (left >= sourceWidth || top >= sourceHeight || right <= 0 || bottom <= 0 || destinationX >= destinationWidth ||
        destinationY >= destinationHeight)
        return 0;
    int w = right - left, h = bottom - top;
    if (w <= 0 || h <= 0) return 0;

    GRAPH_FILTER_PARAMS params{};
    int divisor = 1;
    if (!blendFlag && type == 2) {
        const int argument = va_arg(arguments, int);
        // Divisors are rounded up to 2, 4 or 8, with 8 as the limit: 0 gives 2, 3 gives 4, and 5
        // or 100 gives 8. This read consumes the filter's argument, so DecodeArguments must not
        // read it again.
        divisor = argument <= 2 ? 2 : argument <= 4 ? 4 : 8;
        // The destination limits the reduced size, so the allowed width is scaled back up to
        // source pixels. For w 100, divisor 4, destinationX 90 and destination width 100, 25
        // columns do not fit into 10, so w becomes 40.
        if (w / divisor + destinationX > destinationWidth) {
            w = (destinationWidth - destinationX) * divisor;
            right = left + w;
        }
        if (h / divisor + destinationY > destinationHeight) {
            h = (destinationHeight - destinationY) * divisor;
            bottom = top + h;
        }
    } else {
        // At one to one scale the excess is cut straight from the source, and right is recomputed
        // so that the job's rectangle matches w.
        if (w + destinationX > destinationWidth) {
            w = destinationWidth - destinationX;
            right = left + w;
        }
        if (h + destinationY > destinationHeight) {
            h = destinationHeight - destinationY;
            bottom = top + h;
        }
    }
    if (w <= 0 || h <= 0) return 0;

    // The whole job starts zeroed: the pass count and the work flag are the renderer's to set.
    GRAPH_FILTER_JOB job{};
    job.blendFlag = blendFlag;
    job.type = type;
    job.source = source;
    // Filters get -1 here whatever the caller passed, so a stale blend handle never reaches the
    // renderer through the job.
    job.blendGraph = blendFlag ? blendGraph : -1;
    job.destination = destination;
    job.blendRatio = ratio;
    job.sourceLeft = left;
    job.sourceTop = top;
    job.sourceRight = right;
    job.sourceBottom = bottom;
    job.divisor = divisor;
    job.blendX = blendX;
    job.blendY = blendY;
    job.blendPositionFlag = blendPositionFlag;
    job.destinationX = destinationX;
    job.destinationY = destinationY;
    job.sourceEntry = sourceEntry;
    job.destinationEntry = destinationEntry;
    job.blendEntry = blendEntry;
    job.drawTargetEntry = drawTargetEntry;
    // The arguments are decoded once, before the pass loop, because an argument list can be walked
    // only once while a filter may run in several passes.
    DecodeArguments(blendFlag, type, arguments, &params);

    // The renderer plans the passes (the software renderer's: one, straight into the destination).
    Graphics_Renderer_Current()->DeviceFilter_Begin(&job, &params);
    // `current` links the passes: it starts as the requested source and then names what the
    // previous pass drew. lastTarget and lastResult stay -1 if no pass gets as far as its body.
    HANDLE_ID current = source, lastTarget = -1;
    int lastResult = -1, pass = 0;
    for (; pass < job.passCount; ++pass) {
        job.passIndex = pass;
        // The renderer chooses the pass's targets from the requested source and destination;
        // the pass's own source comes in `current`.
        job.source = source;
        job.destination = destination;
        HANDLE_ID target = destination;  // what a renderer that names no work graph draws into
        // This call may replace both handles, so it must come before they are copied into the job.
        // A negative result ends the loop early, which the return value later shows as failure.
        if (Graphics_DeviceFilter_PreparePass(&job, &current, &target) < 0) break;
        if (!IsGraphOrShadowMap(target)) break;
        job.source = current;
        job.destination = target;
        lastTarget = target;
        lastResult = RunBody(&job, &params);
        // A refused or failed body leaves the later passes nothing sound to work on.
        if (lastResult < 0) break;
        // The output of this pass becomes the proposed input of the next one. This is reached only
        // after the body succeeded.
        current = target;
    }
    // The loop leaves by break and never by return, so this call closes DeviceFilter_Begin after a
    // failed pass too.
    Graphics_DeviceFilter_End();
    // The passes left their own handles in the job, so the requested pair is put back before the
    // result is copied.
    job.source = source;
    job.destination = destination;
    Graphics_DeviceFilter_CopyResult(&job, lastTarget, lastResult);
    // The two are equal only if no break cut the loop short, so one failed pass makes the whole
    // call fail.
    return pass == job.passCount ? 0 : -1;
}

// A view of a rectangle of the graph (graph coordinates): the software picture itself, or a
// hardware renderer's read-back copy of one texture piece until UnlockRect.
int LockRect(const win::RECT* rect, BaseImage* out, HANDLE_ID graph, GRAPH_ENTRY* entry, int piece) {
    // Callers must have checked that entry->image is not null. The piece index matters only on
    // this hardware path, since a software picture is a single block of memory.
    if (entry->image->request.hardware)
        return Graphics_Device_LockTargetRect(rect, out, graph, entry, piece, 1, 0) < 0 ? -1 : 0;
    const MEMIMG* picture = Graphics_Graph_SoftwareImage(entry);
    if (!picture) return -1;
    *out = BaseImage{};
    // The view borrows the picture's pixels and owns nothing, so it must not be released. Writes
    // through it would change the graph itself.
    out->format = *picture->body->format;
    out->width = rect->right - rect->left;
    out->height = rect->bottom - rect->top;
    out->pitch = picture->body->pitch;
    // The view starts at the rectangle's corner, so its users count from 0,0. With pitch 256, 4
    // bytes per pixel, top 3 and left 2, the offset is 3 * 256 + 2 * 4 = 776 bytes.
    out->pixels = picture->pixels + static_cast<ptrdiff_t>(rect->top) * picture->body->pitch +
                  rect->left * picture->body->format->bytesPerPixel;
    return 0;
}
// Must follow each successful LockRect, with the same entry. For a software picture there is
// nothing to undo.
void UnlockRect(GRAPH_ENTRY* entry) {
    if (entry->image->request.hardware) Graphics_Device_UnlockTarget();
}

}  // namespace

// Varargs entry point for an explicit rectangle, position and blend graph. It only opens and
// closes the argument list around RunV. After RunV returns, the list may only be ended, not read
// further.
int ImageFilter_Run(int blendFlag, HANDLE_ID source, HANDLE_ID blendGraph, HANDLE_ID destination, int blendRatio,
                    int type, int left, int top, int right, int bottom, int blendX, int blendY,
                    int blendPositionFlag, int destinationX, int destinationY, ...) {
    va_list arguments;
    va_start(arguments, destinationY);
    const int result = RunV(blendFlag, source, blendGraph, destination, blendRatio, type, left, top, right, bottom,
                            blendX, blendY, blendPositionFlag, destinationX, destinationY, arguments);
    va_end(arguments);
    return result;
}

// Filters a whole graph in place by passing it to RunV as both source and destination at 0,0.
// Down-scaling therefore leaves its smaller result in the top left corner: a 320 x 240 graph with
// divisor 2 gets 160 x 120 new pixels there.
int ApplyImageFilter(HANDLE_ID graph, int type, ...) {
    GRAPH_ENTRY* entry = nullptr;
    int width = 0, height = 0;
    if (!TargetSize(graph, &entry, &width, &height)) return -1;
    va_list arguments;
    va_start(arguments, type);
    const int result = RunV(0, graph, -1, graph, 0, type, 0, 0, width, height, 0, 0, 0, 0, 0, arguments);
    va_end(arguments);
    return result;
}

// ---------------------------------------------------------------------------------------------
// The software frame

int ImageFilter_ReadGraphPixels(HANDLE_ID graph, BaseImage* out, const win::RECT* rect) {
    // Only graphs are accepted, so a shadow map handle that passed TargetSize is refused here.
    // Until the image has been created below, a failure leaves `out` untouched.
    GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, 0);
    if (!entry || !entry->image) return -1;
    win::RECT area{0, 0, entry->width, entry->height};
    if (rect) area = *rect;
    // The rectangle must lie wholly inside the graph; it is refused and not clipped, because
    // callers rely on getting exactly the size they asked for.
    if (area.left < 0 || area.top < 0 || area.right > entry->width || area.bottom > entry->height ||
        area.right <= area.left || area.bottom <= area.top)
        return -1;
    const int width = area.right - area.left, height = area.bottom - area.top;
    // From here on `out` owns memory, so each later failure releases it before returning. On
    // success the caller must release it.
    if (BaseImage_CreateARGB8(width, height, out) != 0) return -1;

    const GRAPH_IMAGE* image = entry->image;
    if (!image->request.hardware) {
        BaseImage view{};
        if (LockRect(&area, &view, graph, entry, 0) != 0) {
            BaseImage_Release(out);
            return -1;
        }
        BaseImage_Blt(0, 0, width, height, 0, 0, &view, out);
        UnlockRect(entry);
        return 0;
    }
    // A hardware picture: every texture piece the rectangle touches, in the graph's coordinates.
    for (int index = 0; index < image->pieceCount; ++index) {
        const GRAPH_TEXTURE_PIECE& piece = image->pieces[index];
        // Piece positions are relative to the texture image and the rectangle to the graph, so the
        // graph's origin is subtracted. With entry->x 100, a piece at x 64 with usedWidth 64
        // covers graph columns -36 to 28, and the intersection keeps 0 to 28.
        const int pieceLeft = piece.x - entry->x, pieceTop = piece.y - entry->y;
        const win::RECT part{std::max<int>(area.left, pieceLeft), std::max<int>(area.top, pieceTop),
                             std::min<int>(area.right, pieceLeft + piece.usedWidth),
                             std::min<int>(area.bottom, pieceTop + piece.usedHeight)};
        // Pieces that miss the rectangle are skipped before locking, so no empty rectangle is ever
        // locked.
        if (part.right <= part.left || part.bottom <= part.top) continue;
        BaseImage view{};
        if (LockRect(&part, &view, graph, entry, index) != 0) {
            BaseImage_Release(out);
            return -1;
        }
        // The source position is 0,0 because the view begins at `part`. The target position is
        // where `part` lies inside the requested area.
        BaseImage_Blt(0, 0, part.right - part.left, part.bottom - part.top, part.left - area.left,
                      part.top - area.top, &view, out);
        UnlockRect(entry);
    }
    return 0;
}

// Gives up a frame without touching the destination. Software_Begin calls it when it fails, and a
// body calls it when it must stop between Begin and End.
void ImageFilter_Software_Discard(GRAPH_FILTER_JOB* job) {
    BaseImage_Release(&job->sourceImage);
    BaseImage_Release(&job->blendImage);
    BaseImage_Release(&job->outputImage);
}

// Opens a software pass by loading the job's images as ARGB8888. The source is a copy, so a body
// can write its output even when source and destination are the same graph. After success the body
// must call End or Discard; after failure the images are already released and it just returns.
int ImageFilter_Software_Begin(GRAPH_FILTER_JOB* job, int fresh, int width, int height) {
    const win::RECT rect{job->sourceLeft, job->sourceTop, job->sourceRight, job->sourceBottom};
    // A negative width or height selects the size of the source rectangle for both. Down-scaling
    // passes its own smaller size instead, while the source is still read in full.
    if (width < 0 || height < 0) {
        width = rect.right - rect.left;
        height = rect.bottom - rect.top;
    }
    job->workWidth = width;
    job->workHeight = height;
    // The images are cleared first, so that a Discard after an early failure finds empty images
    // and not leftovers from an earlier pass.
    job->sourceImage = job->blendImage = job->outputImage = BaseImage{};
    bool ok = ImageFilter_ReadGraphPixels(job->source, &job->sourceImage, &rect) == 0;
    if (ok && job->blendFlag) ok = ImageFilter_ReadGraphPixels(job->blendGraph, &job->blendImage, &rect) == 0;
    // A fresh output suits bodies that write each pixel. The other branch loads the destination's
    // present pixels, so that those a body skips survive when End writes the whole rectangle back.
    if (ok && fresh) {
        ok = BaseImage_CreateARGB8(width, height, &job->outputImage) == 0;
    } else if (ok) {
        const win::RECT at{job->destinationX, job->destinationY, job->destinationX + width,
                           job->destinationY + height};
        ok = ImageFilter_ReadGraphPixels(job->destination, &job->outputImage, &at) == 0;
    }
    if (ok) return 0;
    ImageFilter_Software_Discard(job);
    return -1;
}

// Closes a successful Begin. It writes the output over the work-sized rectangle at the destination
// position and releases the three images, so the body must not use them afterwards.
int ImageFilter_Software_End(GRAPH_FILTER_JOB* job) {
    BaseImage_Release(&job->sourceImage);
    BaseImage_Release(&job->blendImage);
    const win::RECT whole{0, 0, job->workWidth, job->workHeight};
    Graphics_TransferBaseImageToGraph(&whole, job->destinationX, job->destinationY, job->destination,
                                      &job->outputImage, nullptr, 0, 0, 0, 0);
    BaseImage_Release(&job->outputImage);
    return 0;
}

}  // namespace Kovra
