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
// unplug says) and alive() is false; the next connect() starts a new host.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ks/wire.h"
#include "platform/ksproxy/ksproxy.h"

namespace devices {

class HostClient final : public ksproxy::KsTransport {
 public:
  // Null with *error saying what failed and what to do.
  static std::shared_ptr<HostClient> connect(std::string* error);
  ~HostClient() override;

  NTSTATUS deviceIoControl(ULONG handle, ULONG ioControlCode, const void* input, ULONG inputLength, void* output,
                           ULONG outputLength, ULONG* bytesReturned) override;
  bool alive() const { return alive_; }

  std::vector<ks::FilterInfo> filters();
  NTSTATUS plug(const std::string& model, const std::string& serial);
  NTSTATUS unplug(const std::string& serial);
  std::vector<ks::wire::DeviceRecord> devices();
  std::vector<std::string> messages();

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

  std::uint64_t session_ = 0;
  pid_t hostPid_ = 0;
  std::atomic<bool> alive_{true};
  std::mutex mu_;
  std::vector<int> idle_;
  std::map<ULONG, std::shared_ptr<Ring>> rings_;
};

}  // namespace devices
