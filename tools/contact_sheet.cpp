/*
 * Builds one RGB picture from many labelled images, using its own bitmap font and no text library.
 * contact_sheet works out a grid from the tile count and fills it with a dark background. Each
 * tile is then shrunk by thumbnail, copied row by row into the middle of its box, and given a
 * centred label by draw_text. The sheet is always three bytes a pixel, which thumbnail guarantees
 * for the copied tiles and draw_text relies on. Sizes and label lengths are limited before
 * copying, so tiles stay within their cells.
 */
#include "tools/contact_sheet.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace matte::tool {
namespace {

// One character as seven strings, top row first, where '#' is a lit pixel and anything else leaves
// the background showing.
struct Glyph {
  // Letters must be stored as capitals, because glyph_for raises its argument before comparing.
  char c;
  // Each string needs at least five characters: draw_text reads columns 0 to 4 without checking
  // the length.
  std::array<const char*, 7> rows;
};

// Just enough of a 5 x 7 font for file names and operation names.
constexpr Glyph kFont[] = {
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'B', {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}},
    {'C', {" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "}},
    {'D', {"#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'F', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "}},
    {'G', {" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"}},
    {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'I', {" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'J', {"  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "}},
    {'K', {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
    {'M', {"#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"}},
    {'N', {"#   #", "#   #", "##  #", "# # #", "#  ##", "#   #", "#   #"}},
    {'O', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
    {'Q', {" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"}},
    {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'U', {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'V', {"#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "}},
    {'W', {"#   #", "#   #", "#   #", "# # #", "# # #", "# # #", " # # "}},
    {'X', {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"}},
    {'Y', {"#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'Z', {"#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"}},
    {'0', {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'3', {"#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "}},
    {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
    {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
    {'6', {"  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "}},
    {'7', {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "}},
    {'8', {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}},
    {'9', {" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "}},
    {'-', {"     ", "     ", "     ", "#####", "     ", "     ", "     "}},
    {'.', {"     ", "     ", "     ", "     ", "     ", " ##  ", " ##  "}},
    {',', {"     ", "     ", "     ", "     ", " ##  ", "  #  ", " #   "}},
    {'(', {"   # ", "  #  ", " #   ", " #   ", " #   ", "  #  ", "   # "}},
    {')', {" #   ", "  #  ", "   # ", "   # ", "   # ", "  #  ", " #   "}},
    {'+', {"     ", "  #  ", "  #  ", "#####", "  #  ", "  #  ", "     "}},
    {'/', {"     ", "    #", "   # ", "  #  ", " #   ", "#    ", "     "}},
    {'=', {"     ", "     ", "#####", "     ", "#####", "     ", "     "}},
    {':', {"     ", " ##  ", " ##  ", "     ", " ##  ", " ##  ", "     "}},
};

// An advance of 6 leaves one blank column after a 5-pixel glyph, so n characters cover 6n - 1
// pixels: 17 for three.
constexpr int kGlyphWidth = 5, kGlyphHeight = 7, kAdvance = 6;
// 13 pixels: 4 above the text, 7 of glyph and 2 below.
constexpr int kLabelHeight = kGlyphHeight + 6;

const Glyph* glyph_for(char c) {
  // The cast matters where char is signed: toupper is undefined for negative values other than
  // EOF.
  const char upper = char(std::toupper(static_cast<unsigned char>(c)));
  for (const Glyph& glyph : kFont)
    if (glyph.c == upper) return &glyph;
  return nullptr;  // spaces and anything unknown leave a gap
}

// x and y are the top left corner of the first character. Only lit pixels are written, so the
// background stays between the strokes.
void draw_text(Image& sheet, int x, int y, const std::string& text, uint8_t shade) {
  for (const char c : text) {
    if (const Glyph* glyph = glyph_for(c))
      for (int row = 0; row < kGlyphHeight; ++row)
        for (int col = 0; col < kGlyphWidth; ++col) {
          const int px = x + col, py = y + row;
          // Clipped pixel by pixel before the index is formed. Without the px test, text running
          // off the right edge would reappear at the left of the next row.
          if (glyph->rows[size_t(row)][col] != '#' || px < 0 || py < 0 || px >= sheet.width ||
              py >= sheet.height)
            continue;
          std::memset(&sheet.pixels[(size_t(py) * sheet.width + px) * 3], shade, 3);
        }
    // Advances for characters without a glyph too, which is what makes a space.
    x += kAdvance;
  }
}

}  // namespace

Image thumbnail(const Image& image, int max_width, int max_height) {
  // Scale by the tighter of the two limits, in integers so that the result is exact.
  int width = image.width, height = image.height;
  // Compares width / height with max_width / max_height by cross-multiplying. For 400 x 300 in 176
  // x 144, 57600 > 52800, so the width is the tighter limit. 64 bits keep the products from
  // overflowing.
  if (int64_t(width) * max_height > int64_t(height) * max_width) {
    // If the width already fits here, the height does too, since the image is relatively wider
    // than the box. It then keeps its size.
    if (width > max_width) {
      // Worked out before width is overwritten: 300 * 176 / 400 = 132. The floor of 1 keeps a very
      // flat image, such as 1000 x 2, from vanishing.
      height = std::max(1, int(int64_t(height) * max_width / width));
      width = max_width;
    }
  } else if (height > max_height) {
    width = std::max(1, int(int64_t(width) * max_height / height));
    height = max_height;
  }
  Image out{width, height, 3, std::vector<uint8_t>(size_t(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    // Rounding down keeps sy below image.height: for 300 rows shown in 132, the last row, 131,
    // takes source row 297.
    const int sy = int(int64_t(y) * image.height / height);
    for (int x = 0; x < width; ++x) {
      const int sx = int(int64_t(x) * image.width / width);
      const uint8_t* p = &image.pixels[(size_t(sy) * image.width + sx) * image.channels];
      uint8_t* q = &out.pixels[(size_t(y) * width + x) * 3];
      for (int c = 0; c < 3; ++c)
        q[c] = image.channels == 1 ? p[0] : p[c];
    }
  }
  return out;
}

// columns must be positive, as it is a divisor. The sheet keeps its full width even when the tiles
// do not fill one row.
Image contact_sheet(const std::vector<SheetTile>& tiles, int columns, int tile_width,
                    int tile_height) {
  constexpr int kGap = 8;
  // Rounds up, so a part-filled last row still counts: 19 tiles in 5 columns give 23 / 5 = 4 rows.
  const int rows = (int(tiles.size()) + columns - 1) / columns;
  const int cell_width = tile_width + kGap, cell_height = tile_height + kLabelHeight + kGap;
  // Each cell carries the gap on its right and bottom, and the extra kGap supplies the left and
  // top margins. Five columns of 176 give 5 * 184 + 8 = 928.
  Image sheet{columns * cell_width + kGap, rows * cell_height + kGap, 3, {}};
  sheet.pixels.assign(size_t(sheet.width) * sheet.height * 3, 48);
  for (size_t i = 0; i < tiles.size(); ++i) {
    const int left = kGap + int(i % columns) * cell_width;
    const int top = kGap + int(i / columns) * cell_height;
    const Image small = thumbnail(tiles[i].image, tile_width, tile_height);
    // thumbnail never exceeds the box, so the margins cannot be negative. A height of 132 in 144
    // leaves 6 pixels above.
    const int x0 = left + (tile_width - small.width) / 2;
    const int y0 = top + (tile_height - small.height) / 2;
    for (int y = 0; y < small.height; ++y)
      std::memcpy(&sheet.pixels[(size_t(y0 + y) * sheet.width + x0) * 3],
                  &small.pixels[size_t(y) * small.width * 3], size_t(small.width) * 3);
    // Cuts the label to what fits: 176 / 6 = 29 characters, 173 pixels wide.
    const std::string label = tiles[i].label.substr(0, size_t(tile_width / kAdvance));
    // The blank column after the last character is left out, so that the visible text is centred.
    const int text_width = int(label.size()) * kAdvance - 1;
    draw_text(sheet, left + (tile_width - text_width) / 2, top + tile_height + 4, label, 230);
  }
  return sheet;
}

}  // namespace matte::tool
