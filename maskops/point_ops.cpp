// MaskInvert, MaskThresh, MaskMap and MaskFill: one mask changed pixel by pixel by a point rule.
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include <matte/matte.h>
#include "core/mask_rules.h"
#include "core/span_walk.h"
#include "maskops/mask_pair.h"
#include "maskops/point_rules.h"
#include "maskops/single_mask.h"

using namespace matte;

extern "C" int MaskInvert(BufferHandle mask) noexcept {
  return change_mask(mask, FUNCTION_MASK_INVERT, LOCK_DETAIL_MASK_INVERT,
                     [](uint8_t* pixels, std::size_t count) {
                       // The service inverts, and is called even for an empty mask. Its count is
                       // an int, so a larger mask goes over in int-sized pieces.
                       do {
                         const int piece = int(std::min<std::size_t>(count, INT_MAX));
                         InvertBytes(nullptr, pixels, piece);
                         pixels += piece;
                         count -= std::size_t(piece);
                       } while (count > 0);
                     });
}

extern "C" int MaskThresh(BufferHandle mask, int threshold) noexcept {
  return change_mask(mask, FUNCTION_MASK_THRESH, LOCK_DETAIL_MASK_THRESH,
                     [threshold](uint8_t* pixels, std::size_t count) {
                       // Outside 1..255 every byte lands on the same side of the threshold.
                       if (threshold <= 0) return walk_bytes(pixels, count, ConstantRule{255});
                       if (threshold > 255) return walk_bytes(pixels, count, ConstantRule{0});
                       walk_bytes(pixels, count, ThresholdRule{uint8_t(threshold)});
                     });
}

extern "C" int MaskMap(BufferHandle mask, const uint8_t* table) noexcept {
  // No table is an argument error, not a failure of the services.
  if (table == nullptr) return 0;
  return change_mask(mask, FUNCTION_MASK_MAP, LOCK_DETAIL_MASK_MAP,
                     [table](uint8_t* pixels, std::size_t count) {
                       // A table that lies in the mask itself would change under the walk, and
                       // each path would read it at other moments; a copy taken before the walk
                       // gives every byte the table as it was when the call began.
                       std::array<uint8_t, 256> own;
                       std::memcpy(own.data(), table, own.size());
                       walk_bytes(pixels, count, TableRule{own.data()});
                     });
}

extern "C" int MaskFill(BufferHandle source, BufferHandle destination, int level) noexcept {
  const rules::FillToLevelRule rule{uint32_t(level) & 255u};
  return combine_mask_pair(
      source, destination, FUNCTION_MASK_FILL,
      [rule](const uint8_t* source_pixels, uint8_t* destination_pixels, std::size_t count) {
        walk_pairs(source_pixels, destination_pixels, count, rule);
      });
}
