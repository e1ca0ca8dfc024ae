// Frames of a running capture pin, read the way the proxy's stream thread reads them (reads queued
// ahead, each completed frame collected), through the driver host in this program and through the
// per-user host (a server on this program's host, reached over its socket, frames through the
// pin's shared memory). The toy tuner fills a frame as soon as it is asked, so the figures are
// the path's own cost per frame. The per-user host is to keep at least half the in-process rate.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "platform/devices/host_client.h"
#include "platform/devices/host_server.h"
#include "platform/devices/host_socket.h"
#include "platform/ks/bdamedia.h"
#include "tests/devices/toy_host.h"

namespace {

using devicestest::ToyHost;

constexpr ULONG kReadsAhead = 8;
constexpr ULONG kFrameSize = 4096;

NTSTATUS property(ksproxy::KsTransport& t, ULONG handle, const GUID& set, ULONG id, ULONG flags, ULONG value) {
  KSPROPERTY p{set, id, flags};
  ULONG got = 0;
  return t.deviceIoControl(handle, IOCTL_KS_PROPERTY, &p, sizeof p, &value, sizeof value, &got);
}

void streamFrames(benchmark::State& state, ToyHost& toyHost, ksproxy::KsTransport& t) {
  ULONG filterId = toyHost.host.filters().front().filterId, filter = 0, got = 0;
  t.deviceIoControl(0, ks::IOCTL_KSHOST_CREATE_FILTER, &filterId, sizeof filterId, &filter, sizeof filter, &got);
  auto openPin = [&](ULONG pinId, const KSDATAFORMAT& format) {
    ks::PinCreateRequest request{pinId, 0, format};
    ULONG pin = 0;
    t.deviceIoControl(filter, ks::IOCTL_KSHOST_CREATE_PIN, &request, sizeof request, &pin, sizeof pin, &got);
    return pin;
  };
  const ULONG antenna = openPin(0, {sizeof(KSDATAFORMAT), 0, 0, 0, KSDATAFORMAT_TYPE_BDA_ANTENNA,
                                    KSDATAFORMAT_SUBTYPE_NONE, KSDATAFORMAT_SPECIFIER_NONE});
  const ULONG capture = openPin(1, {sizeof(KSDATAFORMAT), 0, 0, 0, KSDATAFORMAT_TYPE_STREAM,
                                    KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT, KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT});
  property(t, capture, KSPROPSETID_Stream, KSPROPERTY_STREAM_MASTERCLOCK, KSPROPERTY_TYPE_SET, 1);
  property(t, capture, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET, KSSTATE_RUN);
  std::vector<BYTE> buffer(ks::kStreamHeaderWireSize + kFrameSize);
  ULONG outstanding = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    if (outstanding == 0) {
      ks::ReadRequest read{kFrameSize, kReadsAhead};
      if (t.deviceIoControl(capture, IOCTL_KS_READ_STREAM, &read, sizeof read, nullptr, 0, nullptr) != STATUS_SUCCESS) {
        state.SkipWithError("the reads were refused");
        break;
      }
      outstanding = kReadsAhead;
    }
    ks::CollectRequest collect{5000, 0};
    const NTSTATUS s = t.deviceIoControl(capture, ks::IOCTL_KSHOST_COLLECT_FRAME, &collect, sizeof collect,
                                         buffer.data(), static_cast<ULONG>(buffer.size()), &got);
    if (s != STATUS_SUCCESS) {
      state.SkipWithError("a frame did not come");
      break;
    }
    --outstanding;
    bytes += got - ks::kStreamHeaderWireSize;
  }
  state.SetBytesProcessed(bytes);
  property(t, capture, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET, KSSTATE_STOP);
  for (ULONG h : {capture, antenna, filter}) t.deviceIoControl(h, ks::IOCTL_KSHOST_CLOSE, nullptr, 0, nullptr, 0, nullptr);
}

void InProcessHost(benchmark::State& state) {
  ToyHost toyHost(TOY_DRIVER);
  if (!toyHost.plugged) std::abort();
  auto transport = ksproxy::inProcessTransport(toyHost.host);
  streamFrames(state, toyHost, *transport);
}
BENCHMARK(InProcessHost)->UseRealTime();

void PerUserHost(benchmark::State& state) {
  char runtime[] = "/tmp/dtv-host-bench-XXXXXX";
  if (!::mkdtemp(runtime)) std::abort();
  ::setenv("XDG_RUNTIME_DIR", runtime, 1);
  ::setenv(devices::hostlink::kIdleVariable, "1000", 1);
  {
    ToyHost toyHost(TOY_DRIVER);
    if (!toyHost.plugged) std::abort();
    std::thread server([&] { devices::serveDriverHost(toyHost.host); });
    std::shared_ptr<devices::HostClient> client;
    for (int i = 0; i < 500 && !client; ++i) {
      if (std::filesystem::exists(devices::hostlink::socketPath())) client = devices::HostClient::connect(nullptr);
      if (!client) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (client) streamFrames(state, toyHost, *client);
    else state.SkipWithError("the host did not serve");
    client.reset();
    server.join();
  }
  std::filesystem::remove_all(runtime);
}
BENCHMARK(PerUserHost)->UseRealTime();

}  // namespace
