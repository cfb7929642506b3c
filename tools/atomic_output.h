// Output files that appear whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace matte::tool {

// Writes `bytes` to a new file in the directory of `path`, flushes it to disk and renames it over
// `path`, so that a failure at any point leaves an existing file at `path` as it was and no
// partial file behind. Throws ToolError(kExitOutput) naming the path and the reason.
//
// A `path` that is a symbolic link (or a chain of them) is written through: the file it names is
// replaced, atomically, beside that file, and the link stays. An existing file keeps its
// permission bits (and its owner and group where the process may set them); a new one gets those
// of any new file. SIGINT, SIGTERM and SIGHUP during the write remove the temporary file, then
// end the process by the signal as if it had not been caught.
void write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes);

// The file `path` writes to once symbolic links are followed: their target, or the path itself.
// Throws ToolError(kExitOutput) for a loop of links.
std::string output_target(const std::string& path);

// Equal for two output paths that would write one file: through links, through different
// spellings of one directory, or as two names of one existing file.
std::string output_identity(const std::string& path);

}  // namespace matte::tool
