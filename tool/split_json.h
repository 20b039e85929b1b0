// What break mode reports it wrote, with --json: one document,
// {"mode":"split","collection":PATH,"members":[...],"member_count":N,
// "written":W,"failed":F}, each member {"number","path","outlines"} once its
// file is in place, or {"number","error","error_path"} when it failed (the
// reason and the path of its message on standard error). Members are
// written out in member order as each becomes final: one that waits in a
// split's batch is final once its group is completed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "failure.h"
#include "json.h"

namespace quorvane {

class SplitJson {
 public:
  explicit SplitJson(const std::string& collection_path);
  SplitJson(const SplitJson&) = delete;
  SplitJson& operator=(const SplitJson&) = delete;

  // Member `number`'s file `path` was written; `waiting`: it waits in the
  // batch, which may still fail it.
  void written(uint32_t number, const std::string& path, const char* outlines, bool waiting);
  void failed(uint32_t number, const Failure& failure);
  // Failures of members that waited, by their files' paths (`targets`, in
  // the order of `failures`; "" for none, such as the folder's sync).
  void batch_failed(const std::vector<Failure>& failures, const std::vector<std::string>& targets);
  // Nothing waits in the batch any more: every member so far is final.
  void settled();
  // Writes the rest of the document.
  void finish(uint32_t member_count);

 private:
  struct Entry {
    uint32_t number;
    std::string path;
    const char* outlines;
    bool failed;
    std::string reason;
    std::string error_path;
  };
  void emit(const Entry& entry);
  json::Writer writer_;
  std::vector<Entry> pending_;  // from the first member that waits on
  uint64_t written_ = 0;
  uint64_t failed_ = 0;
  bool first_ = true;
};

}  // namespace quorvane
