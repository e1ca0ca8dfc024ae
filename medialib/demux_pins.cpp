// Demultiplexer output pins the library makes (by media index) and the PIDs it maps on them.
#include "medialib/demux_pins.h"

#include <limits>
#include <memory>
#include <new>

#include "filters/demux/orrel_demux.h"
#include "medialib/demux_media_types.h"
#include "medialib/graph_manager.h"
#include "medialib/trace.h"
#include "platform/dshow/com_ptr.h"

namespace medialib {
namespace {

// Creates, deletes and retargets demultiplexer output pins through interfaces held in the
// component table. Creation turns a media index into a media type and leaves the rest to the
// demultiplexer; PID requests are resolved to a pin first, then passed to that pin's own PID map.
// A request fails early when the interface or pin it needs is absent, so the component table has
// to be filled before these calls.
constexpr char kCreateDemuxFilterOutpin[] = "MyFilterGraph::CreateDemuxFilterOutpin";
constexpr char kMapDemuxChannelPID[] = "MyFilterGraph::MapDemuxChannelPID";

}  // namespace

// `*pin` is cleared before the other checks, so the caller finds null after every failure except a
// null `pin` itself.
HRESULT MyFilterGraph::CreateDemuxFilterOutpin(IPin** pin, LPCWSTR pinName, DWORD mediaIndex) {
  if (pin == nullptr) return E_POINTER;
  *pin = nullptr;
  auto* demux = component<IMpeg2Demultiplexer>(Component::DemuxPinControl);
  if (demux == nullptr) return E_FAIL;
  // An index without a media type is refused rather than handed on as an undefined type.
  const auto which = templateForMediaIndex(mediaIndex);
  if (!which) {
    QuillonTrace(kCreateDemuxFilterOutpin, "the media index names no media type");
    return E_INVALIDARG;
  }
  AM_MEDIA_TYPE mt;
  BuildDemuxPinMediaType(*which, &mt);
  // The interface takes a non-const name, hence the cast.
  const HRESULT hr = demux->CreateOutputPin(&mt, const_cast<LPWSTR>(pinName), pin);
  if (FAILED(hr)) {
    QuillonTrace(kCreateDemuxFilterOutpin, "Cannot Create Demux Output Pin !");
    *pin = nullptr;
  }
  return hr;
}

HRESULT MyFilterGraph::DeleteDemuxFilterOutpin(LPCWSTR pinName) {
  auto* demux = component<IMpeg2Demultiplexer>(Component::DemuxPinControl);
  if (demux == nullptr) return E_FAIL;
  return demux->DeleteOutputPin(const_cast<LPWSTR>(pinName));
}

// The PID map belongs to the pin, not to the demultiplexer filter, so it is queried for on each
// call; a pin without one returns the query's error.
HRESULT MyFilterGraph::MapDemuxPinPID(IPin* pin, DWORD contentKind, DWORD count, ULONG* pids) {
  if (pin == nullptr) return E_FAIL;
  dshow::ComPtr<IMPEG2PIDMap> map;
  HRESULT hr = pin->QueryInterface(IID_IMPEG2PIDMap, map.putVoid());
  if (FAILED(hr)) return hr;
  return map->MapPID(count, pids, static_cast<MEDIA_SAMPLE_CONTENT>(contentKind));
}

// Takes no content kind, since unmapping identifies an entry by PID alone.
HRESULT MyFilterGraph::UnmapDemuxPinPID(IPin* pin, DWORD count, ULONG* pids) {
  if (pin == nullptr) return E_FAIL;
  dshow::ComPtr<IMPEG2PIDMap> map;
  HRESULT hr = pin->QueryInterface(IID_IMPEG2PIDMap, map.putVoid());
  if (FAILED(hr)) return hr;
  return map->UnmapPID(count, pids);
}

// Uses the demultiplexer filter's private interface, so it fails with a demultiplexer that doesn't
// offer it.
HRESULT MyFilterGraph::SetDemuxNetworkType(DWORD networkType) {
  auto control = dshow::queryInterface<IOrrelTSDecryptDemux>(Components[indexOf(Component::Demultiplexer)],
                                                             IID_IOrrelTSDecryptDemux);
  if (!control) return E_FAIL;
  return control->SetDTVNetworkType(static_cast<INT>(networkType));
}

// The operation's row decides target, direction and content kind; `channelId` matters only for a
// channel target. `operation` indexes the table unchecked, so it must have a row there.
HRESULT MyFilterGraph::MapDemuxChannelPID(DemuxPidOperation operation, BYTE channelId, DWORD count, const WORD* pids) {
  const DemuxPidOperationRow& row = kDemuxPidOperations[static_cast<std::size_t>(operation)];
  IPin* pin = nullptr;
  DWORD contentKind = row.contentKind ? static_cast<DWORD>(*row.contentKind) : 0;
  switch (row.target) {
    case DemuxPidTarget::Channel: {
      DemuxChannelNode* channel = FindDemuxChannel(channelId);
      if (channel == nullptr) {
        QuillonTrace(kMapDemuxChannelPID, "no demultiplexer channel has this id");
        return E_FAIL;
      }
      pin = channel->OutputPin;
      // A channel's own content kind replaces the one from the row.
      contentKind = channel->ContentKind;
      break;
    }
    case DemuxPidTarget::CaptionPin:
      pin = component<IPin>(Component::DemuxTeletextPin);
      break;
    case DemuxPidTarget::DataBroadcastPin:
      pin = component<IPin>(Component::DemuxBmlSectionPin);
      break;
  }
  if (pin == nullptr) {
    QuillonTrace(kMapDemuxChannelPID, "the demultiplexer pin does not exist");
    return E_FAIL;
  }
  // Nothing to map is a failure the demultiplexer never sees; so is a count whose 32-bit array
  // would not fit in 32-bit arithmetic.
  if (count == 0 || pids == nullptr) return E_FAIL;
  // With a 4-byte `ULONG` the largest accepted count is 1073741823.
  if (count > std::numeric_limits<DWORD>::max() / sizeof(ULONG)) {
    QuillonTrace(kMapDemuxChannelPID, "too many PIDs");
    return E_FAIL;
  }
  // The non-throwing form turns an exhausted heap into a failure code rather than an exception.
  std::unique_ptr<ULONG[]> wide(new (std::nothrow) ULONG[count]);
  if (!wide) return E_FAIL;
  // Callers hold 16-bit PIDs while the PID map reads 32-bit ones, so each is widened: 0x0100
  // becomes 0x00000100.
  for (DWORD i = 0; i < count; ++i) wide[i] = pids[i];
  return row.map ? MapDemuxPinPID(pin, contentKind, count, wide.get()) : UnmapDemuxPinPID(pin, count, wide.get());
}

}  // namespace medialib
