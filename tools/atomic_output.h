// Output files that appear whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace matte::tool {

// Writes `bytes` to a new file in the directory of `path`, flushes it to disk and renames it over
// `path`, so that a failure at any point leaves an existing file at `path` as it was and no
// partial file behind. Throws ToolError(kExitOutput) naming the path and the reason.
void write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace matte::tool
