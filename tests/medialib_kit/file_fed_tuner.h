// A user-mode BDA tuner that plays a simulated-broadcast file: a BDA topology with the two pin
// types of a tuner (antenna input, transport output), both pins present from the start; while the
// graph runs, a streaming thread delivers the file's packets once, in chunks, each when its last
// packet would have arrived over the air: at the multiplex's own rate as its PCR paces it, on the
// platform clock (virtual in tests that install one), as the simulated bridge delivers a broadcast.
// A file that cannot be timed goes as fast as the downstream filter takes it. Then the thread idles
// until the graph stops. For graphs of networks that need no board (DVB, ATSC), where the network
// provider only has to find a topology.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dshow/filter.h"
#include "platform/dshow/pin.h"
#include "platform/ksproxy/bdaiface.h"
#include "sim/broadcast/catalogue.h"
#include "tests/dshow_kit/ref.h"

namespace medialibkit {

class FileFedBdaTuner;

// The broadcast file at `path` played on as a tuner receives it, `passes` times over, written to a
// temporary file named after `stem` and the process (the file-fed tuner plays its file once);
// empty when the file cannot be read. The caller removes the copy.
std::string endlessCopy(const std::string& path, sim::broadcast::Network network, int passes, const std::string& stem);

class FileFedAntennaPin final : public CBaseInputPin {
 public:
  FileFedAntennaPin(CBaseFilter* filter, CCritSec* lock);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
};

class FileFedTransportPin final : public CBaseOutputPin {
 public:
  FileFedTransportPin(CBaseFilter* filter, CCritSec* lock);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
};

class FileFedBdaTuner final : public CBaseFilter, public IBDA_Topology {
 public:
  // Plays the transport-stream file at `path` (a missing file plays nothing).
  static dshowkit::Ref<FileFedBdaTuner> create(std::string path);
  ~FileFedBdaTuner() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;

  HRESULT Run(REFERENCE_TIME tStart) override;
  HRESULT Stop() override;

  // IBDA_Topology: pin types 0 (antenna) and 1 (transport); the pins exist already.
  HRESULT GetNodeTypes(ULONG*, ULONG, ULONG[]) override { return E_NOTIMPL; }
  HRESULT GetNodeDescriptors(ULONG*, ULONG, BDANODE_DESCRIPTOR[]) override { return E_NOTIMPL; }
  HRESULT GetNodeInterfaces(ULONG, ULONG*, ULONG, GUID[]) override { return E_NOTIMPL; }
  HRESULT GetPinTypes(ULONG* pulcPinTypes, ULONG ulcPinTypesMax, ULONG rgulPinTypes[]) override;
  HRESULT GetTemplateConnections(ULONG*, ULONG, BDA_TEMPLATE_CONNECTION[]) override { return E_NOTIMPL; }
  HRESULT CreatePin(ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT DeletePin(ULONG) override { return E_NOTIMPL; }
  HRESULT SetMediaType(ULONG, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT SetMedium(ULONG, REGPINMEDIUM*) override { return E_NOTIMPL; }
  HRESULT CreateTopology(ULONG, ULONG) override { return S_OK; }
  HRESULT GetControlNode(ULONG, ULONG, ULONG, IUnknown**) override { return E_NOTIMPL; }

  // Bytes delivered downstream since the graph last started to run (each run plays the file
  // from its start).
  std::size_t delivered() const { return delivered_.load(); }

 private:
  explicit FileFedBdaTuner(std::string path);
  void stream();
  void stopStreaming();

  CCritSec lock_;
  FileFedAntennaPin antenna_;
  FileFedTransportPin transport_;
  std::vector<BYTE> data_;
  // Arrival of packet n since the first, on the 27 MHz clock; empty when the file cannot be timed.
  std::function<std::uint64_t(std::uint64_t)> arrival_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::atomic<std::size_t> delivered_{0};
};

// Publishes `tuner` in the BDA tuner category under these names while it lives; every bind hands
// out the same filter.
class PublishedTuner {
 public:
  PublishedTuner(IBaseFilter* tuner, std::u16string friendlyName, std::u16string devicePath);
  ~PublishedTuner();
  PublishedTuner(const PublishedTuner&) = delete;
  PublishedTuner& operator=(const PublishedTuner&) = delete;

 private:
  std::uint32_t cookie_ = 0;
};

}  // namespace medialibkit
