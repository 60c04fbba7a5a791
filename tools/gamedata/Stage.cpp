// The stage compiler, the map file writer and reader, and the stage validator.
#include "gamedata/Stage.h"

#include <array>
#include <cstdio>
#include <deque>
#include <set>
#include <sstream>
#include <tuple>

namespace gamedata {

namespace {

// Index d in these three tables is one direction, and PatternSides uses the same order. y grows
// downwards, so north is -1. Opposite sides are two apart, which CheckStairs relies on: for d = 1
// (E), (d + 2) % 4 is 3 (W).
const int kDx[4] = {0, 1, 0, -1};  // N E S W, as the game numbers directions
const int kDy[4] = {-1, 0, 1, 0};
const char kDirName[4] = {'N', 'E', 'S', 'W'};

// The door codes are those of IsOpenable and IsLocked together. Region takes IsDoor or IsOpenable
// as its rule for passing, so moving a code between these predicates changes where the friend is
// thought able to walk.
bool IsDoor(int c) { return c == kDoor || (c >= kLockedA && c <= kLockedC) || c == kOpen || c == kTagged; }
bool IsOpenable(int c) { return c == kDoor || c == kOpen || c == kTagged; }
bool IsLocked(int c) { return c >= kLockedA && c <= kLockedC; }
bool IsStairs(int c) { return c == kStairsUp || c == kStairsDown; }
// Two separate runs of codes count as shelves, so this test depends on the numeric order of the
// tile constants, as IsLocked does.
bool IsShelf(int c) { return (c >= kShelf && c <= kSearched) || (c >= kMemoFirst && c <= kMemoLast); }
// Codes a room cell may hold: rooms one can stand in, solid rock and stair wells.
bool IsWalkable(int c) {
    // Solid rock and stair wells are not accepted here; CheckGrid allows them in room cells by
    // itself. A hole does count, since a walker can step in and is then dropped by Map::Land.
    return c == kFloor || c == kPlayer || c == kFriend || c == kEnemyA || c == kHole || c == kEnemyB ||
           c == kEnemyC || c == kVictim;
}
// Each room takes 3 x 3 cells with its own cell in the middle: x = 1, 4, 7 and so on. A cell with
// just one coordinate of that kind is a wall side; one with neither is a corner.
bool IsRoomCell(int x, int y) { return x % 3 == 1 && y % 3 == 1; }
bool IsPillar(int x, int y) { return x % 3 != 1 && y % 3 != 1; }

// Gives the place in raw cells, counted from 0 as in the map file, while the floor is counted from
// 1 as in the stage source.
std::string Cell(int floor, int x, int y) {
    char b[48];
    std::snprintf(b, sizeof b, "floor %d (%d,%d)", floor + 1, x, y);
    return b;
}
std::string RoomName(int floor, int x, int y) {
    char b[48];
    // Dividing by 3 turns a cell into the I J numbers that `at` lines use: cell (4,7) lies in room
    // (1,2).
    std::snprintf(b, sizeof b, "floor %d room (%d,%d)", floor + 1, x / 3, y / 3);
    return b;
}

// Returns -1 for a character that is no room, which BuildFloor reports. '#', 'U' and 'D' are also
// wall characters, so a character's place in the drawing decides which table reads it.
int RoomCharCode(char c) {
    switch (c) {
    case '.': return kFloor;
    case 'P': return kPlayer;
    case 'F': return kFriend;
    case 'A': return kEnemyA;
    case 'B': return kEnemyB;
    case 'C': return kEnemyC;
    case 'V': return kVictim;
    case 'o': return kHole;
    case '#': return kWall;
    case 'U': return kStairsUp;
    case 'D': return kStairsDown;
    default: return -1;
    }
}
// Shelves, keys and memos have no letter here: they lie on one side of a wall only, while a drawn
// wall character fills both. They come from `at` lines through ItemCode.
int WallCharCode(char c) {
    switch (c) {
    case '#': return kWall;
    case 'd': return kDoor;
    case '/': return kOpen;
    case 't': return kTagged;
    case 'x': return kLockedA;
    case 'y': return kLockedB;
    case 'z': return kLockedC;
    case 'U': return kStairsUp;
    case 'D': return kStairsDown;
    default: return -1;
    }
}
// The exit names map to the same locked codes as the wall characters x, y and z; CompileStage adds
// the rule that they must lie in the outer wall.
int ItemCode(const std::string& item) {
    static const std::pair<const char*, int> kItems[] = {
        {"shelf", kShelf}, {"keyA", kKeyA}, {"keyB", kKeyB}, {"keyC", kKeyC}, {"plan", kPlan},
        {"drink", kDrink}, {"exitA", kLockedA}, {"exitB", kLockedB}, {"exitC", kLockedC},
    };
    for (auto& [name, code] : kItems)
        if (item == name) return code;
    if (item.rfind("memo", 0) == 0 && item.size() > 4) {
        int k = std::atoi(item.c_str() + 4);
        // Comparing the number written back with the text rejects other spellings: "memo3" gives
        // kMemoFirst + 2, but "memo03" and "memo3b" both read as 3 and fail the comparison.
        if (k >= 1 && k <= kMemoLast - kMemoFirst + 1 && std::to_string(k) == item.substr(4)) return kMemoFirst + k - 1;
    }
    return -1;
}

// Builds a floor from its drawn lines (every line checked already for its characters' places).
bool BuildFloor(const std::vector<std::string>& lines, int firstLine, Floor& floor, std::string& error) {
    auto fail = [&](size_t i, const std::string& what) {
        error = "line " + std::to_string(firstLine + int(i)) + ": " + what;
        return false;
    };
    // Rooms and the walls between them alternate, starting and ending with a room, so both the
    // line count and the line length are odd. An empty drawing is caught here before lines[0] is
    // read.
    if (lines.empty() || lines.size() % 2 == 0) return fail(0, "a floor needs an odd number of drawn lines");
    const size_t w = lines[0].size();
    if (w % 2 == 0) return fail(0, "a drawn line needs an odd number of characters");
    // A drawing 5 characters wide holds 3 rooms and 2 walls, so n = 3 and the floor is 9 cells
    // wide.
    const int n = int(w + 1) / 2, m = int(lines.size() + 1) / 2;
    floor.width = 3 * n;
    floor.height = 3 * m;
    // Everything starts as wall because the drawing shows neither the outer wall nor the corner
    // cells; the loops below leave those as they are.
    floor.cells.assign(size_t(floor.width * floor.height), kWall);
    auto set = [&](int x, int y, int code) { floor.cells[size_t(y * floor.width + x)] = code; };
    for (size_t l = 0; l < lines.size(); ++l) {
        if (lines[l].size() != w) return fail(l, "drawn lines differ in length");
        const int j = int(l) / 2;
        for (size_t p = 0; p < w; ++p) {
            const char c = lines[l][p];
            const int i = int(p) / 2;
            // Even line and even position is a room, odd and odd a corner, and mixed parity a
            // wall. Halving the indices gives the room at, left of or above the character.
            if (l % 2 == 0 && p % 2 == 0) {
                const int code = RoomCharCode(c);
                if (code < 0) return fail(l, std::string("'") + c + "' is no room");
                set(3 * i + 1, 3 * j + 1, code);
            } else if (l % 2 == 1 && p % 2 == 1) {
                // Corners are only checked, not stored, as their cells are wall already.
                if (c != '+') return fail(l, "corners are drawn as '+'");
            } else {
                const int code = WallCharCode(c);
                if (code < 0) return fail(l, std::string("'") + c + "' is no wall");
                if (l % 2 == 0) {  // between (i, j) and (i + 1, j)
                    set(3 * i + 2, 3 * j + 1, code);
                    set(3 * i + 3, 3 * j + 1, code);
                } else {  // between (i, j) and (i, j + 1)
                    set(3 * i + 1, 3 * j + 2, code);
                    set(3 * i + 1, 3 * j + 3, code);
                }
            }
        }
    }
    return true;
}

}  // namespace

bool CompileStage(const std::string& source, Stage& stage, std::string& error) {
    stage = Stage{};
    std::istringstream in(source);
    std::string line;
    int lineNo = 0;
    std::vector<std::string> drawn;
    int drawnFirst = 0;
    bool inFloor = false;
    // Builds the current floor from the lines gathered so far. With nothing gathered it succeeds
    // and does nothing, so each `floor` and `at` line and the end of the source can call it
    // freely. Clearing the lines keeps them from being built twice.
    auto finishDrawing = [&]() {
        if (!inFloor || drawn.empty()) return true;
        if (!BuildFloor(drawn, drawnFirst, stage.floors.back(), error)) return false;
        drawn.clear();
        return true;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        // getline strips only the LF, so a source with CR LF endings would otherwise carry a CR
        // into the drawing and upset its line lengths.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A comment needs the space after '#': a drawn line may itself begin with '#' for solid
        // rock.
        if (line.empty() || line.rfind("# ", 0) == 0) continue;
        const std::string where = "line " + std::to_string(lineNo) + ": ";
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "stage") {
            // The comma expression sets the message and then yields false, so reporting and
            // returning fit in one statement. The other errors here and in ParseFloorCsv do the
            // same.
            if (!(words >> stage.number) || stage.number < 1 || stage.number > 5) return error = where + "stage 1 to 5", false;
        } else if (word == "floor") {
            if (!finishDrawing()) return false;
            int f = 0;
            // Floors must come in order without gaps, so the number in the source always matches
            // the position in stage.floors plus one.
            if (!(words >> f) || f != int(stage.floors.size()) + 1) return error = where + "floors are numbered 1, 2, ...", false;
            stage.floors.emplace_back();
            inFloor = true;
        } else if (word == "at") {
            // The drawing must be built first, because the item is written into the floor's
            // finished cells.
            if (!finishDrawing()) return false;
            int i = -1, j = -1;
            std::string side, item;
            if (!inFloor || !(words >> i >> j >> side >> item) || side.size() != 1) return error = where + "at I J SIDE ITEM", false;
            Floor& fl = stage.floors.back();
            int d = 0;
            while (d < 4 && kDirName[d] != side[0]) ++d;
            const int code = ItemCode(item);
            // d is 4 when the letter matched none of the four directions. The bounds are tested in
            // cells: on a floor 9 wide, I = 2 gives 6 and passes, I = 3 gives 9 and fails.
            if (d == 4 || code < 0 || i < 0 || j < 0 || 3 * i >= fl.width || 3 * j >= fl.height)
                return error = where + "unknown side, item or room", false;
            // The item goes on the side facing the named room: `at 1 0 E` gives x = 3 + 1 + 1 = 5
            // and y = 1. The far side of the wall at x = 6 stays as it was.
            const int x = 3 * i + 1 + kDx[d], y = 3 * j + 1 + kDy[d];
            int& cell = fl.cells[size_t(y * fl.width + x)];
            // This also refuses a second item on the same side, since the first one has replaced
            // the wall code.
            if (cell != kWall) return error = where + "that side is not a plain wall", false;
            // The outer wall is a single cell thick: x = 0 for the first column of rooms, width -
            // 1 for the last.
            const bool border = x == 0 || y == 0 || x == fl.width - 1 || y == fl.height - 1;
            if (IsLocked(code) && !border) return error = where + "a way out lies in the outer wall", false;
            cell = code;
        } else if (inFloor && line.find(' ') == std::string::npos) {
            if (drawn.empty()) drawnFirst = lineNo;
            drawn.push_back(line);
        } else {
            return error = where + "not understood", false;
        }
    }
    // The last floor has no following line to close it, so its drawing is built here.
    if (!finishDrawing()) return false;
    if (stage.number == 0 || stage.floors.empty()) return error = "a stage needs its number and a floor", false;
    return true;
}

std::string FloorCsv(const Floor& floor) {
    std::string out;
    for (int y = 0; y < floor.height; ++y) {
        for (int x = 0; x < floor.width; ++x) {
            if (x) out += ',';
            out += std::to_string(floor.At(x, y));
        }
        // Every row ends in CR LF, the last one included; ParseFloorCsv rejects a file whose last
        // row lacks it.
        out += "\r\n";
    }
    return out;
}

// Reads one row at a time and stops at the first error, naming its line. The floor may then be
// partly filled, so its contents count only when this returns true.
bool ParseFloorCsv(const std::string& bytes, Floor& floor, std::string& error) {
    floor = Floor{};
    size_t pos = 0;
    int row = 0;
    while (pos < bytes.size()) {
        ++row;
        const size_t end = bytes.find("\r\n", pos);
        const std::string line = bytes.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        const std::string where = "line " + std::to_string(row) + ": ";
        if (end == std::string::npos) return error = where + "does not end with CR LF", false;
        // The search above splits at CR LF pairs, so a CR or LF left within the row stands alone.
        for (unsigned char c : line)
            if (c == '\r' || c == '\n' || c >= 0x80) return error = where + "holds a bare CR, LF or a non-ASCII byte", false;
        if (line.size() < 2) return error = where + "shorter than 2 characters (it would end the floor)", false;
        if (line.size() > 253) return error = where + "longer than 253 characters", false;
        int cells = 0;
        size_t p = 0;
        while (true) {
            const size_t comma = line.find(',', p);
            const std::string text = line.substr(p, comma == std::string::npos ? std::string::npos : comma - p);
            // An empty text covers both doubled and trailing commas: "1,2," fails on its third
            // cell. The limit of three digits also keeps atoi well within the range of int.
            if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
                return error = where + "a cell is not a plain number", false;
            const int v = std::atoi(text.c_str());
            if (v > kVictim) return error = where + "code " + text + " is not a tile", false;
            floor.cells.push_back(v);
            ++cells;
            if (comma == std::string::npos) break;
            p = comma + 1;
        }
        // The first row sets the width that every later row must match.
        if (row == 1) floor.width = cells;
        else if (cells != floor.width) return error = where + "rows differ in length", false;
        pos = end + 2;
    }
    floor.height = row;
    if (row == 0) return error = "the file is empty", false;
    return true;
}

namespace {

// A floor index from 0 and a cell on it, in most uses a room's middle cell. The ordering is there
// for std::set, which the searches use to remember visited places.
struct Pos {
    int f, x, y;
    bool operator<(const Pos& o) const { return std::tie(f, x, y) < std::tie(o.f, o.x, o.y); }
    bool operator==(const Pos& o) const { return f == o.f && x == o.x && y == o.y; }
};

// The parsed stage with the game's moves.
struct Map {
    std::vector<Floor> floors;
    // A floor below or above the stage reads as kOutside, so callers can look past the ends
    // without a check of their own. x and y are passed on to Floor::At as they are.
    int At(int f, int x, int y) const { return f < 0 || f >= int(floors.size()) ? kOutside : floors[size_t(f)].At(x, y); }
    // Looks n cells from p in direction d. From a room's middle, 1 is the near side of the wall, 2
    // its far side and 3 the middle of the next room.
    int At(const Pos& p, int d, int n) const { return At(p.f, p.x + kDx[d] * n, p.y + kDy[d] * n); }
    // Where the stairs seen from p in direction d lead, as the player's and the friend's own
    // stairs find it (the well three cells on, then the one matching side on the next floor).
    bool StairsTarget(const Pos& p, int d, Pos& out) const {
        const int c = At(p, d, 1);
        if (!IsStairs(c)) return false;
        // Stairs up lead to the next higher floor index, and the matching side there must hold
        // stairs down; for stairs down it is the reverse.
        const int g = c == kStairsUp ? p.f + 1 : p.f - 1;
        const int want = c == kStairsUp ? kStairsDown : kStairsUp;
        // The well has the same x and y on both floors. From (1,1) on floor index 0 with stairs up
        // to the east, w is (4,1) on index 1; if its one matching side is south, the walker comes
        // out at (4,4).
        const Pos w{g, p.x + 3 * kDx[d], p.y + 3 * kDy[d]};
        int found = 0, e = 0;
        for (int k = 0; k < 4; ++k)
            if (At(w, k, 1) == want) ++found, e = k;
        // With no matching side, or several, there is no single way out of the well, so the stairs
        // count as impassable.
        if (found != 1) return false;
        out = {g, w.x + 3 * kDx[e], w.y + 3 * kDy[e]};
        return true;
    }
    // A room entered: holes drop the walker until it stands on firm ground or falls off the map.
    Pos Land(Pos p) const {
        while (p.f >= 0 && At(p.f, p.x, p.y) == kHole) --p.f;
        // Holes above one another are all fallen through. Falling through the lowest floor gives f
        // = -1, which callers test for before they use the position.
        return p;
    }
    bool Outside(const Pos& p) const { return At(p.f, p.x, p.y) == kOutside; }
};

// The victim's door pattern of each stage: per direction N E S W, 1 when the pattern needs it.
std::array<int, 4> PatternSides(int stage) {
    // Stage 1 gets zeros, so no particular side is required; CheckPlay counts its doors instead.
    switch (stage) {
    case 2: return {1, 1, 1, 1};
    case 3: return {1, 1, 0, 1};
    case 4: return {1, 0, 1, 1};
    case 5: return {0, 1, 1, 1};
    default: return {0, 0, 0, 0};  // stage 1: any three sides tagged
    }
}

void CheckGrid(const Map& map, std::vector<Finding>& out) {
    for (int f = 0; f < int(map.floors.size()); ++f) {
        const Floor& fl = map.floors[size_t(f)];
        for (int y = 0; y < fl.height; ++y)
            for (int x = 0; x < fl.width; ++x) {
                const int c = fl.At(x, y);
                // Every cell is exactly one of room, corner or wall side, and each kind has its
                // own set of allowed codes.
                if (IsRoomCell(x, y)) {
                    if (!IsWalkable(c) && c != kWall && !IsStairs(c))
                        out.push_back({'b', Cell(f, x, y) + ": code " + std::to_string(c) + " in a room"});
                } else if (IsPillar(x, y)) {
                    if (c != kWall) out.push_back({'b', Cell(f, x, y) + ": a corner must be wall"});
                } else if (!(c == kWall || IsDoor(c) || IsStairs(c) || IsShelf(c))) {
                    out.push_back({'b', Cell(f, x, y) + ": code " + std::to_string(c) + " in a wall"});
                }
            }
        // The two sides of every inner wall.
        for (int y = 0; y < fl.height; ++y)
            for (int x = 0; x < fl.width; ++x) {
                // Picks the first of the two cells of each inner wall: x = 2 pairs with x2 = 3.
                // The outer wall is skipped, since it has no second side within the floor.
                int x2 = -1, y2 = -1;
                if (y % 3 == 1 && x % 3 == 2 && x + 1 < fl.width) x2 = x + 1, y2 = y;
                else if (x % 3 == 1 && y % 3 == 2 && y + 1 < fl.height) x2 = x, y2 = y + 1;
                else continue;
                // A door is one tile code repeated on both sides, so a different code on the other
                // side is a finding. That is why testing a alone is enough for the rooms below.
                const int a = fl.At(x, y), b = fl.At(x2, y2);
                if ((IsDoor(a) || IsDoor(b)) && a != b)
                    out.push_back({'b', Cell(f, x, y) + ": the two sides of a door differ"});
                // The rooms on either side of the wall.
                const int r1 = fl.At(2 * x - x2, 2 * y - y2), r2 = fl.At(2 * x2 - x, 2 * y2 - y);
                if (IsDoor(a) && (!IsWalkable(r1) || !IsWalkable(r2)))
                    out.push_back({'b', Cell(f, x, y) + ": a door into solid rock or a stair well"});
                // Two shelves back to back are allowed, one for each room; otherwise the other
                // side must be plain wall.
                if ((IsShelf(a) && !IsShelf(b) && b != kWall) || (IsShelf(b) && !IsShelf(a) && a != kWall))
                    out.push_back({'b', Cell(f, x, y) + ": a shelf must have a wall behind it"});
            }
    }
}

void CheckStarts(const Map& map, std::vector<Finding>& out) {
    const std::pair<int, const char*> kStarts[] = {{kPlayer, "player"}, {kFriend, "friend"}, {kVictim, "victim"}};
    for (auto& [code, name] : kStarts) {
        // Counted over all floors together. CheckPlay relies on exactly one of each, as FindCode
        // returns just the first match.
        int n = 0;
        for (const Floor& fl : map.floors)
            for (int c : fl.cells) n += c == code;
        if (n != 1) out.push_back({'c', std::string("the stage needs exactly one ") + name + " start, it has " + std::to_string(n)});
    }
}

void CheckStairs(const Map& map, std::vector<Finding>& out) {
    // Cells that belong to a complete flight. A flight is normally met from both its ends, and the
    // set absorbs the repeats.
    std::set<Pos> covered;
    for (int f = 0; f < int(map.floors.size()); ++f) {
        const Floor& fl = map.floors[size_t(f)];
        for (int y = 1; y < fl.height; y += 3)
            for (int x = 1; x < fl.width; x += 3) {
                const Pos a{f, x, y};
                if (!IsWalkable(map.At(f, x, y))) continue;
                for (int d = 0; d < 4; ++d) {
                    const int c = map.At(a, d, 1);
                    if (!IsStairs(c)) continue;
                    const std::string what = RoomName(f, x, y) + ", stairs " + kDirName[d] + ": ";
                    const Pos w{f, x + 3 * kDx[d], y + 3 * kDy[d]};
                    const int g = c == kStairsUp ? f + 1 : f - 1;
                    const int other = c == kStairsUp ? kStairsDown : kStairsUp;
                    // Seen from the room, the near side, the far side and the well's middle must
                    // all hold the same stairs code, at distances 1, 2 and 3.
                    if (map.At(a, d, 2) != c || map.At(w.f, w.x, w.y) != c) {
                        out.push_back({'d', what + "the wall's far side and the well beyond must hold the stairs too"});
                        continue;
                    }
                    bool sealed = true;
                    // The side facing back to the room is left out, as it holds the stairs: for
                    // stairs to the east (d = 1), k = 3 is skipped.
                    for (int k = 0; k < 4; ++k)
                        if (k != (d + 2) % 4 && map.At(w, k, 1) != kWall) sealed = false;
                    if (!sealed) out.push_back({'d', what + "the well must be walled on its other sides"});
                    if (g < 0 || g >= int(map.floors.size())) {
                        out.push_back({'d', what + "no floor there"});
                        continue;
                    }
                    // The same search as Map::StairsTarget, but stricter: the well's middle, the
                    // far side of the wall and the room beyond must fit too. e names the matching
                    // side only when found is 1.
                    const Pos wg{g, w.x, w.y};
                    int found = 0, e = 0;
                    for (int k = 0; k < 4; ++k)
                        if (map.At(wg, k, 1) == other) ++found, e = k;
                    const Pos b{g, w.x + 3 * kDx[e], w.y + 3 * kDy[e]};
                    if (map.At(g, w.x, w.y) != other || found != 1 || map.At(wg, e, 2) != other ||
                        !IsWalkable(map.At(b.f, b.x, b.y))) {
                        out.push_back({'d', what + "the well does not lead to exactly one room on floor " + std::to_string(g + 1)});
                        continue;
                    }
                    // A flight covers six cells: two wall sides on each floor and the well's
                    // middle on both.
                    for (int k = 1; k <= 2; ++k) {
                        covered.insert({f, x + k * kDx[d], y + k * kDy[d]});
                        covered.insert({g, w.x + k * kDx[e], w.y + k * kDy[e]});
                    }
                    covered.insert(w);
                    covered.insert(wg);
                }
            }
    }
    // Finds stairs that no room leads to, such as a lone well. Flights rejected above were not
    // entered in the set, so their cells can be reported here as well.
    for (int f = 0; f < int(map.floors.size()); ++f) {
        const Floor& fl = map.floors[size_t(f)];
        for (int y = 0; y < fl.height; ++y)
            for (int x = 0; x < fl.width; ++x)
                if (IsStairs(fl.At(x, y)) && !covered.count({f, x, y}))
                    out.push_back({'d', Cell(f, x, y) + ": stairs that belong to no flight"});
    }
}

void CheckHoles(const Map& map, std::vector<Finding>& out) {
    for (int f = 0; f < int(map.floors.size()); ++f) {
        const Floor& fl = map.floors[size_t(f)];
        for (int y = 0; y < fl.height; ++y)
            for (int x = 0; x < fl.width; ++x) {
                // The room below may itself be a hole, as IsWalkable accepts one; that hole then
                // gets its own check against the floor beneath it.
                if (fl.At(x, y) != kHole) continue;
                if (f == 0) out.push_back({'e', Cell(f, x, y) + ": a hole on the lowest floor leads out of the map"});
                else if (!IsWalkable(map.At(f - 1, x, y)))
                    out.push_back({'e', Cell(f, x, y) + ": no room below the hole"});
            }
    }
}

void CheckSides(const Map& map, std::vector<Finding>& out) {
    for (int f = 0; f < int(map.floors.size()); ++f) {
        const Floor& fl = map.floors[size_t(f)];
        if (fl.width % 3 || fl.height % 3)
            out.push_back({'h', "floor " + std::to_string(f + 1) + ": the size must be whole rooms of 3 x 3 cells"});
    }
}

Pos FindCode(const Map& map, int code) {
    for (int f = 0; f < int(map.floors.size()); ++f) {
        const Floor& fl = map.floors[size_t(f)];
        for (int y = 0; y < fl.height; ++y)
            for (int x = 0; x < fl.width; ++x)
                if (fl.At(x, y) == code) return {f, x, y};
    }
    // The negative floor marks a code that was not found; CheckFriendRegion tests for it.
    return {-1, -1, -1};
}

// The rooms a walker reaches from `start` through doors it may pass, stairs and holes; sets
// `leaves` when it can pass a door or fall out of the map.
std::set<Pos> Region(const Map& map, Pos start, bool (*passes)(int), bool& leaves, std::string& how) {
    // A breadth-first search over room middles. Rooms enter `seen` when they are queued, so each
    // is expanded once even if several doors lead to it.
    std::set<Pos> seen{start};
    std::deque<Pos> todo{start};
    leaves = false;
    while (!todo.empty()) {
        const Pos p = todo.front();
        todo.pop_front();
        for (int d = 0; d < 4; ++d) {
            Pos t;
            const int c = map.At(p, d, 1);
            if (passes(c)) t = {p.f, p.x + 3 * kDx[d], p.y + 3 * kDy[d]};
            else if (!map.StairsTarget(p, d, t)) continue;
            // Falling is resolved before the room is recorded, so a room reached over a hole is
            // stored as the one landed in.
            t = map.Land(t);
            if (t.f < 0 || map.Outside(t)) {
                // Only the first way out found is described in `how`.
                if (!leaves) how = RoomName(p.f, p.x, p.y) + ", side " + kDirName[d];
                leaves = true;
                continue;
            }
            if (seen.insert(t).second) todo.push_back(t);
        }
    }
    return seen;
}

void CheckFriendRegion(const Map& map, std::vector<Finding>& out) {
    const Pos friendStart = FindCode(map, kFriend);
    // A missing friend is already reported by CheckStarts.
    if (friendStart.f < 0) return;
    // The player may unlock any inner door, so the friend may come to pass every door; only a
    // locked way out stays shut until it has joined.
    bool leaves = false;
    std::string how;
    // `leaves` is ignored here because IsDoor also passes locked ways out, which are allowed. The
    // loop looks instead for outer doors that open without a key.
    for (const Pos& p : Region(map, friendStart, IsDoor, leaves, how))
        for (int d = 0; d < 4; ++d)
            if (IsOpenable(map.At(p, d, 1)) && map.At(p, d, 3) == kOutside)
                out.push_back({'g', "the friend can walk out of the map at " + RoomName(p.f, p.x, p.y) + ", side " + kDirName[d]});
}

void CheckPlay(const Map& map, int stageNumber, std::vector<Finding>& out) {
    // ValidateStageFiles calls this only when the other checks found nothing, so all three starts
    // exist.
    const Pos start = FindCode(map, kPlayer), friendStart = FindCode(map, kFriend), victim = FindCode(map, kVictim);
    bool friendLeaves = false;
    std::string how;
    // The rooms the friend can get to by itself, without any locked door. The search below treats
    // entering one of them as meeting the friend.
    const std::set<Pos> friendRooms = Region(map, friendStart, IsOpenable, friendLeaves, how);

    // The victim's room must carry the doors of its stage's pattern, each a door the player sets.
    const std::array<int, 4> need = PatternSides(stageNumber);
    int settable = 0;
    for (int d = 0; d < 4; ++d) {
        // A door in the outer wall does not count towards the pattern.
        const bool ok = IsOpenable(map.At(victim, d, 1)) && map.At(victim, d, 3) != kOutside;
        settable += ok;
        if (need[size_t(d)] && !ok)
            out.push_back({'f', std::string("the victim's room lacks the door its pattern needs on side ") + kDirName[d]});
    }
    if (stageNumber == 1 && settable < 3) out.push_back({'f', "the victim's room needs at least three doors"});

    // States: room, keys held (bits A B C), friend joined.
    struct State {
        Pos p;
        int keys;
        bool joined;
        bool operator<(const State& o) const { return std::tie(p, keys, joined) < std::tie(o.p, o.keys, o.joined); }
    };
    // Keys and the friend are never lost, so a room has at most 8 x 2 = 16 states. Coming back
    // with a new key is a new state, which is how the search finds doors that could not be opened
    // at first.
    std::set<State> seen;
    std::deque<State> todo;
    auto push = [&](State s) {
        // What the room itself gives is added before the state is looked up: the friend, then keys
        // on its four sides. Key A sets bit 1, B bit 2 and C bit 4.
        if (friendRooms.count(s.p)) s.joined = true;
        for (int d = 0; d < 4; ++d) {
            const int c = map.At(s.p, d, 1);
            if (c >= kKeyA && c <= kKeyC) s.keys |= 1 << (c - kKeyA);
        }
        if (seen.insert(s).second) todo.push_back(s);
    };
    push({start, 0, false});
    std::set<Pos> reached;
    bool outBefore = false, outAfter = false, joined = false;
    while (!todo.empty()) {
        const State s = todo.front();
        todo.pop_front();
        reached.insert(s.p);
        joined |= s.joined;
        for (int d = 0; d < 4; ++d) {
            const int c = map.At(s.p, d, 1);
            Pos t;
            // Key and lock codes must run in the same order, as both are turned into a bit number.
            // With keys A and C, keys is 5: 5 >> 1 & 1 is 0, so lock B stays shut, while 5 >> 2 &
            // 1 is 1 and C opens. Opening uses up no key.
            if (IsOpenable(c) || (IsLocked(c) && (s.keys >> (c - kLockedA) & 1))) {
                // A locked door to the outside opens only for a player with the friend.
                if (IsLocked(c) && map.At(s.p, d, 3) == kOutside && !s.joined) continue;
                t = {s.p.f, s.p.x + 3 * kDx[d], s.p.y + 3 * kDy[d]};
            } else if (!map.StairsTarget(s.p, d, t)) {
                continue;
            }
            t = map.Land(t);
            // Leaving the map ends this path: it is noted as before or after the friend joined and
            // not queued.
            if (t.f < 0 || map.Outside(t)) {
                (s.joined ? outAfter : outBefore) = true;
                continue;
            }
            push({t, s.keys, s.joined});
        }
    }
    // Checks each key from the room it faces. Rooms with a hole are never in `reached`, since the
    // walker lands further down, so a key on their walls is reported too.
    for (int f = 0; f < int(map.floors.size()); ++f) {
        const Floor& fl = map.floors[size_t(f)];
        for (int y = 1; y < fl.height; y += 3)
            for (int x = 1; x < fl.width; x += 3)
                for (int d = 0; d < 4; ++d) {
                    const int c = map.At(Pos{f, x, y}, d, 1);
                    if (c >= kKeyA && c <= kKeyC && !reached.count({f, x, y}))
                        out.push_back({'f', std::string("key ") + char('A' + c - kKeyA) + " at " + RoomName(f, x, y) + " cannot be reached"});
                }
    }
    if (!joined) out.push_back({'f', "the friend cannot be reached"});
    if (!reached.count(victim)) out.push_back({'f', "the victim's room cannot be reached"});
    if (outBefore) out.push_back({'f', "the way out opens before the friend has joined"});
    if (!outAfter) out.push_back({'f', "no way out after the friend has joined"});
}

}  // namespace

std::vector<Finding> ValidateStageFiles(int stageNumber, const std::vector<std::string>& files) {
    std::vector<Finding> out;
    Map map;
    for (size_t i = 0; i < files.size(); ++i) {
        Floor fl;
        std::string error;
        if (!ParseFloorCsv(files[i], fl, error)) out.push_back({'a', "floor " + std::to_string(i + 1) + ", " + error});
        else if (i > 0 && (fl.width != map.floors[0].width || fl.height != map.floors[0].height))
            out.push_back({'a', "floor " + std::to_string(i + 1) + " differs in size from floor 1"});
        // Added even after an error, so that positions stay in step with the file numbers and
        // floors[0] exists for the size comparison.
        map.floors.push_back(fl);
    }
    if (files.empty()) out.push_back({'a', "no floor files"});
    // The checks below look from floor to floor at the same x and y, so they need every floor
    // parsed and equal in size.
    if (!out.empty()) return out;
    CheckGrid(map, out);
    CheckStarts(map, out);
    CheckStairs(map, out);
    CheckHoles(map, out);
    CheckFriendRegion(map, out);
    CheckSides(map, out);
    // The play search trusts unique starts and well-formed stairs and doors; on a stage with other
    // findings its results would mislead.
    if (out.empty()) CheckPlay(map, stageNumber, out);
    return out;
}

std::vector<Finding> ValidateMemoUse(const std::vector<Stage>& stages) {
    std::vector<Finding> out;
    // Shared by all stages, so a memo repeated in another stage is found as well. Each further
    // copy gives a finding: three shelves with one memo give two.
    std::set<int> used;
    for (const Stage& s : stages)
        for (const Floor& fl : s.floors)
            for (int c : fl.cells)
                if (c >= kMemoFirst && c <= kMemoLast && !used.insert(c).second)
                    out.push_back({'i', "memo " + std::to_string(c - kMemoFirst + 1) + " lies on more than one shelf"});
    return out;
}

}  // namespace gamedata
