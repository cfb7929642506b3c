// JPEG through libjpeg-turbo: 8-bit grey and colour (YCbCr, RGB) read, grey or RGB written.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "imagefile/formats/input.h"

namespace matte::imagefile::formats {
namespace {

// libjpeg reports errors through this, by longjmp back to the decoder's frame.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
  char warning[JMSG_LENGTH_MAX] = {};  // the first: libjpeg warns of corrupt data, and goes on
};

void on_jpeg_error(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

void on_jpeg_message(j_common_ptr info, int level) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  if (level < 0 && errors->warning[0] == 0) (*info->err->format_message)(info, errors->warning);
}

// A progressive file may repeat its scans: each one is a pass over every coefficient of the image,
// so a small file of thousands of scans takes minutes while libjpeg warns of nothing. Encoders
// write about ten (libjpeg's simple progression: 10 for colour, 6 for grey; tuned scan scripts a
// few tens at most); beyond this many the file is refused, which bounds a multi-scan decode to
// about that many passes over its image.
constexpr int kMaxJpegScans = 100;

struct JpegProgress {
  jpeg_progress_mgr manager;
  JpegErrors* errors;
};

// Called by libjpeg as it works through the file; stops a file of too many scans.
void on_jpeg_progress(j_common_ptr common) {
  if (!common->is_decompressor) return;
  auto* info = reinterpret_cast<j_decompress_ptr>(common);
  if (info->input_scan_number <= kMaxJpegScans) return;
  auto* progress = reinterpret_cast<JpegProgress*>(common->progress);
  std::snprintf(progress->errors->message, sizeof progress->errors->message,
                "more than %d scans (encoders write about 10); refused, as each scan is another "
                "pass over the whole image",
                kMaxJpegScans);
  std::longjmp(progress->errors->jump, 1);
}

// The source: bytes from the input a block at a time, so the decoder holds one block of the file.
struct JpegSource {
  jpeg_source_mgr manager;
  Input* input;
  bool ended = false;
  bool read_failed = false;
  JOCTET buffer[16384];
};

void source_init(j_decompress_ptr) {}

boolean source_fill(j_decompress_ptr info) {
  auto* source = reinterpret_cast<JpegSource*>(info->src);
  size_t got = 0;
  try {
    got = source->input->read(source->buffer, sizeof source->buffer);
  } catch (const FileError&) {
    source->read_failed = true;
  }
  if (got == 0) {
    // The end comes early: libjpeg gets an end marker and warns; the decoder then refuses.
    source->ended = true;
    source->buffer[0] = 0xFF;
    source->buffer[1] = JPEG_EOI;
    got = 2;
  }
  source->manager.next_input_byte = source->buffer;
  source->manager.bytes_in_buffer = got;
  return TRUE;
}

void source_skip(j_decompress_ptr info, long count) {
  auto* source = reinterpret_cast<JpegSource*>(info->src);
  while (count > long(source->manager.bytes_in_buffer)) {
    count -= long(source->manager.bytes_in_buffer);
    source_fill(info);
    if (source->ended) return;
  }
  source->manager.next_input_byte += count;
  source->manager.bytes_in_buffer -= size_t(count);
}

void source_term(j_decompress_ptr) {}

// Memory libjpeg may take besides its row buffers: a progressive file keeps every coefficient
// of the image (2 bytes a sample), which a real file pays for with its own bytes: this admits
// files down to about 0.1 bit a pixel, flatter than photographs and scans compress.
constexpr int64_t kJpegMemoryBase = int64_t(32) << 20;
constexpr int64_t kJpegMemoryPerFileByte = 512;

constexpr char kExifHeader[] = "Exif\0";  // and a second NUL: 6 bytes before the TIFF structure

// The ICC profile (its APP2 chunks joined) and the EXIF of the markers read with the header.
void read_jpeg_metadata(jpeg_decompress_struct& info, Metadata& metadata) {
  JOCTET* profile = nullptr;
  unsigned int length = 0;
  if (jpeg_read_icc_profile(&info, &profile, &length) && profile)
    metadata.icc.assign(profile, profile + length);
  std::free(profile);
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next)
    if (marker->marker == JPEG_APP0 + 1 && marker->data_length > 6 &&
        std::memcmp(marker->data, kExifHeader, 6) == 0 && metadata.exif.empty())
      metadata.exif.assign(marker->data + 6, marker->data + marker->data_length);
}

// Decodes into `out`; false with libjpeg's message in `errors`, or with `refusal` set. Stops at
// the first sign of damage (libjpeg would go on with grey rows to the claimed height), so memory
// follows the data the file holds. `file_size` is the input's length (-1: a pipe); for a
// multi-scan file, a pipe's, as far as the memory rule needs it.
bool decode_jpeg_body(jpeg_decompress_struct& info, JpegErrors& errors, JpegSource& source,
                      Decoded& out, std::string& refusal, int64_t& file_size) {
  if (setjmp(errors.jump)) return false;
  // APP1 (EXIF) and APP2 (ICC profile) markers are kept for the metadata; the rest are skipped.
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&info, TRUE);
  read_jpeg_metadata(info, out.metadata);
  try {
    check_dimensions(*source.input, info.image_width, info.image_height);
  } catch (const FileError& e) {
    refusal = e.what();
    return false;
  }
  const bool multi_scan = jpeg_has_multiple_scans(&info);
  if (multi_scan) {
    // The length of a pipe too, or enough of it to admit every coefficient by the rule below.
    const int64_t coefficients = (int64_t(info.image_width) + 16) *
                                 (int64_t(info.image_height) + 16) * info.num_components * 2;
    const int64_t enough =
        std::max<int64_t>(0, coefficients - kJpegMemoryBase) / kJpegMemoryPerFileByte + 1;
    try {
      file_size = source.input->size_or_ahead(size_t(enough));
    } catch (const FileError&) {
      source.read_failed = true;
      return false;
    }
  }
  if (file_size >= 0)
    info.mem->max_memory_to_use = long(kJpegMemoryBase + kJpegMemoryPerFileByte * file_size);
  const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
  if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
    refusal = "CMYK JPEG files are not read; convert to RGB first";
    return false;
  }
  info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  out.kind = std::string(grey ? "grey" : "colour") + " JPEG" + (multi_scan ? " (progressive)" : "");
  // Before jpeg_start_decompress, which reads every scan of a multi-scan file.
  try {
    source.input->announce(int(info.image_width), int(info.image_height), grey ? 1 : 3, out.kind);
  } catch (const FileError& e) {
    refusal = e.what();
    return false;
  }
  jpeg_start_decompress(&info);
  out.width = int(info.output_width);
  out.height = int(info.output_height);
  out.channels = info.output_components;
  const size_t row_bytes = size_t(out.width) * out.channels;
  reserve_samples(out.samples, *source.input, row_bytes * out.height);
  while (info.output_scanline < info.output_height) {
    if (source.ended || errors.warning[0]) return true;  // refused by the caller
    JSAMPROW row = grow(out.samples, row_bytes);
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  return true;
}

}  // namespace

Decoded decode_jpeg(Input& input) {
  JpegErrors errors;
  jpeg_decompress_struct info;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = on_jpeg_error;
  errors.manager.emit_message = on_jpeg_message;
  jpeg_create_decompress(&info);
  auto source = std::make_unique<JpegSource>();
  source->input = &input;
  source->manager.init_source = source_init;
  source->manager.fill_input_buffer = source_fill;
  source->manager.skip_input_data = source_skip;
  source->manager.resync_to_restart = jpeg_resync_to_restart;
  source->manager.term_source = source_term;
  source->manager.bytes_in_buffer = 0;
  source->manager.next_input_byte = nullptr;
  info.src = &source->manager;
  JpegProgress progress{};
  progress.manager.progress_monitor = on_jpeg_progress;
  progress.errors = &errors;
  info.progress = &progress.manager;
  Decoded decoded;
  decoded.format = FileFormat::kJpeg;
  std::string refusal;
  int64_t file_size = input.size();
  const bool ok = decode_jpeg_body(info, errors, *source, decoded, refusal, file_size);
  jpeg_destroy_decompress(&info);
  if (!refusal.empty())
    throw FileError(FileErrorKind::kInput,
                    refusal.find(input.path()) == 0 ? refusal : input.path() + ": " + refusal);
  if (source->read_failed) refuse(input.path(), "read error");
  if (source->ended) refuse(input.path(), "truncated JPEG: the file ends before the image does");
  // libjpeg asks for backing store when the memory it may take (set from the file's length) is
  // less than a multi-scan image's coefficients need.
  if (!ok && std::strncmp(errors.message, "Backing store", 13) == 0)
    refuse(input.path(), "truncated JPEG: a multi-scan " + std::to_string(info.image_width) +
                             " x " + std::to_string(info.image_height) + " image cannot fit in " +
                             std::to_string(file_size) + " bytes");
  // libjpeg's own allocations failing are no damage of the file.
  if (!ok && errors.manager.msg_code == JERR_OUT_OF_MEMORY) throw std::bad_alloc();
  if (!ok) refuse(input.path(), std::string("damaged JPEG: ") + errors.message);
  if (errors.warning[0]) refuse(input.path(), std::string("damaged JPEG: ") + errors.warning);
  return decoded;
}

std::vector<uint8_t> encode_jpeg(ImageView image, int quality, const Metadata& metadata) {
  if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION)
    throw FileError(FileErrorKind::kOutput,
                    "JPEG holds at most " + std::to_string(JPEG_MAX_DIMENSION) +
                        " pixels on a side; this image is " + std::to_string(image.width) + " x " +
                        std::to_string(image.height));
  JpegErrors errors;
  jpeg_compress_struct info;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = on_jpeg_error;
  errors.manager.emit_message = on_jpeg_message;
  jpeg_create_compress(&info);
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&info);
    std::free(bytes);
    throw FileError(FileErrorKind::kOutput, std::string("JPEG encoding failed: ") + errors.message);
  }
  jpeg_mem_dest(&info, &bytes, &size);
  info.image_width = JDIMENSION(image.width);
  info.image_height = JDIMENSION(image.height);
  info.input_components = image.channels;
  info.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  // EXIF in APP1 (one marker holds at most 65533 bytes), then the ICC profile in APP2 chunks.
  if (!metadata.exif.empty() && metadata.exif.size() + 6 <= 65533) {
    std::vector<JOCTET> app1(kExifHeader, kExifHeader + 6);
    app1.insert(app1.end(), metadata.exif.begin(), metadata.exif.end());
    jpeg_write_marker(&info, JPEG_APP0 + 1, app1.data(), unsigned(app1.size()));
  }
  if (!metadata.icc.empty())
    jpeg_write_icc_profile(&info, metadata.icc.data(), unsigned(metadata.icc.size()));
  const size_t row_bytes = size_t(image.width) * image.channels;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.pixels + info.next_scanline * row_bytes);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<uint8_t> out(bytes, bytes + size);
  std::free(bytes);
  return out;
}

}  // namespace matte::imagefile::formats
