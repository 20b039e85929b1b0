/*
 * Hashes byte strings under one process-wide random secret, so equal keys hash alike throughout a
 * run but not from one run to the next.
 */
#include "keyed_hash.h"

#include <array>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "platform.h"

namespace quorvane {

namespace {

constexpr size_t kSecretSize = XXH3_SECRET_DEFAULT_SIZE;

const std::array<uint8_t, kSecretSize>& run_secret() {
  // Filled on the first call, and only once even if threads race.
  static const std::array<uint8_t, kSecretSize> secret = [] {
    std::array<uint8_t, kSecretSize> bytes{};
    platform::random_bytes(bytes.data(), bytes.size());
    return bytes;
  }();
  return secret;
}

}  // namespace

uint64_t keyed_hash(const void* data, size_t length) {
  const auto& secret = run_secret();
  return XXH3_64bits_withSecret(data, length, secret.data(), secret.size());
}

}  // namespace quorvane
