// What the real-libusb test programs share: the child (the driver host on libusb under
// umockdev-wrapper) that reports its steps on a pipe and waits for the parent's word on another, the
// graph it streams through, and on the parent's side the child started, the boards made and plugged
// on the bed and the receiver's firmware put in place.
//
// Each program is both sides: started plainly it starts itself again under umockdev-wrapper (the
// test bed's uevents reach the child's hot-plug only from inside the mock environment) and runs its
// tests (runTests); started with kChildFlag it is the child.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sim/boards/board_models.h"
#include "tests/devices/startup_kit.h"
#include "tests/it9300_lib/firmware_folder.h"
#include "tests/sim_continuity/chain_demux.h"
#include "tests/usb_libusb/umockdev_bed.h"

namespace usbkit {

inline constexpr char kChildFlag[] = "--libusb-child";

// ---- the child: the driver host on libusb, on the real clock

// Has the child's file permissions bind it as they bind a desktop user: a child that runs as root
// gives up overriding them (so that a node the bed refuses is refused to it too). Called first, before
// the child starts a thread: the threads it starts later inherit it. Fails the child when it cannot.
void obeyFilePermissions();
// Reports a step to the parent.
void report(const std::string& line);
// Waits for the parent's word that the child may go on; fails the child without it.
void awaitWord();
// Fails the child with a reason (the parent shows its stderr).
[[noreturn]] void fail(const std::string& why);
// The tuners listed once there are `count` of them, or as they are after `seconds`.
std::vector<devicestest::Listed> waitForTuners(std::size_t count, int seconds = 90);
// The host log's first line that holds every one of `words`, "" if none does within `seconds`.
std::string awaitLogLine(const std::vector<std::string>& words, int seconds);
// Each of the host's messages ("said ...") and log lines ("logged ..."), then the tuners listed
// ("listed <count>"; a listing waits for the starts under way).
void reportStart();

// A graph on the tuner: antenna, tuner, the demultiplexer's pins for the full-segment ISDB-T
// service; tuned to UHF 27 and running.
struct Graph {
  devicestest::ComPtr<IGraphBuilder> graph;
  devicestest::ComPtr<IBaseFilter> tuner;
  dshowkit::Ref<ksproxytest::AntennaSource> antenna = ksproxytest::AntennaSource::create();
  chaintest::DemuxSide demux;

  // The graph's start and the tune's commit must succeed; with `commit`, the result of the first
  // that fails (or S_OK) is kept there instead.
  explicit Graph(const devicestest::Listed& listed, HRESULT* commit = nullptr);
  ~Graph();
  // Tunes the running graph's tuner to `kHz` (6 MHz wide): the failure of the frequency's put (the
  // driver tunes there), else the commit's result; E_NOINTERFACE when the tuner has no frequency
  // control (a device given up is gone with its nodes).
  HRESULT tune(ULONG kHz);
  // The stream reaches the demultiplexer's pins for a while without a continuity error; fails the
  // child otherwise.
  void expectStream();
  // Waits for the graph's error event of a device gone (`anyError`: of any error).
  void expectDeviceGone(bool anyError = false, int seconds = 15);
  // Samples reached every pin of the demultiplexer (waited for within a bound).
  bool streams();
};

// ---- the parent: the test bed and the boards

// The child's listing waits for its devices' starts to end, however long a loaded machine takes over
// them in real time (a receiver's firmware download under the address sanitizer beside busy
// processes may pass the host's own 30 s); the bound is for a start that never ends (a device that
// stops answering is given up after three 5-s time-outs, long before).
inline constexpr char kStartWaitMs[] = "120000";

// This program as the child under umockdev-wrapper, in a runtime folder of its own (its host's log).
struct Child {
  pid_t pid = -1;
  int reports = -1;
  int words = -1;
  std::string pending;
  std::filesystem::path runtime;

  // Starts the child with `devices` as its settings and `scenario` after the child's flag;
  // `startWaitMs` bounds how long its listing waits for the starts under way (null: the host's own).
  explicit Child(const std::string& devices, std::vector<std::string> scenario = {},
                 const char* startWaitMs = kStartWaitMs);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Lets the child go on past awaitWord.
  void go();
  // The child's next report, "" when it ends or says nothing for `seconds`.
  std::string next(int seconds = 150);
  int exitCode();
};

// The child's "said ..." and "logged ..." reports up to its next other one (left in `last`), each
// without its first word.
std::vector<std::string> saidUntil(Child& child, std::string& last);

// The receiver's firmware as the user puts it in place: the image's header (its kind, payload length
// and load address) and a payload the simulated receiver takes.
void writeReceiverFirmware(const it9300_test::FirmwareFolder& folder);

// A board of the model as the factory leaves it.
std::unique_ptr<sim::PluggedBoard> makeBoard(const char* name);

// The receiver's board with its firmware in place, plugged on port 1 of a bed of its own at address
// 2; `sysfs` is empty when it cannot be made or plugged. The board outlives the bed that serves it.
struct PluggedReceiver {
  std::unique_ptr<sim::PluggedBoard> board = makeBoard("sms3230");
  it9300_test::FirmwareFolder firmware;
  usbbed::Testbed bed;
  std::string sysfs;

  PluggedReceiver();
};

// Boards on the ids of the manifests the bed serves, one of each kind of driver: the receiver
// behind the bridge, five streams, DVB-T2, five tuners.
inline constexpr const char* kStartBoards[] = {"sms3230", "five_stream:2nb9", "dvb_t2", "five_tuner"};

// Makes a board of each of kStartBoards into `boards` and plugs them on ports 1, 2, ... (`fault`
// from their plug, as Testbed::plug takes it); adds them to the devices setting `settings`.
// Returns their sysfs paths, fewer than the boards when one cannot be made or plugged.
std::vector<std::string> plugStartBoards(usbbed::Testbed& bed, std::vector<std::unique_ptr<sim::PluggedBoard>>& boards,
                                         std::string& settings, usbbed::Fault fault = usbbed::Fault::kNone,
                                         long vanishAfterUrbs = 0);

// The tests of the program, run under umockdev-wrapper (the program starts itself again under it
// first).
int runTests(int argc, char** argv);

}  // namespace usbkit
