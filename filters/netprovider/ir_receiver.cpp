#include "filters/netprovider/ir_receiver.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "filters/netprovider/trace.h"
#include "platform/win32/device_interface.h"
#include "platform/win32/file.h"
#include "platform/win32/handle.h"
#include "platform/win32/module.h"
#include "platform/win32/setupapi.h"
#include "platform/win32/system_module.h"
#include "platform/win32/thread.h"

namespace netprovider {
namespace {

// The platform's infrared-receiver device interface class.
constexpr GUID kInfraredReceiverClass = {0x91B0CC87, 0x9905, 0x4D65, {0xA0, 0xD1, 0x58, 0x61, 0xC6, 0xF2, 0x2C, 0xBF}};
constexpr std::u16string_view kReceiverIds[] = {u"USB\\VID_0511&PID_0250", u"USB\\VID_0511&PID_0251"};
constexpr DWORD kHandshakeControl = 0x0F600024;
constexpr DWORD kReceiveControl = 0x0F60401A;
constexpr DWORD kRequestedBytes = 4 * kRemoteDurations;
// Room for the hardware ids a device reports; a longer list ends the search.
constexpr std::size_t kHardwareIdUnits = 1024;

// NEC timing windows in microseconds (all bounds exclusive).
constexpr std::int32_t kLeaderMarkLow = -9200;
constexpr std::int32_t kLeaderMarkHigh = -8900;
constexpr std::int32_t kLeaderSpaceLow = 4300;
constexpr std::int32_t kLeaderSpaceHigh = 4700;
constexpr std::int32_t kRepeatSpaceLow = 2100;
constexpr std::int32_t kRepeatSpaceHigh = 2400;
constexpr std::int32_t kOneSpace = 1000;           // a longer space after a bit's mark is a 1
constexpr std::int32_t kRepeatGapMin = 15000;      // the space after a repeat's mark
constexpr std::size_t kFullFrameSamples = 69;
// Only the volume keys repeat while held.
constexpr DWORD kRepeatingKeys[] = {0x1D0023, 0x1D0027};

bool leaderMark(std::int32_t v) { return v > kLeaderMarkLow && v < kLeaderMarkHigh; }

// Byte `k` of the frame, least significant bit first; bit i is the space s[4 + 2i].
DWORD frameByte(const std::int32_t (&s)[kRemoteDurations], int k) {
  DWORD value = 0;
  for (int b = 0; b < 8; ++b)
    if (s[4 + 2 * (8 * k + b)] > kOneSpace) value |= 1u << b;
  return value;
}

std::uint64_t readField(std::span<const std::uint8_t> record, std::size_t at, std::size_t bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(record[at + i]) << (8 * i);
  return v;
}

// Whether the first string of a hardware-id list begins with one of the receiver's ids. `ids` is
// terminated within its size.
bool isReceiver(const WCHAR* ids) {
  const std::u16string_view first(ids);
  return std::any_of(std::begin(kReceiverIds), std::end(kReceiverIds),
                     [&](std::u16string_view id) { return first.starts_with(id); });
}

bool isWow64() {
  using IsWow64ProcessFunction = BOOL (*)(HANDLE, PBOOL);
  HMODULE kernel = GetModuleHandleW(u"kernel32");
  if (!kernel) return false;
  auto query = reinterpret_cast<IsWow64ProcessFunction>(GetProcAddress(kernel, "IsWow64Process"));
  BOOL wow64 = FALSE;
  return query && query(GetCurrentProcess(), &wow64) && wow64;
}

// The device path of interface `data`, or empty.
std::u16string devicePathOf(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& data) {
  DWORD needed = 0;
  SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr);
  if (needed <= sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return {};
  std::vector<std::uint64_t> storage((needed + 7) / 8 + 1, 0);  // aligned, one word of spare zeros
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, nullptr)) return {};
  const auto* path = reinterpret_cast<const WCHAR*>(reinterpret_cast<const BYTE*>(detail) +
                                                    offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath));
  const std::size_t units = (needed - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(WCHAR);
  return std::u16string(path, std::find(path, path + units, u'\0'));
}

// The first receiver of the class opened for overlapped reading and writing, or
// INVALID_HANDLE_VALUE. The search ends at the first receiver (opened or not), at the end of the
// list or at any failing call.
HANDLE openFirstReceiver() {
  HDEVINFO set = SetupDiGetClassDevsW(&kInfraredReceiverClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  HANDLE device = INVALID_HANDLE_VALUE;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kInfraredReceiverClass, index, &iface)) break;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    if (!SetupDiEnumDeviceInfo(set, index, &info)) break;
    WCHAR ids[kHardwareIdUnits] = {};
    DWORD type = 0;
    // The last unit stays 0, so the first string ends inside the buffer.
    if (!SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_HARDWAREID, &type, reinterpret_cast<BYTE*>(ids),
                                           sizeof ids - sizeof(WCHAR), nullptr))
      break;
    if (!isReceiver(ids)) continue;
    const std::u16string path = devicePathOf(set, iface);
    if (!path.empty())
      device = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    break;
  }
  SetupDiDestroyDeviceInfoList(set);
  return device;
}

}  // namespace

// ---- decoding

DWORD decodeRemoteFrame(const std::int32_t (&s)[kRemoteDurations], std::size_t count, DWORD& lastValue) {
  if (count >= kFullFrameSamples) {
    // The fourth byte must be the complement of the third (the command).
    for (int j = 0; j < 8; ++j)
      if ((s[36 + 2 * j] > kOneSpace) == (s[52 + 2 * j] > kOneSpace)) return 0;
    if (!leaderMark(s[1]) || !(s[2] > kLeaderSpaceLow && s[2] < kLeaderSpaceHigh)) return 0;
    lastValue = frameByte(s, 1) << 16 | frameByte(s, 2);
    return lastValue;
  }
  const bool repeats = std::find(std::begin(kRepeatingKeys), std::end(kRepeatingKeys), lastValue) !=
                       std::end(kRepeatingKeys);
  if (leaderMark(s[1]) && s[2] > kRepeatSpaceLow && s[2] < kRepeatSpaceHigh && lastValue != 0 &&
      s[4] > kRepeatGapMin && repeats)
    return lastValue;
  lastValue = 0;
  return 0;
}

void prepareReceiveRecord(std::span<std::uint8_t> record, std::size_t fieldBytes) {
  std::fill(record.begin(), record.end(), 0);
  if (record.size() < remoteRecordSize(fieldBytes)) return;
  for (std::size_t i = 0; i < fieldBytes && i < 4; ++i)
    record[fieldBytes + i] = static_cast<std::uint8_t>(kRequestedBytes >> (8 * i));
}

DWORD decodeReceiveRecord(std::span<const std::uint8_t> record, std::size_t fieldBytes, DWORD& lastValue) {
  if ((fieldBytes != 4 && fieldBytes != 8) || record.size() < remoteRecordSize(fieldBytes)) return 0;
  const std::uint64_t samples = readField(record, fieldBytes, fieldBytes) / 4;
  if (samples >= 512) return 0;
  // The device may report more bytes than the record holds: never decode past its durations.
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(samples), kRemoteDurations);
  std::int32_t s[kRemoteDurations];
  std::memcpy(s, record.data() + 2 * fieldBytes, sizeof s);
  return decodeRemoteFrame(s, count, lastValue);
}

// ---- key ring

RemoteKeyRing::RemoteKeyRing() { InitializeCriticalSection(&m_lock); }
RemoteKeyRing::~RemoteKeyRing() { DeleteCriticalSection(&m_lock); }

void RemoteKeyRing::push(DWORD value) {
  EnterCriticalSection(&m_lock);
  if (m_write >= kSlots) m_write = 0;
  m_slots[m_write] = value;
  if (m_count < kSlots) {
    ++m_count;
  } else {
    m_read = static_cast<BYTE>((m_write + 1) % kSlots);  // the oldest key left
  }
  m_write = static_cast<BYTE>((m_write + 1) % kSlots);
  LeaveCriticalSection(&m_lock);
}

DWORD RemoteKeyRing::take() {
  EnterCriticalSection(&m_lock);
  DWORD value = 0;
  if (m_count != 0) {
    if (m_read >= kSlots) m_read = 0;
    value = m_slots[m_read];
    m_read = static_cast<BYTE>((m_read + 1) % kSlots);
    --m_count;
  }
  LeaveCriticalSection(&m_lock);
  return value;
}

// ---- the receiver

std::unique_ptr<CRemoteControlReceiver> CRemoteControlReceiver::open() {
  HANDLE device = openFirstReceiver();
  if (device == INVALID_HANDLE_VALUE) {
    NetworkProviderTrace("(CNetworkProvider::SetBDADeviceDriverCompanyType) No Infrared Receiver Opened !");
    return nullptr;
  }
  std::unique_ptr<CRemoteControlReceiver> receiver(new CRemoteControlReceiver(device));
  if (!receiver->start()) {
    NetworkProviderTrace("(CNetworkProvider::SetBDADeviceDriverCompanyType) Infrared Receive Thread Not Started !");
    return nullptr;
  }
  return receiver;
}

CRemoteControlReceiver::CRemoteControlReceiver(HANDLE device) : m_device(device) {}

bool CRemoteControlReceiver::start() {
  m_wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_threadExit = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!m_wake || !m_threadExit) return false;
  // The wake event starts unsignalled and is not reset again here: the thread's first receive may
  // already have completed and signalled it.
  m_thread = CreateThread(nullptr, 0, &CRemoteControlReceiver::RemoteControlReceiverWorkThread, this, 0, nullptr);
  return m_thread != nullptr;
}

CRemoteControlReceiver::~CRemoteControlReceiver() {
  // The thread handle, not only the exit event, is waited for: a thread that never ran still
  // lets this end.
  if (m_thread) {
    m_stop = 1;
    SetEvent(m_wake);
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_stop = 0;
  }
  if (m_wake) CloseHandle(m_wake);
  if (m_threadExit) CloseHandle(m_threadExit);
  CloseHandle(m_device);
}

DWORD CRemoteControlReceiver::RemoteControlReceiverWorkThread(LPVOID receiver) {
  auto* self = static_cast<CRemoteControlReceiver*>(receiver);
  self->receiveLoop();
  SetEvent(self->m_threadExit);
  return 0;
}

// Woken by the receive's completion (a frame's durations) or by the stop request; ends on the
// stop request or on any failing request.
void CRemoteControlReceiver::receiveLoop() {
  DWORD hello = 0;
  DWORD answer = 0;
  DWORD returned = 0;
  if (!DeviceIoControl(m_device, kHandshakeControl, &hello, sizeof hello, &answer, sizeof answer, &returned,
                       nullptr) &&
      GetLastError() != ERROR_IO_PENDING) {
    NetworkProviderTrace("(RemoteControlReceiverWorkThread) Receiver Handshake Failed !");
    return;
  }
  // Pointer-sized fields are 8 bytes under WOW64, else the native size.
  const std::size_t field = isWow64() ? 8 : sizeof(void*);
  const std::size_t size = remoteRecordSize(field);
  std::uint8_t record[remoteRecordSize(8)];
  OVERLAPPED overlapped{};
  // A request still pending when the loop ends is cancelled and finished before the record goes.
  const auto finishPending = [&] {
    if (CancelIoEx(m_device, &overlapped) || GetLastError() != ERROR_NOT_FOUND) {
      DWORD ignored = 0;
      GetOverlappedResult(m_device, &overlapped, &ignored, TRUE);
    }
  };
  while (!stopping()) {
    prepareReceiveRecord(std::span(record, size), field);
    overlapped = OVERLAPPED{};
    overlapped.hEvent = m_wake;
    if (!DeviceIoControl(m_device, kReceiveControl, record, static_cast<DWORD>(size), record, static_cast<DWORD>(size),
                         &returned, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
      NetworkProviderTrace("(RemoteControlReceiverWorkThread) Receive Request Failed !");
      return;
    }
    // Starting the request reset the event: a stop requested just before is seen here.
    if (stopping() || WaitForSingleObject(m_wake, INFINITE) != WAIT_OBJECT_0 || stopping()) {
      finishPending();
      return;
    }
    if (!GetOverlappedResult(m_device, &overlapped, &returned, FALSE)) {
      finishPending();
      NetworkProviderTrace("(RemoteControlReceiverWorkThread) Receive Request Failed !");
      return;
    }
    const DWORD value = decodeReceiveRecord(std::span<const std::uint8_t>(record, size), field, m_lastValue);
    if (isRemoteKey(value)) m_ring.push(value);
    ResetEvent(m_wake);
  }
}

}  // namespace netprovider
