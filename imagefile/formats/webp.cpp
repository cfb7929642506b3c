// WebP through libwebp: lossless and lossy, with or without alpha, read; RGB written, lossless
// unless a quality is given. WebP holds no grey: a file whose every pixel has R = G = B is read as
// grey, so a mask written losslessly reads back as a mask.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "imagefile/formats/input.h"

namespace matte::imagefile::formats {
namespace {

// Images above this many pixels are decoded scaled down first, to show that their data is there.
constexpr int64_t kWebpTrialPixels = int64_t(1) << 22;

// The ICCP and EXIF chunks of an extended-format file.
void read_webp_metadata(const std::vector<uint8_t>& bytes, Metadata& metadata) {
  const WebPData data{bytes.data(), bytes.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  if (!demux) return;
  WebPChunkIterator chunk;
  if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
    metadata.icc.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
  }
  if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
    metadata.exif.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
  }
  WebPDemuxDelete(demux);
}

// The encoded image with the metadata's chunks, through libwebpmux (which makes it an
// extended-format file).
std::vector<uint8_t> with_webp_metadata(const uint8_t* encoded, size_t size,
                                        const Metadata& metadata) {
  const WebPData image{encoded, size};
  WebPMux* mux = WebPMuxCreate(&image, 1);
  bool ok = mux != nullptr;
  if (ok && !metadata.icc.empty()) {
    const WebPData icc{metadata.icc.data(), metadata.icc.size()};
    ok = WebPMuxSetChunk(mux, "ICCP", &icc, 1) == WEBP_MUX_OK;
  }
  if (ok && !metadata.exif.empty()) {
    const WebPData exif{metadata.exif.data(), metadata.exif.size()};
    ok = WebPMuxSetChunk(mux, "EXIF", &exif, 1) == WEBP_MUX_OK;
  }
  WebPData assembled;
  WebPDataInit(&assembled);
  ok = ok && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
  WebPMuxDelete(mux);
  if (!ok) {
    WebPDataClear(&assembled);
    throw FileError(FileErrorKind::kOutput, "WebP encoding failed: its metadata cannot be added");
  }
  std::vector<uint8_t> bytes(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  return bytes;
}

}  // namespace

Decoded decode_webp(Input& input) {
  const std::string& path = input.path();
  // The RIFF header says how long the file is: that many bytes are read, as they arrive (never
  // allocated from the claim), and nothing after them.
  const std::vector<uint8_t>& head = input.head();
  if (head.size() < 12) refuse(path, "truncated WebP: the file ends in its header");
  const uint64_t riff = uint64_t(head[4]) | uint64_t(head[5]) << 8 | uint64_t(head[6]) << 16 |
                        uint64_t(head[7]) << 24;
  const uint64_t total = riff + 8 + (riff & 1);
  if (input.size() >= 0 && uint64_t(input.size()) < total)
    refuse(path, "truncated WebP: " + std::to_string(total) + " bytes claimed, " +
                     std::to_string(input.size()) + " found");
  std::vector<uint8_t> bytes;
  for (uint64_t done = 0; done < total;) {
    const size_t step = size_t(std::min<uint64_t>(total - done, 1 << 20));
    const size_t got = input.read(grow(bytes, step), step);
    done += got;
    if (got < step)
      refuse(path, "truncated WebP: " + std::to_string(total) + " bytes claimed, " +
                       std::to_string(done) + " found");
  }
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
    refuse(path, "damaged WebP: its header cannot be read");
  if (features.has_animation) refuse(path, "animated WebP files are not read");
  check_dimensions(input, features.width, features.height);
  Decoded out;
  out.format = FileFormat::kWebp;
  if (features.has_animation == 0) read_webp_metadata(bytes, out.metadata);
  out.width = features.width;
  out.height = features.height;
  out.channels = features.has_alpha ? 4 : 3;
  const std::string lossless = features.format == 2 ? "lossless" : "lossy";
  input.announce(out.width, out.height, out.channels,
                 lossless + (features.has_alpha ? " RGBA WebP" : " RGB WebP"), !features.has_alpha);
  // A WebP's header may claim a large image over data that cannot fill it, and a real one may
  // compress very far: the data is first decoded scaled down (libwebp then holds a few rows and
  // the small result), and only an image whose data decodes is allocated whole.
  if (int64_t(out.width) * out.height > kWebpTrialPixels) {
    WebPDecoderConfig trial;
    if (!WebPInitDecoderConfig(&trial)) refuse(path, "cannot start the WebP decoder");
    trial.options.use_scaling = 1;
    trial.options.scaled_width = std::max(1, out.width / 64);
    trial.options.scaled_height = std::max(1, out.height / 64);
    trial.output.colorspace = MODE_RGBA;
    const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &trial);
    WebPFreeDecBuffer(&trial.output);
    // libwebp's own allocations failing are no damage of the file.
    if (status == VP8_STATUS_OUT_OF_MEMORY) throw std::bad_alloc();
    if (status != VP8_STATUS_OK)
      refuse(path, std::string(status == VP8_STATUS_NOT_ENOUGH_DATA ? "truncated" : "damaged") +
                       " WebP: the image data cannot be decoded");
  }
  out.samples.resize(size_t(out.width) * out.height * out.channels);
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) refuse(path, "cannot start the WebP decoder");
  config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out.samples.data();
  config.output.u.RGBA.stride = out.width * out.channels;
  config.output.u.RGBA.size = out.samples.size();
  const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status == VP8_STATUS_OUT_OF_MEMORY) throw std::bad_alloc();
  if (status != VP8_STATUS_OK) refuse(path, "damaged WebP: the image data cannot be decoded");
  bool grey = !features.has_alpha;
  for (size_t i = 0; grey && i < out.samples.size(); i += 3)
    grey = out.samples[i] == out.samples[i + 1] && out.samples[i] == out.samples[i + 2];
  if (grey) {
    for (size_t i = 0; i * 3 < out.samples.size(); ++i)
      out.samples[i] = out.samples[i * 3];
    out.samples.resize(out.samples.size() / 3);
    out.samples.shrink_to_fit();
    out.channels = 1;
    out.kind = lossless + " WebP (grey: R = G = B everywhere)";
  } else {
    out.kind = lossless + (features.has_alpha ? " RGBA WebP" : " RGB WebP");
  }
  return out;
}

namespace {

// Lossless WebP is written with these settings (libwebp's quality and method, which vips calls Q
// and effort), chosen by measurement (docs/tool.md): against quality 75 (vips's default), quality
// 25 writes photographs at their own size within 0.5 % of the bytes in 60-70 % of the time, and an
// 8192 x 8192 upscaled one 7 % smaller in 60 % of the time and a fifth less memory. (libwebp
// treats every quality below 25 as 25.)
constexpr float kWebpLosslessQuality = 25;
constexpr int kWebpLosslessMethod = 4;

struct PictureCloser {
  void operator()(WebPPicture* picture) const { WebPPictureFree(picture); }
};
struct WriterCloser {
  void operator()(WebPMemoryWriter* writer) const { WebPMemoryWriterClear(writer); }
};

// Lossless: the picture is made in libwebp's own ARGB form straight from the pixels (a mask's
// value into R, G and B), with no RGB copy of a mask on the way.
std::vector<uint8_t> encode_webp_lossless(ImageView image, const Metadata& metadata) {
  WebPConfig config;
  WebPPicture picture;
  WebPMemoryWriter writer;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&picture))
    throw FileError(FileErrorKind::kOutput, "cannot start the WebP encoder");
  config.lossless = 1;
  config.quality = kWebpLosslessQuality;
  config.method = kWebpLosslessMethod;
  picture.use_argb = 1;
  picture.width = image.width;
  picture.height = image.height;
  std::unique_ptr<WebPPicture, PictureCloser> owned_picture(&picture);
  const size_t row_bytes = size_t(image.width) * image.channels;
  if (image.channels == 1) {
    if (!WebPPictureAlloc(&picture)) throw std::bad_alloc();
    for (int y = 0; y < image.height; ++y) {
      const uint8_t* in = image.pixels + size_t(y) * row_bytes;
      uint32_t* out = picture.argb + size_t(y) * size_t(picture.argb_stride);
      for (int x = 0; x < image.width; ++x)
        out[x] = 0xff000000u | uint32_t(in[x]) * 0x010101u;
    }
  } else if (!WebPPictureImportRGB(&picture, image.pixels, int(row_bytes))) {
    throw std::bad_alloc();
  }
  WebPMemoryWriterInit(&writer);
  std::unique_ptr<WebPMemoryWriter, WriterCloser> owned_writer(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  if (!WebPEncode(&config, &picture)) {
    if (picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY) throw std::bad_alloc();
    throw FileError(FileErrorKind::kOutput, "WebP encoding failed");
  }
  // The picture's memory goes before the file is assembled.
  owned_picture.reset();
  return metadata.empty() ? std::vector<uint8_t>(writer.mem, writer.mem + writer.size)
                          : with_webp_metadata(writer.mem, writer.size, metadata);
}

}  // namespace

std::vector<uint8_t> encode_webp(ImageView image, int quality, const Metadata& metadata) {
  if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION)
    throw FileError(FileErrorKind::kOutput,
                    "WebP holds at most " + std::to_string(WEBP_MAX_DIMENSION) +
                        " pixels on a side; this image is " + std::to_string(image.width) + " x " +
                        std::to_string(image.height));
  if (quality < 0) return encode_webp_lossless(image, metadata);
  std::vector<uint8_t> rgb;
  const uint8_t* pixels = image.pixels;
  if (image.channels == 1) {
    rgb.resize(image.size() * 3);
    for (size_t i = 0; i < image.size(); ++i)
      std::memset(&rgb[3 * i], image.pixels[i], 3);
    pixels = rgb.data();
  }
  uint8_t* encoded = nullptr;
  const int stride = image.width * 3;
  const size_t size =
      WebPEncodeRGB(pixels, image.width, image.height, stride, float(quality), &encoded);
  if (size == 0) {
    WebPFree(encoded);
    throw FileError(FileErrorKind::kOutput, "WebP encoding failed");
  }
  std::vector<uint8_t> bytes = metadata.empty() ? std::vector<uint8_t>(encoded, encoded + size)
                                                : with_webp_metadata(encoded, size, metadata);
  WebPFree(encoded);
  return bytes;
}

}  // namespace matte::imagefile::formats
