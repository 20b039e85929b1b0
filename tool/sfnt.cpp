#include "sfnt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quorvane {

TitleEntry table_entry(const uint8_t* directory, uint32_t index, uint32_t record_base) {
  const uint32_t position = kOffsetTableSize + kTableRecordSize * index;
  const uint8_t* record = directory + position;
  TitleEntry entry{};
  std::memcpy(entry.Tag.data(), record + kRecordTag, 4);
  entry.DirOFS = record_base + position;
  entry.CheckSum = load_be32(record + kRecordCheckSum);
  entry.Offset = load_be32(record + kRecordOffset);
  entry.Length = load_be32(record + kRecordLength);
  return entry;
}

uint16_t table_count(const uint8_t* offset_table) { return load_be16(offset_table + kNumTablesField); }

std::string printable_tag(const std::array<uint8_t, 4>& tag) {
  std::string text;
  for (uint8_t byte : tag) {
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      text += static_cast<char>(byte);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    }
  }
  return text;
}

bool open_input(const std::string& path, InputFile& file, std::string& why) {
  file = InputFile{};
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
    ::close(fd);
    return false;
  }
  file.fd = fd;
  file.size = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  file.device = static_cast<uint64_t>(st.st_dev);
  file.inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

void close_input(InputFile& file) {
  if (file.fd >= 0) ::close(file.fd);
  file.fd = -1;
}

int64_t read_at(int fd, uint64_t offset, void* buffer, uint64_t length) {
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<uint64_t>(got);
  }
  return static_cast<int64_t>(done);
}

DirectoryCheck read_directory(const InputFile& file, uint64_t offset, std::vector<uint8_t>& directory) {
  DirectoryCheck check;
  directory.assign(kOffsetTableSize, 0);
  const int64_t head = read_at(file.fd, offset, directory.data(), kOffsetTableSize);
  if (head < 0) {
    directory.clear();
    check.status = DirectoryStatus::kReadError;
    return check;
  }
  if (head < kOffsetTableSize) {
    directory.resize(static_cast<size_t>(head));
    check.status = DirectoryStatus::kTruncatedOffsetTable;
    return check;
  }
  const uint32_t count = table_count(directory.data());
  const uint64_t records = uint64_t{kTableRecordSize} * count;
  directory.resize(kOffsetTableSize + records);
  const int64_t got = read_at(file.fd, offset + kOffsetTableSize, directory.data() + kOffsetTableSize, records);
  if (got < 0) {
    check.status = DirectoryStatus::kReadError;
    return check;
  }
  if (static_cast<uint64_t>(got) < records) {
    check.status = DirectoryStatus::kTruncatedRecords;
    return check;
  }
  for (uint32_t r = 0; r < count; ++r) {
    const TitleEntry entry = table_entry(directory.data(), r);
    if (uint64_t{entry.Offset} + entry.Length > file.size) {
      check.status = DirectoryStatus::kTableOutside;
      check.bad_record = r;
      return check;
    }
  }
  return check;
}

std::string directory_problem(const DirectoryCheck& check, const std::vector<uint8_t>& directory,
                              int saved_errno) {
  switch (check.status) {
    case DirectoryStatus::kOk:
      return "no problem";
    case DirectoryStatus::kReadError:
      return std::strerror(saved_errno);
    case DirectoryStatus::kTruncatedOffsetTable:
      return "offset table extends beyond the end of the file";
    case DirectoryStatus::kTruncatedRecords:
      return "table records extend beyond the end of the file";
    case DirectoryStatus::kTableOutside: {
      const TitleEntry entry = table_entry(directory.data(), check.bad_record);
      return "table '" + printable_tag(entry.Tag) + "' extends beyond the end of the file";
    }
  }
  return "unknown problem";
}

}  // namespace quorvane
