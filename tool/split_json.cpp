/*
 * Builds one JSON document piece by piece in the writer's buffer: the constructor opens it, emit()
 * adds members and finish() closes it. Entries go straight out until one has to wait; from then on
 * they queue in pending_ until settled() drains them, and batch_failed() can still turn a queued
 * success into an error.
 */
#include "split_json.h"

#include <cinttypes>
#include <cstdio>

#include "report.h"

namespace quorvane {

SplitJson::SplitJson(const std::string& collection_path) {
  std::string& out = writer_.out();
  out += "{\"mode\":\"split\",\"collection\":";
  json::append_name(out, collection_path);
  out += ",\"members\":[";
}

void SplitJson::emit(const Entry& entry) {
  std::string& out = writer_.out();
  if (!first_) out += ',';
  first_ = false;
  char number[40];
  const int length = std::snprintf(number, sizeof number, "\n{\"number\":%" PRIu32, entry.number);
  out.append(number, static_cast<size_t>(length));
  if (entry.failed) {
    out += ",\"error\":";
    json::append_string(out, entry.reason);
    out += ",\"error_path\":";
    json::append_name(out, entry.error_path);
    ++failed_;
  } else {
    out += ",\"path\":";
    json::append_name(out, entry.path);
    out += ",\"outlines\":\"";
    // Copied without escaping, so the text must need none; the pointer must also stay valid while
    // its entry is queued.
    out += entry.outlines;
    out += '"';
    ++written_;
  }
  out += '}';
  writer_.flush_if_full();
}

void SplitJson::written(uint32_t number, const std::string& path, const char* outlines,
                        bool waiting) {
  Entry entry{number, path, outlines, false, {}, {}};
  // If member 3 waits and member 4 does not, 4 still queues behind 3, which keeps member order.
  if (waiting || !pending_.empty()) {
    pending_.push_back(std::move(entry));
  } else {
    emit(entry);
  }
}

void SplitJson::failed(uint32_t number, const Failure& failure) {
  Entry entry{number, {}, "", true, failure.reason, failure.path};
  // A failure is final at once, so it never starts the queue, only joins one.
  if (!pending_.empty()) {
    pending_.push_back(std::move(entry));
  } else {
    emit(entry);
  }
}

void SplitJson::batch_failed(const std::vector<Failure>& failures,
                             const std::vector<std::string>& targets) {
  for (size_t i = 0; i < failures.size() && i < targets.size(); ++i) {
    for (Entry& entry : pending_) {
      // Skipping entries already failed lets two failures with the same path mark two entries.
      if (!entry.failed && !targets[i].empty() && entry.path == targets[i]) {
        entry.failed = true;
        entry.reason = failures[i].reason;
        entry.error_path = failures[i].path;
        break;
      }
    }
  }
}

void SplitJson::settled() {
  for (const Entry& entry : pending_) emit(entry);
  pending_.clear();
}

void SplitJson::finish(uint32_t member_count) {
  // Only emit() counts members, so the queue must drain before the totals are printed.
  settled();
  char text[96];
  // At most 90 characters with all three numbers at full width, so the text fits.
  const int length = std::snprintf(text, sizeof text,
                                   "],\"member_count\":%" PRIu32 ",\"written\":%" PRIu64
                                   ",\"failed\":%" PRIu64 "}\n",
                                   member_count, written_, failed_);
  writer_.out().append(text, static_cast<size_t>(length));
  writer_.flush();
  flush_report();
}

}  // namespace quorvane
