// Binary and ASCII PGM/PPM (P2, P3, P5, P6), read as a stream: samples are stored as they
// arrive, so a file that claims more than it holds costs only what it holds, and nothing after
// the image is read.
#include <algorithm>

#include "imagefile/formats/input.h"

namespace matte::imagefile::formats {
namespace {

// Turns one PGM or PPM stream into 8-bit samples, in a single forward pass. The header and ASCII
// samples go through number(), which works a byte at a time on peek() and get(); binary samples go
// through read(), which empties the same buffer before turning to the input. All of these share
// the buffer position and the count of consumed bytes, so the input must not be read from
// elsewhere while parse() runs. A parser serves one image.
class PnmParser {
 public:
  explicit PnmParser(Input& input) : input_(input), path_(input.path()) {}

  Decoded parse() {
    get();  // 'P', checked by the caller
    const char type = char(get());
    type_ = type;
    if (type == '1' || type == '4')
      refuse(path_, "PBM bitmaps (P" + std::string(1, type) +
                        ") are not read; convert to PGM or PNG first");
    if (type != '2' && type != '3' && type != '5' && type != '6')
      refuse(path_, "not a recognised image file (starts with \"P" + std::string(1, type) + "\")");
    const bool ascii = type == '2' || type == '3';
    const int channels = (type == '3' || type == '6') ? 3 : 1;
    const int64_t width = header_number("width");
    const int64_t height = header_number("height");
    const int64_t maxval = header_number("maximum value");
    Decoded out;
    out.format = channels == 1 ? FileFormat::kPgm : FileFormat::kPpm;
    out.kind = std::string(ascii ? "ASCII " : "binary ") + (channels == 1 ? "PGM" : "PPM") + " (P" +
               std::string(1, type) + ", maximum value " + std::to_string(maxval) + ")";
    // Header numbers can reach 2^40, and three such factors would overflow int64_t, so the sizes
    // are checked before they are multiplied or narrowed to int.
    check_dimensions(input_, width, height);
    if (maxval < 1 || maxval > 65535)
      refuse(path_, "bad PGM/PPM maximum value " + std::to_string(maxval) + " (1 to 65535)");
    const int64_t count = width * height * channels;
    const int64_t sample_bytes = maxval > 255 ? 2 : 1;
    out.width = int(width);
    out.height = int(height);
    out.channels = channels;
    input_.announce(out.width, out.height, channels, out.kind);
    const auto scaled = [&](int64_t value) {
      if (value > maxval)
        refuse(path_, "sample " + std::to_string(value) + " is above the maximum value " +
                          std::to_string(maxval));
      // Rounds to nearest: 512 of 1023 gives (130560 + 511) / 1023 = 128, where plain division
      // would give 127.
      return uint8_t(maxval == 255 ? value : (value * 255 + maxval / 2) / maxval);
    };
    if (ascii) {
      for (int64_t i = 0; i < count; ++i)
        out.samples.push_back(scaled(sample_number(i, count)));
      return out;
    }
    // Exactly one whitespace byte ends the header; the samples follow.
    const int space = get();
    // Only one byte may be taken here: a first sample of 10 looks just like a newline.
    if (space < 0 || !is_space(uint8_t(space)))
      refuse(path_, "bad PGM/PPM header: no space after the maximum value");
    const int64_t expected = count * sample_bytes;
    // A negative size means the length is unknown, and a short file is then noticed only in the
    // loop below. With an 11-byte header, a 20-byte file offers 9 bytes; a 2 x 2 P6 image of 8-bit
    // samples needs 12 and is refused. Surplus bytes are accepted.
    const int64_t offered = input_.size() < 0 ? -1 : input_.size() - consumed_;
    if (offered >= 0 && offered < expected) truncated(expected, offered);
    reserve_samples(out.samples, input_, size_t(count));
    std::vector<uint8_t> chunk;
    int64_t done = 0;
    while (done < count) {
      // Counted in samples, so a chunk is at most 1 MiB, or 2 MiB with two-byte samples.
      const int64_t step = std::min<int64_t>(count - done, int64_t(1) << 20);
      chunk.resize(size_t(step * sample_bytes));
      const size_t got = read(chunk.data(), chunk.size());
      if (got != chunk.size()) truncated(expected, done * sample_bytes + int64_t(got));
      uint8_t* to = grow(out.samples, size_t(step));
      // Two-byte samples come high byte first: 1, 44 is 300.
      for (int64_t i = 0; i < step; ++i)
        to[i] = scaled(sample_bytes == 2 ? chunk[2 * i] * 256 + chunk[2 * i + 1] : chunk[i]);
      done += step;
    }
    return out;
  }

 private:
  static bool is_space(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }

  [[noreturn]] void truncated(int64_t expected, int64_t found) {
    refuse(path_, "truncated " + std::string(channels_name()) + ": " + std::to_string(expected) +
                      " bytes of pixels expected, " + std::to_string(found) + " found");
  }
  // Only the binary branch calls truncated(), so P3 never gets here and '6' alone means PPM.
  const char* channels_name() const { return type_ == '6' ? "PPM" : "PGM"; }

  // The next byte, or -1 at the end; buffered a little at a time.
  int peek() {
    // Refills only once every buffered byte is used, so nothing unread is overwritten.
    if (at_ == buffered_) {
      buffered_ = input_.read(buffer_, sizeof buffer_);
      at_ = 0;
      if (buffered_ == 0) return -1;
    }
    return buffer_[at_];
  }
  int get() {
    const int c = peek();
    if (c >= 0) {
      ++at_;
      ++consumed_;
    }
    return c;
  }
  // Bytes after the header: what is buffered first, then straight from the input.
  size_t read(uint8_t* data, size_t length) {
    // Reading the header usually pulls the first pixels into the buffer too; they must come out
    // first to keep the order.
    const size_t from_buffer = std::min(length, buffered_ - at_);
    std::copy(buffer_ + at_, buffer_ + at_ + from_buffer, data);
    at_ += from_buffer;
    size_t got = from_buffer;
    if (got < length) got += input_.read(data + got, length - got);
    consumed_ += int64_t(got);
    return got;
  }

  void skip_space_and_comments() {
    for (int c = peek(); c >= 0; c = peek()) {
      if (is_space(uint8_t(c))) {
        get();
      } else if (c == '#') {
        // The peek() test ends a comment cut off by the end of the file; get() alone would return
        // -1 forever.
        while (peek() >= 0 && get() != '\n') {
        }
      } else {
        break;
      }
    }
  }

  // A decimal number, -1 at the end of the file, -2 for something else; capped so that absurd
  // values stay absurd without overflowing.
  int64_t number() {
    skip_space_and_comments();
    int c = peek();
    if (c < 0) return -1;
    if (c < '0' || c > '9') return -2;
    int64_t value = 0;
    // The byte that ends the number stays unread, which lets parse() check the one after the
    // maximum value.
    for (; c >= '0' && c <= '9'; c = peek()) {
      value = std::min<int64_t>(value * 10 + (c - '0'), int64_t(1) << 40);
      get();
    }
    return value;
  }

  int64_t header_number(const char* what) {
    const int64_t value = number();
    if (value == -1) refuse(path_, std::string("truncated PGM/PPM header: no ") + what);
    if (value < 0)
      refuse(path_, std::string("bad PGM/PPM header: the ") + what + " is not a number");
    return value;
  }

  // The index counts from 0, so it is also the number of samples already read.
  int64_t sample_number(int64_t index, int64_t count) {
    const int64_t value = number();
    if (value == -1)
      refuse(path_, "truncated PGM/PPM: " + std::to_string(count) + " samples expected, " +
                        std::to_string(index) + " found");
    if (value < 0)
      refuse(path_, "bad PGM/PPM: sample " + std::to_string(index) + " is not a number");
    return value;
  }

  Input& input_;
  const std::string& path_;
  uint8_t buffer_[4096];
  // Unread bytes are buffer_[at_] up to buffer_[buffered_ - 1].
  size_t buffered_ = 0;
  size_t at_ = 0;
  // Bytes handed out, not those still buffered; parse() subtracts it from the file size.
  int64_t consumed_ = 0;
  char type_ = 0;
};

}  // namespace

Decoded decode_pnm(Input& input) {
  return PnmParser(input).parse();
}

// Any channel count but 1 is labelled P6, so the pixels must then be packed RGB triples.
std::vector<uint8_t> encode_pnm(ImageView image) {
  const std::string header = std::string(image.channels == 1 ? "P5" : "P6") + "\n" +
                             std::to_string(image.width) + " " + std::to_string(image.height) +
                             "\n255\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), image.pixels, image.pixels + image.size());
  return bytes;
}

}  // namespace matte::imagefile::formats
