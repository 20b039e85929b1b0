// The outputs of a split, which all go into one folder. The folder is
// looked up once and held, so that a folder put in its place part way does
// not divide them. With syncs, the outputs are completed in groups, as
// `cp` and `sync` would do it: every file of a group is written (its
// write-back started as it is done), then all are synced, then each is
// renamed over its target, and the folder is synced once, after the last
// group. So the disk writes while the next files are made, and one
// commit of the file system's journal serves many files rather than one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "inputs.h"
#include "platform.h"
#include "temp_file.h"

namespace quorvane {

// A written output waiting for its group to be completed.
struct PendingOutput {
  std::string target;
  platform::Place place;        // in the held folder
  TempFile temp;                // complete, open
  std::vector<Source> sources;  // what it was made from, checked before it is put in place
};

class OutputBatch {
 public:
  explicit OutputBatch(bool sync);
  // Outputs still waiting (an exception ended the split) are removed.
  ~OutputBatch();
  OutputBatch(const OutputBatch&) = delete;
  OutputBatch& operator=(const OutputBatch&) = delete;

  // Whether an output in `place` may wait in the batch: it lies in the
  // held folder, and outputs are synced (without syncs nothing is gained by
  // waiting).
  bool takes(const platform::Place& place) const;
  // Takes a written output (and its temporary file, which it removes should
  // it run out of memory); completes the group once it is full.
  void add(PendingOutput output);
  // The outputs that failed as their group was completed since the last
  // call, in the order in which they were written; `targets` (when given)
  // receives the path of each failure's output, in the same order.
  std::vector<Failure> take_failures(std::vector<std::string>* targets = nullptr);
  // Completes every output still waiting and syncs the folder: the outputs
  // that failed, then the folder's sync should it fail (its target "").
  std::vector<Failure> complete(std::vector<std::string>* targets = nullptr);
  // Outputs written and waiting for their group.
  size_t waiting() const { return pending_.size(); }

 private:
  void complete_group();
  bool sync_;
  size_t group_size_;
  std::vector<PendingOutput> pending_;
  std::vector<Failure> failures_;
  std::vector<std::string> failed_targets_;  // each failure's output
  std::optional<platform::Place> folder_to_sync_;
  std::string folder_name_;
};

// The name of `target`'s folder, for messages ("." for a bare name).
std::string folder_name(const std::string& target);

}  // namespace quorvane
