// Which network a tuner filter receives, read from the function GUIDs of its BDA nodes: the rows
// of kNetworkTypeRows, top to bottom, and the device rules some rows defer to.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "filters/netprovider/iorrelnetworkprovider.h"

namespace netprovider {

enum class TypeRule {
  Code,   // the row's code
  IsdbT,  // the ISDB-T rule (driver family, device ids, friendly name)
  Cofdm,  // the COFDM rule
};

struct NetworkTypeRow {
  GUID function;
  DWORD code;
  TypeRule rule;
  // The row sets the code and the search goes on with the filter's next descriptor.
  bool next;
};

inline constexpr std::size_t kNetworkTypeRowCount = 23;
extern const NetworkTypeRow kNetworkTypeRows[kNetworkTypeRowCount];

// What the rules need to know of the device.
struct DeviceIdentity {
  DWORD companyType = BDA_COMPANY_PRIVATE_SET;
  // Read when the system's own driver family is selected.
  WORD vendorId = 0;
  WORD productId = 0;
  // The device filter's friendly name (at most 256 units, not necessarily terminated).
  std::u16string_view friendlyName;
  // The bridge vendor library's answer to GetDeviceVIDPID (Empia family), when it has one.
  std::optional<std::pair<WORD, WORD>> bridgeVidPid;
};

// The Empia bridge's network-mode property of the tuner filter (value of id 1026), asked only by
// the ISDB-T rule of that family.
using BridgeModeQuery = std::function<std::optional<DWORD>()>;

// The code of one filter's descriptors (function GUIDs in descriptor order), or nullopt when none
// of them matched a row.
std::optional<DWORD> networkTypeOfDescriptors(std::span<const GUID> functions, const DeviceIdentity& device,
                                              const BridgeModeQuery& bridgeMode);

DWORD isdbTRule(const DeviceIdentity& device, const BridgeModeQuery& bridgeMode);
DWORD cofdmRule(const DeviceIdentity& device);
// The code of a bridge network-mode value (0x1000000 -> 11, ...), nullopt for other values.
std::optional<DWORD> bridgeModeCode(DWORD value);

}  // namespace netprovider
