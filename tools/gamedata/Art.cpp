// Draws the game's pictures but the room view's pieces (ArtView.cpp): the figures on pure red,
// hard-edged; the icons on dark slots; the screens and the help and memo pages.
#include "gamedata/Art.h"

#include "gamedata/ArtView.h"

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

namespace gamedata {

namespace {

using namespace art;

// Dark brown for writing on paper: memo text, the labels on memo icons and the lines of the
// credits.
const Rgb kInk{46, 32, 22};
// Background of the icons. KeyIcon also paints the hole of the key's ring with it, so that the
// slot seems to show through.
const Rgb kSlot{22, 24, 32};

// ---- Characters -----------------------------------------------------------------------------
// A shape lit from the upper left: darker towards its lower right.
void LitEllipse(Image& img, double cx, double cy, double rx, double ry, Rgb c) {
    // The box has a margin of one pixel for fractional centres and radii; the test against the
    // ellipse decides which pixels are painted.
    for (int y = int(cy - ry - 1); y <= int(cy + ry + 1); ++y)
        for (int x = int(cx - rx - 1); x <= int(cx + rx + 1); ++x) {
            // Measured from the pixel's centre and scaled so that the rim lies at distance 1.
            const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
            if (dx * dx + dy * dy > 1.0) continue;
            // One term darkens along the diagonal, the other towards the rim. The centre gets 1.15
            // - 0.175 = 0.975 and the lower right rim about 0.6; the brightest spot, about 1.01,
            // lies some way up and left of the centre.
            img.Set(x, y, Shade(c, 1.15 - 0.35 * (dx + dy + 1.4) / 2.8 - 0.2 * (dx * dx + dy * dy)));
        }
}
// Fills the polygon on a transparent mask of the same size, then shades the covered pixels of img
// by height: factor 1.1 at `top`, falling to 0.65 at `bottom` and constant beyond them. With 50
// and 200, row 125 gets 0.875. The two must differ, since their difference is the divisor. The
// mask's fill colour does not matter as long as it is not the transparent one.
void LitPolygon(Image& img, const Points& pts, Rgb c, double top, double bottom) {
    Image mask(img.width(), img.height());
    mask.ClearAll();
    mask.FillPolygon(pts, Rgb{});
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (!mask.Clear(x, y)) img.Set(x, y, Shade(c, 1.1 - 0.45 * std::clamp((y - top) / (bottom - top), 0.0, 1.0)));
}

// Built from back to front, since later shapes cover earlier ones: body, head, horns, arms, claws,
// face. Horns, arms and eyes are mirrored about x = 96, so a point moved on one side has its
// partner at 192 - x.
Image EnemyA() {  // the hulk: a horned shadow with burning eyes
    Image img(192, 200);
    img.ClearAll();
    LitPolygon(img, {{40, 200}, {30, 120}, {50, 70}, {96, 52}, {142, 70}, {162, 120}, {152, 200}}, Rgb{58, 36, 70}, 50, 200);
    LitEllipse(img, 96, 62, 38, 32, Rgb{70, 44, 84});
    img.FillPolygon({{66, 44}, {48, 6}, {78, 36}}, Rgb{200, 190, 160});
    img.FillPolygon({{126, 44}, {144, 6}, {114, 36}}, Rgb{200, 190, 160});
    // arms with claws
    LitPolygon(img, {{32, 96}, {8, 150}, {14, 176}, {34, 150}, {48, 110}}, Rgb{50, 30, 62}, 90, 180);
    LitPolygon(img, {{160, 96}, {184, 150}, {178, 176}, {158, 150}, {144, 110}}, Rgb{50, 30, 62}, 90, 180);
    for (int k = 0; k < 3; ++k) {
        img.FillPolygon({{10.0 + k * 5, 172}, {8.0 + k * 5, 186}, {14.0 + k * 5, 174}}, Rgb{220, 214, 190});
        img.FillPolygon({{172.0 + k * 5, 172}, {176.0 + k * 5, 186}, {178.0 + k * 5, 174}}, Rgb{220, 214, 190});
    }
    img.FillPolygon({{72, 58}, {90, 64}, {74, 68}}, Rgb{255, 214, 40});
    img.FillPolygon({{120, 58}, {102, 64}, {118, 68}}, Rgb{255, 214, 40});
    img.FillPolygon({{78, 80}, {114, 80}, {108, 90}, {84, 90}}, Rgb{24, 8, 16});
    // Five teeth, each 6 pixels wide and touching the next, hang from the mouth's upper edge. They
    // reach from x = 82 to 112, inside the mouth's 78 to 114.
    for (int k = 0; k < 5; ++k) img.FillPolygon({{82.0 + k * 6, 80}, {85.0 + k * 6, 86}, {88.0 + k * 6, 80}}, Rgb{230, 226, 210});
    return img;
}

// The dark ellipse has to come before the smaller pale one: what remains visible of it around the
// face is the inside of the hood.
Image EnemyB() {  // the wraith: a hooded robe, a pale face, grasping hands
    Image img(192, 200);
    img.ClearAll();
    LitPolygon(img, {{50, 200}, {62, 90}, {96, 30}, {130, 90}, {142, 200}, {120, 188}, {96, 200}, {72, 188}}, Rgb{70, 92, 84}, 30, 200);
    LitEllipse(img, 96, 70, 24, 28, Rgb{40, 52, 48});
    LitEllipse(img, 96, 76, 14, 18, Rgb{196, 206, 190});
    img.FillEllipse(90, 72, 3.5, 4.5, Rgb{14, 16, 16});
    img.FillEllipse(102, 72, 3.5, 4.5, Rgb{14, 16, 16});
    img.FillEllipse(96, 86, 4, 2.5, Rgb{40, 30, 30});
    LitPolygon(img, {{62, 110}, {30, 130}, {26, 140}, {64, 128}}, Rgb{70, 92, 84}, 110, 140);
    LitPolygon(img, {{130, 110}, {162, 130}, {166, 140}, {128, 128}}, Rgb{70, 92, 84}, 110, 140);
    for (int side : {-1, 1}) {
        // The hands sit at x = 26 and 166, on the sleeve ends drawn above. The three fingers start
        // 4 pixels apart and end 5 apart, shifted 2 outwards: the last one of the right-hand
        // figure side runs from (170, 143) to (173, 154).
        const double hx = 96 + side * 70, hy = 140;
        LitEllipse(img, hx, hy, 7, 6, Rgb{190, 200, 186});
        for (int k = -1; k <= 1; ++k) img.Line(hx + k * 4, hy + 3, hx + k * 5 + side * 2, hy + 14, Rgb{190, 200, 186}, 2.2);
    }
    return img;
}

// Each ear is a large triangle with a smaller, pinker one painted over it. The pupils sit one
// pixel nearer the middle than the eyes, at 85 and 107 against 84 and 108.
Image EnemyC() {  // the imp: small, crouching, all ears and teeth
    Image img(192, 200);
    img.ClearAll();
    LitEllipse(img, 96, 160, 46, 36, Rgb{120, 84, 52});
    LitEllipse(img, 96, 108, 34, 30, Rgb{134, 94, 58});
    img.FillPolygon({{70, 96}, {36, 60}, {80, 84}}, Rgb{150, 104, 66});
    img.FillPolygon({{122, 96}, {156, 60}, {112, 84}}, Rgb{150, 104, 66});
    img.FillPolygon({{70, 92}, {46, 68}, {78, 86}}, Rgb{200, 140, 120});
    img.FillPolygon({{122, 92}, {146, 68}, {114, 86}}, Rgb{200, 140, 120});
    img.FillEllipse(84, 104, 6, 7, Rgb{250, 240, 120});
    img.FillEllipse(108, 104, 6, 7, Rgb{250, 240, 120});
    img.FillEllipse(85, 105, 2.5, 4, Rgb{20, 14, 10});
    img.FillEllipse(107, 105, 2.5, 4, Rgb{20, 14, 10});
    img.FillPolygon({{80, 122}, {112, 122}, {96, 132}}, Rgb{40, 16, 14});
    img.FillPolygon({{86, 122}, {90, 128}, {92, 122}}, Rgb{240, 236, 220});
    img.FillPolygon({{100, 122}, {102, 128}, {106, 122}}, Rgb{240, 236, 220});
    // a tail and feet
    img.Line(140, 172, 176, 150, Rgb{110, 76, 46}, 5);
    img.FillPolygon({{172, 146}, {186, 140}, {180, 154}}, Rgb{110, 76, 46});
    LitEllipse(img, 70, 194, 16, 6, Rgb{110, 76, 46});
    LitEllipse(img, 122, 194, 16, 6, Rgb{110, 76, 46});
    return img;
}

// The hair is a single outline that runs down both sides and back across the forehead at y = 70,
// so it can be painted after the face without hiding it. WriteArt repeats the hair and gown
// colours for i_victim.png; change them together.
Image Victim() {  // the lost one, asleep against the wall
    Image img(192, 200);
    img.ClearAll();
    LitPolygon(img, {{40, 200}, {56, 120}, {96, 100}, {136, 120}, {152, 200}}, Rgb{200, 196, 214}, 100, 200);
    LitEllipse(img, 96, 78, 24, 27, Rgb{236, 206, 182});
    // hair
    LitPolygon(img, {{70, 80}, {72, 50}, {96, 44}, {122, 52}, {124, 84}, {128, 130}, {114, 110}, {116, 70}, {76, 70}, {78, 112}, {64, 130}},
               Rgb{92, 58, 36}, 44, 130);
    img.Line(84, 82, 92, 83, Rgb{60, 40, 30}, 1.5);  // eyes shut
    img.Line(100, 83, 108, 82, Rgb{60, 40, 30}, 1.5);
    img.Line(92, 95, 100, 95, Rgb{170, 110, 100}, 1.5);
    // folded hands and a ribbon
    LitEllipse(img, 96, 150, 14, 8, Rgb{236, 206, 182});
    img.FillRect(60, 126, 72, 4, Rgb{120, 150, 200});
    return img;
}

// The raised arm, the handle and the lantern meet at (54, 44) and (54, 50), so they have to be
// moved as one. The light is a 7 × 7 square inside the 9 × 11 case. Hair and coat colours are
// repeated in WriteArt for i_friend.png.
Image Friend() {  // the friend, holding up a lantern
    Image img(64, 96);
    img.ClearAll();
    LitPolygon(img, {{18, 96}, {20, 50}, {32, 42}, {44, 50}, {46, 96}}, Rgb{70, 120, 90}, 42, 96);
    LitEllipse(img, 32, 30, 12, 13, Rgb{240, 210, 180});
    LitPolygon(img, {{20, 28}, {22, 16}, {32, 12}, {42, 16}, {44, 28}, {38, 20}, {26, 20}}, Rgb{150, 96, 40}, 12, 30);
    img.FillEllipse(28, 30, 1.6, 2, Rgb{30, 24, 20});
    img.FillEllipse(36, 30, 1.6, 2, Rgb{30, 24, 20});
    img.Line(29, 36, 35, 36, Rgb{170, 90, 80}, 1.2);
    img.Line(44, 54, 54, 44, Rgb{70, 120, 90}, 4);
    img.Line(54, 44, 54, 50, Rgb{60, 60, 60}, 1.2);
    img.FillRect(50, 50, 9, 11, Rgb{60, 56, 52});
    img.FillRect(51, 52, 7, 7, Rgb{255, 220, 110});
    img.FillRect(24, 90, 7, 6, Rgb{60, 40, 30});
    img.FillRect(34, 90, 7, 6, Rgb{60, 40, 30});
    return img;
}

// ---- Icons ----------------------------------------------------------------------------------
Image Slot(int size) {
    Image img(size, size, kSlot);
    img.Bevel(0, 0, size, size, Rgb{64, 66, 80}, Rgb{8, 8, 12});
    return img;
}

// The ring is a disc of radius 7 with a disc of radius 3 in the slot colour on top; the shaft and
// two teeth of different length follow. The letter goes in last, at the lower left, and tells the
// keys apart together with the metal.
Image KeyIcon(Rgb metal, const Font& font, const char* letter) {
    Image img = Slot(32);
    img.FillEllipse(10, 12, 7, 7, metal);
    img.FillEllipse(10, 12, 3, 3, kSlot);
    img.FillRect(15, 10, 13, 4, metal);
    img.FillRect(22, 14, 2, 5, metal);
    img.FillRect(26, 14, 2, 4, metal);
    img.Line(5, 9, 9, 6, Shade(metal, 1.3), 1.2);
    font.Draw(img, 4, 29, letter, Rgb{236, 236, 236});
    return img;
}

Image DrinkIcon() {
    Image img = Slot(32);
    img.FillRect(13, 3, 6, 4, Rgb{150, 110, 70});
    img.FillRect(14, 7, 4, 5, Rgb{180, 200, 210});
    img.FillEllipse(16, 18, 8, 7, Rgb{180, 200, 210});
    // Smaller than the glass behind it and one pixel lower, so a rim of glass stays visible around
    // the liquid.
    img.FillEllipse(16, 19, 6.5, 5.5, Rgb{60, 120, 220});
    img.FillEllipse(13.5, 16.5, 1.6, 1.6, Rgb{220, 236, 250});
    return img;  // the count is written at (23, 17): the lower right stays dark
}

Image PlanIcon() {
    Image img = Slot(32);
    // The upper and lower edges zigzag between two heights, and the creases at x = 13 and 19 join
    // the corners of that zigzag, which makes the sheet look folded.
    img.FillPolygon({{5, 8}, {13, 5}, {19, 8}, {27, 5}, {27, 25}, {19, 28}, {13, 25}, {5, 28}}, Rgb{214, 200, 160});
    img.Line(13, 5, 13, 25, Rgb{150, 136, 104}, 1);
    img.Line(19, 8, 19, 28, Rgb{150, 136, 104}, 1);
    img.Frame(8, 11, 4, 4, Rgb{60, 80, 120});
    img.Frame(15, 14, 4, 4, Rgb{60, 80, 120});
    img.Frame(21, 18, 4, 4, Rgb{60, 80, 120});
    return img;
}

// Shared by the friend and the victim. The hair goes over the head, and `asleep` chooses between
// two strokes for shut eyes and two square open ones.
Image FaceIcon(Rgb hair, Rgb cloth, bool asleep) {
    Image img = Slot(32);
    img.FillRect(6, 24, 20, 7, cloth);
    LitEllipse(img, 16, 14, 8, 9, Rgb{240, 210, 180});
    img.FillPolygon({{8, 12}, {9, 5}, {16, 3}, {23, 5}, {24, 12}, {21, 8}, {11, 8}}, hair);
    if (asleep) {
        img.Line(11, 14, 14, 14, Rgb{60, 40, 30}, 1);
        img.Line(18, 14, 21, 14, Rgb{60, 40, 30}, 1);
    } else {
        img.FillRect(12, 13, 2, 2, Rgb{30, 24, 20});
        img.FillRect(19, 13, 2, 2, Rgb{30, 24, 20});
    }
    img.Line(14, 19, 18, 19, Rgb{170, 90, 80}, 1);
    return img;
}

Image HelpIcon(const Font& font) {
    Image img = Slot(32);
    img.FillEllipse(16, 16, 12, 12, Rgb{50, 90, 160});
    font.DrawCentred(img, 16, 23, "?", Rgb{240, 240, 240});
    return img;
}

Image MemoIcon(const Font& font, const std::string& label) {
    Image img = Slot(32);
    img.FillPolygon({{6, 4}, {22, 4}, {27, 9}, {27, 28}, {6, 28}}, Rgb{226, 212, 176});
    img.FillPolygon({{22, 4}, {27, 9}, {22, 9}}, Rgb{180, 164, 128});
    // Written lines at y = 12, 16, 20 and 24. The label is drawn afterwards and so stays readable
    // on top of them.
    for (int y = 12; y < 27; y += 4) img.Line(9, y, 24, y, Rgb{190, 176, 140}, 1);
    font.DrawCentred(img, 16, 23, label, kInk);
    return img;
}

// Two footprints, each a long sole over a small heel, the right one two pixels further up. At 16 ×
// 16 it takes the slot colour but no bevel.
Image StepsIcon() {
    Image img(16, 16, kSlot);
    img.FillEllipse(5, 6, 2.2, 3.5, Rgb{200, 200, 210});
    img.FillEllipse(5, 11, 1.6, 1.4, Rgb{200, 200, 210});
    img.FillEllipse(11, 4, 2.2, 3.5, Rgb{200, 200, 210});
    img.FillEllipse(11, 9, 1.6, 1.4, Rgb{200, 200, 210});
    return img;
}

Image CompassIcon() {
    Image img(16, 16, kSlot);
    img.FillEllipse(8, 8, 7, 7, Rgb{90, 80, 60});
    img.FillEllipse(8, 8, 5.5, 5.5, Rgb{220, 210, 180});
    // The two halves of the needle share their base at y = 8; the red one points up, which is
    // north as for the player's arrow.
    img.FillPolygon({{8, 2}, {10, 8}, {6, 8}}, Rgb{200, 40, 40});
    img.FillPolygon({{8, 14}, {10, 8}, {6, 8}}, Rgb{60, 60, 70});
    return img;
}

Image PlayerIcon() {  // an arrow pointing north; red around it
    Image img(16, 16);
    img.ClearAll();
    // The larger white arrow has to come first: what the red one leaves uncovered becomes its
    // outline.
    img.FillPolygon({{8, 1}, {14, 9}, {10, 9}, {10, 15}, {6, 15}, {6, 9}, {2, 9}}, Rgb{250, 250, 250});
    img.FillPolygon({{8, 3}, {12, 8}, {9, 8}, {9, 14}, {7, 14}, {7, 8}, {4, 8}}, Rgb{230, 60, 60});
    return img;
}

// Draws one of the 16 × 16 buttons. A kind outside 0 to 3 ends up as the closing cross.
Image Button(int kind) {  // 0 up, 1 down, 2 turn left, 3 turn right, 4 close
    Image img(16, 16, Rgb{84, 70, 52});
    img.Bevel(0, 0, 16, 16, Rgb{150, 130, 100}, Rgb{34, 28, 20});
    const Rgb c{240, 228, 200};
    switch (kind) {
    case 0: img.FillPolygon({{8, 3}, {13, 11}, {3, 11}}, c); break;
    case 1: img.FillPolygon({{8, 13}, {13, 5}, {3, 5}}, c); break;
    case 2:
    case 3:
        // Sets 27 dots, 10 degrees apart, on a circle of radius 4.5. As y grows downwards, the
        // left turn's arc from 45 to 305 degrees goes from the lower right through the bottom,
        // left and top, and stays open on the right. The right turn begins at 225 degrees, the
        // upper left, and stays open on the left. The triangle below adds the arrowhead.
        for (int a = 0; a < 270; a += 10) {
            const double r = (a + (kind == 2 ? 45 : 225)) * kPi / 180;
            img.FillEllipse(8 + 4.5 * std::cos(r), 8 + 4.5 * std::sin(r), 1.1, 1.1, c);
        }
        if (kind == 2) img.FillPolygon({{2, 4}, {7, 4}, {3, 9}}, c);
        else img.FillPolygon({{14, 4}, {9, 4}, {13, 9}}, c);
        break;
    default:
        img.Line(4, 4, 12, 12, c, 2.2);
        img.Line(12, 4, 4, 12, c, 2.2);
    }
    return img;
}

// ---- Screens --------------------------------------------------------------------------------
Image Back() {
    Image img(640, 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            // Bricks of 48 × 24, with odd courses shifted by half a brick. Pixel (30, 30) lies in
            // course 1, where (30 + 24) / 48 puts it in brick 1; it is 6 pixels from the joints,
            // so it gets the stone colour.
            const int course = y / 24;
            const int bx = (x + (course & 1) * 24) / 48;
            const bool joint = y % 24 == 0 || (x + (course & 1) * 24) % 48 == 0;
            // Brightness falls from 1 in the middle to about 0.38 at the corners, just above the
            // floor of 0.35 applied below.
            const double vignette = 1.0 - 0.55 * std::hypot((x - 320) / 400.0, (y - 240) / 300.0);
            // The larger share of the variation is taken per brick, which gives whole bricks their
            // own shade; the smaller share is taken per pixel and roughens the surface.
            const double tint = 0.8 + 0.25 * Hash01(bx, course, 3u) + 0.08 * Hash01(x, y, 4u);
            const Rgb base = joint ? Rgb{12, 12, 16} : Shade(Rgb{40, 40, 50}, tint);
            img.Set(x, y, Shade(base, std::max(0.35, vignette)));
        }
    // A recess for the view with its bars; the item icons bring their own slots.
    img.Frame(150, 94, 332, 300, Rgb{70, 60, 46}, 2);
    img.FillRect(152, 96, 328, 296, Rgb{6, 6, 8});
    return img;
}

Image Gauge(const Font& font) {
    Image img(320, 16, Rgb{16, 18, 24});
    img.Bevel(0, 0, 320, 16, Rgb{8, 8, 10}, Rgb{70, 70, 84});
    // Nine marks at multiples of 32 divide the 320 pixels into tenths.
    for (int k = 1; k < 10; ++k) img.FillRect(k * 32, 11, 1, 4, Rgb{70, 76, 96});
    font.Draw(img, 4, 11, "FATIGUE", Rgb{110, 116, 140});
    return img;
}

Image Board(const Font& title) {
    Image img(320, 240);
    Planks(img, 0, 0, 320, 240, Rgb{92, 60, 34}, 40, 77u);
    img.Bevel(0, 0, 320, 240, Rgb{150, 110, 70}, Rgb{40, 24, 12}, 3);
    // The recess leaves a margin of 8 at the sides and 6 above and below around the 176 × 176
    // panel for the plan. The button tray starts at y = 212 and overlaps the last two rows of the
    // recess, so it has to be drawn after it.
    img.FillRect(64, 26, 192, 188, Rgb{40, 28, 18});
    img.Bevel(64, 26, 192, 188, Rgb{30, 20, 12}, Rgb{130, 96, 60}, 2);
    img.FillRect(72, 32, 176, 176, Rgb{26, 40, 62});  // under the plan
    title.DrawCentred(img, 160, 19, "FLOOR PLAN", Rgb{236, 214, 160});
    img.FillRect(80, 212, 160, 24, Rgb{50, 34, 20});  // the button tray
    img.Bevel(80, 212, 160, 24, Rgb{34, 22, 12}, Rgb{130, 96, 60}, 1);
    return img;
}

// Makes a dark panel, slightly lighter at the top, with rounded corners that stay transparent.
Image Plaque(int w, int h) {
    Image img(w, h);
    img.ClearAll();
    const int r = 10;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // dx and dy tell how far the pixel lies inside the corner bands and are 0 between
            // them, so the circle test can fail only where both bands meet. With r = 10, pixel (3,
            // 3) gives 49 + 49 = 98 and is kept, while (2, 2) gives 128 and is left out.
            const int dx = x < r ? r - x : x >= w - r ? x - (w - r - 1) : 0;
            const int dy = y < r ? r - y : y >= h - r ? y - (h - r - 1) : 0;
            if (dx * dx + dy * dy > r * r) continue;
            const double t = double(y) / h;
            img.Set(x, y, Shade(Mix(Rgb{34, 38, 54}, Rgb{16, 16, 24}, t), 0.92 + 0.1 * Hash01(x, y, 12u)));
        }
    return img;
}

// Draws centred text with a black shadow two pixels down and right, coloured from pale gold at the
// ascender line to dark gold at the baseline. Parts below the baseline keep the dark end, as the
// gradient is clamped there.
void GoldText(Image& img, const Font& font, int cx, int baseline, const std::string& text) {
    Image layer(img.width(), img.height());
    font.DrawCentred(img, cx + 2, baseline + 2, text, Rgb{0, 0, 0});
    const int top = baseline - font.Ascender();
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) layer.Set(x, y, Mix(Rgb{255, 236, 150}, Rgb{180, 110, 30}, std::clamp(double(y - top) / font.Ascender(), 0.0, 1.0)));
    // The gradient is laid through the glyphs: draw white text to find them, then tint.
    Image mask(img.width(), img.height(), Rgb{0, 0, 0});
    font.DrawCentred(mask, cx, baseline, text, Rgb{255, 255, 255});
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            // White text on black makes the red channel the glyph's coverage, so soft edges blend
            // in proportion. Transparent pixels are left alone, because mixing gold into the key
            // colour would turn them into visible, wrongly coloured ones.
            const double a = mask.Get(x, y).r / 255.0;
            if (a > 0 && !img.Clear(x, y)) img.Blend(x, y, layer.Get(x, y), a);
        }
}

Image TitleLogo(const Font& big, const Font& small, const Font& tiny) {
    Image img = Plaque(320, 240);
    img.Frame(6, 6, 308, 228, Rgb{120, 96, 56}, 1);
    // A door of light under the name.
    img.FillPolygon(Arch(136, 128, 48, 72), Rgb{60, 50, 40});
    img.FillPolygon(Arch(140, 132, 40, 68), Rgb{250, 220, 140});
    // Brightens the opening towards its middle: the blend is 0.3 at x = 160 and falls evenly to 0
    // at x = 140.
    for (int j = 140; j < 200; ++j)
        for (int i = 140; i < 180; ++i) img.Blend(i, j, Rgb{255, 250, 220}, 0.3 * (1.0 - std::abs(i - 160) / 20.0));
    img.FillRect(150, 182, 6, 18, Rgb{40, 32, 30});  // a small figure in the light
    img.FillEllipse(153, 178, 3.5, 4, Rgb{40, 32, 30});
    // Comes after the plaque has been painted, since GoldText tints opaque pixels only.
    GoldText(img, big, 160, 86, "Hollowmere");
    small.DrawCentred(img, 160, 112, "a labyrinth of lost friends", Rgb{190, 190, 210});
    tiny.DrawCentred(img, 160, 222, "click to begin", Rgb{150, 150, 170});
    return img;
}

Image TitleLogoSmall(const Font& font) {
    Image img = Plaque(192, 64);
    GoldText(img, font, 96, 42, "Hollowmere");
    return img;
}

// Parchment for pages: warm paper, darker towards the edges, a few stains.
Image Parchment(int w, int h, uint32_t seed) {
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The distance to the nearest edge in units of 18 pixels. The colour mix starts at 0.3
            // on the border and reaches the full light tone 13 pixels in.
            const double edge = std::min({x, y, w - 1 - x, h - 1 - y}) / 18.0;
            // Integer division makes grains 6 wide and 2 high that share one value, with a factor
            // between 0.95 and about 1.01.
            const double fibre = 0.95 + 0.06 * Hash01(x / 6, y / 2, seed);
            img.Set(x, y, Shade(Mix(Rgb{150, 118, 76}, Rgb{232, 214, 172}, std::min(1.0, 0.3 + edge)), fibre));
        }
    for (int k = 0; k < 3; ++k) {
        // Stain centres keep 30 pixels away from the edges, which presumes a page larger than 60
        // both ways. The seed goes into position and size, so pages with different seeds get
        // different stains.
        const double cx = 30 + Hash01(k, 0, seed) * (w - 60), cy = 30 + Hash01(k, 1, seed) * (h - 60);
        img.FillEllipse(cx, cy, 10 + 14 * Hash01(k, 2, seed), 8 + 10 * Hash01(k, 3, seed), Rgb{196, 168, 118}, 0.25);
    }
    img.Frame(0, 0, w, h, Rgb{96, 70, 40}, 1);
    return img;
}

// Lays out paragraphs in a box, a word at a time.
void SetText(Image& img, const Font& font, int x, int y, int width, const std::vector<std::string>& paragraphs, Rgb c) {
    // y is the top of the box, while the font draws from the baseline. The height is not checked:
    // the caller's text has to be short enough for its picture.
    int baseline = y + font.Ascender();
    for (const std::string& para : paragraphs) {
        std::istringstream words(para);
        std::string word, line;
        // Moves down even when the line is empty, so a paragraph without words still takes up a
        // line.
        auto flush = [&]() {
            if (!line.empty()) font.Draw(img, x, baseline, line, c);
            baseline += font.LineHeight();
            line.clear();
        };
        while (words >> word) {
            const std::string next = line.empty() ? word : line + " " + word;
            // Breaks before the word that would pass the width. A single word wider than the box
            // gets a line of its own and sticks out, because an empty line is never flushed here.
            if (font.Advance(next) > width && !line.empty()) {
                flush();
                line = word;
            } else {
                line = next;
            }
        }
        flush();
        baseline += font.LineHeight() / 3;
    }
}

// One section of the pages file; the paragraphs are already joined from their source lines and are
// wrapped anew by SetText.
struct Page {
    std::string heading;
    std::vector<std::string> paragraphs;
};

// Reads sections that start with a line [name], followed by the heading and then paragraphs
// separated by blank lines. For example "[help]", "Keys", "", "Walk", "on" gives the heading
// "Keys" and the single paragraph "Walk on". Returns false, with `error` set, when the file cannot
// be opened.
bool ReadPages(const std::string& path, std::map<std::string, Page>& pages, std::string& error) {
    std::ifstream in(path);
    if (!in) return error = "cannot read " + path, false;
    std::string line, name;
    bool heading = false, gap = true;
    while (std::getline(in, line)) {
        // Comment lines are dropped before anything else, so one in the middle of a paragraph does
        // not split it.
        if (line.rfind("# ", 0) == 0) continue;
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            name = line.substr(1, line.size() - 2);
            // A name that occurs twice starts over with an empty page, so the later section wins.
            pages[name] = {};
            heading = true;
            continue;
        }
        // Text before the first section belongs to no page and is passed over.
        if (name.empty()) continue;
        Page& p = pages[name];
        if (heading) {
            // The line right after the name is the heading even if it is blank. Setting `gap`
            // makes the next text line open a paragraph, so back() below is not called on an empty
            // list.
            p.heading = line;
            heading = false;
            gap = true;
        } else if (line.empty()) {
            gap = true;
        } else if (gap) {
            p.paragraphs.push_back(line);
            gap = false;
        } else {
            p.paragraphs.back() += " " + line;
        }
    }
    return true;
}

// Heading, rule and text share the margins x = 20 and 300, hence the text width of 280. The
// label's width is subtracted from 300 to align it on the right.
Image MemoPage(const Page& page, const Font& heading, const Font& body, uint32_t seed, const std::string& label) {
    Image img = Parchment(320, 240, seed);
    heading.Draw(img, 20, 34, page.heading, Rgb{90, 30, 20});
    img.Line(20, 42, 300, 42, Rgb{150, 110, 70}, 1);
    SetText(img, body, 20, 52, 280, page.paragraphs, kInk);
    body.Draw(img, 300 - body.Advance(label), 228, label, Rgb{120, 90, 60});
    return img;
}

Image HelpPage(const Page& page, const Font& heading, const Font& body) {
    Image img(320, 240, Rgb{30, 40, 36});
    img.Grain(0, 0, 320, 240, 0.12, 55u);
    img.Bevel(0, 0, 320, 240, Rgb{120, 90, 60}, Rgb{50, 34, 20}, 4);
    heading.DrawCentred(img, 160, 32, page.heading, Rgb{250, 240, 200});
    SetText(img, body, 18, 44, 286, page.paragraphs, Rgb{230, 232, 224});
    return img;
}

Image Credit(const Font& heading, const Font& body) {
    Image img = Parchment(320, 240, 99u);
    heading.DrawCentred(img, 160, 44, "Hollowmere", Rgb{90, 30, 20});
    // Eight rows, 16 pixels apart, with baselines from 84 to 196; the empty strings leave gaps
    // between the groups.
    const char* lines[] = {"The doors of Hollowmere close behind you.", "", "Stages, pictures and sounds",
                           "made by the game's own tools", "", "Built on the Kovra engine", "", "Thank you for playing"};
    int y = 84;
    for (const char* l : lines) {
        body.DrawCentred(img, 160, y, l, kInk);
        y += 16;
    }
    return img;
}

}  // namespace

// Builds the list on the first call and returns the same one afterwards. The sizes repeat what the
// drawing functions choose: WriteArt takes only the memo names from here and does not compare
// sizes, so a change to a picture's size has to be made in both places.
const std::vector<PictureSize>& ArtInventory() {
    static const std::vector<PictureSize> kList = [] {
        std::vector<PictureSize> v = {
            {"back.png", 640, 480},        {"board_fp.png", 320, 240},     {"botton_close.png", 16, 16},
            {"botton_down.png", 16, 16},   {"botton_left.png", 16, 16},    {"botton_right.png", 16, 16},
            {"botton_up.png", 16, 16},     {"credit.png", 320, 240},       {"c_enemy_a.png", 192, 200},
            {"c_enemy_b.png", 192, 200},   {"c_enemy_c.png", 192, 200},    {"c_victim.png", 192, 200},
            {"c_friend.png", 64, 96},      {"door_c.png", 64, 128},        {"door_h.png", 64, 128},
            {"door_o.png", 64, 128},       {"fatigue.png", 320, 16},       {"floor.png", 320, 48},
            {"i_drink.png", 32, 32},       {"i_fp.png", 32, 32},           {"i_key_a.png", 32, 32},
            {"i_key_b.png", 32, 32},       {"i_key_c.png", 32, 32},        {"i_steps.png", 16, 16},
            {"i_friend.png", 32, 32},      {"i_victim.png", 32, 32},       {"i_help.png", 32, 32},
            {"i_compass.png", 16, 16},     {"i_player.png", 16, 16},       {"shelf_c.png", 64, 40},
            {"shelf_o.png", 64, 40},       {"stairs_down.png", 128, 128},  {"stairs_up.png", 128, 128},
            {"titlelogo.png", 320, 240},   {"titlelogo_s.png", 192, 64},   {"wall_f.png", 224, 192},
            {"wall_l.png", 48, 240},       {"wall_r.png", 48, 240},        {"help.png", 320, 240},
            {"turn_l.png", 1600, 240},     {"turn_r.png", 1600, 240},
        };
        static const char* const kNames[] = {"stage_1.png", "stage_2.png", "stage_3.png", "stage_4.png", "stage_5.png"};
        for (const char* n : kNames) v.push_back({n, 64, 128});
        // Memo ids are 1 to 8, then a1 to a5, b1 to b5 and c1 to c5: 23 in all, each with a page
        // and an icon.
        std::vector<std::string> memos;
        for (int k = 1; k <= 8; ++k) memos.push_back(std::to_string(k));
        for (char g : {'a', 'b', 'c'})
            for (int k = 1; k <= 5; ++k) memos.push_back(std::string(1, g) + std::to_string(k));
        for (const std::string& m : memos) {
            v.push_back({"memo_" + m + ".png", 320, 240});
            v.push_back({"i_memo_" + m + ".png", 32, 32});
        }
        return v;
    }();
    return kList;
}

// Reads the pages, opens the fonts, lists the pictures as drawing jobs and then draws and writes
// them one after another. A failure returns false with `error` set; pictures written before it
// remain on disk.
bool WriteArt(const std::string& pagesFile, const std::string& fontDir, const std::string& cgDir, std::string& error) {
    std::map<std::string, Page> pages;
    if (!ReadPages(pagesFile, pages, error)) return false;
    auto font = [&](const char* file, int size) { return std::make_unique<Font>(fontDir + "/" + file, size); };
    const auto serifBig = font("DejaVuSerif-Bold.ttf", 40), serifMid = font("DejaVuSerif-Bold.ttf", 26),
               serifHead = font("DejaVuSerif-Bold.ttf", 15), serifBody = font("DejaVuSerif.ttf", 13),
               sans = font("DejaVuSans.ttf", 12), sansBold = font("DejaVuSans-Bold.ttf", 11),
               sansSmall = font("DejaVuSans-Bold.ttf", 8), number = font("DejaVuSerif-Bold.ttf", 20),
               icon = font("DejaVuSans-Bold.ttf", 18), memoLabel = font("DejaVuSans-Bold.ttf", 9);
    // One font for each of the four files is tested; the others are further sizes of the same
    // files.
    for (const auto* f : {serifBig.get(), serifBody.get(), sans.get(), sansBold.get()})
        if (!f->ok()) return error = "cannot open the fonts in " + fontDir, false;

    // Only names and callables are collected here, and drawing waits for the last loop. A memo
    // page found missing in between therefore stops the run before a picture is written. The
    // callables refer to the fonts and pages of this function, so they must not outlive it.
    std::vector<std::pair<std::string, std::function<Image()>>> jobs = {
        {"back.png", Back},
        {"board_fp.png", [&] { return Board(*sansBold); }},
        {"botton_up.png", [] { return Button(0); }},
        {"botton_down.png", [] { return Button(1); }},
        {"botton_left.png", [] { return Button(2); }},
        {"botton_right.png", [] { return Button(3); }},
        {"botton_close.png", [] { return Button(4); }},
        {"credit.png", [&] { return Credit(*serifMid, *serifBody); }},
        {"c_enemy_a.png", EnemyA},
        {"c_enemy_b.png", EnemyB},
        {"c_enemy_c.png", EnemyC},
        {"c_victim.png", Victim},
        {"c_friend.png", Friend},
        {"door_c.png", [] { return Door(DoorKind::Closed); }},
        {"door_h.png", [] { return Door(DoorKind::Tagged); }},
        {"door_o.png", [] { return Door(DoorKind::Open); }},
        {"fatigue.png", [&] { return Gauge(*sansSmall); }},
        {"floor.png", FloorPiece},
        {"i_drink.png", DrinkIcon},
        {"i_fp.png", PlanIcon},
        {"i_key_a.png", [&] { return KeyIcon(Rgb{236, 196, 80}, *sansBold, "A"); }},
        {"i_key_b.png", [&] { return KeyIcon(Rgb{200, 204, 214}, *sansBold, "B"); }},
        {"i_key_c.png", [&] { return KeyIcon(Rgb{200, 120, 70}, *sansBold, "C"); }},
        {"i_steps.png", StepsIcon},
        {"i_friend.png", [] { return FaceIcon(Rgb{150, 96, 40}, Rgb{70, 120, 90}, false); }},
        {"i_victim.png", [] { return FaceIcon(Rgb{92, 58, 36}, Rgb{200, 196, 214}, true); }},
        {"i_help.png", [&] { return HelpIcon(*icon); }},
        {"i_compass.png", CompassIcon},
        {"i_player.png", PlayerIcon},
        {"shelf_c.png", [] { return Shelf(false); }},
        {"shelf_o.png", [] { return Shelf(true); }},
        {"stairs_down.png", [] { return Stairs(false); }},
        {"stairs_up.png", [] { return Stairs(true); }},
        {"titlelogo.png", [&] { return TitleLogo(*serifBig, *serifBody, *sans); }},
        {"titlelogo_s.png", [&] { return TitleLogoSmall(*serifMid); }},
        {"wall_f.png", [] { return ViewPiece(48, 0, 224, 192, true); }},
        {"wall_l.png", [] { return SideWall(true); }},
        {"wall_r.png", [] { return SideWall(false); }},
        {"help.png", [&] { return HelpPage(pages["help"], *serifMid, *sans); }},
        {"turn_l.png", [] { return TurnStrip(-1); }},
        {"turn_r.png", [] { return TurnStrip(1); }},
    };
    // k is captured by value because the job runs after this loop has ended.
    for (int k = 1; k <= 5; ++k) jobs.push_back({"stage_" + std::to_string(k) + ".png", [&, k] { return StageButton(k, *number); }});
    // Memo pages take the seeds 200 to 222 in inventory order. An id inserted in the middle would
    // change the paper of the pages after it.
    uint32_t seed = 200;
    for (const PictureSize& p : ArtInventory()) {
        const std::string name = p.name;
        if (name.rfind("memo_", 0) == 0) {
            // Cuts ".png": "memo_a3.png" needs the section [memo_a3] and is labelled "page a3".
            const std::string id = name.substr(0, name.size() - 4);
            if (!pages.count(id)) return error = "pages.txt has no page [" + id + "]", false;
            const std::string label = "page " + id.substr(5);
            jobs.push_back({name, [&, id, label, s = seed++] { return MemoPage(pages[id], *serifHead, *serifBody, s, label); }});
        } else if (name.rfind("i_memo_", 0) == 0) {
            // Takes off the 7 characters of "i_memo_" and the 4 of ".png": "i_memo_a3.png" has 13,
            // which leaves the 2 of "a3", shown as "A3".
            std::string label = name.substr(7, name.size() - 11);
            label[0] = char(std::toupper(static_cast<unsigned char>(label[0])));
            jobs.push_back({name, [&, label] { return MemoIcon(*memoLabel, label); }});
        }
    }
    for (auto& [name, draw] : jobs) {
        const Image img = draw();
        if (!WritePng(cgDir + "/" + name, img, error)) return false;
    }
    return true;
}

}  // namespace gamedata
