// The temporary file beside an output's target: made where no one can
// foresee or take it, known to the signal handler whenever it has a name,
// and put in the target's place (or removed) with the signals held, so
// that no interruption leaves it behind.
#pragma once

#include <string>
#include <vector>

#include "inputs.h"
#include "platform.h"

namespace quorvane {

struct TempFile {
  int fd = -1;
  std::string name;  // its name in the folder; empty while it has none
  int slot = -1;     // its entry in the signal handler's list while it has a name
};

// Creates the temporary file in `place`'s folder: without a name where the
// system can (it is named only as it is put in place, so that nothing is
// left should the process end while it is written, however it ends), else
// under a name
// no one can foresee, known to the signal handler. `private_mode`: readable
// and writable by the owner only, until it gets its final mode. False with
// errno set when it cannot be made.
bool create_temp(const platform::Place& place, bool private_mode, TempFile& temp,
                 std::vector<Source>& sources);

// Puts the complete temporary file in the target's place (`place.name`):
// names it, keeps it, closes it and renames it over the target, with the
// signals held. On failure it is removed; false with errno set.
bool put_in_place(const platform::Place& place, TempFile& temp);

// Closes and removes a temporary file that is not to be kept.
void discard_temp(const platform::Place& place, TempFile& temp);

// Removes the temporary files that have names when the process is ended by
// a signal. Call once at start.
void install_cleanup_handlers();

}  // namespace quorvane
