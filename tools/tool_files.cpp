#include "tools/tool_files.h"

#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace matte::tool {
namespace {

// The temporary file being written, for the signal handler: a fixed buffer, since the handler
// may do nothing but async-signal-safe calls (unlink, signal, sigprocmask, raise). The process
// has one set of signal handlers, so the record is the process's.
char interrupted_file[PATH_MAX + 64];
volatile sig_atomic_t interrupted_file_set = 0;

constexpr int kCaughtSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ};

extern "C" void remove_temporary_and_die(int signal_number) {
  if (interrupted_file_set) unlink(interrupted_file);
  // Die of the signal itself, so the parent sees it (a shell reports 128 + the number).
  signal(signal_number, SIG_DFL);
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, signal_number);
  sigprocmask(SIG_UNBLOCK, &own, nullptr);
  raise(signal_number);
}

void install_handlers() {
  struct sigaction action {};
  action.sa_handler = remove_temporary_and_die;
  sigemptyset(&action.sa_mask);
  for (const int s : kCaughtSignals)
    sigaddset(&action.sa_mask, s);  // one handler at a time
  for (const int s : kCaughtSignals) {
    struct sigaction old {};
    // A signal the caller ignores (nohup, a background job) stays ignored.
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

// Holding blocks the caught signals; the handlers are installed by the first hold, before the
// first temporary file exists.
class SignalCleanup final : public imagefile::InterruptGuard {
 public:
  void hold() override {
    if (!installed_) {
      installed_ = true;
      install_handlers();
    }
    sigset_t held;
    sigemptyset(&held);
    for (const int s : kCaughtSignals)
      sigaddset(&held, s);
    sigprocmask(SIG_BLOCK, &held, &previous_[depth_++]);
  }
  void release() override { sigprocmask(SIG_SETMASK, &previous_[--depth_], nullptr); }
  bool can_remember(const std::string& temporary) const override {
    return temporary.size() < sizeof interrupted_file;
  }
  void remember(const std::string& temporary) override {
    std::memcpy(interrupted_file, temporary.c_str(), temporary.size() + 1);
    interrupted_file_set = 1;
  }
  void forget() override { interrupted_file_set = 0; }

 private:
  bool installed_ = false;
  std::array<sigset_t, 2> previous_{};  // the masks to restore (a write nests two holds)
  size_t depth_ = 0;
};

SignalCleanup signal_cleanup;

void warn_lossy(const imagefile::LossyWrite& write) {
  std::fprintf(stderr,
               "matte: warning: %s is a mask written lossily (%s, quality %d); its values will "
               "not be exact\n",
               write.path == "-" ? "standard output" : write.path.c_str(), write.format,
               write.quality);
}

// The most threads one file's codec takes: a large JPEG's bands gain little past this, and a batch
// runs several such files at once.
constexpr int kMaxCodecThreads = 8;

// The processors this process may run on (its affinity, as taskset sets it), at most the cap.
int codec_threads() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  return std::clamp(CPU_COUNT(&allowed), 1, kMaxCodecThreads);
}

}  // namespace

imagefile::Wording tool_wording() {
  imagefile::Wording wording;
  wording.raise_max_pixels = "--max-pixels N raises the second";
  wording.pass_max_pixels = "pass --max-pixels N";
  wording.pass_format = "pass --format";
  wording.choose_channel =
      "choose what becomes coverage with --channel grey|r|g|b|a (and --invert for dark shapes on "
      "a light ground)";
  wording.drop_alpha = "pass --drop-alpha to ignore the alpha channel";
  wording.choose_page = "--page N reads page N, 1 being the first";
  wording.quality_unused = "--quality applies to JPEG and WebP outputs only; drop it";
  return wording;
}

ToolError as_tool_error(const imagefile::FileError& error) {
  switch (error.kind()) {
    case imagefile::FileErrorKind::kInput:
      return ToolError(kExitInput, error.what());
    case imagefile::FileErrorKind::kRequest:
      return ToolError(kExitUsage, error.what());
    case imagefile::FileErrorKind::kOutput:
      return ToolError(kExitOutput, error.what());
    case imagefile::FileErrorKind::kCodec:
      break;
  }
  return ToolError(kExitOperation, error.what());
}

FileFormat parse_format(const std::string& name) {
  if (const auto format = imagefile::format_named(name)) return *format;
  throw ToolError(kExitUsage,
                  "--format wants png, pgm, ppm, pnm, jpeg, tiff or webp; got \"" + name + "\"");
}

imagefile::FileSession tool_file_session() {
  imagefile::Options options;
  options.wording = tool_wording();
  options.threads = codec_threads();
  if (const char* folder = std::getenv("TMPDIR"); folder && *folder)
    options.temporary_directory = folder;
  return imagefile::FileSession(std::move(options), warn_lossy, &signal_cleanup);
}

}  // namespace matte::tool
