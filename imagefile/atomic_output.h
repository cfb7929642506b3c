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

// How the new file is made before it takes the target's name.
enum class Temporary {
  kUnnamed,  // an unnamed file (O_TMPFILE) where the file system has them, else a named one
  kNamed,    // always a named one (what file systems without unnamed files get)
};

// Writes `bytes` to a new file in the directory of `path`, flushes it to disk and puts it in
// place of `path` at once (linked, or renamed over it), so that a failure at any point leaves an
// existing file at `path` as it was and no partial file behind. Throws FileError(kOutput) naming
// the path and the reason.
//
// The new file has no name until it is whole where the file system allows (O_TMPFILE, then
// linkat), so that no signal, SIGKILL included, can leave it behind; elsewhere it is a visible
// ".NAME.tmp-PID-XXXXXX" beside the target, which a `guard` removes on the interruptions it
// catches and a later write to the same target removes once its process has ended.
//
// A `path` that is a symbolic link (or a chain of them) is written through: the file it names is
// replaced, atomically, beside that file, and the link stays. An existing file keeps its
// permission bits (and its owner and group where the process may set them); a new one gets those
// of any new file; a hard link to the old file keeps the old bytes (the name gets a new file).
//
// A path that is not a regular file is never replaced: a character or block device (/dev/null, a
// disk), a named pipe or a socket is written into as any program writes to it, and one of the
// process's own streams (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N) is written at its
// position, as standard output is for "-". A directory is refused by the rename.
void write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes,
                           InterruptGuard* guard = nullptr,
                           Temporary temporary = Temporary::kUnnamed);

// The file `path` writes to once symbolic links are followed: their target, or the path itself.
// Throws FileError(kOutput) for a loop of links.
std::string output_target(const std::string& path);

// Equal for two output paths that would write one file: through links, through different
// spellings of one directory, or as two names of one existing file.
std::string output_identity(const std::string& path);

}  // namespace matte::imagefile
