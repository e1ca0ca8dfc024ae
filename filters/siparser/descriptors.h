// Descriptors the table parsers read: each is found in its loop and read in place from the
// section buffer; names and texts are copied as raw broadcast bytes. One function per descriptor.
// A descriptor is only ever read within its own length, and its length only within its loop.
#pragma once

#include <cstddef>

#include "filters/siparser/channel_data.h"

namespace siparser {

namespace descriptor_tag {
constexpr BYTE kServiceLocation = 0xA1;  // ATSC
constexpr BYTE kService = 0x48;
constexpr BYTE kShortEvent = 0x4D;
constexpr BYTE kStreamIdentifier = 0x52;
constexpr BYTE kTeletext = 0x56;
constexpr BYTE kSubtitling = 0x59;
constexpr BYTE kAC3 = 0x6A;
constexpr BYTE kEnhancedAC3 = 0x7A;
constexpr BYTE kDTS = 0x7B;
constexpr BYTE kLogicalChannel = 0x83;
constexpr BYTE kPrivate87 = 0x87;
constexpr BYTE kHierarchicalTransmission = 0xC0;
constexpr BYTE kTSInformation = 0xCD;
}  // namespace descriptor_tag

struct DescriptorView {
  BYTE tag = 0;
  const BYTE* body = nullptr;  // descriptor_length bytes
  std::size_t length = 0;
  explicit operator bool() const { return body != nullptr; }
};

// A 16-bit field as broadcast, most significant byte first.
inline WORD u16(const BYTE* p) { return static_cast<WORD>((p[0] << 8) | p[1]); }

// The first descriptor with `tag` that lies whole inside the loop, or none. The walk ends at a
// descriptor whose length runs past the loop.
DescriptorView FindDescriptor(BYTE tag, const BYTE* loop, std::size_t loopLength);
inline bool HasDescriptor(BYTE tag, const BYTE* loop, std::size_t loopLength) {
  return static_cast<bool>(FindDescriptor(tag, loop, loopLength));
}
// 1 when a stream identifier descriptor with that component tag is in the loop.
DWORD CheckStreamIdentifierComponentTag(BYTE componentTag, const BYTE* loop, std::size_t loopLength);
// ISDB-S hierarchical transmission: `result` becomes 0 for the lower-quality layer (quality_level 0
// with a reference PID other than 0x1FFF); any other descriptor leaves it as it is.
void CheckHierarchicalTransmissionDescriptor(const DescriptorView& d, DWORD* result);
// Service descriptor: provider and service names, for the service types the parsing type takes.
void ExtractServiceProviderNameAndServiceNameFromServiceDescriptor(const DescriptorView& d, ChannelDataInfoNode* node,
                                                                   DWORD parsingType);
// ISDB TS information descriptor: channel number (remote control key and service id) and the TS
// name of every listed service found in the program list.
void ExtractVirtualChannelNumberAndTransportNameFromTransportInformationDescriptor(const DescriptorView& d,
                                                                                   CMyChannelDataInformation* store);
// DVB logical channel number descriptor (0x83): the channel number of every listed service.
void ExtractVirtualChannelNumberFromDVBLogicalChannelNumberDescriptor(const DescriptorView& d,
                                                                       CMyChannelDataInformation* store);
// Short event descriptor: the event's name and text.
void ExtractEventNameAndTextFromShortEventDescriptor(const DescriptorView& d, EPGInfoNode* node);
// DVB subtitling descriptor into SubtitleInfo[index] (index 0 to 7).
void ExtractDvbSubtitleInfoFromSubtitlingDescriptor(const DescriptorView& d, ChannelDataInfoNode* node, int index);

}  // namespace siparser
