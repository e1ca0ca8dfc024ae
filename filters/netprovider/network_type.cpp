/*
 * Turns the function GUIDs of a tuner filter's nodes into one network type code.
 * networkTypeOfDescriptors looks up each GUID in a constant table, whose row either gives the code
 * or defers to isdbTRule or cofdmRule. Those two refine the answer by driver family, device ids,
 * friendly name or what the bridge reports. The code keeps no state between calls; what it needs
 * to know of the device comes in through the arguments.
 */
#include "filters/netprovider/network_type.h"

#include <algorithm>

#include "platform/ks/ks.h"

namespace netprovider {

namespace {

constexpr GUID seriesGuid(DWORD d1, WORD d2, WORD d3, BYTE b0, BYTE b1, BYTE b2, BYTE b3, BYTE b4, BYTE b5, BYTE b6,
                          BYTE last) {
  return GUID{d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, last}};
}
// The GUIDs of one series differ only in the last byte, which the table runs from 0x00 to 0x04.
constexpr GUID row1to5(BYTE last) { return seriesGuid(0x73C1E564, 0xFD09, 0x4DCC, 0x8E, 0x80, 0xBC, 0x51, 0x68, 0x16, 0x6E, last); }
constexpr GUID row6to10(BYTE last) { return seriesGuid(0x3BF960B1, 0xBDCB, 0x4158, 0xA7, 0x53, 0xA3, 0x50, 0x9A, 0xE7, 0x11, last); }

constexpr WORD kOwnVendorId = 0x0511;
constexpr WORD kEmpiaT2Product = 4098;

// Products of the own-driver family whose tuners also receive ISDB-S.
constexpr WORD kDualModeProducts[] = {590, 594, 595, 596, 2126};
// Product 80 is dual mode only under these friendly names.
constexpr std::u16string_view kDualModeNames[] = {
    u"VOLQK2RXO Multi Tuner Dual Mode ISDB BDA Filter",
    u"HMTR7391KQ Multi Tuner Dual Mode ISDB BDA Filter",
};

struct ModeCode {
  DWORD value;
  DWORD code;
};
// The values have gaps: 0x2000000 gives 12, but 0x3000000 has no row, so bridgeModeCode returns
// nullopt for it.
constexpr ModeCode kBridgeModes[] = {
    {0x1000000, 11}, {0x2000000, 12}, {0x4000000, 13}, {0x5000000, 14}, {0x6000000, 15},
};

bool isDualModeProduct(WORD product) {
  return std::find(std::begin(kDualModeProducts), std::end(kDualModeProducts), product) != std::end(kDualModeProducts);
}

// Compares only the start of the name, so text after a listed name still matches. substr shortens
// its count to the name's length, so a shorter or empty name simply fails to match.
bool hasDualModeName(std::u16string_view name) {
  for (std::u16string_view prefix : kDualModeNames)
    if (name.substr(0, prefix.size()) == prefix) return true;
  return false;
}

}  // namespace

// The first row with an equal GUID wins. Rows with the IsdbT or Cofdm rule carry a code of 0 that
// is not read. The row count is fixed in the header and must change with the table, since missing
// rows would be filled with zero GUIDs.
const NetworkTypeRow kNetworkTypeRows[kNetworkTypeRowCount] = {
    {row1to5(0x00), 13, TypeRule::Code, false},
    {row1to5(0x01), 13, TypeRule::Code, false},
    {row1to5(0x02), 13, TypeRule::Code, false},
    {row1to5(0x03), 13, TypeRule::Code, false},
    {row1to5(0x04), 13, TypeRule::Code, false},
    {row6to10(0x00), 9, TypeRule::Code, false},
    {row6to10(0x01), 9, TypeRule::Code, false},
    {row6to10(0x02), 9, TypeRule::Code, false},
    {row6to10(0x03), 9, TypeRule::Code, false},
    {row6to10(0x04), 9, TypeRule::Code, false},
    {KSNODE_BDA_ISDB_S_DEMODULATOR, 9, TypeRule::Code, false},
    {{0xE47E9E56, 0x4FED, 0x40F9, {0x9F, 0x12, 0x7B, 0x8F, 0x89, 0x60, 0xB0, 0x9F}}, 7, TypeRule::Code, false},
    {{0xC9C9A543, 0x7CE6, 0x425C, {0xBE, 0x40, 0xBF, 0xB4, 0x6F, 0xE0, 0x02, 0x60}}, 6, TypeRule::Code, false},
    {{0x298BA71B, 0x14A9, 0x4D9F, {0x9E, 0x43, 0x88, 0x38, 0xE2, 0x4E, 0xD1, 0x08}}, 9, TypeRule::Code, false},
    {{0xA5853589, 0x4DE0, 0x4DF4, {0xB2, 0xC5, 0xBD, 0x50, 0x48, 0x3F, 0x27, 0xFC}}, 0, TypeRule::IsdbT, false},
    {KSNODE_BDA_ISDB_T_DEMODULATOR, 0, TypeRule::IsdbT, false},
    {{0x342895E9, 0x8B27, 0x423E, {0xA1, 0x8C, 0x6A, 0x82, 0x76, 0xF4, 0x2E, 0x01}}, 11, TypeRule::Code, true},
    {{0x61D8E053, 0x24E7, 0x4C86, {0xA0, 0x62, 0x11, 0x0E, 0x2C, 0xE9, 0x54, 0x9F}}, 12, TypeRule::Code, true},
    {{0x2B0700F0, 0x2091, 0x4BFD, {0xB4, 0x9A, 0x42, 0x9C, 0xAF, 0xD2, 0xA2, 0x2E}}, 13, TypeRule::Code, false},
    {KSNODE_BDA_8VSB_DEMODULATOR, 1, TypeRule::Code, false},
    {KSNODE_BDA_COFDM_DEMODULATOR, 0, TypeRule::Cofdm, false},
    {KSNODE_BDA_QAM_DEMODULATOR, 3, TypeRule::Code, false},
    {KSNODE_BDA_QPSK_DEMODULATOR, 2, TypeRule::Code, false},
};

std::optional<DWORD> bridgeModeCode(DWORD value) {
  for (const ModeCode& m : kBridgeModes)
    if (m.value == value) return m.code;
  return std::nullopt;
}

DWORD isdbTRule(const DeviceIdentity& device, const BridgeModeQuery& bridgeMode) {
  if (device.companyType == BDA_COMPANY_EMPIA) {
    // An empty std::function throws when called, so it is tested first. No query and no answer
    // both end as plain ISDB-T.
    const std::optional<DWORD> mode = bridgeMode ? bridgeMode() : std::nullopt;
    return mode.value_or(DTV_NETWORK_ISDB_T);
  }
  // Product numbers count only together with this vendor id; the same number from another vendor
  // falls through to plain ISDB-T.
  if (device.companyType == BDA_COMPANY_OWN_DRIVERS && device.vendorId == kOwnVendorId) {
    if (device.productId == 79) return DTV_NETWORK_ISDB_T_3WAY;
    if (device.productId == 80) return hasDualModeName(device.friendlyName) ? DTV_NETWORK_ISDB_T_S_15 : DTV_NETWORK_ISDB_T;
    if (isDualModeProduct(device.productId)) return DTV_NETWORK_ISDB_T_S_15;
    if (device.productId == 75) return DTV_NETWORK_ISDB_T_S_14;
  }
  return DTV_NETWORK_ISDB_T;
}

DWORD cofdmRule(const DeviceIdentity& device) {
  if (device.companyType == BDA_COMPANY_OWN_DRIVERS && device.vendorId == kOwnVendorId) {
    switch (device.productId) {
      case 70: return DTV_NETWORK_ISDB_T;
      case 75: return DTV_NETWORK_ISDB_T_S_14;
      case 79: return DTV_NETWORK_ISDB_T_3WAY;
      case 80: return hasDualModeName(device.friendlyName) ? DTV_NETWORK_ISDB_T_S_15 : DTV_NETWORK_ISDB_T;
      case 4100: return DTV_NETWORK_COFDM_T2;
      // Products without a case of their own still get the dual-mode check: 594 gives
      // DTV_NETWORK_ISDB_T_S_15, while an unlisted 600 gives DTV_NETWORK_COFDM.
      default: return isDualModeProduct(device.productId) ? DTV_NETWORK_ISDB_T_S_15 : DTV_NETWORK_COFDM;
    }
  }
  // bridgeVidPid is tested before it is dereferenced, and the pair holds the vendor id first, then
  // the product id.
  if (device.companyType == BDA_COMPANY_EMPIA && device.bridgeVidPid &&
      *device.bridgeVidPid == std::pair<WORD, WORD>{kOwnVendorId, kEmpiaT2Product})
    return DTV_NETWORK_COFDM_T2;
  return DTV_NETWORK_COFDM;
}

std::optional<DWORD> networkTypeOfDescriptors(std::span<const GUID> functions, const DeviceIdentity& device,
                                              const BridgeModeQuery& bridgeMode) {
  std::optional<DWORD> code;
  for (const GUID& function : functions) {
    const NetworkTypeRow* row = std::find_if(std::begin(kNetworkTypeRows), std::end(kNetworkTypeRows),
                                             [&](const NetworkTypeRow& r) { return r.function == function; });
    // A GUID without a row is skipped and leaves any code found so far in place; if none matches,
    // or the span is empty, the result is nullopt.
    if (row == std::end(kNetworkTypeRows)) continue;
    switch (row->rule) {
      case TypeRule::Code: code = row->code; break;
      case TypeRule::IsdbT: code = isdbTRule(device, bridgeMode); break;
      case TypeRule::Cofdm: code = cofdmRule(device); break;
    }
    // This break leaves the loop, unlike those in the switch. A row with next set gives a
    // provisional code: a match with code 11 followed by a QPSK node ends as 2, but stays 11 if
    // nothing later matches.
    if (!row->next) break;
  }
  return code;
}

}  // namespace netprovider
