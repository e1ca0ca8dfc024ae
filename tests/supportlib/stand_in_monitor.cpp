// A stand-in for the outside schedule monitor, run as a child process by monitor_process_test:
// it starts its own driver host with the test driver (its tuners named "XK206 BDA Tuner Filter"
// by the manifest), plugs the simulated board, attaches a simulated infrared receiver, registers
// the network provider plug-in, loads the device support library and drives its exports by a
// fixed script. Each result goes to stdout as one "name value" line; the exit code is 0 when the
// script ran to its end.
#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/ks/host.h"
#include "platform/ksproxy/ksproxy.h"
#include "platform/win32/clock.h"
#include "platform/win32/module.h"
#include "platform/win32/wstring.h"
#include "sim/irreceiver/ir_receiver_model.h"
#include "supportlib/schedule_monitor.h"
#include "tests/boards_kit/board_deliverable.h"
#include "tests/common/built_path.h"

namespace {

// The program sets up a simulated tuner, an infrared receiver and a COM provider in one process,
// then calls the support library through its exported functions as an outside client would. main
// builds the environment in dependency order: clock, driver host, board, receiver, COM, published
// filters, plug-in and finally the library. It passes the library and the receiver to runScript,
// which prints each result as it goes. Cleanup follows even when the script fails, and the COM
// balance is measured only after the library has been freed.
constexpr char kTestDriverManifest[] = "driver VU35ROD\nusb 1209:0001 XK206 BDA Tuner Filter\n";

void put(const char* name, long long value) { std::printf("%s %lld\n", name, value); }
// The reader splits a line at its first space, so a value such as a tuner name may contain spaces
// itself.
void put(const char* name, const WCHAR* text) {
  std::printf("%s %s\n", name, win32::toUtf8(std::u16string_view(text)).c_str());
}

// Returns 2 so that callers can report and leave in one statement; wrong usage gives 1 instead.
int fail(const char* what) {
  std::printf("error %s\n", what);
  std::fflush(stdout);
  return 2;
}

// The exports as the monitor binds them: by name, each checked against its ordinal.
struct Exports {
  // The types are taken from the library's own declarations, so a changed signature reaches the
  // calls below at compile time.
  decltype(&CountingAvailableDigitalTVComponent) countDigital;
  decltype(&GetDigitalTVComponentFriendlyNameAndDisplayName) nameDigital;
  decltype(&CountingAvailableAnalogTVComponent) countAnalog;
  decltype(&GetAnalogTVComponentFriendlyName) nameAnalog;
  decltype(&GetDTVDevicePowerState) getPower;
  decltype(&SetDTVDevicePowerState) setPower;
  decltype(&ConstructRemoteControlFilterGraph) construct;
  decltype(&DestructRemoteControlFilterGraph) destruct;
  decltype(&GetRemoteControl) remote;
};

// Listed in ordinal order: index i must be the export with ordinal i + 1, so
// ConstructRemoteControlFilterGraph at index 6 is ordinal 7.
constexpr const char* kExportNames[] = {"CountingAvailableDigitalTVComponent",
                                        "GetDigitalTVComponentFriendlyNameAndDisplayName",
                                        "CountingAvailableAnalogTVComponent",
                                        "GetAnalogTVComponentFriendlyName",
                                        "GetDTVDevicePowerState",
                                        "SetDTVDevicePowerState",
                                        "ConstructRemoteControlFilterGraph",
                                        "DestructRemoteControlFilterGraph",
                                        "GetRemoteControl",
                                        "ConvertStringJIS2Unicode",
                                        "ReleaseConvertedStringBuffer",
                                        "InquireAnalogTelevisionChannelFrequency",
                                        "ATVGetCountryTVFormate",
                                        "ATVGetCountryTVBandwidthMinMaxChannelNumber"};

// The cast accepts any signature, so the compiler can't notice an ordinal paired with the wrong
// field. An export that isn't found leaves a null pointer.
template <typename F>
void bind(HMODULE module, int ordinal, F* out) {
  *out = reinterpret_cast<F>(GetProcAddress(module, MAKEINTRESOURCEA(static_cast<WORD>(ordinal))));
}

// Runs the exports in a fixed order: counting and naming, power, then the remote-control graph. It
// stops early only where going on would be pointless: missing exports, a receiver that doesn't
// open or a key that isn't taken.
int runScript(HMODULE library, sim::IrReceiverModel& receiver) {
  int bound = 0;
  for (int i = 0; i < 14; ++i) {
    FARPROC byName = GetProcAddress(library, kExportNames[i]);
    FARPROC byOrdinal = GetProcAddress(library, MAKEINTRESOURCEA(static_cast<WORD>(i + 1)));
    if (byName != nullptr && byName == byOrdinal) ++bound;
  }
  put("bound", bound);
  put("ordinal15", GetProcAddress(library, MAKEINTRESOURCEA(15)) != nullptr);
  Exports x{};
  bind(library, 1, &x.countDigital);
  bind(library, 2, &x.nameDigital);
  bind(library, 3, &x.countAnalog);
  bind(library, 4, &x.nameAnalog);
  bind(library, 5, &x.getPower);
  bind(library, 6, &x.setPower);
  bind(library, 7, &x.construct);
  bind(library, 8, &x.destruct);
  bind(library, 9, &x.remote);
  // Checked before the first call, since any of the pointers could be null otherwise.
  if (bound != 14) return fail("exports not bound");

  WORD count = 0;
  put("count_result", x.countDigital(&count));
  put("count", count);
  WCHAR name[256];
  WCHAR path[256];
  // Tuner numbers start at 1; 0 and count + 1 are tried afterwards as the values just outside the
  // range.
  for (WORD i = 1; i <= count; ++i) {
    // Emptied each round, so a call that writes no path can't print the previous tuner's.
    path[0] = 0;
    put("name_result", x.nameDigital(i, name, path));
    put("name", name);
    put("path", path);
  }
  put("name0_result", x.nameDigital(0, name, path));
  put("name0", name);
  put("past_end_result", x.nameDigital(count + 1u, name, path));
  put("past_end", name);
  // Starts at a value other than the expected 0, so the printed 0 shows that the export wrote it.
  WORD analog = 9;
  put("analog_result", x.countAnalog(&analog));
  put("analog", analog);

  DWORD state = 0;
  put("get_power", x.getPower(u"XK206 BDA Tuner Filter", &state));
  put("set_power", x.setPower(u"XK206 BDA Tuner Filter", 1));

  put("construct", x.construct());
  // A key is sent only once the library's graph has a receiver open to take it.
  if (!receiver.waitForReceivers(1)) return fail("receiver not opened");
  put("receiver_handles", static_cast<long long>(receiver.openHandles()));
  for (BYTE command : {0x23, 0x10}) {
    receiver.send(sim::necKey(0x00, 0x1D, command));
    if (!receiver.waitUntilTaken()) return fail("key not taken");
    WORD code = 0;
    BYTE key = 0;
    put("remote_result", x.remote(&code, &key));
    // Packs both results into one number: code 0x1D and key 0x23 print as 0x1D0023, or 1900579.
    put("remote", (DWORD{code} << 16) | key);
  }
  put("power_while_built", x.getPower(u"XK206 BDA Tuner Filter", &state));
  put("destruct", x.destruct());
  put("receiver_closed", receiver.waitUntilClosed());
  WORD code = 0;
  BYTE key = 0;
  put("remote_after_destruct", x.remote(&code, &key));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <test driver module> <support library>\n", argv[0]);
    return 1;
  }
  // Installed before the host, the board and the library, so all of them start under the virtual
  // clock.
  win32::VirtualClock clock;
  clock.setAutoAdvance(true);
  win32::ScopedClock useClock(clock);

  const boardskit::BoardDeliverable* driver = nullptr;
  // driver keeps pointing into this list, so the list has to outlive the loop.
  for (const auto& d : boardskit::deliverables())
    if (d.name == "TestDriver") driver = &d;
  if (driver == nullptr) return fail("no test driver");
  std::unique_ptr<boardskit::SimulatedBoard> board = driver->makeBoard();
  auto host = std::make_unique<ks::DriverHost>();
  auto manifest = ks::parseManifest(kTestDriverManifest);
  ULONG deviceId = 0;
  if (!manifest || host->loadDriver(argv[1], *manifest) != STATUS_SUCCESS) return fail("test driver not loaded");
  if (driver->prepareDriver) {
    // RTLD_NOLOAD only finds a module that is already loaded, so the preparation acts on the very
    // image the host uses. It has to come after loadDriver and before the board is plugged. The
    // dlclose drops just the reference taken here.
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr) return fail("test driver not found in the process");
    driver->prepareDriver(module);
    dlclose(module);
  }
  if (host->plug(board->device(), &deviceId) != STATUS_SUCCESS) return fail("simulated board not started");
  sim::IrReceiverModel receiver;

  // The monitor is a COM client of its own.
  if (FAILED(CoInitialize(nullptr))) return fail("COM");
  const std::uint32_t published = ksproxy::publishHostFilters(*host);
  // A failed registration doesn't stop the run; it is printed, and the unregistration below is
  // skipped.
  const bool registered = win32::registerServer(testkit::builtPath(ORRELNETWORKPROVIDER_PLUGIN)) == S_OK;
  put("provider_registered", registered);

  const std::u16string libraryPath = win32::fromUtf8(argv[2]);
  HMODULE library = LoadLibraryW(libraryPath.c_str());
  if (library == nullptr) return fail("library not loaded");
  // Kept rather than returned at once, so the cleanup below runs whatever the script gave.
  const int result = runScript(library, receiver);
  FreeLibrary(library);

  if (registered) win32::unregisterServer(testkit::builtPath(ORRELNETWORKPROVIDER_PLUGIN));
  CoFreeUnusedLibraries();
  // The library gave back every COM initialisation it took: ours is the only one left.
  const bool ours = CoInitialize(nullptr) == S_FALSE;
  // The check above raised the count from 1 to 2, so two calls bring it to 0 and the next
  // CoInitialize gives S_OK. Had the library left one behind, the count would be 1 and the answer
  // S_FALSE.
  CoUninitialize();
  CoUninitialize();
  const bool balanced = ours && CoInitialize(nullptr) == S_OK;
  CoUninitialize();
  put("com_balanced", balanced);
  if (published != 0) dshow::unregisterDeviceProvider(published);
  // The host goes first, while the board it was given still exists.
  host.reset();
  board->detach();
  std::fflush(stdout);
  return result;
}
