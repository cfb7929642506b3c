// JPEG through libjpeg-turbo: 8-bit grey and colour (YCbCr, RGB) read, grey or RGB written.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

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

// Faults in the pages of the block a decode is about to fill, on a thread of its own that runs
// ahead of the rows: the kernel's zeroing of the fresh pages then happens beside the decode
// instead of in it. MADV_POPULATE_WRITE maps only pages not mapped yet and never changes a byte,
// so the decoder's rows are untouched wherever the two meet.
class PagesAhead {
 public:
  PagesAhead() = default;
  PagesAhead(const PagesAhead&) = delete;
  PagesAhead& operator=(const PagesAhead&) = delete;
  ~PagesAhead() { stop(); }

  // Starts on [block, block + bytes), which must stay allocated until stop().
  void start(const uint8_t* block, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) return;
    const auto begin = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (begin + uintptr_t(page) - 1) & ~uintptr_t(page - 1);
    const uintptr_t end = (begin + bytes) & ~uintptr_t(page - 1);
    if (end <= first) return;
    try {
      thread_ = std::thread([this, first, end] {
        constexpr uintptr_t kStep = uintptr_t(2) << 20;
        for (uintptr_t at = first; at < end && !stopped_.load(std::memory_order_relaxed);
             at += kStep)
          // An older kernel has no such advice (EINVAL): the decoder faults its pages itself.
          if (madvise(reinterpret_cast<void*>(at), std::min(kStep, end - at),
                      MADV_POPULATE_WRITE) != 0)
            break;
      });
    } catch (const std::exception&) {
      // No thread to be had: the decoder faults its pages itself.
    }
#else
    (void)block;
    (void)bytes;
#endif
  }
  void stop() {
    stopped_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
  std::atomic<bool> stopped_{false};
};

// A decode's samples worth faulting in ahead: a block of at least this many bytes, set aside
// whole (so it does not move while the thread works on it), where the caller allows a thread.
constexpr size_t kPagesAheadBytes = size_t(8) << 20;

void fault_in_ahead(PagesAhead& ahead, const std::vector<uint8_t>& samples, size_t total,
                    const Input& input) {
  if (input.options().threads > 1 && total >= kPagesAheadBytes && samples.capacity() >= total)
    ahead.start(samples.data(), total);
}

// The source: bytes from the input a block at a time, so the decoder holds one block of the file.
struct JpegSource {
  jpeg_source_mgr manager;
  Input* input;
  bool ended = false;
  bool read_failed = false;
  JOCTET buffer[16384];
  std::vector<uint8_t> strip;  // RGB rows of a colour file read for a mask
  PagesAhead pages_ahead;      // the samples' pages, faulted in ahead of the rows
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

// The rows of RGB samples a colour decode read for a mask holds at once.
constexpr int kMaskStripRows = 16;

// The rest of decode_jpeg_body for a colour file read for a mask: RGB rows into a strip, their
// mask values onto `out`'s samples. libjpeg's longjmp comes back past this frame, so the strip is
// the source's, which outlives the decode.
bool decode_rows_to_mask(jpeg_decompress_struct& info, JpegErrors& errors, JpegSource& source,
                         Decoded& out, const MaskRule& rule) {
  const size_t width = size_t(out.width);
  std::vector<uint8_t>& strip = source.strip;
  strip.resize(width * 3 * kMaskStripRows);
  JSAMPROW rows[kMaskStripRows];
  for (int r = 0; r < kMaskStripRows; ++r)
    rows[r] = strip.data() + size_t(r) * width * 3;
  while (info.output_scanline < info.output_height) {
    if (source.ended || errors.warning[0]) return true;  // refused by the caller
    const JDIMENSION got = jpeg_read_scanlines(&info, rows, kMaskStripRows);
    mask_values(strip.data(), 3, width * got, rule, grow(out.samples, width * got));
  }
  jpeg_finish_decompress(&info);
  return true;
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
  const std::optional<MaskRule>& mask_rule = source.input->options().mask_rule;
  if (mask_rule && out.channels == 3) {
    // Read for a mask: each strip of RGB rows becomes mask values as it arrives.
    reserve_samples(out.samples, *source.input, size_t(out.width) * out.height);
    fault_in_ahead(source.pages_ahead, out.samples, size_t(out.width) * out.height, *source.input);
    out.channels = 1;
    out.reduced = true;
    return decode_rows_to_mask(info, errors, source, out, *mask_rule);
  }
  reserve_samples(out.samples, *source.input, row_bytes * out.height);
  fault_in_ahead(source.pages_ahead, out.samples, row_bytes * out.height, *source.input);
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
  bool ok = false;
  try {
    ok = decode_jpeg_body(info, errors, *source, decoded, refusal, file_size);
  } catch (...) {  // memory for the samples: the thread ends before they are freed
    source->pages_ahead.stop();
    jpeg_destroy_decompress(&info);
    throw;
  }
  source->pages_ahead.stop();  // before the samples can be freed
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

namespace {

// The encoder's output, straight into a vector that doubles as it fills.
struct VectorDestination {
  jpeg_destination_mgr manager;
  std::vector<uint8_t>* out;
};

void destination_init(j_compress_ptr info) {
  auto* destination = reinterpret_cast<VectorDestination*>(info->dest);
  std::vector<uint8_t>& out = *destination->out;
  bool grown = true;
  try {
    out.resize(std::max<size_t>(out.capacity(), size_t(1) << 16));
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  if (!grown) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
  destination->manager.next_output_byte = out.data();
  destination->manager.free_in_buffer = out.size();
}

boolean destination_empty(j_compress_ptr info) {
  auto* destination = reinterpret_cast<VectorDestination*>(info->dest);
  std::vector<uint8_t>& out = *destination->out;
  // libjpeg asks for room only once the whole buffer is full.
  const size_t full = out.size();
  bool grown = true;
  try {
    out.resize(full * 2);
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  if (!grown) ERREXIT1(info, JERR_OUT_OF_MEMORY, 1);
  destination->manager.next_output_byte = out.data() + full;
  destination->manager.free_in_buffer = out.size() - full;
  return TRUE;
}

void destination_term(j_compress_ptr info) {
  auto* destination = reinterpret_cast<VectorDestination*>(info->dest);
  destination->out->resize(destination->out->size() - destination->manager.free_in_buffer);
}

void check_jpeg_size(ImageView image) {
  if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION)
    throw FileError(FileErrorKind::kOutput,
                    "JPEG holds at most " + std::to_string(JPEG_MAX_DIMENSION) +
                        " pixels on a side; this image is " + std::to_string(image.width) + " x " +
                        std::to_string(image.height));
}

// What one encode of rows [first, first + rows) of an image needs and gives back.
struct RowsEncode {
  ImageView image;
  int first = 0;
  int rows = 0;
  int quality = 90;
  const Metadata* metadata = nullptr;  // written into this encode's file when given
  bool restarts = false;               // a restart marker after every row of MCUs
  std::vector<uint8_t> out;
  JpegErrors errors;
  bool out_of_memory = false;
};

// The EXIF in APP1 (one marker holds at most 65533 bytes), then the ICC profile in APP2 chunks.
void write_jpeg_metadata(jpeg_compress_struct& info, const Metadata& metadata) {
  if (!metadata.exif.empty() && metadata.exif.size() + 6 <= 65533) {
    std::vector<JOCTET> app1(kExifHeader, kExifHeader + 6);
    app1.insert(app1.end(), metadata.exif.begin(), metadata.exif.end());
    jpeg_write_marker(&info, JPEG_APP0 + 1, app1.data(), unsigned(app1.size()));
  }
  if (!metadata.icc.empty())
    jpeg_write_icc_profile(&info, metadata.icc.data(), unsigned(metadata.icc.size()));
}

// libjpeg-turbo's defaults at the quality: grey, or RGB as YCbCr with its chroma halved both
// ways; Huffman tables of the standard, integer DCT.
void set_jpeg_parameters(jpeg_compress_struct& info, int width, int height, int channels,
                         int quality) {
  info.image_width = JDIMENSION(width);
  info.image_height = JDIMENSION(height);
  info.input_components = channels;
  info.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
}

// Runs one encode; false with libjpeg's message in `job.errors` (and out_of_memory set when that
// was the failure). Nothing here may throw: it runs on the encoder's threads too.
bool encode_rows(RowsEncode& job) noexcept {
  // Zeroed, so that a failure inside jpeg_create_compress leaves nothing to destroy.
  jpeg_compress_struct info{};
  info.err = jpeg_std_error(&job.errors.manager);
  job.errors.manager.error_exit = on_jpeg_error;
  job.errors.manager.emit_message = on_jpeg_message;
  VectorDestination destination{};
  destination.out = &job.out;
  if (setjmp(job.errors.jump)) {
    job.out_of_memory = job.errors.manager.msg_code == JERR_OUT_OF_MEMORY;
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  destination.manager.init_destination = destination_init;
  destination.manager.empty_output_buffer = destination_empty;
  destination.manager.term_destination = destination_term;
  info.dest = &destination.manager;
  set_jpeg_parameters(info, job.image.width, job.rows, job.image.channels, job.quality);
  if (job.restarts) info.restart_in_rows = 1;
  jpeg_start_compress(&info, TRUE);
  bool written = true;
  try {
    if (job.metadata) write_jpeg_metadata(info, *job.metadata);
  } catch (const std::bad_alloc&) {
    written = false;
  }
  if (!written) ERREXIT1(&info, JERR_OUT_OF_MEMORY, 2);
  const size_t row_bytes = size_t(job.image.width) * job.image.channels;
  const uint8_t* pixels = job.image.pixels + size_t(job.first) * row_bytes;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + info.next_scanline * row_bytes);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

[[noreturn]] void encode_failed(const RowsEncode& job) {
  if (job.out_of_memory) throw std::bad_alloc();
  throw FileError(FileErrorKind::kOutput,
                  std::string("JPEG encoding failed: ") + job.errors.message);
}

// The rows of one MCU: 8 for grey, 8 times the largest vertical sampling factor for colour (16
// with the defaults' halved chroma).
int mcu_height(int channels, int quality) {
  jpeg_compress_struct info{};
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = on_jpeg_error;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&info);
    if (errors.manager.msg_code == JERR_OUT_OF_MEMORY) throw std::bad_alloc();
    throw FileError(FileErrorKind::kOutput, std::string("JPEG encoding failed: ") + errors.message);
  }
  jpeg_create_compress(&info);
  set_jpeg_parameters(info, 1, 1, channels, quality);
  int most = 1;
  for (int c = 0; c < info.num_components; ++c)
    most = std::max(most, info.comp_info[c].v_samp_factor);
  jpeg_destroy_compress(&info);
  return most * DCTSIZE;
}

// Where a file's entropy-coded data starts: just past its SOS segment. Also the offset of the
// SOF segment's height, when `height_at` is given. 0 when the file is not as libjpeg writes it.
size_t scan_start(const std::vector<uint8_t>& file, size_t* height_at = nullptr) {
  size_t at = 2;  // past SOI
  while (at + 4 <= file.size() && file[at] == 0xFF) {
    const int marker = file[at + 1];
    const size_t length = size_t(file[at + 2]) << 8 | file[at + 3];
    if (height_at && marker >= 0xC0 && marker <= 0xC2) *height_at = at + 5;
    at += 2 + length;
    if (marker == 0xDA) return at <= file.size() ? at : 0;
  }
  return 0;
}

}  // namespace

std::vector<uint8_t> encode_jpeg_in_bands(ImageView image, int quality, const Metadata& metadata,
                                          int bands, int threads) {
  check_jpeg_size(image);
  // Bands start every 8 rows of MCUs, so each band's own restart markers (RST0, RST1, ... after
  // each of its rows of MCUs) are numbered as the whole file's would be.
  const int group = 8 * mcu_height(image.channels, quality);
  const int groups = (image.height + group - 1) / group;
  bands = std::max(1, std::min(bands, groups));
  std::vector<RowsEncode> jobs(static_cast<size_t>(bands));
  for (int b = 0, first = 0; b < bands; ++b) {
    // Groups shared out evenly, the first bands taking one more where they do not divide.
    const int band_groups = groups / bands + (b < groups % bands ? 1 : 0);
    RowsEncode& job = jobs[size_t(b)];
    job.image = image;
    job.first = first;
    job.rows = std::min(image.height - first, band_groups * group);
    job.quality = quality;
    job.metadata = b == 0 ? &metadata : nullptr;
    job.restarts = true;
    first += job.rows;
  }
  // Band 0 on this thread; the rest on up to threads - 1 others, each taking the next band left.
  std::atomic<int> next{1};
  std::vector<char> done(jobs.size(), 0);
  const auto work = [&] {
    for (int b; (b = next.fetch_add(1)) < bands;)
      done[size_t(b)] = encode_rows(jobs[size_t(b)]) ? 1 : 0;
  };
  std::vector<std::thread> workers;
  workers.reserve(size_t(std::max(0, std::min(threads, bands) - 1)));
  for (int t = 1; t < std::min(threads, bands); ++t) {
    try {
      workers.emplace_back(work);
    } catch (const std::exception&) {
      break;  // no more threads to be had (std::system_error, std::bad_alloc): those running
              // and this one encode the bands left
    }
  }
  done[0] = encode_rows(jobs[0]) ? 1 : 0;
  work();
  for (std::thread& worker : workers)
    worker.join();
  for (size_t b = 0; b < jobs.size(); ++b)
    if (!done[b]) encode_failed(jobs[b]);
  // One band is the whole file already: its own headers, its markers, its end.
  if (jobs.size() == 1) return std::move(jobs[0].out);

  // One file: band 0's headers with the whole height, each band's entropy-coded data, a restart
  // marker between bands, the end marker.
  size_t height_at = 0;
  const size_t header = scan_start(jobs[0].out, &height_at);
  if (header == 0 || height_at == 0)
    throw FileError(FileErrorKind::kOutput, "JPEG encoding failed: no scan in the encoded band");
  size_t total = header + 2;
  std::vector<size_t> starts(jobs.size());
  for (size_t b = 0; b < jobs.size(); ++b) {
    starts[b] = b == 0 ? header : scan_start(jobs[b].out);
    const std::vector<uint8_t>& out = jobs[b].out;
    if (starts[b] == 0 || out.size() < starts[b] + 2 || out[out.size() - 2] != 0xFF ||
        out.back() != JPEG_EOI)
      throw FileError(FileErrorKind::kOutput, "JPEG encoding failed: no scan in the encoded band");
    total += jobs[b].out.size() - 2 - starts[b] + 2;
  }
  std::vector<uint8_t> file;
  file.reserve(total);
  file.insert(file.end(), jobs[0].out.begin(), jobs[0].out.begin() + std::ptrdiff_t(header));
  file[height_at] = uint8_t(image.height >> 8);
  file[height_at + 1] = uint8_t(image.height);
  const int mcu_rows_per_group = 8;
  int mcu_rows_before = 0;
  for (size_t b = 0; b < jobs.size(); ++b) {
    if (b > 0) {
      file.push_back(0xFF);
      file.push_back(uint8_t(JPEG_RST0 + (mcu_rows_before - 1) % 8));
    }
    const std::vector<uint8_t>& out = jobs[b].out;
    file.insert(file.end(), out.begin() + std::ptrdiff_t(starts[b]), out.end() - 2);
    mcu_rows_before += jobs[b].rows / group * mcu_rows_per_group;
    std::vector<uint8_t>().swap(jobs[b].out);
  }
  file.push_back(0xFF);
  file.push_back(JPEG_EOI);
  return file;
}

std::vector<uint8_t> encode_jpeg(ImageView image, int quality, const Metadata& metadata,
                                 int threads) {
  check_jpeg_size(image);
  // The layout is the image's alone: a large one has its restart markers on one thread too, so
  // the file is the same whatever threads the caller allows.
  if (int64_t(image.width) * image.height >= kJpegBandedPixels)
    return encode_jpeg_in_bands(image, quality, metadata, std::max(threads, 1), threads);
  RowsEncode job;
  job.image = image;
  job.rows = image.height;
  job.quality = quality;
  job.metadata = &metadata;
  if (!encode_rows(job)) encode_failed(job);
  return std::move(job.out);
}

}  // namespace matte::imagefile::formats
