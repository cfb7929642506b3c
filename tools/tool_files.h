// The tool's side of the image-file library: its wording (the flags a user passes), its exit
// statuses for the library's errors, the lossy-write warning on stderr, and the temporary file of
// an output removed when the tool is interrupted.
#pragma once

#include <string>

#include "imagefile/atomic_output.h"
#include "imagefile/image_file.h"
#include "tools/tool_error.h"

namespace matte::tool {

using imagefile::Channel;
using imagefile::Decoded;
using imagefile::FileFormat;
using imagefile::Image;
using imagefile::ImageRule;
using imagefile::kMaxPixels;
using imagefile::kMaxPixelsCeiling;
using imagefile::kMaxSide;
using imagefile::MaskRule;

// The file library's refusals in the tool's words: --max-pixels, --format, --channel ...
imagefile::Wording tool_wording();

// kInput -> kExitInput, kRequest -> kExitUsage, kOutput -> kExitOutput, kCodec -> kExitOperation.
ToolError as_tool_error(const imagefile::FileError& error);

// "png", "jpeg" ... as --format takes them; throws ToolError(kExitUsage).
FileFormat parse_format(const std::string& name);

// The tool's files for one run: its wording, "matte: warning: ..." on stderr for the first mask
// written lossily, and SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU and
// SIGXFSZ during a write removing a named temporary file, then ending the process by the signal
// as if it had not been caught. (Where the file system has unnamed temporary files, a name exists
// only while a replaced file is renamed into place, with these signals held.)
imagefile::FileSession tool_file_session();

}  // namespace matte::tool
