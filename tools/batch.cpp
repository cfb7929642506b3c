// Batches of files: one run of the tool per input, on worker threads, with a progress bar on a
// terminal and a summary line.
#include "tools/batch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "tools/tool_error.h"

// Splits one command line into many child runs of the same program and gathers their results.
// run_batch has batch_of take the batch options and inputs out of the words, then check_names
// settles one output per input; both refuse a bad request before a directory is made or a child
// started. Worker threads draw indices from a shared atomic counter, and run_one starts a child
// for each and captures its stderr. Inputs, outputs and outcomes are parallel lists tied by that
// index, so failures can be listed in command-line order once the workers have joined.
extern char** environ;

namespace matte::tool {

// The closing nullptr is the end mark: the header declares the array without a size, so the loops
// run until they meet it. A name added here must suit batch_of, which treats all positional words
// after the subcommand as inputs, except for crop.
const char* const kBatchCommands[] = {"invert", "threshold", "map",  "equalize",
                                      "blur",   "crop",      nullptr};

namespace {

// "invert, threshold, ... or crop".
std::string batch_names() {
  // name[1] peeks at the following entry: while there is one the separator is a comma, and before
  // the last name, whose follower is nullptr, it is " or ".
  std::string names;
  for (const char* const* name = kBatchCommands; *name; ++name)
    names += std::string(names.empty() ? "" : name[1] ? ", " : " or ") + *name;
  return names;
}

}  // namespace

std::string batch_help() {
  return "Batches: matte SUBCOMMAND [OPTIONS] INPUTS... --out-dir DIR [-j N] runs " +
         batch_names() +
         " once per input, writing DIR/NAME with the input's file name (its extension that of "
         "--format F when given; DIR is made if missing), on N worker threads (-j N, --jobs N; "
         "default 1). A terminal shows a progress bar (not with --quiet); a summary line follows "
         "the failures, each listed with its message. The outputs of the others are written; a "
         "failed file leaves none. Exit status 0 when every file was written, else that of the "
         "first file that failed.";
}

namespace {

namespace fs = std::filesystem;

// An empty command gives the hint "see matte --help"; with "blur" it becomes "see matte blur
// --help".
int usage(const std::string& message, const std::string& command) {
  std::fprintf(stderr, "matte: %s (see matte %s--help)\n", message.c_str(),
               command.empty() ? "" : (command + " ").c_str());
  return kExitUsage;
}

// The option `word` names, of the tool or any subcommand; nullptr for none.
const CLI::Option* option_named(const Cli& cli, const std::string& word) {
  // "--format=png" is looked up as "--format"; without a '=' find gives npos and substr keeps the
  // whole word.
  const std::string name = word.substr(0, word.find('='));
  const auto find = [&](const CLI::App* app) -> const CLI::Option* {
    for (const CLI::Option* option : app->get_options())
      if (!option->get_positional() && option->check_name(name)) return option;
    return nullptr;
  };
  if (const CLI::Option* option = find(&cli.app)) return option;
  // With an empty filter get_subcommands lists all the subcommands; called without an argument it
  // would list only those already parsed.
  for (const CLI::App* sub : cli.app.get_subcommands({}))
    if (const CLI::Option* option = find(sub)) return option;
  return nullptr;
}

// batch_of relies on this to tell an option's value from an input: in "--format png" the word png
// is skipped, while the word after a flag is judged on its own.
bool takes_value(const CLI::Option* option) {
  return option->get_expected_max() > 0 && option->get_type_size_max() > 0;
}

struct Batch {
  std::string command;              // the subcommand's name
  // Still holds --quiet and --format, since the children need them too, and has a "--", so that
  // file names appended later are not read as options.
  std::vector<std::string> common;  // the command line without the inputs and batch options
  std::vector<std::string> inputs;
  std::string out_dir;
  std::string format;  // --format's word, for the outputs' extension
  int jobs = 1;
  bool quiet = false;
};

// The outcome of one file's run.
struct Outcome {
  // Stands until run_one sets it, which it does on each way out.
  int status = -1;
  std::string messages;  // what the run wrote on stderr
};

// Runs the tool on one file: its stderr captured, its status returned.
Outcome run_one(const std::vector<std::string>& arguments) {
  Outcome outcome;
  int pipe_ends[2];
  // A failure to start is returned as an outcome, not thrown: this runs on worker threads, where
  // an escaping exception would end the whole process.
  if (pipe(pipe_ends) != 0) {
    outcome.messages = std::string("cannot make a pipe: ") + std::strerror(errno) + "\n";
    outcome.status = kExitOperation;
    return outcome;
  }
  // The child performs these in the order they are added, so stderr is duplicated from the write
  // end before that end is closed. Stdin becomes /dev/null and stdout stays the parent's.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // posix_spawn wants an array ended by a null pointer. The entries borrow the strings in
  // `arguments`, which must therefore stay unchanged until the call returns.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("matte"));
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  // /proc/self/exe is the running program, so the children do not depend on PATH. posix_spawn
  // returns the error number instead of setting errno, which is why strerror below is given
  // `spawned`.
  const int spawned =
      posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its own copy of the write end: while it held one, the read loop below
  // would never see the end of the stream.
  close(pipe_ends[1]);
  if (spawned != 0) {
    close(pipe_ends[0]);
    outcome.messages = std::string("cannot run matte: ") + std::strerror(spawned) + "\n";
    outcome.status = kExitOperation;
    return outcome;
  }
  // The pipe is drained before the wait. Waiting first could hang both sides: a child with more
  // messages than the pipe holds would block on its write while the parent waited for its exit.
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(pipe_ends[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    outcome.messages.append(chunk, size_t(got));
  }
  close(pipe_ends[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A death by signal becomes 128 plus its number, as a shell reports it: SIGKILL, 9, gives 137.
  outcome.status = WIFEXITED(status)     ? WEXITSTATUS(status)
                   : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                         : kExitOperation;
  return outcome;
}

// The progress bar, redrawn in place on a terminal's stderr.
class Progress {
 public:
  Progress(const std::string& command, size_t total, bool shown)
      : command_(command), total_(total), shown_(shown) {}

  // One file done; `messages` (its warnings or its failure) go above the bar.
  void done(bool failed, const std::string& messages) {
    // The lock covers counting, erasing and redrawing together; otherwise two workers finishing at
    // once could mix their output or erase with the wrong width. The bar is cleared first so that
    // the messages do not run into it.
    std::lock_guard lock(mutex_);
    ++done_;
    failed_ += failed ? 1 : 0;
    clear();
    if (!messages.empty()) std::fputs(messages.c_str(), stderr);
    draw();
  }
  void start() {
    std::lock_guard lock(mutex_);
    draw();
  }
  void finish() {
    std::lock_guard lock(mutex_);
    clear();
  }

 private:
  // clear and draw expect the caller to hold the mutex, which is not recursive. Here %*s pads an
  // empty string to width_ blanks between two carriage returns, wiping the last line drawn and
  // leaving the cursor at its start.
  void clear() {
    if (shown_ && drawn_) std::fprintf(stderr, "\r%*s\r", int(width_), "");
    drawn_ = false;
  }
  void draw() {
    if (!shown_) return;
    constexpr size_t kBar = 30;
    // Multiplying before dividing keeps the fraction, and rounding down keeps the bar short of
    // full until the last file: 7 of 20 gives 7 * 30 / 20 = 10 marks.
    const size_t filled = total_ ? done_ * kBar / total_ : kBar;
    std::string line = "matte " + command_ + " [" + std::string(filled, '#') +
                       std::string(kBar - filled, '.') + "] " + std::to_string(done_) + "/" +
                       std::to_string(total_) + " files";
    if (failed_) line += ", " + std::to_string(failed_) + " failed";
    width_ = line.size();
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }

  std::mutex mutex_;
  std::string command_;
  size_t total_, done_ = 0, failed_ = 0, width_ = 0;
  bool shown_, drawn_ = false;
};

// The batch options and the inputs taken out of `words`; nothing when there is no --out-dir.
// Throws ToolError(kExitUsage) for a batch that cannot run.
std::optional<Batch> batch_of(const Cli& cli, const std::vector<std::string>& words) {
  Batch batch;
  bool out_dir_given = false, jobs_given = false, after_dashes = false;
  std::vector<std::string> rest;  // the words without the batch options
  // The value may be joined by '=', joined directly (for -j alone, as in -j8) or be the next word.
  // The last form advances `at`, the caller's loop index, so that the value is not then read as a
  // word of its own.
  const auto value = [&](size_t& at, const std::string& name) {
    const std::string& word = words[at];
    if (word.size() > name.size() && word[name.size()] == '=') return word.substr(name.size() + 1);
    if (name == "-j" && word.size() > 2) return word.substr(2);
    if (at + 1 >= words.size()) throw ToolError(kExitUsage, name + " wants a value");
    return words[++at];
  };
  for (size_t at = 0; at < words.size(); ++at) {
    const std::string& word = words[at];
    const std::string name = word.substr(0, word.find('='));
    if (!after_dashes && name == "--out-dir") {
      if (std::exchange(out_dir_given, true))
        throw ToolError(kExitUsage, "--out-dir was given more than once; give it once");
      batch.out_dir = value(at, "--out-dir");
    } else if (!after_dashes && (name == "--jobs" || word.rfind("-j", 0) == 0)) {
      const std::string text = value(at, name == "--jobs" ? "--jobs" : "-j");
      char* end = nullptr;
      // strtol reports overflow through errno and does not clear it, so it is zeroed first. *end
      // refuses trailing text such as "4x", and the range is checked as a long, before the cast.
      errno = 0;
      const long jobs = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end || errno || jobs < 1 || jobs > 1024)
        throw ToolError(kExitUsage,
                        "-j wants a number of threads from 1 to 1024, not \"" + text + "\"");
      batch.jobs = int(jobs);
      jobs_given = true;
    } else {
      // After "--" the batch option names are ordinary words, so a file called --out-dir can be an
      // input. The "--" itself is kept for the second pass below.
      after_dashes = after_dashes || word == "--";
      rest.push_back(word);
    }
  }
  if (!out_dir_given) {
    if (jobs_given) throw ToolError(kExitUsage, "-j runs a batch: give --out-dir DIR too");
    return std::nullopt;
  }
  if (batch.out_dir.empty()) throw ToolError(kExitUsage, "--out-dir wants a directory");

  // The subcommand, its positional words and the options' values around them.
  const CLI::App* command = nullptr;
  // Indices tell equal words apart: an option's value and an input may be spelled the same, and
  // only the input is to be taken out.
  std::vector<size_t> positional;  // indices into rest, after the subcommand
  after_dashes = false;
  for (size_t at = 0; at < rest.size(); ++at) {
    const std::string& word = rest[at];
    if (!after_dashes && word == "--") {
      after_dashes = true;
      continue;
    }
    // A lone "-" fails the length test and counts as positional, for check_names to refuse. An
    // unknown option is passed over and stays among the common words for the child to judge.
    if (!after_dashes && word.size() > 1 && word[0] == '-') {
      const CLI::Option* option = option_named(cli, word);
      if (word == "--quiet") batch.quiet = true;
      if (option && option->check_name("--format") && word.find('=') == std::string::npos &&
          at + 1 < rest.size())
        batch.format = rest[at + 1];
      else if (option && option->check_name("--format"))
        batch.format = word.substr(word.find('=') + 1);
      if (option && takes_value(option) && word.find('=') == std::string::npos) ++at;
      continue;
    }
    if (!command) {
      try {
        command = cli.app.get_subcommand(word);
      } catch (const CLI::OptionNotFound&) {
        throw ToolError(kExitUsage, "unknown subcommand \"" + word + "\"");
      }
      // The lookup also accepts aliases and other letter case; get_name gives the one spelling
      // that the comparison with kBatchCommands needs.
      batch.command = command->get_name();
      continue;
    }
    positional.push_back(at);
  }
  if (!command) throw ToolError(kExitUsage, "--out-dir runs a subcommand on files: give one");
  bool batchable = false;
  for (const char* const* name = kBatchCommands; *name; ++name)
    batchable = batchable || batch.command == *name;
  if (!batchable)
    throw ToolError(kExitUsage, "--out-dir runs a subcommand of one input file (" + batch_names() +
                                    "), not " + batch.command);
  // crop's rectangle comes before its input.
  const size_t leading = batch.command == "crop" ? 4 : 0;
  if (positional.size() <= leading)
    throw ToolError(kExitUsage,
                    "--out-dir wants the input files after the subcommand's own "
                    "arguments");
  std::vector<bool> is_input(rest.size(), false);
  for (size_t i = leading; i < positional.size(); ++i) {
    is_input[positional[i]] = true;
    batch.inputs.push_back(rest[positional[i]]);
  }
  for (size_t at = 0; at < rest.size(); ++at)
    if (!is_input[at]) batch.common.push_back(rest[at]);
  // The inputs come last, after a "--" when the command line had one.
  if (std::find(batch.common.begin(), batch.common.end(), "--") == batch.common.end())
    batch.common.push_back("--");
  return batch;
}

// DIR/NAME for an input: its file name, with --format's extension when given.
std::string output_of(const Batch& batch, const std::string& input) {
  // The input's directories are dropped: with --format png, scans/a.jpg becomes DIR/a.png.
  // replace_extension supplies the dot.
  fs::path name = fs::path(input).filename();
  if (!batch.format.empty()) name.replace_extension(batch.format);
  return (fs::path(batch.out_dir) / name).string();
}

// Refuses inputs a batch cannot name outputs for: "-", two of one name, an output that is its
// input.
void check_names(const Batch& batch, std::vector<std::string>& outputs) {
  // Remembers which input claimed each output. Clashes come from dropped directories (x/a.png and
  // y/a.png) or from --format (a.jpg and a.bmp both giving a.png); one result would then overwrite
  // the other.
  std::map<std::string, std::string> by_output;
  for (const std::string& input : batch.inputs) {
    if (input == "-") throw ToolError(kExitUsage, "a batch reads files, not standard input (-)");
    const std::string output = output_of(batch, input);
    const auto [where, added] = by_output.emplace(output, input);
    if (!added)
      throw ToolError(kExitUsage, where->second + " and " + input + " would both be written to " +
                                      output + "; rename one or run them apart");
    // equivalent compares the files and not the spellings, so it also finds an input reached
    // through a link. The error_code form answers false, without throwing, when the output does
    // not exist yet.
    std::error_code error;
    if (fs::equivalent(input, output, error))
      throw ToolError(kExitUsage, output + " is its own input; choose another --out-dir");
    outputs.push_back(output);
  }
}

}  // namespace

std::optional<int> run_batch(const Cli& cli, const std::vector<std::string>& words) {
  // Declared outside the try so that the handler can tell whether batch_of got as far as naming
  // the command.
  std::optional<Batch> found;
  std::vector<std::string> outputs;
  try {
    found = batch_of(cli, words);
    if (!found) return std::nullopt;
    check_names(*found, outputs);
    std::error_code error;
    // is_directory decides, not this call's result, so a directory already there is accepted;
    // `error` only supplies the reason for the message.
    fs::create_directories(found->out_dir, error);
    if (!fs::is_directory(found->out_dir))
      throw ToolError(kExitOutput, "cannot make the directory " + found->out_dir + ": " +
                                       (error ? error.message() : "a file of that name exists"));
  } catch (const ToolError& error) {
    if (error.status() == kExitUsage)
      return usage(error.what(), found ? found->command : std::string());
    std::fprintf(stderr, "matte: %s\n", error.what());
    return error.status();
  }
  const Batch& batch = *found;
  const size_t total = batch.inputs.size();
  std::vector<Outcome> outcomes(total);
  Progress progress(batch.command, total, !batch.quiet && isatty(STDERR_FILENO));
  progress.start();
  std::atomic<size_t> next{0};
  const auto work = [&] {
    // fetch_add gives each index to one thread. The threads write different elements of outcomes,
    // whose size is fixed before they start, so the vector needs no lock.
    for (size_t i; (i = next.fetch_add(1)) < total;) {
      std::vector<std::string> arguments = batch.common;
      arguments.push_back(batch.inputs[i]);
      arguments.push_back(outputs[i]);
      outcomes[i] = run_one(arguments);
      // A failure's message is listed with the others at the end; warnings show at once.
      const bool failed = outcomes[i].status != kExitSuccess;
      progress.done(failed, failed ? std::string() : outcomes[i].messages);
    }
  };
  std::vector<std::thread> workers;
  const size_t threads = std::min<size_t>(size_t(batch.jobs), total);
  // The calling thread is a worker too, hence the start at 1: -j 8 with three inputs starts two
  // threads, and work() below is the third.
  for (size_t t = 1; t < threads; ++t)
    workers.emplace_back(work);
  work();
  for (std::thread& worker : workers)
    worker.join();
  progress.finish();

  int status = kExitSuccess;
  size_t failed = 0;
  for (size_t i = 0; i < total; ++i) {
    if (outcomes[i].status == kExitSuccess) continue;
    // Set once, by the earliest failed input on the command line, whichever child finished first.
    if (status == kExitSuccess) status = outcomes[i].status;
    ++failed;
    const std::string& messages = outcomes[i].messages;
    // Only the first line of the child's messages is listed. Its "matte: " prefix, seven
    // characters, goes because the line printed below has its own.
    std::string first = messages.substr(0, messages.find('\n'));
    if (first.rfind("matte: ", 0) == 0) first.erase(0, 7);
    // The message names the file it is about (the input, or its output); else it is named here.
    if (first.find(batch.inputs[i]) == std::string::npos &&
        first.find(outputs[i]) == std::string::npos)
      first = batch.inputs[i] + ": " + first;
    std::fprintf(stderr, "matte: failed (exit %d): %s\n", outcomes[i].status, first.c_str());
  }
  // --quiet drops the summary only when nothing failed.
  if (!batch.quiet || failed)
    std::fprintf(stderr, "matte %s: %zu file%s, %zu written to %s, %zu failed\n",
                 batch.command.c_str(), total, total == 1 ? "" : "s", total - failed,
                 batch.out_dir.c_str(), failed);
  return status;
}

}  // namespace matte::tool
