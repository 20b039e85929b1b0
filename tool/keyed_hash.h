// The hash of every container whose keys come from outside the program
// (ranges and offsets read from a file, tags, numbers and names given by a
// user): XXH3 under a secret drawn from the system's random source once a
// run, so that no file can be prepared whose keys all fall into one bucket.
// (The standard library hashes an integer as itself, and its tables grow
// through a fixed list of sizes: keys chosen for those sizes would make
// every look-up walk all the keys before it.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvane {

// XXH3 of `length` bytes under this run's secret.
uint64_t keyed_hash(const void* data, size_t length);

struct KeyedHash {
  size_t operator()(uint64_t key) const noexcept {
    return static_cast<size_t>(keyed_hash(&key, sizeof key));
  }
  size_t operator()(std::string_view key) const noexcept {
    return static_cast<size_t>(keyed_hash(key.data(), key.size()));
  }
};

}  // namespace quorvane
