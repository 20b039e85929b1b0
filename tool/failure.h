// What went wrong, for the message "path: reason", and the exit status that
// goes with it.
#pragma once

#include <string>

namespace quorvane {

constexpr int kStatusUsage = -1;   // no arguments, or a command line that is refused
constexpr int kStatusInput = -2;   // an input cannot be read, is not what it should be, or changed
constexpr int kStatusOutput = -3;  // an output cannot be made, or must not be

struct Failure {
  std::string path;
  std::string reason;
  int status;
  // A second line on the way out, where the reason alone leaves a user
  // stuck ("path: hint"); empty for none.
  std::string hint = {};
};

}  // namespace quorvane
