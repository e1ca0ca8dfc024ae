// A driver host with the toy minidriver loaded and the toy tuner plugged, driven only through the
// host's byte entry, as the kernel-streaming proxy drives it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/ks/bdamedia.h"
#include "platform/ks/host.h"
#include "tests/common/built_path.h"
#include "tests/kernel/kernel_fixture.h"
#include "tests/ks/toy_device.h"

namespace kstest {

inline constexpr char kToyManifest[] =
    "# the toy tuner deliverable\n"
    "driver toy_minidriver\n"
    "usb 1d19:0100 Toy BDA Receiver\n"
    "filter {5A3C1D20-7A41-4C4B-9D2E-1B2C3D4E5F60} Toy BDA Tuner\n";

struct Frame {
  KSSTREAM_HEADER header{};
  std::vector<BYTE> data;
};

class HostTest : public kerneltest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    host_ = std::make_unique<ks::DriverHost>();
    auto manifest = ks::parseManifest(kToyManifest);
    ASSERT_TRUE(manifest);
    ASSERT_EQ(host_->loadDriver(testkit::builtPath(KS_TOY_DRIVER), *manifest), STATUS_SUCCESS);
    ASSERT_EQ(host_->plug(device_, &deviceId_), STATUS_SUCCESS);
  }
  void TearDown() override {
    host_.reset();
    KernelTest::TearDown();
  }

  NTSTATUS io(ULONG handle, ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
              ULONG* returned = nullptr) {
    ULONG ignored = 0;
    return host_->deviceIoControl(handle, code, in, inLength, out, outLength, returned ? returned : &ignored);
  }

  ULONG openFilter() {
    auto filters = host_->filters();
    EXPECT_FALSE(filters.empty());
    if (filters.empty()) return 0;
    ULONG id = filters.front().filterId, handle = 0;
    EXPECT_EQ(io(0, ks::IOCTL_KSHOST_CREATE_FILTER, &id, sizeof id, &handle, sizeof handle), STATUS_SUCCESS);
    return handle;
  }

  NTSTATUS openPin(ULONG filter, ULONG pinId, const KSDATAFORMAT& format, ULONG* pin) {
    ks::PinCreateRequest request{pinId, 0, format};
    return io(filter, ks::IOCTL_KSHOST_CREATE_PIN, &request, sizeof request, pin, sizeof *pin);
  }
  ULONG openAntenna(ULONG filter) {
    ULONG pin = 0;
    EXPECT_EQ(openPin(filter, toy::kPinAntenna, antennaFormat(), &pin), STATUS_SUCCESS);
    return pin;
  }
  ULONG openCapture(ULONG filter, bool withClock = true) {
    ULONG pin = 0;
    EXPECT_EQ(openPin(filter, toy::kPinCapture, transportFormat(), &pin), STATUS_SUCCESS);
    if (withClock) {
      ULONG clock = 1;
      EXPECT_EQ(property(pin, KSPROPSETID_Stream, KSPROPERTY_STREAM_MASTERCLOCK, KSPROPERTY_TYPE_SET, &clock,
                         sizeof clock),
                STATUS_SUCCESS);
    }
    return pin;
  }

  static KSDATAFORMAT antennaFormat() {
    return {sizeof(KSDATAFORMAT), 0, 0, 0, KSDATAFORMAT_TYPE_BDA_ANTENNA, KSDATAFORMAT_SUBTYPE_NONE,
            KSDATAFORMAT_SPECIFIER_NONE};
  }
  static KSDATAFORMAT transportFormat() {
    return {sizeof(KSDATAFORMAT), 0, 0, 0, KSDATAFORMAT_TYPE_STREAM, KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT,
            KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT};
  }

  NTSTATUS property(ULONG handle, const GUID& set, ULONG id, ULONG flags, void* data, ULONG length,
                    ULONG* returned = nullptr) {
    KSPROPERTY p{set, id, flags};
    return io(handle, IOCTL_KS_PROPERTY, &p, sizeof p, data, length, returned);
  }
  NTSTATUS toyGet(ULONG handle, ULONG id, ULONG* value) {
    return property(handle, toy::KSPROPSETID_ToyControl, id, KSPROPERTY_TYPE_GET, value, sizeof *value);
  }
  NTSTATUS toySet(ULONG handle, ULONG id, ULONG value) {
    return property(handle, toy::KSPROPSETID_ToyControl, id, KSPROPERTY_TYPE_SET, &value, sizeof value);
  }
  NTSTATUS nodeGet(ULONG handle, ULONG nodeId, ULONG id, ULONG* value) {
    KSP_NODE p{{toy::KSPROPSETID_ToyControl, id, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY}, nodeId, 0};
    return io(handle, IOCTL_KS_PROPERTY, &p, sizeof p, value, sizeof *value);
  }
  NTSTATUS method(ULONG handle, const GUID& set, ULONG id, void* data, ULONG length, ULONG* returned = nullptr) {
    KSMETHOD m{set, id, KSMETHOD_TYPE_SEND};
    return io(handle, IOCTL_KS_METHOD, &m, sizeof m, data, length, returned);
  }
  NTSTATUS setState(ULONG pin, KSSTATE state) {
    ULONG s = state;
    return property(pin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET, &s, sizeof s);
  }
  ULONG pinState(ULONG pin) {
    ULONG s = 99;
    EXPECT_EQ(property(pin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET, &s, sizeof s),
              STATUS_SUCCESS);
    return s;
  }
  std::vector<ULONG> toyLog(ULONG filter, ULONG id) {
    std::vector<ULONG> log(32);
    ULONG returned = 0;
    EXPECT_EQ(property(filter, toy::KSPROPSETID_ToyControl, id, KSPROPERTY_TYPE_GET, log.data(),
                       static_cast<ULONG>(log.size() * sizeof(ULONG)), &returned),
              STATUS_SUCCESS);
    log.resize(returned / sizeof(ULONG));
    return log;
  }
  NTSTATUS submitReads(ULONG pin, ULONG count, ULONG frameSize = 4096) {
    ks::ReadRequest r{frameSize, count};
    return io(pin, IOCTL_KS_READ_STREAM, &r, sizeof r, nullptr, 0);
  }
  NTSTATUS collect(ULONG pin, Frame* frame, ULONG timeoutMs = 5000, ULONG frameSize = 4096) {
    ks::CollectRequest c{timeoutMs, 0};
    std::vector<BYTE> out(ks::kStreamHeaderWireSize + frameSize);
    ULONG returned = 0;
    NTSTATUS s = io(pin, ks::IOCTL_KSHOST_COLLECT_FRAME, &c, sizeof c, out.data(), static_cast<ULONG>(out.size()),
                    &returned);
    if (frame && NT_SUCCESS(s) && returned >= ks::kStreamHeaderWireSize) {
      frame->header = ks::decodeStreamHeader(out.data());
      frame->data.assign(out.begin() + ks::kStreamHeaderWireSize, out.begin() + returned);
    }
    return s;
  }
  NTSTATUS close(ULONG handle) { return io(handle, ks::IOCTL_KSHOST_CLOSE, nullptr, 0, nullptr, 0); }

  toy::ToyTunerDevice device_;
  std::unique_ptr<ks::DriverHost> host_;
  ULONG deviceId_ = 0;
};

inline ULONG sequenceOf(const Frame& f) {
  if (f.data.size() < 4) return 0xFFFFFFFF;
  return ULONG{f.data[0]} | ULONG{f.data[1]} << 8 | ULONG{f.data[2]} << 16 | ULONG{f.data[3]} << 24;
}

}  // namespace kstest
