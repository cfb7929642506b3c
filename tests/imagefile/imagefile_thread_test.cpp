// Every format written and read from eight threads at once, each thread with sessions of its own:
// each file and each decoded result equal to the serial run's, and every lossy mask write
// reported to the session that made it. Run under ThreadSanitizer by the tsan preset.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "imagefile/image_file.h"
#include "tests/imagefile/scratch.h"

namespace matte::testing {
namespace {

using imagefile::FileFormat;
using imagefile::FileSession;
using imagefile::Image;

struct Job {
  const char* name;
  int channels;
  int quality;  // -1: the format's default
  bool lossy_mask;
};

// A mask and an image in every format the library writes, lossless and lossy.
const Job kJobs[] = {
    {"mask.png", 1, -1, false},       {"image.png", 3, -1, false},
    {"mask.jpg", 1, 85, true},        {"image.jpg", 3, -1, false},
    {"mask.tif", 1, -1, false},       {"image.tif", 3, -1, false},
    {"mask.webp", 1, -1, false},      {"image.webp", 3, -1, false},
    {"lossy-mask.webp", 1, 60, true}, {"lossy-image.webp", 3, 60, false},
    {"mask.pgm", 1, -1, false},       {"image.ppm", 3, -1, false},
};

constexpr int kThreads = 8;

Image picture(const Job& job) {
  const int width = 61, height = 37;
  return {width, height, job.channels,
          pattern_bytes(size_t(width) * height * job.channels, uint32_t(job.channels))};
}

// What one job gives: the file written, its pixels read back, and the lossy writes reported.
struct Outcome {
  Bytes file;
  Bytes samples;
  int channels = 0;
  int lossy_reports = 0;
};

Outcome run_job(const Job& job, const std::string& path, const std::string& shared_path,
                Bytes* shared_samples) {
  Outcome outcome;
  imagefile::Options options;
  options.quality = job.quality;
  FileSession writer(options, [&](const imagefile::LossyWrite&) { ++outcome.lossy_reports; });
  writer.write(path, picture(job));
  outcome.file = read_bytes(path);
  FileSession reader;
  const imagefile::Decoded decoded = reader.decode(path);
  outcome.samples = decoded.samples;
  outcome.channels = decoded.channels;
  // The serial run's file, read by every thread at once.
  if (shared_samples) *shared_samples = FileSession().decode(shared_path).samples;
  return outcome;
}

TEST(ImageFileThreads, EveryFormatFromEightThreadsMatchesTheSerialRun) {
  Scratch scratch;
  std::vector<Outcome> serial;
  for (const Job& job : kJobs) {
    const std::string path = scratch.path(std::string("serial-") + job.name);
    serial.push_back(run_job(job, path, path, nullptr));
    EXPECT_EQ(serial.back().lossy_reports, job.lossy_mask ? 1 : 0) << job.name;
  }
  std::vector<std::vector<Outcome>> threaded(kThreads);
  std::vector<std::vector<Bytes>> shared(kThreads);
  std::atomic<int> waiting{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // All start together, so that the codecs really run side by side.
      waiting.fetch_sub(1);
      while (waiting.load() > 0)
        std::this_thread::yield();
      // Each thread takes the jobs from a different first one.
      const size_t count = std::size(kJobs);
      threaded[t].resize(count);
      shared[t].resize(count);
      for (size_t k = 0; k < count; ++k) {
        const size_t j = (k + size_t(t)) % count;
        const Job& job = kJobs[j];
        threaded[t][j] = run_job(job, scratch.path(std::to_string(t) + "-" + job.name),
                                 scratch.path(std::string("serial-") + job.name), &shared[t][j]);
      }
    });
  for (auto& thread : threads)
    thread.join();
  for (int t = 0; t < kThreads; ++t)
    for (size_t j = 0; j < std::size(kJobs); ++j) {
      SCOPED_TRACE(std::string(kJobs[j].name) + " on thread " + std::to_string(t));
      const Outcome& got = threaded[t][j];
      EXPECT_EQ(got.file, serial[j].file);
      EXPECT_EQ(got.channels, serial[j].channels);
      EXPECT_EQ(got.samples, serial[j].samples);
      EXPECT_EQ(shared[t][j], serial[j].samples);
      EXPECT_EQ(got.lossy_reports, kJobs[j].lossy_mask ? 1 : 0);
    }
  // The lossless formats give back exactly what was written.
  for (size_t j = 0; j < std::size(kJobs); ++j) {
    if (kJobs[j].quality < 0 && std::string(kJobs[j].name).find(".jpg") == std::string::npos) {
      EXPECT_EQ(serial[j].samples, picture(kJobs[j]).pixels) << kJobs[j].name;
    }
  }
}

}  // namespace
}  // namespace matte::testing
