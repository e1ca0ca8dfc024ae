// The per-user window table: what FindWindowW sees of the user's other processes. Each process
// that has top-level windows keeps one file in "<runtime folder>/windows/" named by its process
// id, holding its identity (process id and start time, so a reused id is not taken for it) and
// one entry (handle, class, caption) per top-level window. Files are replaced whole under the
// table's lock; a reader drops the file of a process that no longer runs.
//
// Files are written by other processes and read as outside input: a malformed file is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ui::windowtable {

struct Entry {
  std::uint64_t handle = 0;
  std::u16string className;
  std::u16string caption;
};

struct ProcessRecord {
  std::uint32_t pid = 0;
  std::uint64_t startTime = 0;  // the kernel's start time of the process, in clock ticks since boot
  std::vector<Entry> entries;
};

// Limits a reader holds a file to.
inline constexpr std::size_t kMaxEntries = 1024;
inline constexpr std::size_t kMaxTextUnits = 1024;
inline constexpr std::size_t kMaxFileBytes = 8u << 20;

std::string serialize(const ProcessRecord& record);
// nullopt for anything but a whole, well-formed record within the limits.
std::optional<ProcessRecord> parse(const std::uint8_t* data, std::size_t size);

// Replaces this process's entries (an empty list removes its file). False when the runtime
// folder cannot be had or written.
bool publish(const std::vector<Entry>& entries);

struct Found {
  std::uint32_t pid = 0;
  std::uint64_t handle = 0;
};
// The first entry of another running process of the user matching class and caption (nullptr:
// any), in process id order.
std::optional<Found> findInOtherProcesses(const char16_t* className, const char16_t* caption);

// The start time of a running process (0 when it does not run or cannot be read).
std::uint64_t processStartTime(std::uint32_t pid);

}  // namespace ui::windowtable
