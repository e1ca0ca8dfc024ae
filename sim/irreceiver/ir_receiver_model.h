// A USB infrared receiver as the platform's infrared-receiver device interface shows it: the
// hardware id "USB\VID_0511&PID_0250" (or another), a handshake request and receive requests that
// the model keeps until it has something to deliver. Each open handle receives every frame: a
// frame given while a handle has no receive pending waits for its next one.
//
// Receive record (the request's input and output): DataEnd and ByteCount, pointer-sized (8 bytes
// in a 528-byte record, 4 in a 520-byte one), then 512 bytes of signed 32-bit durations in
// microseconds, a mark negative. A completed receive carries the frame's durations and ByteCount
// = 4 × their number (or a count the test forces).
//
// Faults: a refused handshake, failing receives (pending and later ones), and removal (the
// interface disappears; pending requests fail with ERROR_DEVICE_NOT_CONNECTED).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/guid.h"

namespace sim {

// The platform's infrared-receiver device interface class.
inline constexpr GUID kIrReceiverClass = {0x91B0CC87, 0x9905, 0x4D65, {0xA0, 0xD1, 0x58, 0x61, 0xC6, 0xF2, 0x2C, 0xBF}};

inline constexpr char16_t kIrReceiverHardwareId[] = u"USB\\VID_0511&PID_0250";
inline constexpr std::uint32_t kIrHandshakeControl = 0x0F600024;
inline constexpr std::uint32_t kIrReceiveControl = 0x0F60401A;

// Durations of an NEC frame of four bytes (sent least significant bit first), with a leading
// gap: s[1] the leader mark, s[2] the leader space, then mark and space per bit, 69 in all.
std::vector<std::int32_t> necFrame(std::uint8_t first, std::uint8_t second, std::uint8_t third, std::uint8_t fourth);
// A key press of this remote: address bytes `first`, `second`, command and its complement.
std::vector<std::int32_t> necKey(std::uint8_t first, std::uint8_t second, std::uint8_t command);
// The repeat code sent while a key is held (6 durations).
std::vector<std::int32_t> necRepeat();

class IrReceiverModel {
 public:
  explicit IrReceiverModel(std::u16string hardwareId = kIrReceiverHardwareId,
                           std::u16string instance = u"7&1f2e3d4c&0&1");
  ~IrReceiverModel();
  IrReceiverModel(const IrReceiverModel&) = delete;
  IrReceiverModel& operator=(const IrReceiverModel&) = delete;

  std::u16string devicePath() const;

  // Hands the durations to every open handle. `byteCount` replaces ByteCount (the model still
  // sends no more than 128 durations).
  void send(const std::vector<std::int32_t>& durations, std::optional<std::uint64_t> byteCount = std::nullopt);

  void refuseHandshake(bool on);
  // Pending receives fail at once, and so does every later one.
  void failReceives();
  // Unplugs the receiver.
  void remove();

  // Waits (at most `limit`, real time) until every open handle has taken all frames given and has
  // its next receive pending; false on time-out.
  bool waitUntilTaken(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Waits until `handles` handles are open, each with a receive pending.
  bool waitForReceivers(std::size_t handles, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Waits until no handle is open.
  bool waitUntilClosed(std::chrono::milliseconds limit = std::chrono::seconds(20));

  std::size_t openHandles() const;
  std::size_t handshakes() const;
  // Receives the host cancelled (CancelIoEx) while its handle stayed open.
  std::size_t cancelledReceives() const;
  // Receives still pending when their handle was closed: the host let the close end them.
  std::size_t receivesEndedByClose() const;

 private:
  class Device;
  std::shared_ptr<Device> device_;
  std::uint64_t registration_ = 0;
  std::u16string path_;
};

}  // namespace sim
