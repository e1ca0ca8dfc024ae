// A process that finds its tuners the way programs do: the first system-device-enumerator query
// starts the driver host with the installed drivers and the attached simulated devices (none
// listed: one of every board; DTV_DEVICES: those), a bad settings line or a device without its
// driver is reported while the others come up, and a device pulled mid-stream ends the stream with
// the platform's error event and comes back under the same path when plugged again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <set>

#include "platform/devices/host_socket.h"
#include "platform/win32/device_interface.h"
#include "sim/broadcast/catalogue.h"
#include "sim/irreceiver/ir_receiver_model.h"
#include "tests/devices/startup_kit.h"

namespace {

using namespace devicestest;

// The host keeps as many messages as its bounds say: past them the oldest go, the newest stay.
TEST_F(DevicesStartup, PastTheMessagesKeptTheOldestGo) {
  setenv(devices::kDevicesVariable,
         "simulated tuner9000 serial=X;simulated;simulated sms3230 serial=G1;simulated sms3230 serial=G1", 1);
  devices::HostLimits limits;
  limits.messagesKept = 2;
  devices::start(limits);
  const std::vector<std::string> said = devices::messages();
  ASSERT_EQ(said.size(), 2u);
  EXPECT_TRUE(contains(said[0], "DTV_DEVICES line 2: 'simulated' needs a board model")) << said[0];
  EXPECT_TRUE(contains(said[1], "DTV_DEVICES line 4: serial number 'G1' of sms3230 is already used")) << said[1];
}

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

// Simulated tuners without the broadcast they stream still come up, and the host says in words
// what is missing, where, and what to do; with it there, nothing is said.
TEST_F(DevicesStartup, SimulatedTunersWithoutTheirBroadcastAreToldWhereItIsMissing) {
  const std::filesystem::path empty = config_ / "no-broadcast";
  std::filesystem::create_directories(empty);
  setenv(devices::kBroadcastVariable, empty.c_str(), 1);
  setenv(devices::kDevicesVariable, "simulated sms3230 serial=A1", 1);
  ASSERT_EQ(listTuners().size(), 1u);
  const std::string catalogue = (empty / "catalogue.txt").string();
  const std::vector<std::string> said = devices::messages();
  const auto missing = std::find_if(said.begin(), said.end(), [](const std::string& m) {
    return contains(m, "the simulated broadcast the simulated tuners stream is missing");
  });
  ASSERT_NE(missing, said.end());
  EXPECT_TRUE(contains(*missing, ": " + catalogue + " is not there")) << *missing;
  EXPECT_TRUE(contains(*missing, "a channel scan finds none")) << *missing;
  EXPECT_TRUE(contains(*missing, "share/solvane-dtv/broadcast")) << *missing;
  EXPECT_TRUE(contains(*missing, "set DTV_BROADCAST_DIR to a folder that holds catalogue.txt")) << *missing;
  ASSERT_EQ(devices::attachedDevices().size(), 1u);
  EXPECT_TRUE(devices::attachedDevices()[0].present);

  // The build's own broadcast again: the tuners' streams come from it, and nothing is missing.
  devices::stop();
  unsetenv(devices::kBroadcastVariable);
  EXPECT_EQ(devices::broadcastFolder(), sim::broadcast::defaultBroadcastFolder());
  ASSERT_EQ(listTuners().size(), 1u);
  for (const std::string& m : devices::messages()) EXPECT_FALSE(contains(m, "simulated broadcast")) << m;
  EXPECT_TRUE(devices::missingBroadcastMessage(devices::broadcastFolder()).empty());
}

// Infrared receivers come only when the settings name them, each under its serial (a default one
// past the serials named); a key goes only to a receiver that exists.
TEST_F(DevicesStartup, InfraredReceiversOfTheSettingsPresentTheirInterfacesUnderTheirSerials) {
  auto receiverPaths = [] {
    std::set<std::string> paths;
    for (const win32::DeviceInterfaceEntry& e : win32::presentDeviceInterfaces(sim::kIrReceiverClass))
      paths.insert(narrow(e.devicePath));
    return paths;
  };
  setenv(devices::kDevicesVariable, "simulated sms3230 serial=A1;simulated irreceiver;simulated irreceiver serial=IR;"
         "simulated irreceiver serial=R1", 1);
  devices::start();
  const std::string path = "\\\\?\\usb#vid_0511&pid_0250#";
  EXPECT_EQ(receiverPaths(), (std::set<std::string>{path + "IR#{91b0cc87-9905-4d65-a0d1-5861c6f22cbf}",
                                                    path + "IR-2#{91b0cc87-9905-4d65-a0d1-5861c6f22cbf}",
                                                    path + "R1#{91b0cc87-9905-4d65-a0d1-5861c6f22cbf}"}));
  EXPECT_TRUE(devices::messages().empty());
  EXPECT_EQ(devices::sendInfrared("R2", sim::necKey(0x00, 0x1D, 0x23)), STATUS_NO_SUCH_DEVICE);
  devices::stop();
  EXPECT_TRUE(receiverPaths().empty());

  unsetenv(devices::kDevicesVariable);  // the defaults attach none
  devices::start();
  EXPECT_TRUE(receiverPaths().empty());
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

// The five-stream driver numbers the tuners of four devices at most: a fifth is left out, named,
// with why and what to do, and comes up once one of the others is unplugged.
TEST_F(DevicesStartup, AFifthFiveStreamDeviceIsLeftOutWithWhyAndComesUpWhenAnotherGoes) {
  const RuntimeFolder runtime(config_ / "run");
  setenv(devices::kDevicesVariable,
         "simulated five_stream:2nb9 serial=F1; simulated five_stream:2nb9 serial=F2; "
         "simulated five_stream:2nb9 serial=F3; simulated five_stream:2nb9 serial=F4; "
         "simulated five_stream:2nb9 serial=F5",
         1);
  EXPECT_EQ(listTuners().size(), 20u);
  // The starts run side by side: any one of the five may be the one left out.
  std::vector<std::string> present;
  std::string left;
  for (const devices::AttachedDevice& d : devices::attachedDevices()) (d.present ? present.push_back(d.serial) : void(left = d.serial));
  ASSERT_EQ(present.size(), 4u);
  ASSERT_FALSE(left.empty());
  const std::vector<std::string> said = devices::messages();
  ASSERT_EQ(said.size(), 1u);
  const std::string why =
      ": the start failed while giving the device its tuners: its driver already runs 4 devices, as many as it can "
      "serve at once, so this one would have no tuner; to use it, unplug one of the others, then unplug this one "
      "and plug it in again";
  EXPECT_TRUE(contains(said[0], "the driver VOLQK2NB9 failed to start five_stream:2nb9 serial " + left +
                                    " (USB 0511:024e), status 0xC000009A"))
      << said[0];
  EXPECT_TRUE(contains(said[0], why + ", or remove it from DTV_DEVICES")) << said[0];
  EXPECT_TRUE(contains(runtime.log(), "device " + left + " (five_stream:2nb9)" + why)) << runtime.log();

  // What the words say to do brings it up with its five tuners.
  ASSERT_EQ(devices::unplug(present[0]), STATUS_SUCCESS);
  ASSERT_EQ(devices::plug("five_stream:2nb9", left), STATUS_SUCCESS);
  std::string lowered = left;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::vector<Listed> tuners = listTuners();
  EXPECT_EQ(tuners.size(), 20u);
  EXPECT_EQ(std::count_if(tuners.begin(), tuners.end(),
                          [&](const Listed& t) { return contains(narrow(t.path), "#" + lowered + "#"); }),
            5);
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
  EXPECT_TRUE(contains(said[0], ": the start failed while asking the bridge for its firmware version: a USB error "
                                "(USBD status 0xC0000005) ended a transfer while sending bridge command 0x0000 "
                                "(register read); unplug the device and plug it in again, or remove it from "
                                "DTV_DEVICES"))
      << said[0];
  EXPECT_FALSE(devices::attachedDevices()[0].present);
  EXPECT_TRUE(devices::attachedDevices()[1].present);
}

// What the driver notes going wrong with a running device (a stream read failing mid-stream, a
// stalled command pipe) reaches the host's log, named by the device's serial and model.
TEST_F(DevicesStartup, AFaultTheDriverNotesIsLoggedWithTheDevicesName) {
  setenv(devices::kDevicesVariable, "simulated sms3230 serial=A1", 1);
  ASSERT_EQ(listTuners().size(), 1u);
  const RuntimeFolder runtime(config_ / "run");
  ASSERT_NE(devices::boardOf("A1"), nullptr);
  devices::boardOf("A1")->device().noteFault("a read of the stream failed mid-stream (USBD status 0xC0000004)");
  const std::string log = runtime.log();
  EXPECT_TRUE(contains(log, "device A1 (sms3230): a read of the stream failed mid-stream (USBD status 0xC0000004)"))
      << log;
}

}  // namespace

// Declared after the broken model's test: the slow model stays in the list for the rest of the
// process too. Its start runs for about a minute of the clock: the listing waits for it only up
// to its bound, and the other device is listed and streams meanwhile.
TEST_F(DevicesStartup, ADeviceWhoseStartHangsIsLeftOutWithAMessageWhileTheOthersAreListedAndStream) {
  registerSlowStartingBoard();
  setenv(devices::kDevicesVariable, "simulated slow_five_stream serial=S1; simulated sms3230 serial=G1", 1);
  const std::int64_t began = virtualMs();
  const std::vector<Listed> tuners = listTuners();
  EXPECT_LE(virtualMs() - began, devices::kDeviceStartWaitMs + 5000) << "the listing waited past its bound";
  ASSERT_EQ(tuners.size(), 1u);
  EXPECT_EQ(tuners[0].name, kSms3230Tuner);
  const std::vector<std::string> said = devices::messages();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_TRUE(contains(said[0], "slow_five_stream serial S1 (USB 0511:024e) is still starting after 30 s: its driver "
                                "VOLQK2NB9 has not finished its start (add-device, start, power-up)"))
      << said[0];
  EXPECT_TRUE(contains(said[0], "unplug it and plug it in again")) << said[0];

  runGraph(tuners[0]);
  ASSERT_FALSE(HasFatalFailure());
  expectStreamsUhf27();
  const std::vector<devices::AttachedDevice> attached = devices::attachedDevices();
  ASSERT_EQ(attached.size(), 2u);
  EXPECT_FALSE(attached[0].present) << "still starting";
  EXPECT_TRUE(attached[1].present);
  EXPECT_EQ(devices::plug("slow_five_stream", "S1"), STATUS_OBJECT_NAME_COLLISION) << "it is coming up";
  EXPECT_EQ(devices::messages().size(), 1u) << "said once";

  // Unplugged while it starts, its start is given up; plugged again, it starts afresh once that one
  // has ended, and comes up (its plug returns when it is up).
  const std::size_t samples = sink_->sampleCount();
  EXPECT_EQ(devices::unplug("S1"), STATUS_SUCCESS);
  EXPECT_EQ(devices::plug("slow_five_stream", "S1"), STATUS_SUCCESS);
  EXPECT_TRUE(devices::attachedDevices()[0].present);
  EXPECT_EQ(listTuners().size(), 6u);
  EXPECT_TRUE(devices::messages().empty()) << "up now, it is no longer still starting: " << devices::messages()[0];
  EXPECT_GT(sink_->sampleCount(), samples) << "the other device streamed on";
}

// The host stops with a device's start under way: the start ends (its plug pulled) and nothing of
// it is left.
TEST_F(DevicesStartup, StoppingWithADeviceStillStartingEndsItsStart) {
  registerSlowStartingBoard();
  setenv(devices::kDevicesVariable, "simulated slow_five_stream serial=S1", 1);
  devices::start();
  sleepMs(2000);
  ASSERT_FALSE(devices::attachedDevices(false)[0].present);
  devices::stop();
  EXPECT_EQ(threadCount(), threadsAtStart_);
}

// The driver gives a started device up (it stopped answering mid-stream): the host removes it as if
// pulled out, says so in its log and messages, and the device comes back when plugged again.
TEST_F(DevicesStartup, ADeviceItsDriverGivesUpEndsItsGraphsWithAnErrorAndIsNoLongerListed) {
  const RuntimeFolder runtime(config_ / "run");
  setenv(devices::kDevicesVariable, "simulated sms3230 serial=A1", 1);
  std::vector<Listed> tuners = listTuners();
  ASSERT_EQ(tuners.size(), 1u);
  runGraph(tuners[0]);
  ASSERT_FALSE(HasFatalFailure());
  expectStreamsUhf27();

  const std::string what = "the device stopped answering mid-stream (3 commands unanswered)";
  devices::boardOf("A1")->device().noteGivenUp(what);
  expectErrorEvent();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(listTuners().empty());
  EXPECT_FALSE(devices::attachedDevices()[0].present);
  const std::vector<std::string> said = devices::messages();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], "sms3230 serial A1 (USB 0511:0260) stopped working and was given up by its driver HMTRX7350: " +
                         what + ". Unplug it and plug it in again.");
  EXPECT_TRUE(contains(runtime.log(), "device A1 (sms3230) given up by its driver: " + what)) << runtime.log();
  // Its line in the log says it stopped, not that it failed to start.
  EXPECT_TRUE(contains(runtime.log(), "device stopped: " + said[0])) << runtime.log();
  EXPECT_FALSE(contains(runtime.log(), "device start-up: " + said[0])) << runtime.log();
  releaseGraph();

  ASSERT_EQ(devices::plug("sms3230", "A1"), STATUS_SUCCESS);
  tuners = listTuners();
  ASSERT_EQ(tuners.size(), 1u);
  runGraph(tuners[0]);
  ASSERT_FALSE(HasFatalFailure());
  expectStreamsUhf27();

  // Words whose note says they tell what to do are not followed by the same advice again.
  const std::string advised = "the stream failed; unplug the device and plug it in again";
  devices::boardOf("A1")->device().noteGivenUp(advised, usb::FaultAdvice::kSaysWhatToDo);
  expectErrorEvent();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(devices::messages().size(), 2u);
  EXPECT_EQ(devices::messages()[1],
            "sms3230 serial A1 (USB 0511:0260) stopped working and was given up by its driver HMTRX7350: " + advised +
                ".");
  releaseGraph();
}
