/*
 * Forwards device calls to whichever simulated bridge was attached when the interface was opened:
 * an atomic global holds the attached one, and an object keeps its own pointer to it from
 * OpenInterface until it is closed or opened again.
 */
#include "outside/bda2800/bda2800.h"

#include <atomic>

namespace bda2800 {

namespace {
std::atomic<SimulatedBridge*> g_attached{nullptr};
}  // namespace

void attachSimulatedBridge(SimulatedBridge* bridge) { g_attached.store(bridge); }

}  // namespace bda2800

void* CBDA2800::OpenInterface() {
  m_bridge = bda2800::g_attached.load();
  return m_bridge;
}

void CBDA2800::CloseInterface() { m_bridge = nullptr; }

// A null buffer or a count below 1 gives the same -1 as a closed interface; otherwise the bridge's
// own result is returned unchanged.
LONG CBDA2800::RegRead(BYTE reg, int count, BYTE* value) {
  if (!m_bridge || !value || count <= 0) return kNotOpen;
  return m_bridge->regRead(reg, count, value);
}

LONG CBDA2800::GetDeviceVIDPID(WORD* vendor, WORD* product) {
  if (!m_bridge || !vendor || !product) return kNotOpen;
  return m_bridge->deviceVidPid(vendor, product);
}

LONG CBDA2800::SetI2C(BYTE address, BYTE reg, int count, const BYTE* value) {
  if (!m_bridge || !value || count <= 0) return kNotOpen;
  return m_bridge->i2cWrite(address, reg, count, value);
}

LONG CBDA2800::GetIRData5(BYTE* data5) {
  if (!m_bridge || !data5) return kNotOpen;
  return m_bridge->infraredData5(data5);
}

LONG CBDA2800::GetPIO(DWORD* word) {
  if (!m_bridge || !word) return kNotOpen;
  return m_bridge->gpioRead(word);
}

LONG CBDA2800::SetPIO(DWORD word) {
  if (!m_bridge) return kNotOpen;
  return m_bridge->gpioWrite(word);
}
