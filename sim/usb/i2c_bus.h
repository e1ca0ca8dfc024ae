// An I2C bus simulator for the chip models behind a USB bridge: devices keyed by (bus, address),
// with NAK and short-read injection and a log of every transfer.
//
// Addresses are the 8-bit bus form (write address, bit 0 clear); a read to address|1 reaches the
// same device.
//
// Gated chips: a tuner behind its demodulator's I2C repeater hangs on the bus through an I2cGate
// that the demodulator model owns and opens and closes. It answers only while its gate is open,
// so several tuners may share one address behind different gates. A transfer that reaches more
// than one chip (two open gates at one address, or a gated chip beside an ungated one) goes to
// all of them, as on the wire: a write reaches every chip, a read returns the AND of what they
// drive (open drain); and it is logged as a collision, which tests check.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/win32/types.h"

namespace win32 {
class VirtualClock;
}

namespace sim {

// A chip on the bus. Returning false is a NAK.
class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  virtual bool i2cWrite(std::span<const BYTE> data) = 0;
  virtual bool i2cRead(std::span<BYTE> data) = 0;
};

enum class I2cResult { Ok, Nak, ShortRead };

// A switch in front of the chips that answer only through it (a demodulator's repeater towards its
// tuner). Its owner flips it, from any thread and from inside its own transfers; the bus looks at
// it on every transfer.
class I2cGate {
 public:
  explicit I2cGate(std::string name) : name_(std::move(name)) {}
  I2cGate(const I2cGate&) = delete;
  I2cGate& operator=(const I2cGate&) = delete;

  void setOpen(bool open) { open_.store(open); }
  bool open() const { return open_.load(); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::atomic<bool> open_{false};
};

// One transfer that reached more than one chip.
struct I2cCollision {
  UCHAR bus;
  UCHAR address;
  bool read;
  std::vector<std::string> gates;  // the open gates it went through ("" for an ungated chip)
};

struct I2cTransfer {
  UCHAR bus;
  UCHAR address;
  bool read;
  std::vector<BYTE> data;  // written, or read (what reached the caller)
  I2cResult result;
};

class I2cBus {
 public:
  static constexpr int kAny = -1;

  void attach(UCHAR bus, UCHAR address, I2cDevice* device);
  void detach(UCHAR bus, UCHAR address);
  // A chip that answers only while `gate` is open. Any number of gated chips may share an address.
  // The gate and the chip must outlive the attachment.
  void attachGated(UCHAR bus, UCHAR address, I2cDevice* device, const I2cGate* gate);
  void detachGated(UCHAR bus, UCHAR address, I2cDevice* device);

  I2cResult write(UCHAR bus, UCHAR address, std::span<const BYTE> data);
  // `got` receives the bytes delivered (all of them unless a short read was injected).
  I2cResult read(UCHAR bus, UCHAR address, std::span<BYTE> data, std::size_t* got = nullptr);

  // Fault injection: NAK the next `count` transfers to (bus, address) (kAny matches all; count < 0:
  // until cleared); cut the next `count` reads short to `bytes` bytes.
  void nakNext(int count, int bus = kAny, int address = kAny);
  void shortReadNext(int count, std::size_t bytes, int bus = kAny, int address = kAny);
  void clearFaults();

  // Each transfer moves the clock on by `ticks` (100 ns units), as the wire would; a chip that is
  // polled without pauses then still reaches its time-out.
  void setTimePerTransfer(win32::VirtualClock* clock, std::int64_t ticks);

  std::vector<I2cTransfer> log() const;
  void clearLog();
  std::vector<I2cCollision> collisions() const;
  void clearCollisions();

 private:
  struct Fault {
    int count;
    int bus;
    int address;
    std::size_t bytes;
  };
  static bool matches(const Fault& f, UCHAR bus, UCHAR address);
  bool takeFault(std::optional<Fault>& f, UCHAR bus, UCHAR address, std::size_t* bytes);
  void tick();
  // The chips a transfer to (bus, address) reaches now; logs a collision when there are several.
  std::vector<I2cDevice*> reachedLocked(UCHAR bus, UCHAR address, bool read);

  struct GatedDevice {
    I2cDevice* device;
    const I2cGate* gate;
  };

  mutable std::mutex mu_;
  std::map<std::pair<UCHAR, UCHAR>, I2cDevice*> devices_;
  std::multimap<std::pair<UCHAR, UCHAR>, GatedDevice> gated_;
  std::vector<I2cCollision> collisions_;
  std::optional<Fault> nak_;
  std::optional<Fault> shortRead_;
  std::vector<I2cTransfer> log_;
  win32::VirtualClock* clock_ = nullptr;
  std::int64_t ticksPerTransfer_ = 0;
};

}  // namespace sim
