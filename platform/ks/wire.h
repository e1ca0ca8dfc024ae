// The messages between a program and the per-user driver host over the host's Unix socket: the
// host entry's calls (handle, control code, input bytes, output buffer) and the few calls of the
// devices layer (plug, unplug, the attached devices, the start-up messages).
//
// A message is a 12-byte header (magic, kind or status, payload length; little-endian) and its
// payload. Requests:
//   kHello     u32 protocol version, u64 session: names the program a connection belongs to (a
//              program opens several connections; its handles are closed when the last goes)
//   kIoctl     u32 handle, u32 code, u32 input length, u32 output length, u32 flags, input bytes,
//              then (kSendOutput) the output buffer's bytes, which a property set reads
//   kOpenRing  u32 pin handle, u32 slot bytes: a shared-memory ring for the pin's frames, filled by
//              the host as they complete (platform/devices/host_ring.h); the reply carries its file
//              descriptor
//   kPlug      string model, string serial          kUnplug   string serial
//   kDevices   (nothing, or u32 flags): the attached devices, once the starts under way that hold
//              listings have ended unless the flags hold kEnumerateWithoutWaitingForStarts
//   kMessages  (nothing): the start-up messages
//   kStarting  (nothing): u32 the devices whose start is under way (a listing would wait for them)
//   kStatus    (nothing): u32 programs connected, u32 filters and u32 pins they hold open, u32
//              connections, u32 threads serving them (connections and pin pumps), u32 rings,
//              u64 bytes the programs hold in the host (queued frames, rings, messages), u32
//              frames they keep queued at their pins
// and the user-mode device interfaces the host's devices present (an infrared receiver):
//   kInterfaces    16-byte interface class: the present interfaces of that class
//   kDeviceOpen    string device path: u32 handle of the host's open
//   kDeviceIoctl   u32 handle, u64 request, u32 code, u32 input length, u32 output length, input
//                  bytes: the reply comes when the device completes the request (u32 Win32 error,
//                  u32 bytes, the output bytes)
//   kDeviceCancel  u32 handle, u64 request         kDeviceClose  u32 handle
//   kInfrared      string serial, u32 length, the durations a simulated receiver receives (s32
//                  each, microseconds, a mark negative): sent once a program's receive is pending
// Replies: the header's second word is the NTSTATUS; kIoctl's payload is u32 bytes returned and the
// output bytes, kDevices' and kMessages' their lists.
// Strings are u32 length + UTF-8 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ks/host.h"

namespace ks::wire {

inline constexpr std::uint32_t kMagic = 0x48565444;  // "DTVH"
inline constexpr std::uint32_t kProtocolVersion = 2;
inline constexpr std::size_t kHeaderSize = 12;
// Inputs are requests and property headers; outputs are at most one frame and its header.
inline constexpr std::uint32_t kMaxInput = 1u << 20;
inline constexpr std::uint32_t kMaxOutput = kMaxFrameSize + kStreamHeaderWireSize;
inline constexpr std::uint32_t kMaxPayload = 20 + kMaxInput + kMaxOutput;
inline constexpr std::uint32_t kMaxString = 4096;

enum class Kind : std::uint32_t {
  kHello = 1,
  kIoctl,
  kOpenRing,
  kPlug,
  kUnplug,
  kDevices,
  kMessages,
  kStatus,
  kInterfaces,
  kDeviceOpen,
  kDeviceIoctl,
  kDeviceCancel,
  kDeviceClose,
  kInfrared,
  kStarting,
};
inline constexpr Kind kLastKind = Kind::kStarting;
// Durations a kInfrared message carries at most (a receive request holds 128).
inline constexpr std::uint32_t kMaxInfraredBytes = 4 * 1024;

inline constexpr std::uint32_t kSendOutput = 1;  // the output buffer's bytes travel with the request

struct Header {
  std::uint32_t magic = 0;
  std::uint32_t word = 0;  // request: kind; reply: status
  std::uint32_t length = 0;
};
std::vector<BYTE> encodeHeader(std::uint32_t word, std::uint32_t length);
Header decodeHeader(const BYTE* twelveBytes);
// A request header a host reads on: the magic, a known kind, a payload within bounds.
bool requestHeaderValid(const Header& h);

struct Request {
  Kind kind = Kind::kHello;
  std::uint32_t version = 0;
  std::uint64_t session = 0;
  ULONG handle = 0;
  ULONG code = 0;
  ULONG outputLength = 0;
  std::uint32_t flags = 0;
  std::vector<BYTE> input;
  std::vector<BYTE> output;  // outputLength bytes: the caller's when kSendOutput, else zeros
  std::uint32_t ringBytes = 0;
  std::string model;
  std::string serial;
  std::uint64_t request = 0;  // kDeviceIoctl, kDeviceCancel: the program's name for the request
  std::u16string path;        // kDeviceOpen
};
// A whole request message (header and payload).
std::vector<BYTE> encodeRequest(const Request& r);
// The output buffer (at most kMaxOutput bytes) that decoding a request of `kind` makes and its
// reply carries back: a call's output length; 0 for other kinds or a payload too short to say.
std::uint32_t requestOutputLength(Kind kind, const BYTE* payload, std::size_t length);
// The payload of a request of `kind`; nullopt when it is short, long or malformed.
std::optional<Request> decodeRequest(Kind kind, const BYTE* payload, std::size_t length);

struct DeviceRecord {
  std::string model;
  std::string serial;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::string driver;
  ULONG hostDeviceId = 0;
  bool present = false;
  std::uint32_t firmwareDownloads = 0;
  bool starting = false;  // its start under way: listed once it is up
};
std::vector<BYTE> encodeDevices(const std::vector<DeviceRecord>& devices);
std::optional<std::vector<DeviceRecord>> decodeDevices(const BYTE* data, std::size_t length);
struct InterfaceRecord {
  GUID interfaceClass{};
  std::u16string devicePath;
  std::vector<std::u16string> hardwareIds;
};
std::vector<BYTE> encodeInterfaces(const std::vector<InterfaceRecord>& interfaces);
std::optional<std::vector<InterfaceRecord>> decodeInterfaces(const BYTE* data, std::size_t length);
std::vector<BYTE> encodeStrings(const std::vector<std::string>& strings);
std::optional<std::vector<std::string>> decodeStrings(const BYTE* data, std::size_t length);

}  // namespace ks::wire
