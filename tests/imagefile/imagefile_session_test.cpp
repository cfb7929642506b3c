// The image-file library's contract with its callers: refusals worded in the caller's terms and
// of the right kind, the options it is given and nothing else, what one session remembers (the
// first input's format, standard input read once, one lossy write reported), and the interrupt
// guard told of every temporary file.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imagefile/atomic_output.h"
#include "imagefile/image_file.h"
#include "tests/imagefile/scratch.h"

namespace matte::testing {
namespace {

using imagefile::Channel;
using imagefile::Decoded;
using imagefile::FileError;
using imagefile::FileErrorKind;
using imagefile::FileFormat;
using imagefile::FileSession;
using imagefile::Image;
using imagefile::Options;

// The bytes come from pattern_bytes with a fixed seed, so two calls with the same size give equal
// pixels and a test may rebuild the picture instead of keeping it.
Image mask_of(int width, int height) {
  return {width, height, 1, pattern_bytes(size_t(width) * height, 1)};
}
// Three bytes per pixel, under another seed than the masks, so 4 x 3 takes 36 bytes.
Image image_of(int width, int height) {
  return {width, height, 3, pattern_bytes(size_t(width) * height * 3, 2)};
}

// Runs the action and hands back the FileError it threw, or nothing when it returned normally. An
// exception of another type is not caught here, so it leaves the helper and fails the test.
std::optional<FileError> error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const FileError& error) {
    return error;
  }
  return std::nullopt;
}

// Every field gets a different marker, so a refusal that picks the wrong field is caught. The
// angle brackets also serve the run with default wording, which checks that no '<' appears.
imagefile::Wording marked_wording() {
  imagefile::Wording wording;
  wording.raise_max_pixels = "<raise-max-pixels>";
  wording.pass_max_pixels = "<pass-max-pixels>";
  wording.pass_format = "<pass-format>";
  wording.choose_channel = "<choose-channel>";
  wording.drop_alpha = "<drop-alpha>";
  wording.choose_page = "<choose-page>";
  return wording;
}

// Each case runs twice, in a session with the marked wording and in one with the default wording.
// Both runs must be refused.
TEST(ImageFileWording, EachRefusalEndsInTheCallersWords) {
  Scratch scratch;
  // 100 pixels, one more than the limit of 99 set below. The other files hold 12 or 4 pixels, so
  // the limit does not refuse them before the check their case is about.
  write_bytes(scratch.path("m.pgm"), imagefile::encode(mask_of(10, 10), FileFormat::kPgm));
  write_bytes(scratch.path("i.ppm"), imagefile::encode(image_of(4, 3), FileFormat::kPpm));
  write_bytes(scratch.path("one.tif"), imagefile::encode(mask_of(2, 2), FileFormat::kTiff));
  write_bytes(scratch.path("one.pgm"), imagefile::encode(mask_of(2, 2), FileFormat::kPgm));
  // Filled in by hand, since to_image takes decoded samples and needs no file behind them.
  Decoded rgba;
  rgba.width = 1;
  rgba.height = 1;
  rgba.channels = 4;
  rgba.samples = {1, 2, 3, 4};
  rgba.kind = "an RGBA file";
  struct Case {
    const char* name;
    // The session is a parameter so that the same action can run against both sessions.
    std::function<void(FileSession&)> action;
    FileErrorKind kind;
    const char* words;
  };
  const std::vector<Case> cases = {
      {"a header over the pixel limit", [&](FileSession& s) { s.decode(scratch.path("m.pgm")); },
       FileErrorKind::kInput, "<raise-max-pixels>"},
      {"an output over the pixel limit",
       [&](FileSession& s) { s.write(scratch.path("big.png"), mask_of(10, 10)); },
       FileErrorKind::kOutput, "<pass-max-pixels>"},
      {"an output name of no known format",
       [&](FileSession& s) { s.write(scratch.path("x.gif"), mask_of(2, 2)); },
       FileErrorKind::kRequest, "<pass-format>"},
      {"a colour file as a mask",
       [&](FileSession& s) {
         s.to_mask(s.decode(scratch.path("i.ppm")), "i.ppm", {Channel::kAsIs, false});
       },
       FileErrorKind::kInput, "<choose-channel>"},
      {"alpha in an image", [&](FileSession& s) { s.to_image(rgba, "rgba", {false}); },
       FileErrorKind::kInput, "<drop-alpha>"},
      {"a page past the last of a TIFF",
       [&](FileSession& s) {
         // Set through the session rather than in the loop's options, so that only the page cases
         // ask for a second page.
         s.options().page = 2;
         s.decode(scratch.path("one.tif"));
       },
       FileErrorKind::kInput, "<choose-page>"},
      {"a second page of a file of one",
       [&](FileSession& s) {
         s.options().page = 2;
         s.decode(scratch.path("one.pgm"));
       },
       FileErrorKind::kInput, "<choose-page>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options marked;
    marked.max_pixels = 99;
    marked.wording = marked_wording();
    FileSession session(marked);
    // The action's session is new for every case, so a page set by one case does not reach the
    // next.
    const auto error = error_of([&] { c.action(session); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), c.kind);
    const std::string message = error->what();
    const std::string ending = std::string(c.words);
    // The marker may stand anywhere in the message.
    EXPECT_NE(message.find(ending), std::string::npos) << message;
    // The library's own words name no command-line flag and no keyword.
    Options plain;
    // The same limit as in the marked run, as the two pixel cases would otherwise be accepted and
    // give no message to look at.
    plain.max_pixels = 99;
    FileSession plain_session(plain);
    const auto plain_error = error_of([&] { c.action(plain_session); });
    ASSERT_TRUE(plain_error);
    const std::string plain_message = plain_error->what();
    EXPECT_EQ(plain_message.find("--"), std::string::npos) << plain_message;
    EXPECT_EQ(plain_message.find('='), std::string::npos) << plain_message;
    EXPECT_EQ(plain_message.find('<'), std::string::npos) << plain_message;
  }
}

TEST(ImageFileNames, FormatsAndChannelsByName) {
  // Upper and mixed case are accepted for formats, but the name must match whole: a trailing space
  // or a shortened "jpe" finds nothing.
  const std::pair<const char*, std::optional<FileFormat>> formats[] = {
      {"png", FileFormat::kPng},   {"PNG", FileFormat::kPng},  {"jpg", FileFormat::kJpeg},
      {"Jpeg", FileFormat::kJpeg}, {"tif", FileFormat::kTiff}, {"tiff", FileFormat::kTiff},
      {"webp", FileFormat::kWebp}, {"pgm", FileFormat::kPgm},  {"ppm", FileFormat::kPpm},
      {"pnm", FileFormat::kPnm},   {"gif", std::nullopt},      {"", std::nullopt},
      {"png ", std::nullopt},      {"jpe", std::nullopt},
  };
  for (const auto& [name, format] : formats)
    EXPECT_EQ(imagefile::format_named(name), format) << name;
  // Channel names are stricter than format names: "g" is green while "G" is unknown.
  const std::pair<const char*, std::optional<Channel>> channels[] = {
      {"grey", Channel::kGrey}, {"gray", Channel::kGrey}, {"r", Channel::kRed},
      {"g", Channel::kGreen},   {"b", Channel::kBlue},    {"a", Channel::kAlpha},
      {"red", std::nullopt},    {"G", std::nullopt},      {"", std::nullopt},
  };
  for (const auto& [name, channel] : channels)
    EXPECT_EQ(imagefile::channel_named(name), channel) << name;
}

TEST(ImageFileSession, ThePixelLimitIsTheCallers) {
  Scratch scratch;
  const std::string path = scratch.path("m.pgm");
  write_bytes(path, imagefile::encode(mask_of(10, 10), FileFormat::kPgm));
  // The limit is inclusive: 10 x 10 is 100 pixels, refused at 99 and accepted at 100. The first
  // pair spells out its type because the list's element type is deduced from it.
  for (const auto& [limit, accepted] : {std::pair{int64_t(99), false}, {int64_t(100), true}}) {
    SCOPED_TRACE(limit);
    Options options;
    options.max_pixels = limit;
    // The free function takes the options directly, so the limit is checked for reading without a
    // session and, below, for writing with one.
    const auto error = error_of([&] { imagefile::decode_file(path, options); });
    EXPECT_EQ(!error, accepted);
    FileSession session(options);
    EXPECT_EQ(!error_of([&] { session.write(scratch.path("w.png"), mask_of(10, 10)); }), accepted);
  }
}

TEST(ImageFileSession, TheFirstInputDecidesWhatStandardOutputIs) {
  Scratch scratch;
  write_bytes(scratch.path("m.tif"), imagefile::encode(mask_of(3, 2), FileFormat::kTiff));
  write_bytes(scratch.path("m.pgm"), imagefile::encode(mask_of(3, 2), FileFormat::kPgm));
  FileSession session;
  // Only the choice of format is asked for; nothing is written to standard output in this test.
  EXPECT_EQ(session.output_format("-"), FileFormat::kPng);  // nothing read yet
  session.decode(scratch.path("m.tif"));
  EXPECT_EQ(session.output_format("-"), FileFormat::kTiff);
  session.decode(scratch.path("m.pgm"));
  EXPECT_EQ(session.output_format("-"), FileFormat::kTiff);  // the first input, not the last
  // A known extension decides before anything the session remembers.
  EXPECT_EQ(session.output_format("x.jpg"), FileFormat::kJpeg);
  // Another session has read nothing.
  EXPECT_EQ(FileSession().output_format("-"), FileFormat::kPng);
  // The caller's format wins over the first input's, and names what has no extension.
  session.options().format = FileFormat::kWebp;
  EXPECT_EQ(session.output_format("-"), FileFormat::kWebp);
  EXPECT_EQ(session.output_format(scratch.path("noextension")), FileFormat::kWebp);
  // The extension also wins over the caller's format, so the order is extension, caller's format,
  // first input's format, then PNG.
  EXPECT_EQ(session.output_format("x.ppm"), FileFormat::kPpm);
}

TEST(ImageFileSession, StandardInputIsReadOncePerSession) {
  Scratch scratch;
  const Image mask = mask_of(5, 4);
  write_bytes(scratch.path("m.pgm"), imagefile::encode(mask, FileFormat::kPgm));
  // Redirects standard input for the whole process, not just for this session.
  ASSERT_TRUE(std::freopen(scratch.path("m.pgm").c_str(), "rb", stdin));
  FileSession session;
  EXPECT_EQ(session.decode("-").samples, mask.pixels);
  // The file has been consumed by now, so a second read would fail anyway. The message is what
  // shows that the session itself refused.
  const auto again = error_of([&] { session.decode("-"); });
  ASSERT_TRUE(again);
  EXPECT_NE(std::string(again->what()).find("standard input is read once"), std::string::npos);
  // A new session may read it again (here it is at its end).
  const auto fresh = error_of([] { FileSession().decode("-"); });
  ASSERT_TRUE(fresh);
  EXPECT_EQ(std::string(fresh->what()).find("read once"), std::string::npos) << fresh->what();
  // Leaves standard input on an empty source, so that later tests in this process do not depend on
  // the scratch file.
  ASSERT_TRUE(std::freopen("/dev/null", "rb", stdin));
}

TEST(ImageFileSession, TheFirstLossyMaskWriteIsReportedNotPrinted) {
  struct Case {
    const char* name;
    int channels;
    int quality;
    const char* extension;
    const char* reported_format;  // nullptr: nothing reported
    int reported_quality;
  };
  const Case cases[] = {
      {"mask as JPEG", 1, -1, "jpg", "JPEG", 90},
      {"mask as JPEG at a quality", 1, 70, "jpeg", "JPEG", 70},
      {"mask as lossy WebP", 1, 50, "webp", "lossy WebP", 50},
      {"mask as lossless WebP", 1, -1, "webp", nullptr, 0},
      {"mask as PNG", 1, -1, "png", nullptr, 0},
      {"mask as TIFF", 1, -1, "tif", nullptr, 0},
      {"mask as PGM", 1, -1, "pgm", nullptr, 0},
      {"image as JPEG", 3, 80, "jpg", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    std::vector<imagefile::LossyWrite> reports;
    Options options;
    options.quality = c.quality;
    FileSession session(options, [&](const imagefile::LossyWrite& w) { reports.push_back(w); });
    const Image written = c.channels == 1 ? mask_of(16, 8) : image_of(16, 8);
    const std::string first = scratch.path(std::string("a.") + c.extension);
    ::testing::internal::CaptureStderr();
    session.write(first, written);
    session.write(scratch.path(std::string("b.") + c.extension), written);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(scratch.file_count(), 2u);
    if (!c.reported_format) {
      EXPECT_TRUE(reports.empty());
      continue;
    }
    ASSERT_EQ(reports.size(), 1u);  // once per session
    EXPECT_EQ(reports[0].path, first);
    EXPECT_STREQ(reports[0].format, c.reported_format);
    EXPECT_EQ(reports[0].quality, c.reported_quality);
    // Each session reports its own first.
    FileSession other(options, [&](const imagefile::LossyWrite& w) { reports.push_back(w); });
    other.write(scratch.path(std::string("c.") + c.extension), written);
    EXPECT_EQ(reports.size(), 2u);
  }
}

// Records what an atomic write tells it, and what it saw of the temporary file.
class RecordingGuard final : public imagefile::InterruptGuard {
 public:
  explicit RecordingGuard(bool room) : room_(room) {}
  void hold() override {
    events.push_back("hold");
    // Holds may nest; this keeps the greatest depth reached, which is still known after every
    // release.
    deepest = std::max(deepest, ++depth);
  }
  void release() override {
    events.push_back("release");
    --depth;
  }
  // Gives the answer fixed at construction and records no event, so the expected lists do not show
  // this question.
  bool can_remember(const std::string&) const override { return room_; }
  void remember(const std::string& temporary) override {
    // The suffix records whether the call came between a hold and its release.
    events.push_back(depth > 0 ? "remember (held)" : "remember");
    remembered = temporary;
    existed_when_remembered = std::filesystem::exists(temporary);
  }
  void forget() override {
    events.push_back(depth > 0 ? "forget (held)" : "forget");
    // Looks at the remembered path, so remember must have come first. The file should be gone by
    // now, renamed or removed.
    existed_when_forgotten = std::filesystem::exists(remembered);
  }

  std::vector<std::string> events;
  std::string remembered;
  // Both flags start at the value the test rejects, so a call that never comes fails the check
  // too.
  bool existed_when_remembered = false;
  bool existed_when_forgotten = true;
  int depth = 0;
  int deepest = 0;

 private:
  bool room_;
};

// A decoded file turned into a mask or an image in place (from an rvalue) gives what the copy
// gives, for every rule and every layout of samples; a mask stays in the samples' own block (a
// large one gives its tail pages back instead of being copied).
TEST(ImageFileSession, ConversionsInPlaceEqualTheCopies) {
  const Channel channels[] = {Channel::kAsIs,  Channel::kGrey, Channel::kRed,
                              Channel::kGreen, Channel::kBlue, Channel::kAlpha};
  for (const int side : {7, 1024})
    for (int n = 1; n <= 4; ++n) {
      Decoded decoded;
      decoded.width = side;
      decoded.height = side == 7 ? 5 : side;
      decoded.channels = n;
      decoded.samples = pattern_bytes(size_t(decoded.width) * decoded.height * n, uint32_t(n));
      decoded.kind = "test samples";
      for (const Channel channel : channels)
        for (const bool invert : {false, true}) {
          SCOPED_TRACE(::testing::Message() << n << " samples, channel " << int(channel)
                                            << (invert ? ", inverted" : ""));
          const imagefile::MaskRule rule{channel, invert};
          const auto copied = error_of([&] { (void)imagefile::to_mask(decoded, "f", rule, {}); });
          if (copied) {
            Decoded moved = decoded;
            EXPECT_TRUE(
                error_of([&] { (void)imagefile::to_mask(std::move(moved), "f", rule, {}); }));
            continue;
          }
          Decoded moved = decoded;
          const uint8_t* const block = moved.samples.data();
          Image in_place = imagefile::to_mask(std::move(moved), "f", rule, {});
          EXPECT_EQ(in_place.pixels.data(), block);
          EXPECT_EQ(in_place.pixels, imagefile::to_mask(decoded, "f", rule, {}).pixels);
          // What was given back is still the vector's to grow into.
          const size_t count = in_place.pixels.size();
          in_place.pixels.resize(decoded.samples.size() + 1, 9);
          EXPECT_EQ(size_t(std::count(in_place.pixels.begin() + count, in_place.pixels.end(), 9)),
                    in_place.pixels.size() - count);
        }
      for (const bool keep_grey : {false, true}) {
        const imagefile::ImageRule rule{true};
        Decoded moved = decoded;
        const Image in_place = imagefile::to_image(std::move(moved), "f", rule, {}, keep_grey);
        const Image copied = imagefile::to_image(decoded, "f", rule, {}, keep_grey);
        EXPECT_EQ(in_place.channels, copied.channels);
        EXPECT_EQ(in_place.pixels, copied.pixels);
      }
    }
}

// One write of the guard tests: its target, whether the folder has room, whether it fails, and the
// events the guard hears.
using Events = std::vector<std::string>;
struct GuardCase {
  const char* name;
  bool room;
  std::string target;
  bool fails;
  Events events;
};

// A named temporary file (file systems without unnamed ones) exists from its creation to its
// rename: the guard holds it throughout.
TEST(ImageFileAtomicOutput, TheGuardHearsOfEveryNamedTemporaryFile) {
  Scratch scratch;
  const Events remembered = {"hold", "remember (held)", "release",
                             "hold", "forget (held)",   "release"};
  std::filesystem::create_directory(scratch.path("taken"));
  const GuardCase cases[] = {
      {"written", true, scratch.path("out.bin"), false, remembered},
      {"rename refused", true, scratch.path("taken"), true, remembered},
      {"a name the guard cannot hold",
       false,
       scratch.path("out2.bin"),
       false,
       {"hold", "hold", "release", "hold", "release", "release"}},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingGuard guard(c.room);
    const auto error = error_of([&] {
      imagefile::write_file_atomically(c.target, {1, 2, 3}, &guard, imagefile::Temporary::kNamed);
    });
    EXPECT_EQ(bool(error), c.fails);
    if (error) {
      EXPECT_EQ(error->kind(), FileErrorKind::kOutput);
    }
    EXPECT_EQ(guard.events, c.events);
    EXPECT_EQ(guard.depth, 0);
    if (c.room) {
      EXPECT_EQ(std::filesystem::path(guard.remembered).parent_path(),
                std::filesystem::path(c.target).parent_path());
      EXPECT_TRUE(guard.existed_when_remembered);
      EXPECT_FALSE(guard.existed_when_forgotten);
    } else {
      EXPECT_EQ(guard.deepest, 2);  // held throughout, and again around the creation
    }
  }
  EXPECT_EQ(scratch.file_count(), 3u);  // out.bin, out2.bin, taken: no temporary left
}

bool has_unnamed_files(const std::string& directory) {
  const int fd = open(directory.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// An unnamed temporary file has a name only between its link and its rename over an existing
// target, both made while the guard holds interruptions; a new target is linked into place at
// once and needs no temporary name at all.
TEST(ImageFileAtomicOutput, AnUnnamedTemporaryFileIsNamedOnlyWhileHeld) {
  Scratch scratch;
  if (!has_unnamed_files(scratch.path(""))) GTEST_SKIP() << "no O_TMPFILE on this file system";
  const Events held_only = {"hold", "release"};
  const Events named = {"hold", "remember (held)", "forget (held)", "release"};
  std::filesystem::create_directory(scratch.path("taken"));
  write_bytes(scratch.path("old.bin"), {9});
  const GuardCase cases[] = {
      {"a new file", true, scratch.path("new.bin"), false, held_only},
      {"an existing file", true, scratch.path("old.bin"), false, named},
      {"rename refused", true, scratch.path("taken"), true, named},
      {"a name the guard cannot hold", false, scratch.path("old.bin"), false, held_only},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingGuard guard(c.room);
    const auto error = error_of([&] {
      imagefile::write_file_atomically(c.target, {1, 2, 3}, &guard);
    });
    EXPECT_EQ(bool(error), c.fails);
    EXPECT_EQ(guard.events, c.events);
    EXPECT_EQ(guard.depth, 0);
    if (!c.fails) {
      EXPECT_EQ(read_bytes(c.target), Bytes({1, 2, 3}));
    }
    if (c.events == named) {
      EXPECT_EQ(std::filesystem::path(guard.remembered).parent_path(),
                std::filesystem::path(c.target).parent_path());
      EXPECT_TRUE(guard.existed_when_remembered);
      EXPECT_FALSE(guard.existed_when_forgotten);
    }
  }
  EXPECT_EQ(scratch.file_count(), 3u);  // new.bin, old.bin, taken: no temporary left
  // A session hands its guard to its writes.
  RecordingGuard guard(true);
  FileSession session({}, {}, &guard);
  session.write(scratch.path("m.png"), mask_of(3, 3));
  session.write(scratch.path("m.png"), mask_of(3, 3));
  EXPECT_EQ(guard.events,
            Events({"hold", "release", "hold", "remember (held)", "forget (held)", "release"}));
}

// A named temporary file left by a process killed outright (SIGKILL) is removed by the next write
// to the same target; one of a process still running is not, nor another target's.
TEST(ImageFileAtomicOutput, ANamedWriteSweepsTheLeftoversOfEndedProcesses) {
  Scratch scratch;
  std::fflush(nullptr);
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  const std::string dead = ".out.bin.tmp-" + std::to_string(ended) + "-a1b2c3";
  const std::string running = ".out.bin.tmp-" + std::to_string(getppid()) + "-d4e5f6";
  const std::string other = ".other.bin.tmp-" + std::to_string(ended) + "-g7h8i9";
  for (const std::string& name : {dead, running, other})
    write_bytes(scratch.path(name), {7});
  imagefile::write_file_atomically(scratch.path("out.bin"), {1}, nullptr,
                                   imagefile::Temporary::kNamed);
  EXPECT_FALSE(std::filesystem::exists(scratch.path(dead)));
  EXPECT_TRUE(std::filesystem::exists(scratch.path(running)));
  EXPECT_TRUE(std::filesystem::exists(scratch.path(other)));
  EXPECT_EQ(read_bytes(scratch.path("out.bin")), Bytes({1}));
}

// A colour JPEG read for a mask is reduced to it strip by strip as it decodes (its RGB samples
// never held whole); the mask is byte for byte the one taken from the whole decoded file, for
// every channel, inverted or not, at strip edges (heights off the 16-row strip, one row), and a
// truncated file is refused the same way.
TEST(ImageFileSession, AColourJpegReadForAMaskIsTheMaskOfItsDecodedRgb) {
  Scratch scratch;
  const Options plain;
  for (const auto& [width, height] : {std::pair{301, 203}, std::pair{64, 1}, std::pair{7, 33}}) {
    const std::string path = scratch.path("c" + std::to_string(height) + ".jpg");
    write_bytes(path, imagefile::encode(image_of(width, height), FileFormat::kJpeg, 95));
    const Decoded whole = imagefile::decode_file(path, plain);
    ASSERT_EQ(whole.channels, 3);
    for (const Channel channel :
         {Channel::kGrey, Channel::kRed, Channel::kGreen, Channel::kBlue, Channel::kAlpha})
      for (const bool invert : {false, true}) {
        SCOPED_TRACE(std::to_string(height) + " rows, channel " + std::to_string(int(channel)) +
                     (invert ? ", inverted" : ""));
        const imagefile::MaskRule rule{channel, invert};
        FileSession session;
        bool reduced = false;
        const Image mask =
            session.read_mask(path, rule, [&](const Decoded& d) { reduced = d.reduced; });
        EXPECT_TRUE(reduced);
        const Image expected = imagefile::to_mask(whole, path, rule, {});
        EXPECT_EQ(mask.width, width);
        EXPECT_EQ(mask.height, height);
        EXPECT_EQ(mask.channels, 1);
        EXPECT_TRUE(mask.pixels == expected.pixels);
      }
  }
  // A grey JPEG and a PNG are read as before.
  const std::string grey = scratch.path("g.jpg"), png = scratch.path("c.png");
  write_bytes(grey, imagefile::encode(mask_of(40, 30), FileFormat::kJpeg));
  write_bytes(png, imagefile::encode(image_of(40, 30), FileFormat::kPng));
  for (const std::string& path : {grey, png}) {
    FileSession session;
    bool reduced = true;
    const imagefile::MaskRule rule{Channel::kGrey, false};
    const Image mask =
        session.read_mask(path, rule, [&](const Decoded& d) { reduced = d.reduced; });
    EXPECT_FALSE(reduced) << path;
    EXPECT_TRUE(mask.pixels ==
                imagefile::to_mask(imagefile::decode_file(path, plain), path, rule, {}).pixels)
        << path;
  }
  // Cut short, it is refused for a mask as for an image.
  const std::string cut = scratch.path("cut.jpg");
  Bytes bytes = imagefile::encode(image_of(301, 203), FileFormat::kJpeg);
  bytes.resize(bytes.size() / 2);
  write_bytes(cut, bytes);
  const auto refusal = error_of([&] { FileSession().read_mask(cut, {Channel::kGrey, false}); });
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->kind(), FileErrorKind::kInput);
  EXPECT_NE(std::string(refusal->what()).find("truncated JPEG"), std::string::npos)
      << refusal->what();
}

// With a thread to spare, a large JPEG's samples are faulted in ahead of the decoder on a thread
// of its own: the same pixels and the same refusals as on one thread, grey, colour, and colour
// read for a mask.
TEST(ImageFileSession, AJpegDecodedWithAThreadToSpareIsTheSame) {
  Scratch scratch;
  Options one, two;
  two.threads = 2;
  const std::string grey = scratch.path("g.jpg"), colour = scratch.path("c.jpg");
  write_bytes(grey, imagefile::encode(mask_of(3000, 3000), FileFormat::kJpeg));
  write_bytes(colour, imagefile::encode(image_of(1800, 1800), FileFormat::kJpeg));
  for (const std::string& path : {grey, colour}) {
    EXPECT_TRUE(imagefile::decode_file(path, two).samples ==
                imagefile::decode_file(path, one).samples)
        << path;
    const imagefile::MaskRule rule{Channel::kGrey, true};
    EXPECT_TRUE(FileSession(two).read_mask(path, rule).pixels ==
                FileSession(one).read_mask(path, rule).pixels)
        << path;
    Bytes bytes = read_bytes(path);
    bytes.resize(bytes.size() * 2 / 3);
    const std::string cut = path + ".cut.jpg";
    write_bytes(cut, bytes);
    const auto refusal = error_of([&] { imagefile::decode_file(cut, two); });
    ASSERT_TRUE(refusal) << cut;
    EXPECT_NE(std::string(refusal->what()).find("truncated JPEG"), std::string::npos)
        << refusal->what();
  }
}

}  // namespace
}  // namespace matte::testing
