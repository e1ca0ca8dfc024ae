// A pin's frame ring in shared memory between the per-user host and the program reading the pin.
// The host's pump for the pin collects each frame the program has queued at the driver as it
// completes and writes its result (status, bytes, header and data) into the next slot; the program
// takes the slots in order. Two counters, each written by one side only, say how far each got;
// each side sleeps on the other's counter (a futex, shared between the processes).
//
// The program's side is outside input to the host: the host only ever writes the slot its own
// counter names, and reads the program's counter to know when to wait, nothing more.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/win32/status.h"

namespace devices::hostlink {

struct RingControl {
  std::atomic<std::uint32_t> written;  // slots the host has filled (the host's)
  std::atomic<std::uint32_t> taken;    // slots the program has taken (the program's)
  std::uint32_t slots;
  std::uint32_t slotBytes;  // the frame bytes a slot holds (a collect's output length)
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

struct SlotHeader {
  std::uint32_t status;
  std::uint32_t returned;
};

inline constexpr std::size_t kRingControlBytes = 64;
// Rings hold at most this many slots, and about this many bytes.
inline constexpr std::uint32_t kMaxRingSlots = 32;
inline constexpr std::size_t kRingBudget = 8u << 20;
// A slot holds at least a stream header (48 bytes) and one transport packet: a ring of smaller
// slots could carry no frame, and would cost the host a pump for next to nothing of the budget.
inline constexpr std::uint32_t kMinSlotBytes = 48 + 188;

inline std::uint32_t ringSlots(std::uint32_t slotBytes) {
  const std::size_t fit = kRingBudget / (sizeof(SlotHeader) + std::size_t{slotBytes});
  return static_cast<std::uint32_t>(fit < 2 ? 2 : fit > kMaxRingSlots ? kMaxRingSlots : fit);
}
inline std::size_t ringBytes(std::uint32_t slots, std::uint32_t slotBytes) {
  return kRingControlBytes + std::size_t{slots} * (sizeof(SlotHeader) + slotBytes);
}
inline unsigned char* ringSlot(void* ring, std::uint32_t slotBytes, std::uint32_t index) {
  return static_cast<unsigned char*>(ring) + kRingControlBytes + std::size_t{index} * (sizeof(SlotHeader) + slotBytes);
}

// Whether a collect's status took a frame off the pin's queue (else the queue is empty, or gone).
inline bool frameTaken(NTSTATUS status) {
  return status != STATUS_NO_MORE_ENTRIES && status != STATUS_BUFFER_TOO_SMALL && status != STATUS_DEVICE_REMOVED &&
         status != STATUS_INVALID_HANDLE;
}

// Sleeps while `*word` is `expected`, at most `ms` milliseconds.
inline void ringWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000};
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT, expected, &t, nullptr, 0);
}
inline void ringWake(std::atomic<std::uint32_t>* word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE, 1 << 30, nullptr, nullptr, 0);
}

}  // namespace devices::hostlink
