// The library's state between calls: one filter graph manager and one system device enumerator
// (shared by the power-state exports and the remote-control graph), the remote-control graph's
// two filters, and which remote-control kind was chosen. The exports run on the caller's one
// thread, so nothing here is locked.
#pragma once

#include <string>

#include "platform/dshow/com_ptr.h"
#include "platform/dshow/device_enum.h"
#include "platform/dshow/filter_graph.h"

namespace supportlib {

using dshow::ComPtr;
using dshow::queryInterface;

inline constexpr std::size_t kNameUnits = 256;
inline constexpr WCHAR kUnknownName[] = u"Unknown !";

// The remote-control kinds, as the network provider's driver family numbers.
inline constexpr DWORD kRemoteKindPrivateSet = 0;
inline constexpr DWORD kRemoteKindEmpia = 1;
inline constexpr DWORD kRemoteKindInfrared = 4;

struct SupportState {
  ComPtr<IGraphBuilder> graph;
  ComPtr<ICreateDevEnum> deviceEnumerator;
  ComPtr<IBaseFilter> tuner;
  bool tunerAdded = false;
  ComPtr<IBaseFilter> networkProvider;
  bool networkProviderAdded = false;
  DWORD RemoteControlGraphBuilt = 0;
  bool kind0 = false;
  bool kind1 = false;
  bool kind4 = false;
};

SupportState& state();

// Writes the library's trace line "(function) text" to the debug output.
void SupportTrace(const char* function, const char* text);

// Creates the graph manager and the device enumerator where they do not exist yet.
HRESULT InitializeGraphBuilder();
// Removes every filter from the graph and releases the graph manager and the device enumerator.
void UnInitializeGraphBuilder();

// A system device enumerator of its own, or empty when it cannot be made.
ComPtr<ICreateDevEnum> makeDeviceEnumerator();
// The devices of `category`; empty when the category cannot be enumerated or has no device.
ComPtr<IEnumMoniker> openCategory(ICreateDevEnum* devEnum, REFGUID category);
// The next device of `e`, or empty at the end.
ComPtr<IMoniker> nextMoniker(IEnumMoniker* e);

// Counts the devices of `category` with an enumerator of its own; false when the enumerator
// cannot be made or the category has no device.
bool countDevices(REFGUID category, WORD* count);

// The friendly name of the device at 1-based `index` of the BDA tuner category, empty when it
// has none.
std::u16string digitalTunerName(DWORD index);

// Adds the BDA tuner whose friendly name equals `friendlyName` (over at most 256 units) to the
// graph under that name. E_FAIL when there is no such tuner.
HRESULT addTunerByFriendlyName(LPCWSTR friendlyName, ComPtr<IBaseFilter>* tuner);

// Copies `text` into a caller's 256-unit name buffer (null: nothing), cut and terminated.
void putName(LPWSTR buffer, std::u16string_view text);

}  // namespace supportlib
