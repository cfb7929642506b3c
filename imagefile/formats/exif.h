// EXIF in its TIFF structure, as JPEG APP1, PNG eXIf and WebP EXIF chunks hold it: a bounded
// reader of directories (from a blob in memory, or from a TIFF file), and a writer of the blob
// for what matte carries: IFD0's orientation and description tags, and the EXIF directory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace matte::imagefile::formats {

// TIFF field types and tags the blob is built from.
enum : uint16_t {
  kExifByte = 1,
  kExifAscii = 2,
  kExifShort = 3,
  kExifLong = 4,
  kExifRational = 5,
  kExifSByte = 6,
  kExifUndefined = 7,
  kExifSShort = 8,
  kExifSLong = 9,
  kExifSRational = 10,
  kExifFloat = 11,
  kExifDouble = 12,
  kExifIfd = 13,
};
constexpr uint16_t kTagOrientation = 274;
constexpr uint16_t kTagExifIfd = 34665;

// The IFD0 tags an EXIF blob carries along: Orientation, and the description tags
// ImageDescription, Make, Model, Software, DateTime, Artist and Copyright (all ASCII).
bool is_carried_main_tag(uint16_t tag);

// The bounds on what is read: entries a directory may hold, bytes one value may hold, and bytes
// all the values of one directory may hold. A directory past the first bound is malformed; a
// value past the others is dropped.
constexpr uint64_t kMaxExifEntries = 1000;
constexpr uint64_t kMaxExifValueBytes = 65535;
constexpr uint64_t kMaxExifDirectoryBytes = uint64_t(1) << 20;

// One entry of a directory: its value's bytes in the byte order of the structure it came from.
struct ExifEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  std::vector<uint8_t> bytes;  // count values of the type's size
};

// What matte carries of an EXIF blob, in the blob's byte order.
struct ExifTags {
  bool big_endian = false;
  std::vector<ExifEntry> main;  // IFD0's carried tags (is_carried_main_tag)
  std::vector<ExifEntry> exif;  // the EXIF directory's entries, but pointers to other directories
  bool empty() const { return main.empty() && exif.empty(); }
};

// The size of one value of a classic TIFF type (1 to 13), else 0.
unsigned exif_type_size(uint16_t type);

// Reads `length` bytes at `offset` of a source into `to`; false when they are not all there.
using ReadAt = std::function<bool(uint64_t offset, size_t length, uint8_t* to)>;

// The entries of the directory at `offset` of a source in the given byte order, classic (12-byte
// entries) or BigTIFF (20-byte). Entries of a type that is not classic TIFF's or a value out of
// the source or past the bounds are dropped, as are repeated tags (the first is kept); a
// directory whose count or entries are not all in the source, or hold more than kMaxExifEntries,
// is malformed: nothing. The directory's link to a next one is not followed.
std::optional<std::vector<ExifEntry>> read_exif_directory(const ReadAt& read, uint64_t offset,
                                                          bool big_endian, bool big_tiff);

// The carried tags of an EXIF blob: IFD0 (malformed: nothing) and the EXIF directory it points to
// (malformed, or IFD0 itself: no EXIF entries). Nothing when neither holds a carried entry.
std::optional<ExifTags> parse_exif(const uint8_t* data, size_t size);

// The blob: header, IFD0 with the main entries and (when there are EXIF entries) the pointer to
// the EXIF directory, then that directory; entries in the order of their tags. Empty for no tags.
std::vector<uint8_t> write_exif(const ExifTags& tags);

// Value `index` of an entry of an integer type (BYTE, SHORT, LONG, their signed forms,
// UNDEFINED), or the numerator and denominator of a rational; nothing for another type or an
// index past its count.
std::optional<int64_t> exif_integer(const ExifEntry& entry, bool big_endian, uint32_t index);
std::optional<double> exif_real(const ExifEntry& entry, bool big_endian, uint32_t index);

}  // namespace matte::imagefile::formats
