// CBDA2800: the Empia USB bridge vendor's user-mode library as the network provider calls it
// (open and close the device interface, register read, vendor and product id, I2C write,
// infrared data, GPIO word). Linux has no such device library; this stand-in opens only while a
// simulated bridge is attached (bda2800::attachSimulatedBridge) and forwards every call to it.
// With nothing attached, OpenInterface fails, as the vendor library does on a machine without
// the device.
#pragma once

#include "platform/win32/types.h"

namespace bda2800 {

// A device on the Empia bridge as the library reaches it. Results: 0 success, else the
// library's error.
class SimulatedBridge {
 public:
  virtual ~SimulatedBridge() = default;
  virtual LONG regRead(BYTE reg, int count, BYTE* value) = 0;
  virtual LONG deviceVidPid(WORD* vendor, WORD* product) = 0;
  virtual LONG i2cWrite(BYTE address, BYTE reg, int count, const BYTE* value) = 0;
  virtual LONG infraredData5(BYTE* data5) = 0;
  virtual LONG gpioRead(DWORD* word) = 0;
  virtual LONG gpioWrite(DWORD word) = 0;
};

// The bridge the library finds from now on (null: none). Interfaces opened before keep the
// bridge they opened; the caller keeps the bridge alive while any is open.
void attachSimulatedBridge(SimulatedBridge* bridge);

}  // namespace bda2800

class CBDA2800 {
 public:
  CBDA2800() = default;
  ~CBDA2800() { CloseInterface(); }
  CBDA2800(const CBDA2800&) = delete;
  CBDA2800& operator=(const CBDA2800&) = delete;

  // The device's interface handle, or null when no device is there.
  void* OpenInterface();
  void CloseInterface();
  // Results: 0 success. A call on an interface that is not open fails.
  LONG RegRead(BYTE reg, int count, BYTE* value);
  LONG GetDeviceVIDPID(WORD* vendor, WORD* product);
  LONG SetI2C(BYTE address, BYTE reg, int count, const BYTE* value);
  LONG GetIRData5(BYTE* data5);
  LONG GetPIO(DWORD* word);
  LONG SetPIO(DWORD word);

  static constexpr LONG kNotOpen = -1;

 private:
  bda2800::SimulatedBridge* m_bridge = nullptr;
};
