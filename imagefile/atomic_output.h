// Output files that appear whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace matte::imagefile {

// What a program that removes a write's temporary file when it is interrupted (by a signal, say)
// supplies: the write tells it of each temporary file, and holds the interruption back while the
// file and the guard's record of it change together. A library keeps no such record itself, as
// it has no say over the process's signals.
class InterruptGuard {
 public:
  virtual ~InterruptGuard() = default;
  // Interruptions wait from hold() to release(); pairs nest, the last held released first.
  virtual void hold() = 0;
  virtual void release() = 0;
  // Whether remember() can take this name (a guard may have room for only so long a name); a
  // write whose temporary file cannot be remembered holds interruptions back throughout.
  virtual bool can_remember(const std::string& temporary) const = 0;
  // Called while interruptions are held: the temporary file now exists, or no longer does.
  virtual void remember(const std::string& temporary) = 0;
  virtual void forget() = 0;
};

// Writes `bytes` to a new file in the directory of `path`, flushes it to disk and renames it over
// `path`, so that a failure at any point leaves an existing file at `path` as it was and no
// partial file behind. Throws FileError(kOutput) naming the path and the reason.
//
// A `path` that is a symbolic link (or a chain of them) is written through: the file it names is
// replaced, atomically, beside that file, and the link stays. An existing file keeps its
// permission bits (and its owner and group where the process may set them); a new one gets those
// of any new file. With a `guard`, an interruption during the write finds the temporary file
// recorded there.
void write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes,
                           InterruptGuard* guard = nullptr);

// The file `path` writes to once symbolic links are followed: their target, or the path itself.
// Throws FileError(kOutput) for a loop of links.
std::string output_target(const std::string& path);

// Equal for two output paths that would write one file: through links, through different
// spellings of one directory, or as two names of one existing file.
std::string output_identity(const std::string& path);

}  // namespace matte::imagefile
