// The start routine of the program.
#pragma once

#include <stdexcept>
#include <string>

namespace velkora {

// A fatal failure of start-up; main reports it and ends the process with exit code 101.
class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& text) : std::runtime_error(text) {}
};

// Puts the application together and runs it; never returns once the window runs (closing
// it ends the process with 0). Throws FatalError when the start fails.
[[noreturn]] void run();

// Writes the fatal-error report of a failure on thread `thread` to the error stream.
void report_fatal(const char* thread, const std::string& message);

}  // namespace velkora
