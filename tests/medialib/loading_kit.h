// What the loading and connection tests build graphs from: a kit filter with named pins (each
// input with its own accept rule, each output offering one type) that can also stand for a BDA
// device (IBDA_Topology with a chosen list of pin types; CreatePin adds a pin), classes entered
// under any class identifier for the test's lifetime, published test devices, and a private
// registry folder.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dshow/device_provider.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/pin.h"
#include "platform/ksproxy/bdaiface.h"
#include "tests/dshow_kit/ref.h"

namespace loadingkit {

using dshowkit::Ref;

struct PinSpec {
  std::u16string name;
  PIN_DIRECTION dir = PINDIR_INPUT;
  // Output: the major type offered. Input: the major type taken (GUID_NULL: any) unless `accepts`.
  GUID major = GUID_NULL;
  std::function<bool(const AM_MEDIA_TYPE&)> accepts;
};

inline PinSpec in(std::u16string name, GUID major = GUID_NULL) { return {std::move(name), PINDIR_INPUT, major, {}}; }
inline PinSpec out(std::u16string name, GUID major) { return {std::move(name), PINDIR_OUTPUT, major, {}}; }

// A sample an input pin received: the buffer's size and the bytes in it.
struct ReceivedSample {
  LONG bufferSize;
  std::vector<BYTE> data;
};

class KitFilter final : public CBaseFilter, public IBDA_Topology {
 public:
  // `pinTypes` (when given) makes the filter a BDA device reporting those topology pin types.
  static Ref<KitFilter> create(std::vector<PinSpec> pins, REFCLSID clsid = GUID_NULL,
                               std::optional<std::vector<ULONG>> pinTypes = std::nullopt);
  ~KitFilter() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  IPin* pin(const std::u16string& name);
  // The pin types CreatePin was asked for, in order.
  std::vector<ULONG> createdPinTypes();
  // What the input pins received, in order of arrival.
  std::vector<ReceivedSample> received();
  // Waits (at most a minute) until `n` samples arrived; false when they did not.
  bool waitForSamples(std::size_t n);
  void record(IMediaSample* sample);

  // IBDA_Topology: pin types as given (count = all, room filled as far as it goes); CreatePin
  // adds an input for the first type and an output (transport stream) for any other.
  HRESULT GetNodeTypes(ULONG*, ULONG, ULONG[]) override { return E_NOTIMPL; }
  HRESULT GetNodeDescriptors(ULONG*, ULONG, BDANODE_DESCRIPTOR[]) override { return E_NOTIMPL; }
  HRESULT GetNodeInterfaces(ULONG, ULONG*, ULONG, GUID[]) override { return E_NOTIMPL; }
  HRESULT GetPinTypes(ULONG* pulcPinTypes, ULONG ulcPinTypesMax, ULONG rgulPinTypes[]) override;
  HRESULT GetTemplateConnections(ULONG*, ULONG, BDA_TEMPLATE_CONNECTION[]) override { return E_NOTIMPL; }
  HRESULT CreatePin(ULONG ulPinType, ULONG* pulPinId) override;
  HRESULT DeletePin(ULONG) override { return E_NOTIMPL; }
  HRESULT SetMediaType(ULONG, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT SetMedium(ULONG, REGPINMEDIUM*) override { return E_NOTIMPL; }
  HRESULT CreateTopology(ULONG, ULONG) override { return E_NOTIMPL; }
  HRESULT GetControlNode(ULONG, ULONG, ULONG, IUnknown**) override { return E_NOTIMPL; }

 private:
  KitFilter(REFCLSID clsid, std::optional<std::vector<ULONG>> pinTypes);
  void addPin(const PinSpec& spec);

  CCritSec lock_;
  std::vector<std::unique_ptr<CBasePin>> pins_;
  std::optional<std::vector<ULONG>> pinTypes_;
  std::vector<ULONG> created_;
  std::mutex receivedMu_;
  std::condition_variable receivedCv_;
  std::vector<ReceivedSample> received_;
};

// Enters a class under each identifier for its lifetime (kit filters by default); the platform's
// own classes come back afterwards.
class ClassTable {
 public:
  using Make = std::function<Ref<KitFilter>()>;
  ClassTable() = default;
  ~ClassTable();
  ClassTable(const ClassTable&) = delete;
  ClassTable& operator=(const ClassTable&) = delete;
  void add(REFCLSID clsid, Make make = {});

 private:
  std::vector<CLSID> added_;
};

// Devices published to the system device enumerator while it lives.
struct TestDevice {
  GUID category;
  std::u16string friendlyName;
  std::u16string devicePath;
  std::function<Ref<KitFilter>()> make;  // a plain kit filter when empty
};

class TestDevices {
 public:
  explicit TestDevices(std::vector<TestDevice> devices);
  ~TestDevices();
  TestDevices(const TestDevices&) = delete;
  TestDevices& operator=(const TestDevices&) = delete;
  // The filters made so far, in order.
  std::vector<Ref<KitFilter>> made() const;

 private:
  class Provider;
  std::shared_ptr<Provider> provider_;
  std::uint32_t cookie_ = 0;
};

// The registry in a folder of the test's own while it lives.
class IsolatedRegistry {
 public:
  IsolatedRegistry();
  ~IsolatedRegistry();

 private:
  std::filesystem::path folder_;
};

// The names of the filters in a graph, in the order added.
std::vector<std::u16string> filterNames(IUnknown* graph);

}  // namespace loadingkit
