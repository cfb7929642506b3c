// The one way the matte tool fails: a message for the user and the exit status that goes with it.
#pragma once

#include <stdexcept>
#include <string>

namespace matte::tool {

// Exit statuses, documented in `matte --help` and the README.
enum ExitStatus {
  kExitSuccess = 0,
  kExitUsage = 2,      // bad command line
  kExitInput = 3,      // an input file cannot be used
  kExitOperation = 4,  // the library or the buffer service failed
  kExitOutput = 5,     // the output file cannot be written
};

class ToolError : public std::runtime_error {
 public:
  ToolError(ExitStatus status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  ExitStatus status() const { return status_; }

 private:
  ExitStatus status_;
};

}  // namespace matte::tool
