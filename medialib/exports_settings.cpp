// The setting request record: a category and a sub-operation select one of the graph manager's
// methods. Each category's rows carry the state they need beyond a built front graph; the request
// succeeds when the method does. (The registry request record is in registry_requests.cpp.)
#include <array>
#include <optional>

#include "medialib/demux_pins.h"
#include "medialib/export_frame.h"
#include "medialib/video_window.h"

using medialib::DemuxPidOperation;
using medialib::MyFilterGraph;

namespace {

// ---- category 3: demultiplexer channels and the caption and data-broadcast pins.

// Sub-operation n is row n; 2 retypes the channel's pin instead of mapping PIDs.
constexpr auto kDemuxChannelRows = std::to_array<std::optional<DemuxPidOperation>>({
    DemuxPidOperation::UnmapChannel,        // 0
    DemuxPidOperation::MapChannel,          // 1
    std::nullopt,                           // 2: media type from StreamType
    DemuxPidOperation::UnmapCaption,        // 3
    DemuxPidOperation::MapCaption,          // 4
    DemuxPidOperation::UnmapCaption,        // 5, as 3
    DemuxPidOperation::MapCaption,          // 6, as 4
    DemuxPidOperation::UnmapDataBroadcast,  // 7
    DemuxPidOperation::MapDataBroadcast,    // 8
});

HRESULT demuxChannelControl(MyFilterGraph& gm, const void* payload) {
  const auto& p = *static_cast<const DemuxChannelControl*>(payload);
  if (p.SubOperation >= kDemuxChannelRows.size()) return E_INVALIDARG;
  const auto& row = kDemuxChannelRows[p.SubOperation];
  if (!row) return gm.SetDemuxChannelMediaType(p.ChannelId, p.StreamType);
  // Nothing to map fails before the demultiplexer is asked.
  if (p.PidCount == 0 || p.PidArray == nullptr) return E_INVALIDARG;
  return gm.MapDemuxChannelPID(*row, p.ChannelId, p.PidCount, p.PidArray);
}

// ---- categories 5, 6 and 7: the video window, audio and on-screen display. Their methods
// belong to the renderer, picture and on-screen-display code.

// What a row needs beyond a built front graph.
struct SettingGate {
  bool playable;        // PlayableGraphBuilt
  bool clippingWindow;  // the clipping window set
};

bool gateOpen(const MyFilterGraph& gm, SettingGate gate) {
  if (gate.playable && gm.PlayableGraphBuilt == 0) return false;
  if (gate.clippingWindow && gm.ClippingWindowSet == 0) return false;
  return true;
}

// One row per sub-operation range: [first, last], its gate and what it does.
struct RangeRow {
  DWORD first;
  DWORD last;
  SettingGate gate;
  HRESULT (*run)(MyFilterGraph&, const void* payload);
};

HRESULT accepted(MyFilterGraph&, const void*) { return S_OK; }

HRESULT videoWindow(MyFilterGraph& gm, const void* payload) {
  return medialib::VideoWindowSetting(gm, *static_cast<const VideoWindowControl*>(payload));
}

HRESULT audio(MyFilterGraph& gm, const void* payload) {
  return medialib::AudioSetting(gm, *static_cast<const AudioControl*>(payload));
}

constexpr auto kVideoWindowRows = std::to_array<RangeRow>({
    {0, 1, {false, false}, videoWindow},   // clipping window, window placement
    {2, 8, {true, true}, videoWindow},     // refresh, aspect, zoom, window flag, repaint
    {9, 20, {true, false}, videoWindow},   // renderer, capture and decoder picture adjustments
    {21, 22, {true, false}, accepted},     // accepted and ignored
    {23, 23, {true, false}, videoWindow},  // decoder setting
    {24, 24, {true, false}, accepted},     // accepted and ignored
    {25, 26, {true, false}, videoWindow},  // deinterlacer, display change
});

constexpr auto kAudioRows = std::to_array<RangeRow>({
    {0, 1, {false, false}, audio},  // balance, volume
});

HRESULT osdText(MyFilterGraph& gm, const void* payload) {
  return gm.OsdTextRequest(*static_cast<const OsdTextControl*>(payload));
}

constexpr auto kOsdTextRows = std::to_array<RangeRow>({
    {0, 16, {true, true}, osdText},  // layout, then set and clear of the eight text slots
});

template <std::size_t N>
HRESULT dispatchRange(const std::array<RangeRow, N>& rows, MyFilterGraph& gm, const void* payload) {
  const DWORD subOperation = *static_cast<const DWORD*>(payload);
  for (const RangeRow& row : rows) {
    if (subOperation < row.first || subOperation > row.last) continue;
    if (!gateOpen(gm, row.gate)) return E_FAIL;
    return row.run(gm, payload);
  }
  return E_INVALIDARG;
}

// ---- category 8: the running recording's writes (recording_writes.cpp) and its file (recording.cpp).

HRESULT recordingWrites(MyFilterGraph& gm, const void* payload) {
  switch (*static_cast<const DWORD*>(payload)) {
    case 0:
      return gm.TakeRecordingWriteError(&static_cast<RecordingWritesRequest*>(const_cast<void*>(payload))->Error);
    case 1: {
      auto* request = static_cast<RecordingFileRequest*>(const_cast<void*>(payload));
      return gm.GetRecordingFileName(request->Path, request->PathUnits);
    }
    default:
      return E_INVALIDARG;
  }
}

struct CategoryRow {
  DWORD category;
  HRESULT (*run)(MyFilterGraph&, const void* payload);
};

constexpr auto kCategoryRows = std::to_array<CategoryRow>({
    {kSettingDemuxChannel, demuxChannelControl},
    {kSettingVideoWindow, [](MyFilterGraph& gm, const void* p) { return dispatchRange(kVideoWindowRows, gm, p); }},
    {kSettingAudio, [](MyFilterGraph& gm, const void* p) { return dispatchRange(kAudioRows, gm, p); }},
    {kSettingOsdText, [](MyFilterGraph& gm, const void* p) { return dispatchRange(kOsdTextRows, gm, p); }},
    {kSettingRecordingWrites, recordingWrites},
});

}  // namespace

BOOL QLN_MiscellaneousSetting(MiscellaneousSettingRequest* request) {
  return medialib::gatedCall<82>([&](MyFilterGraph& gm) -> HRESULT {
    if (request == nullptr || request->Payload == nullptr) return E_POINTER;
    for (const CategoryRow& row : kCategoryRows) {
      if (row.category == request->Category) return row.run(gm, request->Payload);
    }
    return E_INVALIDARG;
  });
}
