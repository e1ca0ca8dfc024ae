// The PID-mapping operations the library offers on demultiplexer pins it made: a channel's pin,
// the caption pin "TS ttx" and the data-broadcast pin "BML Section". PIDs come as 16-bit values
// and reach the demultiplexer widened to 32 bits.
#pragma once

#include <array>
#include <optional>

#include "medialib/components.h"
#include "platform/dshow/mpeg2.h"
#include "platform/win32/types.h"

namespace medialib {

enum class DemuxPidOperation : BYTE {
  UnmapChannel,
  MapChannel,
  UnmapCaption,
  MapCaption,
  UnmapDataBroadcast,
  MapDataBroadcast,
};

// Which pin an operation works on.
enum class DemuxPidTarget : BYTE { Channel, CaptionPin, DataBroadcastPin };

struct DemuxPidOperationRow {
  DemuxPidOperation operation;
  DemuxPidTarget target;
  bool map;  // MapPID, else UnmapPID
  // Content kind given to MapPID; a channel's own kind is used for channels.
  std::optional<MEDIA_SAMPLE_CONTENT> contentKind;
};

inline constexpr auto kDemuxPidOperations = std::to_array<DemuxPidOperationRow>({
    {DemuxPidOperation::UnmapChannel, DemuxPidTarget::Channel, false, std::nullopt},
    {DemuxPidOperation::MapChannel, DemuxPidTarget::Channel, true, std::nullopt},
    {DemuxPidOperation::UnmapCaption, DemuxPidTarget::CaptionPin, false, std::nullopt},
    {DemuxPidOperation::MapCaption, DemuxPidTarget::CaptionPin, true, MEDIA_ELEMENTARY_STREAM},
    {DemuxPidOperation::UnmapDataBroadcast, DemuxPidTarget::DataBroadcastPin, false, std::nullopt},
    {DemuxPidOperation::MapDataBroadcast, DemuxPidTarget::DataBroadcastPin, true, MEDIA_MPEG2_PSI},
});

constexpr bool demuxPidRowsInOrder() {
  for (std::size_t i = 0; i < kDemuxPidOperations.size(); ++i) {
    if (static_cast<std::size_t>(kDemuxPidOperations[i].operation) != i) return false;
  }
  return true;
}
static_assert(demuxPidRowsInOrder());

// The fixed pins' names.
inline constexpr WCHAR kCaptionPinName[] = u"TS ttx";
inline constexpr WCHAR kDataBroadcastPinName[] = u"BML Section";

}  // namespace medialib
