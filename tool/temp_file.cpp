#include "temp_file.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quorvane {

namespace {

// The temporary files that have names, for the signal handler: a fixed
// list, filled and emptied with the signals held, whose names are made
// before they are published, so that the handler never allocates and never
// sees a name half made. A split keeps a group of files waiting at once
// (see output_batch.h), each of which may have a name where the system has
// no unnamed files.
constexpr size_t kSlots = 80;
struct Slot {
  std::string storage;
  std::atomic<const char*> name{nullptr};
  std::atomic<int> folder{-1};
};
std::array<Slot, kSlots> g_slots;

void remove_temps_on_signal(int signal_number) {
  for (Slot& slot : g_slots) {
    if (const char* name = slot.name.load()) platform::remove_in_handler(slot.folder.load(), name);
  }
  platform::end_by_signal(signal_number);
}

// Makes the named temporary file known to the handler; the signals are held.
void publish(const platform::Place& place, TempFile& temp) {
  for (size_t i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    if (slot.name.load() != nullptr) continue;
    // Outside Windows the name is looked up in the held folder; on Windows
    // the folder's path comes first.
    slot.storage = place.prefix + temp.name;
    slot.folder.store(place.folder);
    slot.name.store(slot.storage.c_str());
    temp.slot = static_cast<int>(i);
    return;
  }
}

void withdraw(TempFile& temp) {
  if (temp.slot >= 0) g_slots[static_cast<size_t>(temp.slot)].name.store(nullptr);
  temp.slot = -1;
}

// Eight random bytes from the system, as 16 hexadecimal digits. They are
// drawn a few hundred at a time: a split writes a file a member, and each
// name stays one that no one can foresee, as no one sees the pool.
std::string random_name_part() {
  static uint8_t pool[256];
  static size_t used = sizeof pool;
  uint8_t bytes[8] = {};
  if (used + sizeof bytes > sizeof pool) {
    platform::random_bytes(pool, sizeof pool);
    used = 0;
  }
  std::memcpy(bytes, pool + used, sizeof bytes);
  std::memset(pool + used, 0, sizeof bytes);
  used += sizeof bytes;
  char text[2 * sizeof bytes + 1];
  for (size_t i = 0; i < sizeof bytes; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
  return text;
}

// Draws names that no one can foresee for a new file beside the target until
// `make(name)` succeeds or fails otherwise than with the name taken.
template <typename Make>
bool with_new_name(std::string& temp_name, Make make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_name = ".quorvane-" + random_name_part() + ".tmp";
    if (make(temp_name)) return true;
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

}  // namespace

bool create_temp(const platform::Place& place, bool private_mode, TempFile& temp,
                 std::vector<Source>& sources) {
  // Kept off for the rest of the run once a file system refuses them.
  static bool unnamed_files = true;
  temp = TempFile{};
  if (unnamed_files) {
    temp.fd = platform::create_unnamed(place, private_mode);
    if (temp.fd < 0 && release_when_out_of_descriptors(sources, kNone)) {
      temp.fd = platform::create_unnamed(place, private_mode);
    }
    if (temp.fd >= 0) return true;
    if (!platform::unnamed_unsupported(errno)) return false;
    unnamed_files = false;
  }
  platform::hold_signals(true);
  const bool made = with_new_name(temp.name, [&](const std::string& name) {
    temp.fd = platform::create_new(place, name, private_mode);
    if (temp.fd < 0 && release_when_out_of_descriptors(sources, kNone)) {
      temp.fd = platform::create_new(place, name, private_mode);
    }
    return temp.fd >= 0;
  });
  const int error = errno;
  if (made) publish(place, temp);
  platform::hold_signals(false);
  if (!made) temp.name.clear();
  errno = error;
  return made;
}

bool put_in_place(const platform::Place& place, TempFile& temp) {
  platform::hold_signals(true);
  bool ok = true;
  if (temp.name.empty()) {
    ok = with_new_name(temp.name, [&](const std::string& name) {
      return platform::name_file(temp.fd, place, name);
    });
    if (ok) {
      publish(place, temp);
    } else {
      temp.name.clear();
    }
  }
  ok = ok && platform::keep_file(temp.fd);
  int error = errno;
  if (!platform::close_file(temp.fd) && ok) {
    ok = false;
    error = errno;
  }
  temp.fd = -1;
  if (ok && !platform::replace(place, temp.name)) {
    ok = false;
    error = errno;
  }
  if (!ok && !temp.name.empty()) platform::remove_file(place, temp.name);
  withdraw(temp);
  platform::hold_signals(false);
  errno = error;
  return ok;
}

void discard_temp(const platform::Place& place, TempFile& temp) {
  platform::hold_signals(true);
  if (temp.fd >= 0) platform::close_file(temp.fd);
  temp.fd = -1;
  if (!temp.name.empty()) platform::remove_file(place, temp.name);
  withdraw(temp);
  platform::hold_signals(false);
}

void install_cleanup_handlers() {
  platform::on_interrupt(remove_temps_on_signal);
}

}  // namespace quorvane
