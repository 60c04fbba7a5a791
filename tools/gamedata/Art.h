// Every picture of the game but the floor plans: the labyrinth view and its turning animation,
// doors, stairs and shelves, the characters, items and icons, the title, stage-select and
// game-over pictures, and the help and memo pages (text set with FreeType from pages.txt).
#pragma once

#include <string>
#include <vector>

namespace gamedata {

struct PictureSize {
    std::string name;
    int width, height;
};
// The pictures this module draws with their sizes.
const std::vector<PictureSize>& ArtInventory();

// Draws them all into cgDir. False with a message when a font, the page texts or a file fails.
bool WriteArt(const std::string& pagesFile, const std::string& fontDir, const std::string& cgDir, std::string& error);

}  // namespace gamedata
