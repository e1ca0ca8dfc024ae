// The devices a program finds: what the platform's plug-and-play manager does, stood in for by the
// per-user driver host that every program of the user shares (host_client.h, host_server.h), or
// with DTV_DRIVER_HOST=inprocess by a driver host in this process.
//
// On the first device-enumerator query of the process (ICreateDevEnum::CreateClassEnumerator, not
// when the program loads) the host starts: it lists the installed drivers (each deliverable's
// shared object and manifest in the drivers folder), reads which devices are attached (DTV_DEVICES
// in the environment, else the settings file, else one simulated device of every board model the
// build has), loads the driver whose manifest names each device's USB ids, plays add-device, start
// and power-up, and publishes the devices' filters through the kernel-streaming proxy. At process
// exit every device is removed and every driver unloaded.
//
// Simulated analog capture cards are attached the same way (models "analog" and "analog:pll"; one
// of each by default) and published in the analog device categories.
//
// With the shared host every program sees the same devices: what one does to a device (tuning,
// power, unplugging it) the others see. In-process, each program has its own copy.
//
// A device that cannot come up (an unknown model, no installed driver for its ids, a driver that
// fails to load or to start) is left out with a message that says what failed and what to do; the
// other devices still come up. The messages go to stderr and stay readable through messages().
//
// Each device starts off the devices lock, on a few threads of the host's, so a device whose start
// hangs holds back neither the host nor the other devices: what is up is served at once. A
// device-list query (an enumeration, attachedDevices) waits for the first starts of the devices the
// settings name or the bus brought that were under way when it was asked (never for one begun
// later), each up to kDeviceStartWaitMs after it began, then lists what is up; a device still
// starting then is left out of that listing (past the bound with a message), and attachedDevices
// says which devices are starting. A listing never waits for the start of a device a program of the
// shared host plugged (that program's plug waits for it), nor for a device that has been up before
// and comes back (one that keeps dropping off the bus). A program that shows the devices as they
// come turns that wait off for its enumerations (platform/win32/cfgmgr.h) and asks whether starts
// are under way instead.
// A device its driver gives up after its start (it stopped answering, its stream failed for good) is
// removed as if pulled out: its graphs get the error event, it is no longer listed, the host's log
// and messages() say so.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/host_limits.h"
#include "platform/devices/time_bounds.h"
#include "platform/ks/host.h"

namespace sim {
class PluggedBoard;
}

namespace devices {

// The attached devices, in the settings' syntax (platform/devices/settings.h), lines separated by
// ';' or newlines; set but empty, no device is attached.
inline constexpr char kDevicesVariable[] = "DTV_DEVICES";
// "none": settings that say nothing of USB attach no real device (the tests' environment sets it, so
// that only a test that names real devices reaches libusb); unset, they attach every one a driver serves.
inline constexpr char kUsbVariable[] = "DTV_USB";
// The folder of installed drivers, in place of the build's own.
inline constexpr char kDriversVariable[] = "DTV_DRIVERS_DIR";
// The folder of the simulated broadcast the simulated tuners stream, in place of the install's or
// the build's own.
inline constexpr char kBroadcastVariable[] = "DTV_BROADCAST_DIR";
// How long a device-list query waits for a device still starting: kDeviceStartWaitMs
// (time_bounds.h, beside the driver's command time-outs and the program's reply time-out it sits
// between).
// A test's own bound for that wait, in milliseconds (a test of the wait need not wait out 30 s).
inline constexpr char kStartWaitVariable[] = "DTV_DEVICE_START_WAIT_MS";

// $XDG_CONFIG_HOME/solvane-dtv/devices.conf (XDG_CONFIG_HOME defaults to ~/.config).
std::string settingsFilePath();
// The installed system's own library folder (the driver host, the drivers, the viewer's plug-ins)
// seen from the folder of the installed viewer (bin under the prefix): <libdir>/solvane-dtv.
std::filesystem::path installedLibraryFolder(const std::filesystem::path& viewerFolder);
// The folders the installed drivers are listed from before the settings add theirs: DTV_DRIVERS_DIR
// when set, else the drivers of the installed library folder beside the program when there is one,
// else the build tree's.
std::vector<std::string> defaultDriverFolders();
// The installed system's data folder (language files, capture sound, the simulated broadcast) seen
// from the folder of the installed viewer: share/solvane-dtv under the prefix.
std::filesystem::path installedDataFolder(const std::filesystem::path& viewerFolder);
// The folder of the simulated broadcast: DTV_BROADCAST_DIR when set, else the broadcast of the
// installed data folder beside the program when there is an install, else the build tree's.
std::string broadcastFolder();
// Words for the log and the programs when simulated tuners are attached and the broadcast they
// stream is not in `folder` (what is missing, where, what to do); empty when it is there.
std::string missingBroadcastMessage(const std::string& folder);

// Starts the host now (the first enumeration does it otherwise); nothing when it runs already.
// The host keeps what `limits` bound of it (the messages kept, the devices remembered as up
// before); start() with the defaults.
void start();
void start(const HostLimits& limits);
// Removes every device, unloads every driver and ends the host's threads; the next enumeration
// starts it again from the settings of that moment. The programs' filters must be released first.
void stop();
bool running();

// What went wrong at the last start-up and since, one message each.
std::vector<std::string> messages();
// Keeps words of the host's own for messages() (a driver's call that ran past its bound), from any
// thread, whatever lock it holds; they go to stderr at once.
void keepMessage(const std::string& words);

struct AttachedDevice {
  std::string model;
  std::string serial;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::string driver;         // the driver serving it ("" when none)
  ULONG hostDeviceId = 0;     // 0 when it did not come up
  bool present = false;       // plugged and started
  bool starting = false;      // its start is under way: listed once it is up
  // Firmware images the present board's chips started since it was plugged (simulated boards;
  // 0 for a real device): each chip's once, however many programs use the board.
  std::uint32_t firmwareDownloads = 0;
};
// Waits for the starts under way first (see above) unless `waitForStarts` is false.
std::vector<AttachedDevice> attachedDevices(bool waitForStarts = true);
// Waits as a device-list query does for the starts under way now (the host's filter listing).
void awaitStarts();
// The devices such a query would wait for now: their start under way, holding listings, and not
// yet past its bound.
// A program whose listings do not wait (win32::setDeviceListingsWaitForStarts) asks this through
// CM_WaitNoPendingInstallEvents.
int devicesStarting();
// Puts the host's filters in the order of their devices (the settings' order, then as plugged):
// the devices' starts end in any order.
void orderByDevices(std::vector<ks::FilterInfo>& filters);

// The simulated analog capture cards attached (models "analog", a card whose driver tunes, and
// "analog:pll", a card tuned exactly through its PLL; by default one of each), by card name: each
// card's tuner, crossbar, TV audio and capture filters are published as "<name> Tuner",
// "<name> Crossbar", "<name> TV Audio" and "<name> Capture".
std::vector<std::u16string> analogCards();

// Run-time plug and unplug of simulated devices (for tests and settings changes). Unplugging is a
// surprise removal: the device stops answering mid-stream, running graphs get the platform's error
// event and the device goes once its filters are closed. Plugging a model with a serial that was
// unplugged brings a fresh device back under the same device paths; an empty serial takes the
// model's next free default. STATUS_NO_SUCH_DEVICE for an unknown model or serial,
// STATUS_OBJECT_NAME_COLLISION for a serial present or starting now; else the host's status once
// the device's start has ended (the other devices are served meanwhile). Unplugging a device still
// starting abandons its start; a plug of it waits for that start to end.
NTSTATUS unplug(const std::string& serial);
NTSTATUS plug(const std::string& model, const std::string& serial = {});
// A present device pulled out (its running graphs get the platform's error event, as at an unplug)
// and started again: a simulated one on a board afresh, once its start has ended; a real one arrives
// again as the bus brought it once its programs have let it go (closed its filters), its start
// queued then, and the status is its pulling out's failure or STATUS_PENDING. The host's own devices
// only (STATUS_NO_SUCH_DEVICE in a program of the shared host).
NTSTATUS restart(const std::string& serial);
// Whether the driver of the present device `serial` has given it up (it is removed soon after, off
// the driver's thread). The host's own devices only (false in a program of the shared host).
bool givenUp(const std::string& serial);

// A plug a program asks of the shared host (in the host): each device it adds that was not attached
// before takes one of the program's plugs (`takePlug`, the host's share: null when they are all
// taken), held for as long as the device is listed (its connections closing and opening again
// change nothing), and no plug lists more than `devicesListed` devices.
// Both are checked and taken under the devices lock, so that plugs at once cannot pass them. Nor
// do the programs' plugs together take a driver's last devices (its manifest's `devices` line):
// the devices the settings name and those on the bus keep theirs, and `keptForArrivals` are kept
// for devices that arrive, so the settings' device unplugged can start again whatever programs plugged; of
// the rest one program takes at most half (rounded up), so another's plug of the model finds room.
// STATUS_INSUFFICIENT_RESOURCES with `limitReached` set (and `why` saying which bound, for a
// driver's) when a bound refuses the plug. A device
// plugged at run time, or one that arrived on the bus, is listed while it is plugged or starting; one
// that has gone (unplugged, given up, or failed to start) is listed no more.
struct PlugBounds {
  std::string program;  // who asks, as the host names it
  std::function<std::shared_ptr<void>()> takePlug;
  int devicesListed = HostLimits{}.attachedDevices;
  int keptForArrivals = HostLimits{}.keptForArrivals;
};
NTSTATUS plug(const std::string& model, const std::string& serial, const PlugBounds* bounds,
              bool* limitReached = nullptr, std::string* why = nullptr);

// A simulated infrared receiver ("simulated irreceiver [serial=<serial>]" in the settings; the
// default serial is IR) receives the durations (microseconds, a mark negative: sim/irreceiver):
// once a program has the receiver open with a receive pending, within 10 s, and the frame has
// been taken. Acts on the shared host's receiver there. STATUS_NO_SUCH_DEVICE for an unknown
// serial, STATUS_IO_TIMEOUT when no program's receive took it.
NTSTATUS sendInfrared(const std::string& serial, const std::vector<std::int32_t>& durations);

// The simulated board behind a present device (null when none), and the host itself (null while
// stopped). In-process only (null with the shared host). Valid until stop().
sim::PluggedBoard* boardOf(const std::string& serial);
ks::DriverHost* host();

}  // namespace devices
