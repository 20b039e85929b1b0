#include "output_batch.h"

#include <algorithm>
#include <cerrno>

namespace quorvane {

namespace {

// Outputs completed at once: enough that a journal commit serves many, few
// enough that their descriptors (and, where files cannot be made without a
// name, the signal handler's list) never run short. (bench/choices.sh
// builds the tool with other sizes to measure them.)
#ifndef QUORVANE_OUTPUT_GROUP
#define QUORVANE_OUTPUT_GROUP 32
#endif
constexpr size_t kGroupSize = QUORVANE_OUTPUT_GROUP;
static_assert(kGroupSize >= 1 && kGroupSize <= 64, "the signal handler keeps 80 names");

}  // namespace

std::string folder_name(const std::string& target) {
  std::string folder = platform::folder_of(target);
  if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return folder.empty() ? "." : folder;
}

OutputBatch::OutputBatch(bool sync)
    : sync_(sync),
      group_size_(static_cast<size_t>(
          std::clamp<uint64_t>(platform::open_file_budget() / 4, 1, kGroupSize))) {
  platform::hold_output_folders(true);
}

OutputBatch::~OutputBatch() {
  for (PendingOutput& output : pending_) discard_temp(output.place, output.temp);
  pending_.clear();
  platform::hold_output_folders(false);
}

bool OutputBatch::takes(const platform::Place& place) const {
  return sync_ && platform::in_held_folder(place);
}

void OutputBatch::add(PendingOutput output) {
  try {
    pending_.push_back(std::move(output));
  } catch (...) {
    // Out of memory: the output is not kept waiting, and its file goes.
    discard_temp(output.place, output.temp);
    throw;
  }
  if (pending_.size() >= group_size_) complete_group();
}

void OutputBatch::complete_group() {
  const auto fail = [this](PendingOutput& output, int error) {
    failures_.push_back(Failure{output.target, platform::error_text(error), kStatusOutput});
    failed_targets_.push_back(output.target);
    discard_temp(output.place, output.temp);
  };
  // Every file's bytes on the disk before any takes its name.
  std::vector<bool> failed(pending_.size(), false);
  for (size_t i = 0; i < pending_.size(); ++i) {
    if (!platform::sync_file(pending_[i].temp.fd)) {
      fail(pending_[i], errno);
      failed[i] = true;
    }
  }
  for (size_t i = 0; i < pending_.size(); ++i) {
    if (failed[i]) continue;
    PendingOutput& output = pending_[i];
    if (auto changed = check_unchanged(output.sources)) {
      failures_.push_back(*changed);
      failed_targets_.push_back(output.target);
      discard_temp(output.place, output.temp);
      continue;
    }
    if (!put_in_place(output.place, output.temp)) {
      failures_.push_back(Failure{output.target, platform::error_text(errno), kStatusOutput});
      failed_targets_.push_back(output.target);
      continue;
    }
    if (!folder_to_sync_) {
      folder_to_sync_ = output.place;
      folder_name_ = folder_name(output.target);
    }
  }
  pending_.clear();
}

std::vector<Failure> OutputBatch::take_failures(std::vector<std::string>* targets) {
  std::vector<Failure> failures = std::move(failures_);
  failures_.clear();
  if (targets) *targets = std::move(failed_targets_);
  failed_targets_.clear();
  return failures;
}

std::vector<Failure> OutputBatch::complete(std::vector<std::string>* targets) {
  complete_group();
  std::vector<Failure> failures = take_failures(targets);
  if (folder_to_sync_ && !platform::sync_folder(*folder_to_sync_)) {
    failures.push_back(Failure{folder_name_, platform::error_text(errno), kStatusOutput});
    if (targets) targets->emplace_back();
  }
  folder_to_sync_.reset();
  return failures;
}

}  // namespace quorvane
