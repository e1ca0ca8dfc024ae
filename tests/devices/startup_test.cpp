// A process that finds its tuners the way programs do: the first system-device-enumerator query
// starts the driver host with the installed drivers and the attached simulated devices (none
// listed: one of every board; DTV_DEVICES: those), a bad settings line or a device without its
// driver is reported while the others come up, and a device pulled mid-stream ends the stream with
// the platform's error event and comes back under the same path when plugged again.
#include <dirent.h>
#include <malloc.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "platform/com/com.h"
#include "platform/com/propertybag.h"
#include "platform/devices/devices.h"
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
#include "tests/dshow_kit/recording_sink.h"
#include "tests/kernel/kernel_fixture.h"
#include "tests/ksproxy/antenna_source.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of bytes in use (GCC ships no header that declares it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using dshow::ComPtr;

constexpr ULONG kUhf27KHz = 557143;
constexpr std::uint16_t kUhf27Tsid = 0x7FE0;
constexpr ULONG kRfTunerNodeType = 0;
const std::u16string kSms3230Tuner = u"HMTRX7350 ISDB-T(ISDB-Tsb) BDA Filter";

template <typename T>
ComPtr<T> query(IUnknown* object, REFIID iid) {
  return dshow::queryInterface<T>(object, iid);
}

std::size_t threadCount() {
  std::size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

struct Listed {
  std::u16string name;
  std::u16string path;
  ComPtr<IMoniker> moniker;
};

std::u16string readString(IPropertyBag* bag, LPCOLESTR name) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  if (FAILED(bag->Read(name, &v, nullptr))) return {};
  std::u16string text = v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : u"";
  VariantClear(&v);
  return text;
}

// The tuners a program sees.
std::vector<Listed> listTuners() {
  std::vector<Listed> out;
  ComPtr<ICreateDevEnum> devEnum;
  ComPtr<IEnumMoniker> monikers;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                              devEnum.putVoid())) ||
      devEnum->CreateClassEnumerator(KSCATEGORY_BDA_NETWORK_TUNER, monikers.put(), 0) != S_OK)
    return out;
  IMoniker* m = nullptr;
  ULONG fetched = 0;
  while (monikers->Next(1, &m, &fetched) == S_OK) {
    auto moniker = ComPtr<IMoniker>::adopt(m);
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid()))) continue;
    out.push_back({readString(bag.get(), u"FriendlyName"), readString(bag.get(), u"DevicePath"), moniker});
  }
  return out;
}

std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

ComPtr<IPin> pinOf(IBaseFilter* filter, PIN_DIRECTION dir) {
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
std::uint16_t patTsid(const std::vector<dshowkit::RecordedSample>& samples, std::size_t from) {
  for (std::size_t s = from; s < samples.size(); ++s) {
    const std::vector<BYTE>& data = samples[s].data;
    for (std::size_t p = 0; p + 188 <= data.size(); p += 188) {
      const BYTE* pkt = data.data() + p;
      const bool payloadOnly = (pkt[3] & 0x30) == 0x10;
      if (pkt[0] == 0x47 && pkt[1] == 0x40 && pkt[2] == 0x00 && payloadOnly) {
        const BYTE* section = pkt + 5 + pkt[4];
        if (section + 5 <= pkt + 188 && section[0] == 0x00) return static_cast<std::uint16_t>(section[3] << 8 | section[4]);
      }
    }
  }
  return 0;
}

class DevicesStartup : public kerneltest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    config_ = std::filesystem::temp_directory_path() / ("dtv-devices-" + std::to_string(getpid()));
    std::filesystem::remove_all(config_);
    std::filesystem::create_directories(config_ / "solvane-dtv");
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    win32::registryReload();
    unsetenv(devices::kDevicesVariable);
    unsetenv(devices::kDriversVariable);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    threadsAtStart_ = threadCount();
  }
  void TearDown() override {
    releaseGraph();
    devices::stop();
    EXPECT_FALSE(devices::running());
    CoUninitialize();
    unsetenv(devices::kDevicesVariable);
    unsetenv(devices::kDriversVariable);
    std::filesystem::remove_all(config_);
    KernelTest::TearDown();
  }

  void releaseGraph() {
    if (graph_) {
      if (auto c = query<IMediaControl>(graph_.get(), IID_IMediaControl)) c->Stop();
    }
    graph_.reset();
    tuner_.reset();
  }
  void sleepMs(std::int64_t ms) {
    LARGE_INTEGER t = kerneltest::relativeMs(ms);
    KeDelayExecutionThread(KernelMode, FALSE, &t);
  }

  // The tuner listed under `path` in a running graph: antenna, tuner, recording sink.
  void runGraph(const Listed& listed) {
    releaseGraph();
    ASSERT_EQ(listed.moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, tuner_.putVoid()), S_OK);
    sink_ = dshowkit::RecordingSink::create();
    antenna_ = ksproxytest::AntennaSource::create();
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph_.putVoid()),
              S_OK);
    ASSERT_EQ(graph_->AddFilter(antenna_.get(), u"Antenna"), S_OK);
    ASSERT_EQ(graph_->AddFilter(tuner_.get(), u"Tuner"), S_OK);
    ASSERT_EQ(graph_->AddFilter(sink_.get(), u"Sink"), S_OK);
    ASSERT_EQ(graph_->ConnectDirect(antenna_->outputPin(), pinOf(tuner_.get(), PINDIR_INPUT).get(), nullptr), S_OK);
    ASSERT_EQ(graph_->ConnectDirect(pinOf(tuner_.get(), PINDIR_OUTPUT).get(), sink_->inputPin(), nullptr), S_OK);
    ASSERT_EQ(query<IMediaControl>(graph_.get(), IID_IMediaControl)->Run(), S_OK);
  }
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
  // Tunes UHF 27 and expects its stream to arrive.
  void expectStreamsUhf27() {
    ASSERT_EQ(tune(kUhf27KHz), S_OK);
    sleepMs(2500);
    const std::size_t from = sink_->sampleCount();
    sink_->waitForSamples(from + 3);
    EXPECT_EQ(patTsid(sink_->samples(), from), kUhf27Tsid);
  }
  sim::Sms3230Board* sms3230(const std::string& serial) {
    auto* plugged = dynamic_cast<sim::PluggedBoardOf<sim::Sms3230Board>*>(devices::boardOf(serial));
    return plugged ? &plugged->board() : nullptr;
  }

  std::filesystem::path config_;
  std::size_t threadsAtStart_ = 0;
  ComPtr<IGraphBuilder> graph_;
  ComPtr<IBaseFilter> tuner_;
  dshowkit::Ref<dshowkit::RecordingSink> sink_;
  dshowkit::Ref<ksproxytest::AntennaSource> antenna_;
};

TEST_F(DevicesStartup, WithoutSettingsTheFirstQueryBringsUpOneDeviceOfEveryBoardUnderItsDriversNames) {
  EXPECT_FALSE(devices::running()) << "nothing starts before a program asks";
  const std::vector<Listed> tuners = listTuners();
  EXPECT_TRUE(devices::running());
  EXPECT_TRUE(devices::messages().empty()) << devices::messages().front();

  // Every board model is attached and present, and its tuner filters carry the names its
  // driver's manifest gives, under the device's own path.
  const std::vector<sim::BoardModel> models = sim::boardModels();
  const std::vector<devices::AttachedDevice> attached = devices::attachedDevices();
  ASSERT_EQ(attached.size(), models.size());
  for (const devices::AttachedDevice& d : attached) {
    SCOPED_TRACE(d.model);
    EXPECT_TRUE(d.present);
    EXPECT_FALSE(d.driver.empty());
    char ids[32];
    std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x#", d.vendorId, d.productId);
    std::string instance = ids + d.serial + "#";
    for (char& c : instance) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::set<std::u16string> names;
    for (const Listed& t : tuners)
      if (contains(narrow(t.path), instance)) names.insert(t.name);
    EXPECT_FALSE(names.empty());
    for (const std::u16string& name : names)
      EXPECT_EQ(name.rfind(std::u16string(d.driver.begin(), d.driver.end()), 0), 0u) << narrow(name);
  }
  std::set<std::u16string> all;
  for (const Listed& t : tuners) all.insert(t.name);
  for (const char16_t* name : {u"HMTRX7350 ISDB-T(ISDB-Tsb) BDA Filter", u"VOLQK2NB9 Multi Tuner Dual Mode ISDB BDA Filter #4",
                               u"VOLQK7NB Multi Tuner Dual Mode ISDB BDA Filter #0",
                               u"VOLQK7R Multi Tuner Dual Mode ISDB BDA Filter #2", u"KRNT5137 DVB-T/T2 BDA Filter #1"})
    EXPECT_TRUE(all.count(name)) << narrow(name);

  // Stopping (what process exit does) removes every device and leaves no thread behind.
  devices::stop();
  EXPECT_EQ(threadCount(), threadsAtStart_);
  EXPECT_EQ(devices::host(), nullptr);
}

TEST_F(DevicesStartup, TwoDevicesOfOneBoardShowWithTheirOwnPathsAndEachTunesOnItsOwnReceiver) {
  setenv(devices::kDevicesVariable, "simulated sms3230 serial=A1; simulated sms3230 serial=B2", 1);
  const std::vector<Listed> tuners = listTuners();
  ASSERT_EQ(tuners.size(), 2u);
  EXPECT_EQ(tuners[0].name, kSms3230Tuner);
  EXPECT_EQ(tuners[1].name, kSms3230Tuner);
  EXPECT_NE(tuners[0].path, tuners[1].path);
  EXPECT_TRUE(contains(narrow(tuners[0].path), "\\\\?\\usb#vid_0511&pid_0260#a1#")) << narrow(tuners[0].path);
  EXPECT_TRUE(contains(narrow(tuners[1].path), "\\\\?\\usb#vid_0511&pid_0260#b2#")) << narrow(tuners[1].path);

  runGraph(tuners[1]);
  ASSERT_FALSE(HasFatalFailure());
  expectStreamsUhf27();
  ASSERT_TRUE(sms3230("A1") && sms3230("B2"));
  EXPECT_TRUE(sms3230("B2")->receiver().locked());
  EXPECT_FALSE(sms3230("A1")->receiver().locked()) << "the other device was never tuned";
}

TEST_F(DevicesStartup, BadLinesAndADeviceWithoutItsDriverAreReportedAndTheGoodDeviceComesUp) {
  // Only the SMS3230 device's driver is installed in this drivers folder.
  const std::filesystem::path drivers = config_ / "drivers";
  std::filesystem::create_directories(drivers);
  const std::filesystem::path built = devices::defaultDriverFolders().front();
  for (const char* file : {"HMTRX7350.so", "HMTRX7350.manifest"})
    std::filesystem::create_symlink(built / file, drivers / file);
  setenv(devices::kDriversVariable, drivers.c_str(), 1);
  setenv(devices::kDevicesVariable,
         "simulated tuner9000 serial=X;"
         "simulated sms3230 serial=G1;"
         "simulated sms3230 serial=G1;"
         "simulated;"
         "simulated dvb_t2 serial=T9",
         1);

  const std::vector<Listed> tuners = listTuners();
  ASSERT_EQ(tuners.size(), 1u);
  EXPECT_EQ(tuners[0].name, kSms3230Tuner);
  const std::vector<std::string> said = devices::messages();
  auto saidOnce = [&](const std::string& part) {
    int n = 0;
    for (const std::string& m : said) n += contains(m, part);
    return n == 1;
  };
  EXPECT_TRUE(saidOnce("DTV_DEVICES line 1: unknown board model 'tuner9000'"));
  EXPECT_TRUE(saidOnce("DTV_DEVICES line 3: serial number 'G1' of sms3230 is already used on line 2"));
  EXPECT_TRUE(saidOnce("DTV_DEVICES line 4: 'simulated' needs a board model"));
  EXPECT_TRUE(saidOnce("no installed driver serves dvb_t2 serial T9 (USB 0511:0261); build and install its driver"));

  const std::vector<devices::AttachedDevice> attached = devices::attachedDevices();
  ASSERT_EQ(attached.size(), 2u);
  EXPECT_TRUE(attached[0].present);
  EXPECT_EQ(attached[0].driver, "HMTRX7350");
  EXPECT_FALSE(attached[1].present);
  EXPECT_EQ(attached[1].driver, "");
}

TEST_F(DevicesStartup, TheSettingsFileListsTheDevicesAndDtvDevicesOverridesIt) {
  const std::filesystem::path file = devices::settingsFilePath();
  EXPECT_EQ(file, config_ / "solvane-dtv" / "devices.conf");
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_TRUE(f);
  std::fputs("# my tuner\nsimulated sms3230 serial=F1\nsimulated sms3230 serial=F1 eeprom=zz\n", f);
  std::fclose(f);
  std::vector<Listed> tuners = listTuners();
  ASSERT_EQ(tuners.size(), 1u);
  EXPECT_TRUE(contains(narrow(tuners[0].path), "#f1#"));
  ASSERT_EQ(devices::messages().size(), 1u);
  EXPECT_EQ(devices::messages()[0].rfind(file.string() + " line 3: EEPROM bytes 'zz' are not usable", 0), 0u)
      << devices::messages()[0];
  devices::stop();

  setenv(devices::kDevicesVariable, "", 1);
  EXPECT_TRUE(listTuners().empty()) << "set but empty: no device";
  EXPECT_TRUE(devices::running());
  EXPECT_TRUE(devices::messages().empty());
}

TEST_F(DevicesStartup, ProcessExitRemovesEveryDeviceAndLeavesNothingBehind) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Under the address sanitizer a leak at exit fails the exit code.
  EXPECT_EXIT(
      {
        setenv(devices::kDevicesVariable, "simulated sms3230 serial=X1; simulated five_stream:7r", 1);
        if (listTuners().size() != 6) std::_Exit(3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DevicesStartup, UnpluggingMidStreamEndsItWithAnErrorAndPluggingAgainBringsTheDeviceBackUnderItsPath) {
  setenv(devices::kDevicesVariable, "simulated sms3230 serial=U1", 1);
  std::vector<Listed> tuners = listTuners();
  ASSERT_EQ(tuners.size(), 1u);
  const std::u16string path = tuners[0].path;
  runGraph(tuners[0]);
  ASSERT_FALSE(HasFatalFailure());
  expectStreamsUhf27();

  ASSERT_EQ(devices::unplug("U1"), STATUS_SUCCESS);
  {
    auto events = query<IMediaEventEx>(graph_.get(), IID_IMediaEventEx);
    ASSERT_TRUE(events);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 5000), S_OK);
    EXPECT_EQ(code, EC_ERRORABORT);
    EXPECT_EQ(static_cast<HRESULT>(p1), HRESULT_FROM_WIN32(55)) << "ERROR_DEV_NOT_EXIST";
    events->FreeEventParams(code, p1, p2);
  }
  EXPECT_TRUE(listTuners().empty()) << "a removed device is no longer listed";
  EXPECT_EQ(devices::unplug("U1"), STATUS_NO_SUCH_DEVICE);
  releaseGraph();

  ASSERT_EQ(devices::plug("sms3230", "U1"), STATUS_SUCCESS);
  EXPECT_EQ(devices::plug("sms3230", "U1"), STATUS_OBJECT_NAME_COLLISION);
  tuners = listTuners();
  ASSERT_EQ(tuners.size(), 1u);
  EXPECT_EQ(tuners[0].path, path);
  runGraph(tuners[0]);
  ASSERT_FALSE(HasFatalFailure());
  expectStreamsUhf27();
}

// Bytes of heap in use: the sanitizer's count under AddressSanitizer, else the allocator's.
std::size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

std::size_t openDescriptors() {
  std::size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// The continuity of a transport stream checked piece by piece: packets seen, and lost or broken
// packets (a missing sync byte, a continuity counter out of step).
struct ContinuityCheck {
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
        if (pid == 0x1FFF || !(pkt[3] & 0x10)) continue;
        auto it = lastCc.find(pid);
        if (it != lastCc.end() && ((it->second + 1) & 0x0F) != (pkt[3] & 0x0F)) ++gaps;
        lastCc[pid] = pkt[3] & 0x0F;
      }
  }
};

// Unplug and plug cycles of the churn test. A cycle costs about half a second of real time here
// (the five-tuner board's start-up), so the run is kept to a hundred cycles: ninety after the
// measurement at ten, enough for a leak of a few kilobytes a cycle to show.
constexpr int kChurnCycles = 100;

TEST_F(DevicesStartup, UnplugAndPlugCyclesOfAFiveTunerBoardLeaveNothingBehindAndTheOtherStreamUnbroken) {
  setenv(devices::kDevicesVariable, "simulated sms3230 serial=G1; simulated five_tuner serial=F1", 1);
  const std::vector<Listed> tuners = listTuners();
  ASSERT_EQ(tuners.size(), 6u);
  const auto other = std::find_if(tuners.begin(), tuners.end(), [](const Listed& t) { return t.name == kSms3230Tuner; });
  ASSERT_NE(other, tuners.end());
  runGraph(*other);
  ASSERT_FALSE(HasFatalFailure());
  expectStreamsUhf27();
  sink_->takeSamples();
  ContinuityCheck stream;

  struct Use {
    std::size_t heap, descriptors, threads;
  };
  Use afterTen{};
  for (int cycle = 1; cycle <= kChurnCycles; ++cycle) {
    ASSERT_EQ(devices::unplug("F1"), STATUS_SUCCESS) << "cycle " << cycle;
    ASSERT_EQ(devices::plug("five_tuner", "F1"), STATUS_SUCCESS) << "cycle " << cycle;
    // What the other device delivered meanwhile is checked and let go.
    stream.add(sink_->takeSamples());
    if (cycle == 10) afterTen = {heapInUse(), openDescriptors(), threadCount()};
  }
  // The board's tuners are all back, under their paths.
  EXPECT_EQ(listTuners().size(), 6u);
  const Use now{heapInUse(), openDescriptors(), threadCount()};
  EXPECT_EQ(now.threads, afterTen.threads);
  EXPECT_EQ(now.descriptors, afterTen.descriptors);
  // Room for the allocator's own bookkeeping and a sample or two in flight.
  EXPECT_LE(now.heap, afterTen.heap + 256 * 1024) << "heap in use grew from " << afterTen.heap << " to " << now.heap;

  // The other device streamed on through all of it.
  sleepMs(1000);
  sink_->waitForSamples(3);
  stream.add(sink_->takeSamples());
  EXPECT_GT(stream.packets, 0u);
  EXPECT_EQ(stream.gaps, 0) << "lost or broken packets on the other device";
}

// Declared last: the broken model it registers stays in the list for the rest of the process.
TEST_F(DevicesStartup, ADriverThatFailsToStartItsDeviceIsNamedWithItsStatusAndTheOthersComeUp) {
  // A five-stream device whose bridge answers nothing: its driver cannot start it.
  static const sim::BoardModelRegistration broken({"broken_five_stream", sim::FiveStreamBoard::kVendorId,
                                                   sim::FiveStreamBoard::productId(sim::FiveStreamBoard::Wiring::kVolqk2nb9),
                                                   "BROKEN-1", {}, [] {
                                                     auto board = sim::pluggedBoard<sim::FiveStreamBoard,
                                                                                    sim::FiveStreamBoard::Wiring::kVolqk2nb9>();
                                                     static_cast<sim::SimUsbDevice&>(board->device())
                                                         .faults()
                                                         .failNextTransfers(1 << 20, USBD_STATUS_DEV_NOT_RESPONDING);
                                                     return board;
                                                   }});
  setenv(devices::kDevicesVariable, "simulated broken_five_stream serial=W1; simulated sms3230 serial=G1", 1);

  const std::vector<Listed> tuners = listTuners();
  ASSERT_EQ(tuners.size(), 1u);
  EXPECT_EQ(tuners[0].name, kSms3230Tuner);
  const std::vector<std::string> said = devices::messages();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_TRUE(contains(said[0], "the driver VOLQK2NB9 failed to start broken_five_stream serial W1 (USB 0511:024e), "
                                "status 0x"))
      << said[0];
  EXPECT_TRUE(contains(said[0], "unplug the device and plug it in again, or remove it from DTV_DEVICES")) << said[0];
  EXPECT_FALSE(devices::attachedDevices()[0].present);
  EXPECT_TRUE(devices::attachedDevices()[1].present);
}

}  // namespace
