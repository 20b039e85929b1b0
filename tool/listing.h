// --list: describes a collection without writing anything: each member's
// sfnt version and tables (tag, offset, length, checksum, and which other
// member's record points at the same bytes), then what sharing saves; as
// lines for people, or as one JSON document (--json) for programs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "failure.h"
#include "inputs.h"
#include "members_json.h"

namespace quorvane {

enum class ListingForm { kText, kJson };

// Reads the collection with the checks of break mode (a damaged member is
// reported and the others listed) and prints the listing of the members
// `chosen` (numbers from 1, sorted, once each; every member when empty).
// Returns the exit status: 0, or -2 when the collection or a member is
// damaged or changed while it was read.
int list_collection(const std::string& path, const InputFile& collection,
                    const std::vector<uint32_t>& chosen = {},
                    ListingForm form = ListingForm::kText);

// Several collections (--list A B C), each opened and listed in turn: as
// text, each listing after the other; as JSON one document,
// {"collections": [...]}, that holds each collection's document with its
// "path", or {"path", "error"} for one that cannot be listed (and the error
// on standard error too). One path gives its document alone, as
// list_collection(). Returns 0, or the first failure's status (the others
// are still listed). `after_read` (for tests) is called with each path once
// its collection was read and before anything of it is printed.
int list_collections(const std::vector<std::string>& paths, const std::vector<uint32_t>& chosen,
                     ListingForm form,
                     const std::function<void(const std::string&)>& after_read = {});

// The JSON listing is made in two steps, so that a document is printed
// only whole: every chosen member's directory is read once and kept (they
// lie side by side in the collection, so this holds no more than the
// collection's directories), the collection is checked to be unchanged, and
// only then is anything printed, from what was kept, with nothing left to
// fail but standard output itself.
struct HeldListing {
  uint32_t NumTTF = 0;
  std::vector<uint8_t> directories;
  struct Member {
    uint32_t number;
    uint64_t at;  // its directory's position in `directories`
  };
  std::vector<Member> members;
  Ranges ranges;
  uint64_t failed = 0;
};

// Reads the listing; damaged members are reported on standard error (and
// counted). A failure of the whole collection (not a collection, damaged
// header, no such member, changed while read) is returned, not reported.
std::optional<Failure> read_listing(const std::string& path, const InputFile& collection,
                                    const std::vector<uint32_t>& chosen, HeldListing& listing);

// Appends the listing's JSON object's fields after "{" (the caller's own
// first, such as "path"), to `out`, written out through `flush()` as it
// grows; no line end after it.
void append_listing(std::string& out, const HeldListing& listing,
                    const std::function<void()>& flush);

}  // namespace quorvane
