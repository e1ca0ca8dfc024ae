/*
 * Walks loops of tag, length and body, and copies fields from single descriptors into the channel
 * data store. FindDescriptor yields a view into the caller's section bytes, which must outlive it;
 * the extractors take such views and check their lengths before reading. Names are copied through
 * assignBytes, so the nodes do not depend on the section afterwards. The extractors that search
 * the store need a non-null store and service ids already present in it, as they create no nodes.
 */
#include "filters/siparser/descriptors.h"

#include "filters/siparser/mpeg2_data_parser.h"

namespace siparser {

// Returns the first descriptor with this tag, or an empty view if there is none. Each step skips
// two header bytes plus the body, so a zero-length descriptor still moves the walk forward.
DescriptorView FindDescriptor(BYTE tag, const BYTE* loop, std::size_t loopLength) {
  if (loop == nullptr) return {};
  std::size_t pos = 0;
  while (pos + 2 <= loopLength) {
    const BYTE t = loop[pos];
    const std::size_t len = loop[pos + 1];
    if (pos + 2 + len > loopLength) break;  // runs past the loop: not a descriptor of it
    if (t == tag) return DescriptorView{t, loop + pos + 2, len};
    pos += 2 + len;
  }
  return {};
}

// Unlike FindDescriptor, this goes on past a stream identifier with another component tag, so one
// loop may hold several. The length test keeps loop[pos + 2] inside the descriptor.
DWORD CheckStreamIdentifierComponentTag(BYTE componentTag, const BYTE* loop, std::size_t loopLength) {
  std::size_t pos = 0;
  while (loop != nullptr && pos + 2 <= loopLength) {
    const std::size_t len = loop[pos + 1];
    if (pos + 2 + len > loopLength) break;
    if (loop[pos] == descriptor_tag::kStreamIdentifier && len >= 1 && loop[pos + 2] == componentTag) return 1;
    pos += 2 + len;
  }
  return 0;
}

// *result is written only for a well-formed descriptor, so the caller must set it beforehand. Body
// 00 E1 00 has a clear quality bit and reference PID 0x0100, giving 0; body 01 E1 00 gives 1.
void CheckHierarchicalTransmissionDescriptor(const DescriptorView& d, DWORD* result) {
  if (!d || d.tag != descriptor_tag::kHierarchicalTransmission || d.length != 3) return;
  const bool highQuality = (d.body[0] & 0x01) != 0;
  const WORD referencePid = static_cast<WORD>(((d.body[1] & 0x1F) << 8) | d.body[2]);
  *result = (highQuality || referencePid == 0x1FFF) ? 1 : 0;
}

// Both names are stored or neither is: all lengths and the service type are checked before the
// node is touched. A body of 10 bytes with a 3-byte provider and a 4-byte name just fits, as 3 + 3
// + 4 = 10.
void ExtractServiceProviderNameAndServiceNameFromServiceDescriptor(const DescriptorView& d, ChannelDataInfoNode* node,
                                                                   DWORD parsingType) {
  if (!d || node == nullptr || d.length < 3) return;
  const BYTE serviceType = d.body[0];
  const std::size_t providerLength = d.body[1];
  // service_type, the two length bytes and both names must lie inside the descriptor.
  if (2 + providerLength >= d.length) return;
  const std::size_t nameLength = d.body[2 + providerLength];
  if (3 + providerLength + nameLength > d.length) return;
  const bool dvbType = serviceType >= 0x01 && serviceType <= 0x1E;
  // These further service types count only when the parsing type is an ISDB one; under any other
  // type the names are ignored.
  const bool isdbType = isISDBType(parsingType) && ((serviceType >= 0x80 && serviceType <= 0xAC) || serviceType == 0xC0);
  if (!dvbType && !isdbType) return;
  MPEG2_PROGRAM_INFO& info = node->Info;
  assignBytes(info.pServiceProviderName, info.ServiceProviderNameLength, d.body + 2, providerLength);
  assignBytes(info.pServiceName, info.ServiceNameLength, d.body + 3 + providerLength, nameLength);
}

void ExtractVirtualChannelNumberAndTransportNameFromTransportInformationDescriptor(const DescriptorView& d,
                                                                                   CMyChannelDataInformation* store) {
  if (!d || d.length < 2) return;
  const BYTE remoteControlKey = d.body[0];
  // One byte holds the name length in its upper six bits and the number of transmission types in
  // the lower two: 0x2A means a 10-byte name and 2 types.
  const std::size_t nameLength = d.body[1] >> 2;
  const int typeCount = d.body[1] & 0x03;
  if (2 + nameLength > d.length) return;
  const BYTE* name = d.body + 2;
  std::size_t pos = 2 + nameLength;
  for (int t = 0; t < typeCount; ++t) {
    if (pos + 2 > d.length) return;
    const int services = d.body[pos + 1];
    pos += 2;
    for (int s = 0; s < services; ++s) {
      // A list that is cut short ends the work here, but services already handled keep their new
      // number and name.
      if (pos + 2 > d.length) return;
      const WORD serviceId = static_cast<WORD>((d.body[pos] << 8) | d.body[pos + 1]);
      pos += 2;
      ChannelDataInfoNode* node = store->FindChannelDataInfoByServiceID(serviceId);
      if (node == nullptr) continue;
      // The remote control key goes into the high byte and a number built from the service id into
      // the low byte. Key 5 and service 0x0408 give 5 * 256 + 1 * 10 + 0 + 1 = 1291, that is, key
      // 5 with number 11.
      node->Info.VirtualChannelNumber =
          static_cast<WORD>((remoteControlKey << 8) + ((serviceId >> 3) & 3) * 10 + (serviceId & 7) + 1);
      // Each node gets its own copy of the name, since each node's destructor frees its buffer.
      assignBytes(node->Info.pTransportStreamName, node->Info.TransportStreamNameLength, name, nameLength);
    }
  }
}

// Each entry is four bytes, and a shorter remainder is ignored. The bytes 00 65 FC 0C give service
// 101 the number 12, because only the low two bits of the third byte belong to the 10-bit number.
void ExtractVirtualChannelNumberFromDVBLogicalChannelNumberDescriptor(const DescriptorView& d,
                                                                       CMyChannelDataInformation* store) {
  if (!d) return;
  for (std::size_t pos = 0; pos + 4 <= d.length; pos += 4) {
    const WORD serviceId = static_cast<WORD>((d.body[pos] << 8) | d.body[pos + 1]);
    ChannelDataInfoNode* node = store->FindChannelDataInfoByServiceID(serviceId);
    if (node != nullptr) node->Info.VirtualChannelNumber = static_cast<WORD>(((d.body[pos + 2] & 0x03) << 8) | d.body[pos + 3]);
  }
}

// The name length sits at byte 3, after the language code, and the text length directly follows
// the name. The first check makes sure that second length byte exists before it is read. With a
// 4-byte name and 3-byte text the body needs 5 + 4 + 3 = 12 bytes.
void ExtractEventNameAndTextFromShortEventDescriptor(const DescriptorView& d, EPGInfoNode* node) {
  if (!d || node == nullptr || d.length < 5) return;
  const std::size_t nameLength = d.body[3];
  if (4 + nameLength >= d.length) return;
  const std::size_t textLength = d.body[4 + nameLength];
  // language code, both length bytes and both strings inside the descriptor.
  if (5 + nameLength + textLength > d.length) return;
  EPG_PROGRAM_INFO& info = node->Info;
  assignBytes(info.pEventName, info.EventNameLength, d.body + 4, nameLength);
  assignBytes(info.pEventText, info.EventTextLength, d.body + 5 + nameLength, textLength);
}

// `index` selects the caption slot, and each language takes eight bytes. Languages beyond
// kMaxSubtitleLanguages are dropped. Array elements past LanguageCount are not cleared, so readers
// must stop at that count.
void ExtractDvbSubtitleInfoFromSubtitlingDescriptor(const DescriptorView& d, ChannelDataInfoNode* node, int index) {
  if (!d || node == nullptr || index < 0 || index >= kMaxCaption) return;
  DVB_SUBTITLE_INFO& entry = node->Info.SubtitleInfo[index];
  std::size_t count = d.length / 8;
  if (count > kMaxSubtitleLanguages) count = kMaxSubtitleLanguages;
  entry.LanguageCount = static_cast<BYTE>(count);
  for (std::size_t i = 0; i < count; ++i) {
    const BYTE* e = d.body + 8 * i;
    // The three letters are packed with the first one highest, so "eng" becomes 0x656E67. Byte 3
    // and the last two bytes of the entry are not stored.
    entry.LanguageCode[i] = (static_cast<DWORD>(e[0]) << 16) | (static_cast<DWORD>(e[1]) << 8) | e[2];
    entry.CompositionPageID[i] = static_cast<WORD>((e[4] << 8) | e[5]);
  }
}

}  // namespace siparser
