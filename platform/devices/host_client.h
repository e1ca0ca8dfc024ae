// A program's link to the per-user driver host: the proxy's transport over the host's socket, and
// the devices layer's calls (plug, unplug, the attached devices, the start-up messages).
//
// connect() reaches the user's host, starting it when none runs: under the lock in the runtime
// folder it tries the socket, and when no host answers it starts the host program and waits for
// its socket, so that programs starting at once share one host. Each call takes an idle connection
// (or opens one: a stream thread waits on its own), all of one session, so the host knows them
// for one program. Frames come through a shared-memory ring per pin that the host hands over and
// fills ahead (host_ring.h); control stays on the socket.
// Once the host has gone every call answers STATUS_DEVICE_REMOVED (the device has gone, as an
// unplug says) and alive() is false; the next connect() starts a new host. The filters opened on
// it are counted until the program closes them (filtersOpen). A host whose process lives on but
// that left a call unanswered past its time-out, or did not answer whether it still serves, counts
// as gone too; the next connect() reaches that same host while it keeps its socket.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ks/wire.h"
#include "platform/win32/guid.h"
#include "platform/ksproxy/ksproxy.h"

namespace devices {

class HostClient final : public ksproxy::KsTransport {
 public:
  // The words for the user when this client takes a host that stopped answering for gone: which
  // host, for how long, its log, what to do. Given once a client, on the thread of the call that
  // found it (which may hold any lock of the caller's), with the host's process.
  using SilenceHandler = std::function<void(pid_t host, const std::string& words)>;

  // Null with *error saying what failed and what to do.
  static std::shared_ptr<HostClient> connect(std::string* error, SilenceHandler onSilence = {});
  ~HostClient() override;

  NTSTATUS deviceIoControl(ULONG handle, ULONG ioControlCode, const void* input, ULONG inputLength, void* output,
                           ULONG outputLength, ULONG* bytesReturned) override;
  bool alive() const { return alive_; }
  // Filters this program opened on the host and has not closed yet (whether the host still
  // serves or not).
  bool filtersOpen();

  // The host's filters once the starts under way have ended (or run past their bound), or with
  // `waitForStarts` false those up now.
  std::vector<ks::FilterInfo> filters(bool waitForStarts = true);
  // The host's devices whose start is under way (devices::devicesStarting there); 0 when it cannot
  // be asked.
  std::uint32_t devicesStarting();
  NTSTATUS plug(const std::string& model, const std::string& serial);
  NTSTATUS unplug(const std::string& serial);
  // The host's devices, as filters() waits.
  std::vector<ks::wire::DeviceRecord> devices(bool waitForStarts = true);
  std::vector<std::string> messages();
  NTSTATUS sendInfrared(const std::string& serial, const std::vector<std::int32_t>& durations);

  // The host's device interfaces (ks/wire.h kInterfaces .. kDeviceClose): a handle of the host's
  // (0 when it could not open the path), and a request answered when the device completes it
  // (the Win32 error; ERROR_DEVICE_NOT_CONNECTED once the host has gone).
  std::vector<ks::wire::InterfaceRecord> interfaces(const GUID& interfaceClass);
  ULONG openDevice(const std::u16string& path);
  DWORD deviceRequest(ULONG handle, std::uint64_t request, DWORD code, const std::vector<BYTE>& input,
                      DWORD outputLength, std::vector<BYTE>* output);
  void cancelDeviceRequest(ULONG handle, std::uint64_t request);
  void closeDevice(ULONG handle);

  // A whole request and its reply (status, payload, a passed descriptor when `fd` is given).
  NTSTATUS call(const ks::wire::Request& request, std::vector<BYTE>* payload, int* fd = nullptr);

 private:
  // The program's side of a pin's ring (host_ring.h). Used by the pin's one reading thread.
  struct Ring {
    BYTE* data = nullptr;
    std::size_t size = 0;
    std::uint32_t slots = 0;
    std::uint32_t slotBytes = 0;
    std::uint32_t taken = 0;
    ULONG outstanding = 0;  // frames queued at the driver and not yet taken from the ring
    ~Ring();
  };
  HostClient() = default;
  int take();
  void giveBack(int socket);
  int open(std::string* error, bool mayStart);
  std::shared_ptr<Ring> openRing(ULONG pin, ULONG slotBytes);
  std::shared_ptr<Ring> ringOf(ULONG pin);
  // The next frame from the ring; nullopt when none is queued (the host then answers itself).
  std::optional<NTSTATUS> collectFromRing(Ring& ring, ULONG timeoutMs, void* output, ULONG outputLength,
                                          ULONG* returned);
  bool hostGone();
  // The host's last sign of life (an answer), and whether it answers now.
  void heardFromHost();
  std::chrono::steady_clock::duration quietFor() const;
  enum class Answer { kServes, kGone, kSilent };
  Answer hostAnswers();
  // The host left a call or question unanswered for `ms`: told once (SilenceHandler).
  void tellSilence(std::int64_t ms);

  std::uint64_t session_ = 0;
  pid_t hostPid_ = 0;
  std::atomic<bool> alive_{true};
  SilenceHandler onSilence_;
  std::atomic<bool> toldSilence_{false};
  std::atomic<std::chrono::steady_clock::rep> heard_{std::chrono::steady_clock::now().time_since_epoch().count()};
  std::mutex askMu_;  // one thread at a time asks whether the host still serves
  std::mutex mu_;
  std::vector<int> idle_;
  std::map<ULONG, std::shared_ptr<Ring>> rings_;
  std::set<ULONG> openFilters_;  // handles of the filters opened and not yet closed
};

// Registers the host's present device interfaces of the class in this program's table
// (platform/win32/device_interface.h): opening one opens it in the host, and its requests travel
// to the host's device. The registrations' ids (removeDeviceInterface); the interfaces are those
// present in the host now.
std::vector<std::uint64_t> publishHostInterfaces(const std::shared_ptr<HostClient>& client, const GUID& interfaceClass);

}  // namespace devices
