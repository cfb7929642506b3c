// A contact sheet: small labelled copies of images side by side in one RGB image.
#pragma once

#include <string>
#include <vector>

#include "tools/tool_files.h"

namespace matte::tool {

// The image scaled by nearest neighbour to fit within max_width x max_height (never enlarged),
// as RGB: grey masks become grey RGB.
Image thumbnail(const Image& image, int max_width, int max_height);

struct SheetTile {
  std::string label;  // drawn in capitals with a built-in 5 x 7 font
  Image image;
};

// Tiles in rows of `columns`, each thumbnail centred in a tile_width x tile_height box with its
// label underneath.
Image contact_sheet(const std::vector<SheetTile>& tiles, int columns, int tile_width,
                    int tile_height);

}  // namespace matte::tool
