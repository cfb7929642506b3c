/*
 * Reads the tags of an Exif block into entries, writes such entries back as a new block, and turns
 * single values into numbers. parse_exif checks the header and reads the first directory and the
 * EXIF directory it points to, both through read_exif_directory, which takes its bytes from a
 * callback and also understands the BigTIFF layout. Values stay raw in the byte order of their
 * source, so write_exif, exif_integer and exif_real must be given the order the entries were read
 * with. Offsets are not kept: write_exif lays the directories out afresh and makes its own
 * pointer.
 */
#include "imagefile/formats/exif.h"

#include <algorithm>
#include <cstring>

namespace matte::imagefile::formats {
namespace {

// Takes at most 8 bytes, all of which must be readable. The bytes 01 02 give 258 in big-endian
// order and 513 in little-endian.
uint64_t get(const uint8_t* at, unsigned size, bool big_endian) {
  uint64_t v = 0;
  for (unsigned i = 0; i < size; ++i)
    v |= uint64_t(at[big_endian ? i : size - 1 - i]) << (8 * (size - 1 - i));
  return v;
}

// Overwrites bytes in place, so the buffer must already reach at + size; bits of v above that size
// are dropped.
void put(std::vector<uint8_t>& out, size_t at, uint64_t v, unsigned size, bool big_endian) {
  for (unsigned i = 0; i < size; ++i)
    out[at + (big_endian ? size - 1 - i : i)] = uint8_t(v >> (8 * i));
}

// A directory's entries, with the pointers to other directories left out (their offsets mean
// nothing in another structure).
std::vector<ExifEntry> without_pointers(std::vector<ExifEntry> entries) {
  // The tags are checked as well as the type because a pointer may be stored as a plain LONG, as
  // write_exif does itself.
  std::erase_if(entries, [](const ExifEntry& e) {
    return e.type == kExifIfd || e.tag == kTagExifIfd || e.tag == 34853 /* GPS */ ||
           e.tag == 40965 /* Interoperability */;
  });
  return entries;
}

}  // namespace

bool is_carried_main_tag(uint16_t tag) {
  switch (tag) {
    case kTagOrientation:
    case 270:    // ImageDescription
    case 271:    // Make
    case 272:    // Model
    case 305:    // Software
    case 306:    // DateTime
    case 315:    // Artist
    case 33432:  // Copyright
      return true;
    default:
      return false;
  }
}

// An unknown type gives 0, which read_exif_directory tests before it divides by the size.
unsigned exif_type_size(uint16_t type) {
  switch (type) {
    case kExifByte:
    case kExifAscii:
    case kExifSByte:
    case kExifUndefined:
      return 1;
    case kExifShort:
    case kExifSShort:
      return 2;
    case kExifLong:
    case kExifSLong:
    case kExifFloat:
    case kExifIfd:
      return 4;
    case kExifRational:
    case kExifSRational:
    case kExifDouble:
      return 8;
    default:
      return 0;
  }
}

// Fails only when the table itself is too long or cannot be read; an entry that is unusable is
// skipped and the others are kept.
std::optional<std::vector<ExifEntry>> read_exif_directory(const ReadAt& read, uint64_t offset,
                                                          bool big_endian, bool big_tiff) {
  // A classic entry is 2 + 2 + 4 + 4 = 12 bytes (tag, type, count, value field); BigTIFF widens
  // the last two to 8 each, making 20.
  const unsigned count_size = big_tiff ? 8 : 2;
  const unsigned entry_size = big_tiff ? 20 : 12;
  const unsigned inline_size = big_tiff ? 8 : 4;
  uint8_t head[8];
  if (!read(offset, count_size, head)) return std::nullopt;
  const uint64_t count = get(head, count_size, big_endian);
  // Checked before the table is allocated, so a corrupt count cannot ask for a huge buffer.
  if (count > kMaxExifEntries) return std::nullopt;
  std::vector<uint8_t> table(size_t(count) * entry_size);
  if (offset > UINT64_MAX - count_size || !read(offset + count_size, table.size(), table.data()))
    return std::nullopt;
  std::vector<ExifEntry> entries;
  uint64_t value_bytes = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* e = table.data() + i * entry_size;
    ExifEntry entry;
    entry.tag = uint16_t(get(e, 2, big_endian));
    entry.type = uint16_t(get(e + 2, 2, big_endian));
    const uint64_t values = get(e + 4, big_tiff ? 8 : 4, big_endian);
    const unsigned size = exif_type_size(entry.type);
    const uint8_t* value_field = e + 4 + (big_tiff ? 8 : 4);
    // Dividing the limit avoids a product that wraps: 2^62 values of 8 bytes would come out as 0.
    if (size == 0 || values == 0 || values > kMaxExifValueBytes / size) continue;
    const size_t bytes = size_t(values) * size;
    if (value_bytes + bytes > kMaxExifDirectoryBytes) continue;
    // The first entry accepted for a tag wins; one that was skipped does not block a later one.
    if (std::any_of(entries.begin(), entries.end(),
                    [&](const ExifEntry& seen) { return seen.tag == entry.tag; }))
      continue;
    entry.count = uint32_t(values);
    entry.bytes.resize(bytes);
    // A value that fits the field is stored in it, otherwise the field holds its offset. An 8-byte
    // rational is thus inline in BigTIFF but not in a classic directory.
    if (bytes <= inline_size) {
      std::memcpy(entry.bytes.data(), value_field, bytes);
    } else if (!read(get(value_field, inline_size, big_endian), bytes, entry.bytes.data())) {
      continue;
    }
    value_bytes += bytes;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<ExifTags> parse_exif(const uint8_t* data, size_t size) {
  if (size < 8) return std::nullopt;
  ExifTags tags;
  if (std::memcmp(data, "MM\0*", 4) == 0)
    tags.big_endian = true;
  else if (std::memcmp(data, "II*\0", 4) != 0)
    return std::nullopt;
  const ReadAt read = [&](uint64_t offset, size_t length, uint8_t* to) {
    // The first test keeps size - offset from wrapping, and offset + length is never formed.
    if (offset > size || length > size - offset) return false;
    if (length) std::memcpy(to, data + offset, length);
    return true;
  };
  const uint64_t ifd0 = get(data + 4, 4, tags.big_endian);
  const auto main = read_exif_directory(read, ifd0, tags.big_endian, false);
  if (!main) return std::nullopt;
  for (const ExifEntry& e : *main) {
    if (is_carried_main_tag(e.tag)) tags.main.push_back(e);
    // The EXIF directory: one pointer, followed once (IFD0 itself is no EXIF directory).
    if (e.tag == kTagExifIfd && (e.type == kExifLong || e.type == kExifIfd) && e.count == 1) {
      // The type and count checked above guarantee the four bytes read here.
      const uint64_t at = get(e.bytes.data(), 4, tags.big_endian);
      if (at == ifd0) continue;
      // If this directory cannot be read, the main tags are still returned.
      if (const auto exif = read_exif_directory(read, at, tags.big_endian, false))
        tags.exif = without_pointers(*exif);
    }
  }
  if (tags.empty()) return std::nullopt;
  return tags;
}

std::vector<uint8_t> write_exif(const ExifTags& tags) {
  std::vector<uint8_t> out;
  if (tags.empty()) return out;
  const bool be = tags.big_endian;
  // TIFF wants a directory's entries in ascending tag order.
  auto sorted = [](std::vector<ExifEntry> entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ExifEntry& a, const ExifEntry& b) { return a.tag < b.tag; });
    return entries;
  };
  std::vector<ExifEntry> main = sorted(tags.main);
  const std::vector<ExifEntry> exif = sorted(without_pointers(tags.exif));
  ExifEntry* pointer = nullptr;
  if (!exif.empty()) {
    main.push_back(ExifEntry{kTagExifIfd, kExifLong, 1, std::vector<uint8_t>(4)});
    main = sorted(std::move(main));
    // The address is taken after the last sort, since adding or sorting entries moves them; main
    // must stay unchanged from here on.
    for (ExifEntry& e : main)
      if (e.tag == kTagExifIfd) pointer = &e;
  }
  out.resize(8);
  std::memcpy(out.data(), be ? "MM\0*" : "II*\0", 4);
  put(out, 4, 8, 4, be);
  // Writes a directory at the end (its values after it), returns its offset; the place of
  // `pointer`'s value (when written) is kept in `pointer_at`.
  size_t pointer_at = 0;
  auto write_directory = [&](const std::vector<ExifEntry>& entries) {
    if (out.size() % 2) out.push_back(0);
    const size_t at = out.size();
    // The last four bytes stay zero, meaning no further directory. With two entries the table
    // takes 2 + 24 + 4 = 30 bytes, so one starting at 8 ends at 38.
    out.resize(at + 2 + 12 * entries.size() + 4, 0);
    put(out, at, entries.size(), 2, be);
    for (size_t i = 0; i < entries.size(); ++i) {
      const ExifEntry& e = entries[i];
      const size_t slot = at + 2 + 12 * i;
      put(out, slot, e.tag, 2, be);
      put(out, slot + 2, e.type, 2, be);
      put(out, slot + 4, e.count, 4, be);
      // Compares addresses, which works because the entries are passed by reference, not copied.
      if (&e == pointer) pointer_at = slot + 8;
      if (e.bytes.size() <= 4) {
        std::copy(e.bytes.begin(), e.bytes.end(), out.begin() + slot + 8);
      } else {
        if (out.size() % 2) out.push_back(0);
        // The value goes to the current end of the buffer, so its offset must be stored before the
        // bytes are appended.
        put(out, slot + 8, out.size(), 4, be);
        out.insert(out.end(), e.bytes.begin(), e.bytes.end());
      }
    }
    return at;
  };
  write_directory(main);
  // Writing the second directory leaves pointer_at alone, as none of its entries is the one
  // pointer refers to.
  if (pointer) put(out, pointer_at, write_directory(exif), 4, be);
  return out;
}

std::optional<int64_t> exif_integer(const ExifEntry& entry, bool big_endian, uint32_t index) {
  const unsigned size = exif_type_size(entry.type);
  // An index below the count keeps index + 1 from wrapping. An unknown type has size 0 and passes
  // here, but the switch turns it away.
  if (index >= entry.count || size_t(index + 1) * size > entry.bytes.size()) return std::nullopt;
  const uint8_t* at = entry.bytes.data() + size_t(index) * size;
  switch (entry.type) {
    case kExifByte:
    case kExifUndefined:
    case kExifShort:
    case kExifLong:
      return int64_t(get(at, size, big_endian));
    // The narrowing restores the sign: a byte of 0xFF becomes -1.
    case kExifSByte:
      return int8_t(get(at, 1, big_endian));
    case kExifSShort:
      return int16_t(get(at, 2, big_endian));
    case kExifSLong:
      return int32_t(get(at, 4, big_endian));
    default:
      return std::nullopt;
  }
}

std::optional<double> exif_real(const ExifEntry& entry, bool big_endian, uint32_t index) {
  const unsigned size = exif_type_size(entry.type);
  if (index >= entry.count || size_t(index + 1) * size > entry.bytes.size()) return std::nullopt;
  const uint8_t* at = entry.bytes.data() + size_t(index) * size;
  switch (entry.type) {
    case kExifRational:
    case kExifSRational: {
      const uint64_t n = get(at, 4, big_endian), d = get(at + 4, 4, big_endian);
      if (d == 0) return std::nullopt;
      if (entry.type == kExifRational) return double(n) / double(d);
      // Both halves are reread as signed, so 0xFFFFFFFF over 2 gives -0.5.
      return double(int32_t(n)) / double(int32_t(d));
    }
    case kExifFloat: {
      const uint32_t bits = uint32_t(get(at, 4, big_endian));
      float v;
      std::memcpy(&v, &bits, 4);
      return double(v);
    }
    case kExifDouble: {
      const uint64_t bits = get(at, 8, big_endian);
      double v;
      std::memcpy(&v, &bits, 8);
      return v;
    }
    default:
      // Integer types are left to exif_integer, which refuses the rest, such as text.
      if (const auto v = exif_integer(entry, big_endian, index)) return double(*v);
      return std::nullopt;
  }
}

}  // namespace matte::imagefile::formats
