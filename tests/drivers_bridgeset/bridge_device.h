// A started device with the test board's five ISDB-T sources on the simulated bridge (each with
// its test frontend chip, every tuner powered, every slot streaming), and two filters on slots 0
// and 1 that property requests reach the way kernel streaming delivers them: a request packet
// whose file object is the filter, dispatched through an automation table that lists the
// bridge-access set.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "drivers/it9300_lib/afex.h"
#include "drivers/it9300_lib/cmd.h"
#include "drivers/it9300_lib/devproperty_bridge.h"
#include "drivers/it9300_lib/error.h"
#include "drivers/it9300_lib/filter_context.h"
#include "platform/ks/internal.h"
#include "tests/drivers_core/five_tuner_device.h"

namespace bridgeset_test {

inline constexpr int kFilters = 2;

// A bridge command packet as a tool builds it: length, command word with the chip in bits 12-14,
// sequence, payload, checksum.
inline std::vector<BYTE> bridgePacket(USHORT command, BYTE sequence, const std::vector<BYTE>& payload) {
  std::vector<BYTE> p(4 + payload.size() + 2);
  p[1] = static_cast<BYTE>(command >> 8);
  p[2] = static_cast<BYTE>(command);
  p[3] = sequence;
  std::copy(payload.begin(), payload.end(), p.begin() + 4);
  p.resize(4 + payload.size());
  const USHORT sum = Cmd_checksum(p.data(), static_cast<ULONG>(p.size()));
  p.push_back(static_cast<BYTE>(sum >> 8));
  p.push_back(static_cast<BYTE>(sum));
  p[0] = static_cast<BYTE>(p.size() - 1);
  return p;
}

class BridgeDevice : public drivers_test::FiveTunerDevice {
 protected:
  void SetUp() override {
    FiveTunerDevice::SetUp();
    if (HasFatalFailure()) return;
    DeviceContext* pdc = bench_.pdc();
    for (BYTE slot = 0; slot < 5; ++slot) pdc->fc[slot].staticRCRxDeviceID = static_cast<USHORT>(0x0100 + slot);
    for (std::size_t slot = 0; slot < chips_.size(); ++slot) {
      sim::TestFrontendChip* chip = &chips_[slot];
      bench_.model().setPortSource(static_cast<int>(pdc->fc[slot].tsPort), [chip] {
        const auto t = chip->tuned();
        return sim::PortTuning{chip->locked(), t.frequencyKHz, t.tsid};
      });
    }

    device_.Context = pdc;
    for (int f = 0; f < kFilters; ++f) {
      filterContexts_[f].device = &device_;
      filterContexts_[f].filterIdx = static_cast<BYTE>(f);
      filterContexts_[f].RxDeviceID_ReturnChannel = pdc->fc[f].staticRCRxDeviceID;
      filters_[f].device = &device_;
      filters_[f].Context = &filterContexts_[f];
      pdc->fc[f].streamingFilter = &filters_[f];
    }
    bench_.model().clearLogs();
  }
  void TearDown() override {
    VerozedCaptureReset();
    FiveTunerDevice::TearDown();
  }

  sim::BridgeModel& model() { return bench_.model(); }

  // One property request to filter `filter`: the data buffer is read by a set and written by a
  // get; *returned is the length a get gives back.
  NTSTATUS property(int filter, ULONG id, ULONG flags, BYTE* data, ULONG length, ULONG* returned = nullptr) {
    KSPROPERTY request{*VerozedPrivatePropertySet().Set, id, flags};
    // The data buffer always exists, as the host's copy of the caller's buffer does.
    std::vector<BYTE> buffer(length + 1);
    if (length) std::memcpy(buffer.data(), data, length);
    PIRP irp = IoAllocateIrp(1, FALSE);
    IoSetNextIrpStackLocation(irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    stack->FileObject = &filters_[filter].header;
    stack->Parameters.DeviceIoControl.IoControlCode = IOCTL_KS_PROPERTY;
    stack->Parameters.DeviceIoControl.InputBufferLength = sizeof request;
    stack->Parameters.DeviceIoControl.OutputBufferLength = length;
    stack->Parameters.DeviceIoControl.Type3InputBuffer = &request;
    irp->UserBuffer = buffer.data();
    const KSAUTOMATION_TABLE table{1, sizeof(KSPROPERTY_ITEM), &VerozedPrivatePropertySet(),
                                   DEFINE_KSAUTOMATION_METHODS_NULL, DEFINE_KSAUTOMATION_EVENTS_NULL};
    ULONG got = 0;
    const NTSTATUS status =
        ks::detail::dispatchAutomation(&table, false, irp, &request, sizeof request, buffer.data(), length, &got);
    IoFreeIrp(irp);
    if (length) std::memcpy(data, buffer.data(), length);
    if (returned) *returned = got;
    return status;
  }
  NTSTATUS put(int filter, ULONG id, std::vector<BYTE> data) {
    return property(filter, id, KSPROPERTY_TYPE_SET, data.data(), static_cast<ULONG>(data.size()));
  }
  NTSTATUS putU32(int filter, ULONG id, ULONG value) {
    std::vector<BYTE> data(4);
    std::memcpy(data.data(), &value, 4);
    return put(filter, id, data);
  }
  NTSTATUS get(int filter, ULONG id, std::vector<BYTE>& data, ULONG* returned = nullptr) {
    return property(filter, id, KSPROPERTY_TYPE_GET, data.data(), static_cast<ULONG>(data.size()), returned);
  }
  template <typename T>
  static T at(const std::vector<BYTE>& data, std::size_t offset) {
    T v;
    std::memcpy(&v, data.data() + offset, sizeof v);
    return v;
  }
  // Commands of this code (low 12 bits) the bridge has received since the last log clear.
  int commandsOf(USHORT code) {
    int n = 0;
    for (const auto& c : bench_.model().commands()) n += c.code == code;
    return n;
  }

  ks::detail::DeviceImpl device_;
  std::array<ks::detail::FilterImpl, kFilters> filters_;
  std::array<FilterContext, kFilters> filterContexts_{};
};

}  // namespace bridgeset_test
