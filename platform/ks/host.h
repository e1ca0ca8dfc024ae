// The driver host: loads driver deliverables (shared objects with DriverEntry), plays plug and play
// and power against their devices as simulated USB devices come and go, and serves user-mode
// requests through one DeviceIoControl-shaped entry that carries bytes only.
//
// Handles: 0 is the host itself; filter and pin handles are numbers the host hands out.
//   handle 0, IOCTL_KSHOST_ENUMERATE_FILTERS   in: nothing, or ULONG flags; out: the filter list
//             (serialised, see FilterListWire). The per-user host waits for the devices still
//             starting first unless the flags hold kEnumerateWithoutWaitingForStarts.
//   handle 0, IOCTL_KSHOST_CREATE_FILTER       in: ULONG host filter id; out: ULONG filter handle
//   filter,   IOCTL_KSHOST_CREATE_PIN          in: PinCreateRequest (+ format bytes); out: ULONG pin handle
//   filter/pin, IOCTL_KS_PROPERTY / IOCTL_KS_METHOD
//             in: the request (KSPROPERTY 24 B, KSP_NODE 32 B, KSMETHOD 24 B, ... as they travel);
//             out: the data buffer (read by a set, written by a get)
//   pin,      IOCTL_KS_READ_STREAM             in: ReadRequest: queues Count frames of FrameSize bytes
//   pin,      IOCTL_KSHOST_COLLECT_FRAME       in: CollectRequest; out: StreamHeaderWire + data of the
//             oldest queued frame once it completes (STATUS_CANCELLED for a frame whose read was ended)
//   filter/pin, IOCTL_KSHOST_CLOSE
// A pin's state changes through KSPROPSETID_Connection / KSPROPERTY_CONNECTION_STATE; the host
// steps it one state at a time. KSPROPSETID_Stream / KSPROPERTY_STREAM_MASTERCLOCK with a non-zero
// ULONG gives the pin the host's clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ks/ks.h"
#include "platform/usb/backend.h"

namespace ks {

inline constexpr ULONG IOCTL_KSHOST_ENUMERATE_FILTERS = ksIoControlCode(0x800, 0);
inline constexpr ULONG IOCTL_KSHOST_CREATE_FILTER = ksIoControlCode(0x801, 0);
inline constexpr ULONG IOCTL_KSHOST_CREATE_PIN = ksIoControlCode(0x802, 0);
inline constexpr ULONG IOCTL_KSHOST_CLOSE = ksIoControlCode(0x803, 0);
inline constexpr ULONG IOCTL_KSHOST_COLLECT_FRAME = ksIoControlCode(0x804, 0);
// IOCTL_KSHOST_ENUMERATE_FILTERS: the filters up now, without waiting for the devices starting.
inline constexpr ULONG kEnumerateWithoutWaitingForStarts = 1;

struct PinCreateRequest {
  ULONG PinId;
  ULONG Reserved;
  KSDATAFORMAT Format;  // FormatSize bytes in all; the format's extra bytes follow
};
static_assert(sizeof(PinCreateRequest) == 72);

struct ReadRequest {
  ULONG FrameSize;
  ULONG Count;
};

struct CollectRequest {
  ULONG TimeoutMs;  // INFINITE waits for ever
  ULONG Reserved;
};

// KSSTREAM_HEADER as it travels: the 32-bit layout, data pointer slot written as 0.
inline constexpr ULONG kStreamHeaderWireSize = 48;
std::vector<BYTE> encodeStreamHeader(const KSSTREAM_HEADER& header);
KSSTREAM_HEADER decodeStreamHeader(const BYTE* wire48);

inline constexpr ULONG kMaxFrameSize = 16u << 20;
inline constexpr ULONG kMaxFramesPerRead = 1024;

// ---- manifests: one per driver deliverable
//   # comment
//   driver  <name>
//   usb     <vid>:<pid>  <device friendly name>        (hex ids; one line per device model)
//   filter  {reference guid}  <filter friendly name>   (optional; else the device name is used)
//   devices <n>                                       (optional) the devices it runs at once at most
struct DriverManifest {
  struct Device {
    USHORT vendorId = 0;
    USHORT productId = 0;
    std::u16string name;
  };
  struct FilterName {
    GUID referenceGuid;
    std::u16string name;
  };
  std::string driverName;
  std::vector<Device> devices;
  std::vector<FilterName> filterNames;
  int maxDevices = 0;  // 0: no bound said
};
std::optional<DriverManifest> parseManifest(std::string_view text, std::string* error = nullptr);

// One published filter: a filter factory of a present device under one of its categories.
struct FilterInfo {
  ULONG filterId = 0;  // host filter id (IOCTL_KSHOST_CREATE_FILTER)
  GUID category{};
  GUID referenceGuid{};
  std::u16string friendlyName;
  std::u16string devicePath;  // \\?\usb#vid_xxxx&pid_yyyy#<instance>#{category}\{reference guid}
};
// The instance part of the device paths of a device plugged with `instanceId` (see DriverHost::plug),
// before the path is put in lower case.
std::u16string pathInstance(std::u16string_view instanceId);
std::vector<BYTE> encodeFilterList(const std::vector<FilterInfo>& filters);
std::optional<std::vector<FilterInfo>> decodeFilterList(const BYTE* data, std::size_t length);

class DriverHost {
 public:
  DriverHost();
  // Closes every handle, removes every device and unloads every driver.
  ~DriverHost();
  DriverHost(const DriverHost&) = delete;
  DriverHost& operator=(const DriverHost&) = delete;

  // Loads a deliverable and runs its DriverEntry.
  NTSTATUS loadDriver(const std::string& modulePath, const DriverManifest& manifest);
  NTSTATUS loadDriverWithManifestFile(const std::string& modulePath, const std::string& manifestPath);

  // A device arrives: the driver whose manifest names its ids gets it (add, start, capabilities,
  // D0). STATUS_NO_SUCH_DEVICE when no driver serves it; the driver's status when it refuses.
  // `instanceId` (a device's serial number) is the instance part of its device paths, so the same
  // device plugged again shows under the same paths; letters, digits, '.', '-' and '_' are kept,
  // anything else becomes '_'. Without one, the instance is numbered by the host.
  NTSTATUS plug(usb::UsbDeviceBackend& backend, ULONG* deviceId, std::u16string_view instanceId = {});
  // Surprise removal: the bus drops the device, every pending read ends, the device goes once its
  // handles are closed.
  NTSTATUS unplug(ULONG deviceId);
  // Orderly removal (stop, remove) after closing the device's handles.
  NTSTATUS remove(ULONG deviceId);
  NTSTATUS suspend(ULONG deviceId, DEVICE_POWER_STATE state = PowerDeviceD3);
  NTSTATUS resume(ULONG deviceId);
  bool devicePresent(ULONG deviceId) const;
  // The host still holds the device: present, or gone from the bus with handles still open. Once
  // false, nothing of the host touches the device's backend again.
  bool deviceHeld(ULONG deviceId) const;
  // Called once a device is held no more (its removal has ended), on the thread that ended it and
  // with none of the host's locks held. Set before the first plug.
  void setDeviceReleased(std::function<void(ULONG deviceId)> released);
  // The device's pins that programs hold out of KSSTATE_STOP (a graph running, paused or on its
  // way up or down).
  ULONG pinsRunning(ULONG deviceId) const;

  std::vector<FilterInfo> filters() const;

  // The single request entry: bytes in, bytes out.
  NTSTATUS deviceIoControl(ULONG handle, ULONG ioControlCode, const void* input, ULONG inputLength, void* output,
                           ULONG outputLength, ULONG* bytesReturned);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace ks
