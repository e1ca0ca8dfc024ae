// An I2C bus simulator for the chip models behind a USB bridge: devices keyed by (bus, address),
// with NAK and short-read injection and a log of every transfer.
//
// Addresses are the 8-bit bus form (write address, bit 0 clear); a read to address|1 reaches the
// same device.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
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

  mutable std::mutex mu_;
  std::map<std::pair<UCHAR, UCHAR>, I2cDevice*> devices_;
  std::optional<Fault> nak_;
  std::optional<Fault> shortRead_;
  std::vector<I2cTransfer> log_;
  win32::VirtualClock* clock_ = nullptr;
  std::int64_t ticksPerTransfer_ = 0;
};

}  // namespace sim
