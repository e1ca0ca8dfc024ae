// Driver family 4: the USB infrared receiver behind the platform's infrared-receiver device
// interface. One thread per open receiver takes pulse and space durations from the device, decodes
// NEC-style remote-control frames and keeps the last three keys in a ring that
// GetRemoteControlKey (kind 4) takes from.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/win32/sync.h"
#include "platform/win32/types.h"

namespace netprovider {

// Durations in one receive record: 512 bytes of signed 32-bit microseconds, a mark negative.
inline constexpr std::size_t kRemoteDurations = 128;
// Key values: the remote's second address byte × 65536 + the command byte; only this remote's
// address 0x1D gives keys.
inline constexpr DWORD kRemoteKeyFirst = 0x1D0000;
inline constexpr DWORD kRemoteKeyLast = 0x1DFFFF;
inline bool isRemoteKey(DWORD value) { return value >= kRemoteKeyFirst && value <= kRemoteKeyLast; }

// Decodes one frame of `count` durations (a full frame from 69 on, a repeat frame below) into a
// key value, or 0. `lastValue` is the last full frame decoded: a repeat of 0x1D0023 or 0x1D0027
// gives it again, any other repeat clears it. Reads s[0..68] at most.
DWORD decodeRemoteFrame(const std::int32_t (&s)[kRemoteDurations], std::size_t count, DWORD& lastValue);

// The receive record exchanged with the device: DataEnd and ByteCount (pointer-sized fields of
// `fieldBytes`, 4 or 8), then the durations.
inline constexpr std::size_t remoteRecordSize(std::size_t fieldBytes) { return 2 * fieldBytes + 4 * kRemoteDurations; }
// A fresh request: zeroed, ByteCount 512. `record` holds remoteRecordSize(fieldBytes) bytes.
void prepareReceiveRecord(std::span<std::uint8_t> record, std::size_t fieldBytes);
// Decodes a completed record: ByteCount / 4 samples, none at 512 or more and never more than the
// record's 128. A record shorter than remoteRecordSize(fieldBytes) decodes to 0.
DWORD decodeReceiveRecord(std::span<const std::uint8_t> record, std::size_t fieldBytes, DWORD& lastValue);

// The last three keys, oldest first, under the ring lock: the receive thread pushes, the
// caller's thread takes.
class RemoteKeyRing {
 public:
  RemoteKeyRing();
  ~RemoteKeyRing();
  RemoteKeyRing(const RemoteKeyRing&) = delete;
  RemoteKeyRing& operator=(const RemoteKeyRing&) = delete;

  // A full ring drops its oldest key.
  void push(DWORD value);
  // The oldest key, or 0 when the ring is empty.
  DWORD take();

 private:
  static constexpr BYTE kSlots = 3;
  CRITICAL_SECTION m_lock;
  DWORD m_slots[kSlots] = {};
  BYTE m_count = 0;
  BYTE m_write = 0;
  BYTE m_read = 0;
};

class CRemoteControlReceiver {
 public:
  // Finds the first present receiver of the class by its hardware id and opens it; starts its
  // receive thread. Null when no receiver was found or it could not be opened.
  static std::unique_ptr<CRemoteControlReceiver> open();
  // Stops the thread (its pending receive cancelled and finished first), then closes the device.
  ~CRemoteControlReceiver();
  CRemoteControlReceiver(const CRemoteControlReceiver&) = delete;
  CRemoteControlReceiver& operator=(const CRemoteControlReceiver&) = delete;

  // The oldest key not taken yet, or 0.
  DWORD takeKey() { return m_ring.take(); }

 private:
  explicit CRemoteControlReceiver(HANDLE device);
  bool start();
  static DWORD RemoteControlReceiverWorkThread(LPVOID receiver);
  void receiveLoop();
  bool stopping() const { return m_stop.load() == 1; }

  HANDLE m_device;
  HANDLE m_wake = nullptr;        // manual reset: the receive's completion or the stop request
  HANDLE m_threadExit = nullptr;  // auto reset: set as the thread ends
  HANDLE m_thread = nullptr;
  std::atomic<DWORD> m_stop{0};
  DWORD m_lastValue = 0;  // the receive thread's alone
  RemoteKeyRing m_ring;
};

}  // namespace netprovider
