/*
 * Loads a transport stream into memory and pushes it through a DirectShow graph from a thread of
 * its own. The constructor reads and times the data, Run starts the thread, and Stop or the
 * destructor ends it. The thread sleeps until a chunk is due, fills a buffer and delivers it; mu_
 * and cv_ carry the stop request that cuts a wait short. PublishedTuner lets device enumeration
 * find such a filter, and endlessCopy prepares longer input by writing a repeated copy to disk.
 */
#include "tests/medialib_kit/file_fed_tuner.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "platform/dshow/device_provider.h"
#include "platform/dshow/media_type.h"
#include "platform/ks/ks.h"
#include "platform/win32/clock.h"
#include "sim/broadcast/endless_stream.h"
#include "sim/broadcast/lineup.h"

namespace medialibkit {
namespace {

constexpr std::size_t kPacket = 188;
// 64 whole packets, 12032 bytes, so a full chunk ends on a packet boundary.
constexpr LONG kChunk = static_cast<LONG>(kPacket * 64);
constexpr LONG kBuffers = 8;
constexpr std::uint64_t k27MHz = 27'000'000;

}  // namespace

FileFedAntennaPin::FileFedAntennaPin(CBaseFilter* filter, CCritSec* lock)
    : CBaseInputPin(NAME("File-fed antenna"), filter, lock, nullptr, u"Antenna In") {}

HRESULT FileFedAntennaPin::CheckMediaType(const CMediaType* pmt) { return pmt != nullptr ? S_OK : E_POINTER; }

FileFedTransportPin::FileFedTransportPin(CBaseFilter* filter, CCritSec* lock)
    : CBaseOutputPin(NAME("File-fed transport"), filter, lock, nullptr, u"MPEG2 Transport") {}

HRESULT FileFedTransportPin::CheckMediaType(const CMediaType* pmt) {
  return *pmt->Type() == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT FileFedTransportPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  pMediaType->InitMediaType();
  pMediaType->SetType(&MEDIATYPE_Stream);
  pMediaType->SetSubtype(&MEDIASUBTYPE_MPEG2_TRANSPORT);
  return S_OK;
}

HRESULT FileFedTransportPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  // A larger request from downstream is kept; these values are only minimums.
  pProps->cBuffers = std::max(pProps->cBuffers, kBuffers);
  pProps->cbBuffer = std::max(pProps->cbBuffer, kChunk);
  if (pProps->cbAlign <= 0) pProps->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  return pAlloc->SetProperties(pProps, &actual);
}

std::string endlessCopy(const std::string& path, sim::broadcast::Network network, int passes, const std::string& stem) {
  auto file = sim::broadcast::LoopedFile::load(path, network);
  if (!file) return {};
  sim::broadcast::EndlessStream stream(file, sim::broadcast::kStartUtc);
  std::vector<std::uint8_t> bytes;
  stream.append(bytes, file->packets() * static_cast<std::size_t>(passes));
  // The process id keeps test programs running side by side apart; a second call with the same
  // stem in one process overwrites the first copy.
  const auto copy =
      (std::filesystem::temp_directory_path() / (stem + "-" + std::to_string(::getpid()) + ".ts")).string();
  std::ofstream(copy, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return copy;
}

dshowkit::Ref<FileFedBdaTuner> FileFedBdaTuner::create(std::string path) {
  return dshowkit::Ref<FileFedBdaTuner>::share(new FileFedBdaTuner(std::move(path)));
}

FileFedBdaTuner::FileFedBdaTuner(std::string path)
    : CBaseFilter(NAME("File-fed BDA tuner"), nullptr, &lock_, GUID_NULL), antenna_(this, &lock_),
      transport_(this, &lock_) {
  std::ifstream in(path, std::ios::binary);
  data_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Drops a partial packet at the end: 1000 bytes become 5 packets, 940 bytes.
  data_.resize(data_.size() / kPacket * kPacket);
  // The network only shapes the clock tables, which the timing does not look at.
  if (auto timed = sim::broadcast::LoopedFile::fromBytes(data_, sim::broadcast::Network::IsdbT); timed && timed->endless())
    arrival_ = [timed](std::uint64_t packet) { return timed->elapsedAt(packet); };
}

// The thread uses the members, so it must be joined before they go.
FileFedBdaTuner::~FileFedBdaTuner() { stopStreaming(); }

HRESULT FileFedBdaTuner::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IBDA_Topology) return GetInterface(static_cast<IBDA_Topology*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* FileFedBdaTuner::GetPin(int n) {
  if (n == 0) return &antenna_;
  if (n == 1) return &transport_;
  return nullptr;
}

// The type numbers equal the pin indexes in GetPin. A caller passing a maximum of 0 gets just the
// count, and the array is not touched.
HRESULT FileFedBdaTuner::GetPinTypes(ULONG* pulcPinTypes, ULONG ulcPinTypesMax, ULONG rgulPinTypes[]) {
  if (pulcPinTypes == nullptr) return E_POINTER;
  *pulcPinTypes = 2;
  for (ULONG i = 0; i < ulcPinTypesMax && i < 2; ++i) rgulPinTypes[i] = i;
  return S_OK;
}

HRESULT FileFedBdaTuner::Run(REFERENCE_TIME tStart) {
  const HRESULT hr = CBaseFilter::Run(tStart);
  if (FAILED(hr)) return hr;
  std::lock_guard g(mu_);
  // A thread that ended early stays joinable until Stop, so Run after a pause neither starts a
  // second thread nor replays the file.
  if (!thread_.joinable() && transport_.IsConnected()) {
    stopping_ = false;
    delivered_ = 0;  // each run plays the file from its start
    thread_ = win32::startClockThread([this] { stream(); });
  }
  return hr;
}

HRESULT FileFedBdaTuner::Stop() {
  {
    std::lock_guard g(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Stopping decommits the allocator, which frees a thread waiting for a buffer.
  const HRESULT hr = CBaseFilter::Stop();
  // Joining has to follow the base Stop: a thread blocked in GetDeliveryBuffer does not notice cv_
  // and would hold up the join.
  stopStreaming();
  return hr;
}

void FileFedBdaTuner::stopStreaming() {
  {
    std::lock_guard g(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Joined without holding mu_, which the thread needs to see stopping_. A later call finds
  // nothing to join, so Stop and the destructor can both come here.
  if (thread_.joinable()) thread_.join();
}

// Started by Run; delivers the file once, each chunk when its bytes have arrived, then waits for
// Stop (or ends at the first refusal).
void FileFedBdaTuner::stream() {
  win32::Clock& clock = win32::currentClock();
  const std::int64_t start = clock.monotonic();
  for (std::size_t offset = 0; offset < data_.size();) {
    {
      std::unique_lock g(mu_);
      if (arrival_) {
        const std::size_t end = std::min(data_.size(), offset + static_cast<std::size_t>(kChunk));
        // For the first full chunk end / kPacket is 64, the packet after the chunk's last, so the
        // wait covers packets 0 to 63 completely. An arrival of 27'000'000 becomes one second of
        // ticks; multiplying first keeps the fraction. Counting from start stops delays from
        // adding up.
        const auto at = static_cast<std::int64_t>(arrival_(end / kPacket) * win32::kTicksPerSecond / k27MHz);
        clock.waitUntil(g, cv_, start + at, [this] { return stopping_; });
      }
      if (stopping_) return;
    }
    IMediaSample* sample = nullptr;
    if (FAILED(transport_.GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || sample == nullptr) return;
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    // With full-size buffers, 100 packets (18800 bytes) go out as 12032 and then 6768 bytes; a
    // smaller sample leaves more for the next round.
    const std::size_t n = std::min<std::size_t>({data_.size() - offset, static_cast<std::size_t>(sample->GetSize()),
                                                 static_cast<std::size_t>(kChunk)});
    std::memcpy(buffer, data_.data() + offset, n);
    sample->SetActualDataLength(static_cast<LONG>(n));
    const HRESULT hr = transport_.Deliver(sample);
    sample->Release();
    // S_FALSE is a success code but also means downstream wants no more, so anything except S_OK
    // ends the thread.
    if (hr != S_OK) return;
    offset += n;
    delivered_ += n;
  }
  // No end of stream is sent: downstream sees a signal gone quiet, not a finished one.
  std::unique_lock g(mu_);
  clock.waitUntil(g, cv_, win32::kNoDeadline, [this] { return stopping_; });
}

namespace {

class OneTuner final : public dshow::DeviceProvider {
 public:
  // The provider holds its own reference, so the tuner stays alive as long as the provider does.
  OneTuner(IBaseFilter* tuner, std::u16string name, std::u16string path)
      : tuner_(dshowkit::Ref<IBaseFilter>::share(tuner)), name_(std::move(name)), path_(std::move(path)) {}
  std::vector<dshow::PublishedDevice> listDevices(REFGUID category) override {
    if (category != KSCATEGORY_BDA_NETWORK_TUNER) return {};
    return {{KSCATEGORY_BDA_NETWORK_TUNER, name_, path_, GUID_NULL, 0}};
  }
  HRESULT createFilter(const dshow::PublishedDevice&, REFIID riid, void** ppv) override {
    return tuner_->QueryInterface(riid, ppv);
  }

 private:
  dshowkit::Ref<IBaseFilter> tuner_;
  std::u16string name_, path_;
};

}  // namespace

PublishedTuner::PublishedTuner(IBaseFilter* tuner, std::u16string friendlyName, std::u16string devicePath)
    : cookie_(dshow::registerDeviceProvider(
          std::make_shared<OneTuner>(tuner, std::move(friendlyName), std::move(devicePath)))) {}

PublishedTuner::~PublishedTuner() { dshow::unregisterDeviceProvider(cookie_); }

}  // namespace medialibkit
