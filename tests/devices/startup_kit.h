// The devices test kit: a process that finds its tuners the way programs do, in virtual time, with
// helpers to list the tuners the system device enumerator shows, run a graph on one (antenna, tuner,
// recording sink), tune it and find the stream's first PAT.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/propertybag.h"
#include "platform/devices/devices.h"
#include "platform/devices/host_socket.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/device_enum.h"
#include "platform/dshow/filter_graph.h"
#include "platform/ks/bdamedia.h"
#include "platform/ksproxy/bdaiface.h"
#include "platform/ksproxy/ksproxy.h"
#include "platform/win32/registry.h"
#include "sim/boards/board_models.h"
#include "sim/boards/five_stream/five_stream_board.h"
#include "sim/boards/sms3230/sms3230_board.h"
#include "sim/usb/sim_usb_device.h"
#include "tests/common/thread_count.h"
#include "tests/devices/slow_board.h"
#include "tests/dshow_kit/recording_sink.h"
#include "tests/kernel/kernel_fixture.h"
#include "tests/ksproxy/antenna_source.h"

namespace devicestest {

// The host's log of a runtime folder of the test's own, for as long as it lives.
class RuntimeFolder {
 public:
  // The old value is copied before it is overwritten, because setenv may replace the string getenv
  // points to.
  explicit RuntimeFolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    if (const char* was = getenv("XDG_RUNTIME_DIR")) saved_ = was;
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  }
  ~RuntimeFolder() {
    if (saved_) setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
  }
  // Reads the file afresh on each call, so a later call also sees lines written since. A log that
  // can't be opened gives an empty string.
  std::string log() const {
    std::ifstream in(devices::hostlink::logPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  // Empty means the variable was not set at all, which the destructor must restore differently
  // from a variable set to an empty string.
  std::optional<std::string> saved_;
};

using dshow::ComPtr;
using testkit::threadCount;

inline constexpr ULONG kUhf27KHz = 557143;
// Not 0, so it can't be mistaken for patTsid's answer when no PAT came.
inline constexpr std::uint16_t kUhf27Tsid = 0x7FE0;
inline constexpr ULONG kRfTunerNodeType = 0;
inline const std::u16string kSms3230Tuner = u"HMTRX7350 ISDB-T(ISDB-Tsb) BDA Filter";

template <typename T>
ComPtr<T> query(IUnknown* object, REFIID iid) {
  return dshow::queryInterface<T>(object, iid);
}

// Keeps the moniker beside the texts, so that runGraph can bind the filter long after the
// enumeration has ended.
struct Listed {
  std::u16string name;
  std::u16string path;
  ComPtr<IMoniker> moniker;
};

// A property that can't be read, or is not a string, comes back as an empty text, the same as a
// property that is empty.
inline std::u16string readString(IPropertyBag* bag, LPCOLESTR name) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  if (FAILED(bag->Read(name, &v, nullptr))) return {};
  // The text is copied by its stored length before VariantClear frees the BSTR.
  std::u16string text = v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : u"";
  VariantClear(&v);
  return text;
}

// The tuners a program sees.
inline std::vector<Listed> listTuners() {
  std::vector<Listed> out;
  ComPtr<ICreateDevEnum> devEnum;
  ComPtr<IEnumMoniker> monikers;
  // An empty category answers S_FALSE with no enumerator, which is a success code; hence the
  // comparison with S_OK, without which the loop below would call through null.
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                              devEnum.putVoid())) ||
      devEnum->CreateClassEnumerator(KSCATEGORY_BDA_NETWORK_TUNER, monikers.put(), 0) != S_OK)
    return out;
  IMoniker* m = nullptr;
  ULONG fetched = 0;
  while (monikers->Next(1, &m, &fetched) == S_OK) {
    // Takes over the reference Next handed out, so it is released on the `continue` path too.
    auto moniker = ComPtr<IMoniker>::adopt(m);
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid()))) continue;
    out.push_back({readString(bag.get(), u"FriendlyName"), readString(bag.get(), u"DevicePath"), moniker});
  }
  return out;
}

// Right for ASCII only: each UTF-16 unit is cut to its low byte, so 0x0141 would become 0x41, 'A'.
inline std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Gives the first pin of that direction, or an empty pointer when there is none or the filter
// gives no enumerator.
inline ComPtr<IPin> pinOf(IBaseFilter* filter, PIN_DIRECTION dir) {
  ComPtr<IEnumPins> e;
  filter->EnumPins(e.put());
  IPin* p = nullptr;
  ULONG n = 0;
  while (e && e->Next(1, &p, &n) == S_OK) {
    auto pin = ComPtr<IPin>::adopt(p);
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir) return pin;
  }
  return {};
}

// The transport stream id of the first PAT among the samples from `from` on (0 when none came).
inline std::uint16_t patTsid(const std::vector<dshowkit::RecordedSample>& samples, std::size_t from) {
  for (std::size_t s = from; s < samples.size(); ++s) {
    const std::vector<BYTE>& data = samples[s].data;
    // Takes each sample to begin on a packet boundary; a tail shorter than 188 bytes is passed
    // over.
    for (std::size_t p = 0; p + 188 <= data.size(); p += 188) {
      const BYTE* pkt = data.data() + p;
      // Only packets without an adaptation field are looked at, so the payload always begins at
      // byte 4.
      const bool payloadOnly = (pkt[3] & 0x30) == 0x10;
      // 0x40 followed by 0x00 means a section starts in this packet and the PID is 0, the PAT's.
      if (pkt[0] == 0x47 && pkt[1] == 0x40 && pkt[2] == 0x00 && payloadOnly) {
        // Byte 4 is the pointer field: the count of bytes between it and the section. With 0 the
        // section starts at byte 5; 178 is the largest value that leaves its first five bytes
        // inside the packet. Bytes 0x7F and 0xE0 at section[3] and section[4] give 0x7FE0.
        const BYTE* section = pkt + 5 + pkt[4];
        if (section + 5 <= pkt + 188 && section[0] == 0x00) return static_cast<std::uint16_t>(section[3] << 8 | section[4]);
      }
    }
  }
  return 0;
}

// The continuity of a transport stream checked piece by piece: packets seen, and lost or broken
// packets (a missing sync byte, a continuity counter out of step).
struct ContinuityCheck {
  // The last counter seen on each PID. It carries over from one add() to the next, so samples must
  // be handed over in stream order and once each.
  std::map<std::uint16_t, int> lastCc;
  std::size_t packets = 0;
  int gaps = 0;
  void add(const std::vector<dshowkit::RecordedSample>& samples) {
    for (const auto& sample : samples)
      for (std::size_t p = 0; p + 188 <= sample.data.size(); p += 188) {
        const BYTE* pkt = sample.data.data() + p;
        ++packets;
        if (pkt[0] != 0x47) {
          ++gaps;
          continue;
        }
        const std::uint16_t pid = static_cast<std::uint16_t>((pkt[1] & 0x1F) << 8 | pkt[2]);
        // Null packets have no meaningful counter, and a packet without payload does not advance
        // it, so neither may be compared or remembered.
        if (pid == 0x1FFF || !(pkt[3] & 0x10)) continue;
        auto it = lastCc.find(pid);
        // The counter has four bits: after 15 comes 0. The first packet of a PID has nothing to
        // compare with. A jump from 3 to 7 counts as one gap however many packets were lost, and a
        // repeated counter counts as one too.
        if (it != lastCc.end() && ((it->second + 1) & 0x0F) != (pkt[3] & 0x0F)) ++gaps;
        lastCc[pid] = pkt[3] & 0x0F;
      }
  }
};

// A graph on one listed tuner: antenna, tuner, recording sink; tuned through the tuner's RF node.
class GraphRig {
 protected:
  // Waits for the running graph's error event (the device gone).
  void expectErrorEvent() {
    // A failed ASSERT leaves only this method, so callers check HasFatalFailure() before going on.
    // The first event to arrive must be the error; another one ahead of it fails the check.
    auto events = query<IMediaEventEx>(graph_.get(), IID_IMediaEventEx);
    ASSERT_TRUE(events);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 10000), S_OK);
    EXPECT_EQ(code, EC_ERRORABORT);
    events->FreeEventParams(code, p1, p2);
  }
  // Harmless without a graph. The graph is stopped before its references go; sink_ stays, so its
  // samples can still be read until runGraph replaces it.
  void releaseGraph() {
    if (graph_) {
      if (auto c = query<IMediaControl>(graph_.get(), IID_IMediaControl)) c->Stop();
    }
    graph_.reset();
    tuner_.reset();
  }

  // The tuner listed under `path` in a running graph: antenna, tuner, recording sink.
  void runGraph(const Listed& listed) {
    releaseGraph();
    ASSERT_EQ(listed.moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, tuner_.putVoid()), S_OK);
    sink_ = dshowkit::RecordingSink::create();
    antenna_ = ksproxytest::AntennaSource::create();
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph_.putVoid()),
              S_OK);
    // All three filters must be in the graph before their pins can be connected.
    ASSERT_EQ(graph_->AddFilter(antenna_.get(), u"Antenna"), S_OK);
    ASSERT_EQ(graph_->AddFilter(tuner_.get(), u"Tuner"), S_OK);
    ASSERT_EQ(graph_->AddFilter(sink_.get(), u"Sink"), S_OK);
    ASSERT_EQ(graph_->ConnectDirect(antenna_->outputPin(), pinOf(tuner_.get(), PINDIR_INPUT).get(), nullptr), S_OK);
    ASSERT_EQ(graph_->ConnectDirect(pinOf(tuner_.get(), PINDIR_OUTPUT).get(), sink_->inputPin(), nullptr), S_OK);
    // Only S_OK will do: S_FALSE would mean that some filter has not finished going to the running
    // state.
    ASSERT_EQ(query<IMediaControl>(graph_.get(), IID_IMediaControl)->Run(), S_OK);
  }
  // The bandwidth (in MHz) and frequency are set between StartChanges and CommitChanges, so they
  // take effect together; the result is that of the commit, or E_NOINTERFACE when the tuner lacks
  // an interface needed here.
  HRESULT tune(ULONG kHz) {
    auto topology = query<IBDA_Topology>(tuner_.get(), IID_IBDA_Topology);
    ComPtr<IUnknown> node;
    if (topology) topology->GetControlNode(0, 1, kRfTunerNodeType, node.put());
    auto frequency = query<IBDA_FrequencyFilter>(node.get(), IID_IBDA_FrequencyFilter);
    auto device = query<IBDA_DeviceControl>(tuner_.get(), IID_IBDA_DeviceControl);
    if (!frequency || !device) return E_NOINTERFACE;
    device->StartChanges();
    frequency->put_Bandwidth(6);
    frequency->put_Frequency(kHz);
    return device->CommitChanges();
  }

  ComPtr<IGraphBuilder> graph_;
  ComPtr<IBaseFilter> tuner_;
  dshowkit::Ref<dshowkit::RecordingSink> sink_;
  dshowkit::Ref<ksproxytest::AntennaSource> antenna_;
};

class DevicesStartup : public kerneltest::KernelTest, public GraphRig {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    // The process id keeps test processes running side by side out of each other's folders; what
    // an earlier test left under the same name is removed first.
    config_ = std::filesystem::temp_directory_path() / ("dtv-devices-" + std::to_string(getpid()));
    std::filesystem::remove_all(config_);
    std::filesystem::create_directories(config_ / "solvane-dtv");
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    win32::registryReload();
    // Values inherited from the shell would otherwise change which devices, drivers and broadcast
    // a test gets.
    unsetenv(devices::kDevicesVariable);
    unsetenv(devices::kDriversVariable);
    unsetenv(devices::kBroadcastVariable);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // Counted before any test starts the host, so that a test can compare after devices::stop()
    // and find a thread left behind.
    threadsAtStart_ = threadCount();
  }
  void TearDown() override {
    // The order matters: the graph lets go of its filters while the host still runs, and COM
    // objects must be gone before CoUninitialize.
    releaseGraph();
    devices::stop();
    EXPECT_FALSE(devices::running());
    CoUninitialize();
    unsetenv(devices::kDevicesVariable);
    unsetenv(devices::kDriversVariable);
    unsetenv(devices::kBroadcastVariable);
    std::filesystem::remove_all(config_);
    KernelTest::TearDown();
  }

  void sleepMs(std::int64_t ms) {
    LARGE_INTEGER t = kerneltest::relativeMs(ms);
    KeDelayExecutionThread(KernelMode, FALSE, &t);
  }

  // Tunes UHF 27 and expects its stream to arrive.
  void expectStreamsUhf27() {
    ASSERT_EQ(tune(kUhf27KHz), S_OK);
    sleepMs(2500);
    // Counted after the wait, so that samples from before the tuning can't satisfy the check. If
    // none with a PAT follow, patTsid gives 0 and the expectation fails.
    const std::size_t from = sink_->sampleCount();
    sink_->waitForSamples(from + 3);
    EXPECT_EQ(patTsid(sink_->samples(), from), kUhf27Tsid);
  }
  // Null when no device has this serial or when its board is of another model, so callers test the
  // result first.
  sim::Sms3230Board* sms3230(const std::string& serial) {
    auto* plugged = dynamic_cast<sim::PluggedBoardOf<sim::Sms3230Board>*>(devices::boardOf(serial));
    return plugged ? &plugged->board() : nullptr;
  }

  std::filesystem::path config_;
  std::size_t threadsAtStart_ = 0;
};

}  // namespace devicestest
