// The demultiplexer pin templates against their golden bytes (packed here field by field from
// the decoders' record layouts), the media-index and stream-type tables, and a channel's pin
// retyped by stream type.
#include "medialib/demux_media_types.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "medialib/graph_manager.h"
#include "medialib/quillon.h"
#include "platform/dshow/cunknown.h"
#include "platform/dshow/mpeg2.h"
#include "platform/dshow/standard_classes.h"

namespace {

using medialib::DemuxMediaTemplate;

// Little-endian record packing.
class Packer {
 public:
  // Each call returns the packer itself, so a record reads as one chain in field order. The width
  // is in the method name, and swapping a u16 for a u32 shifts the bytes of all later fields.
  Packer& u16(unsigned v) { return put(v, 2); }
  Packer& u32(std::uint64_t v) { return put(v, 4); }
  Packer& u64(std::uint64_t v) { return put(v, 8); }
  // Takes two hex digits per byte, in the order written and without byte swapping. An odd digit at
  // the end is ignored.
  Packer& bytes(const std::string& hex) {
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      b.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return *this;
  }
  std::vector<BYTE> b;

 private:
  Packer& put(std::uint64_t v, int n) {
    // Lowest byte first: u16(0x0201) appends 01 02. Bits above n bytes are dropped, so a negative
    // rectangle value cast to 32 bits would keep its two's complement pattern.
    for (int i = 0; i < n; ++i) b.push_back(static_cast<BYTE>(v >> (8 * i)));
    return *this;
  }
};

// Packs the 18 bytes of a WAVEFORMATEX, with bits per sample fixed at 0. `extra` is just the size
// field: the caller has to append exactly that many bytes, as the DTS case does with 2, for a
// block of 20.
Packer waveFormat(unsigned tag, unsigned channels, unsigned rate, unsigned avgBytes, unsigned align, unsigned extra) {
  Packer p;
  p.u16(tag).u16(channels).u32(rate).u32(avgBytes).u16(align).u16(0).u16(extra);
  return p;
}

std::vector<BYTE> mpegWave(unsigned channels, unsigned align, unsigned layer, unsigned bitRate, unsigned flags) {
  Packer p = waveFormat(0x0050, channels, 48000, 32000, align, 22);
  // These fields make up the 22 extra bytes announced above: 2 + 4 + 2 + 2 + 2 + 2 + 4 + 4. With
  // the 18 of the wave header the block is 40 bytes, the length kExpected lists for the three
  // templates built here.
  p.u16(layer).u32(bitRate).u16(1).u16(1).u16(1).u16(flags).u32(0).u32(0);
  return p.b;
}

// Packs the 72 bytes of a VIDEOINFOHEADER2 that come before its bitmap header. The caller must go
// on with the 40-byte bitmap header and the MPEG-2 fields, or the offsets no longer match the
// record.
Packer videoInfoHeader2(std::array<int, 4> source, unsigned bitRate, std::uint64_t frameTime, unsigned aspectX,
                        unsigned aspectY) {
  Packer p;
  for (int v : source) p.u32(static_cast<std::uint32_t>(v));
  p.u32(0).u32(0).u32(0).u32(0);  // target
  p.u32(bitRate).u32(0).u64(frameTime).u32(0).u32(0).u32(aspectX).u32(aspectY).u32(0).u32(0);
  return p;
}

std::vector<BYTE> golden(DemuxMediaTemplate t) {
  switch (t) {
    case DemuxMediaTemplate::Mpeg2Video: {
      Packer p = videoInfoHeader2({0, 0, 720, 480}, 4000000, 333667, 4, 3);
      // The bitmap header, 40 bytes, then five 32-bit fields of which the second, 86, is the
      // length of the sequence header bytes that follow. In total 72 + 40 + 20 + 86 = 218, the
      // format length expected for this template.
      p.u32(40).u32(720).u32(480).u16(0).u16(0).u32(0).u32(0).u32(2000).u32(53031).u32(0).u32(0);
      p.u32(455832).u32(86).u32(2).u32(2).u32(0);
      p.bytes(
          "000001b32d01e02409c4238110111112121213131313141414141415151515151516161616161616171717171717171718181819"
          "181818191a1a1a1a191b1b1b1b1b1c1c1c1c1e1e1e1f1f21000001b5148200010000");
      return p.b;
    }
    case DemuxMediaTemplate::H264Video: {
      Packer p = videoInfoHeader2({0, 0, 0, 0}, 0, 0, 320, 180);
      // The four characters are packed lowest first and so lie in memory as "AVC1". The size field
      // of this bitmap header is 0, not 40 as in the MPEG-2 case, but the header still takes up 40
      // bytes.
      p.u32(0)
          .u32(1920)
          .u32(1080)
          .u16(0)
          .u16(0)
          .u32('A' | 'V' << 8 | 'C' << 16 | '1' << 24)
          .u32(0)
          .u32(0)
          .u32(0)
          .u32(0)
          .u32(0);
      p.u32(0).u32(38).u32(66).u32(12).u32(4);
      p.bytes("001d2742e00c95901419f9e1000007d200007530624006950009dffa718020000528ca815c80");
      // These 12 bytes lie beyond the 38 given as the sequence header length, yet they belong to
      // the block being compared: 72 + 40 + 20 + 38 + 12 = 182.
      p.bytes("fdfdfdfdabababababababab");
      return p.b;
    }
    case DemuxMediaTemplate::Ac3Audio:
      return mpegWave(6, 1, 0, 196608, 0x001C);
    case DemuxMediaTemplate::Mpeg2Audio:
      return mpegWave(2, 1, 2, 256000, 0x0016);
    case DemuxMediaTemplate::Mpeg1AudioPayload:
      return mpegWave(2, 768, 2, 256000, 0x001C);
    case DemuxMediaTemplate::DtsAudio:
      return waveFormat(0x0201, 5, 48000, 6196, 1006, 2).bytes("1310").b;
    case DemuxMediaTemplate::AacAdtsAudio:
    case DemuxMediaTemplate::AacLatmAudio:
      // ADTS and LATM share one format block, so the subtype in kExpected is what tells these two
      // templates apart. The returned vector is copied out of the temporary packer before that is
      // destroyed.
      return waveFormat(0x00FF, 2, 48000, 9375, 274, 5).bytes("1310000000").b;
    default:
      return {};
  }
}

struct Expected {
  DemuxMediaTemplate which;
  GUID major, subtype;
  ULONG sampleSize;
  GUID format;
  std::size_t formatLength;
};

// The lengths are written as numbers instead of being taken from golden(), so a packing slip there
// is caught too. Rows with length 0 have no block, and golden() is not called for them.
const Expected kExpected[] = {
    {DemuxMediaTemplate::Mpeg2Video, MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO, 1, FORMAT_MPEG2Video, 218},
    {DemuxMediaTemplate::H264Video, MEDIATYPE_Video, MEDIASUBTYPE_OrrelH264, 1, FORMAT_MPEG2Video, 182},
    {DemuxMediaTemplate::Ac3Audio, MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3, 1, FORMAT_WaveFormatEx, 40},
    {DemuxMediaTemplate::DtsAudio, MEDIATYPE_Audio, MEDIASUBTYPE_DTS, 1, FORMAT_WaveFormatEx, 20},
    {DemuxMediaTemplate::Mpeg2Audio, MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO, 1, FORMAT_WaveFormatEx, 40},
    {DemuxMediaTemplate::Mpeg1AudioPayload, MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Payload, 1, FORMAT_WaveFormatEx, 40},
    {DemuxMediaTemplate::AacAdtsAudio, MEDIATYPE_Audio, MEDIASUBTYPE_OrrelAacAdts, 1, FORMAT_WaveFormatEx, 23},
    {DemuxMediaTemplate::AacLatmAudio, MEDIATYPE_Audio, MEDIASUBTYPE_OrrelAacLatm, 1, FORMAT_WaveFormatEx, 23},
    {DemuxMediaTemplate::Mpeg2TransportStream, MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT, 188, FORMAT_None, 0},
    {DemuxMediaTemplate::Mpeg2SectionsNoSubtype, MEDIATYPE_MPEG2_SECTIONS, MEDIASUBTYPE_None, 0, FORMAT_None, 0},
    {DemuxMediaTemplate::Mpeg2SectionsData, MEDIATYPE_MPEG2_SECTIONS, MEDIASUBTYPE_MPEG2DATA, 0, FORMAT_None, 0},
};

TEST(DemuxMediaTypes, EveryTemplateMatchesItsGoldenBytes) {
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(static_cast<int>(e.which));
    AM_MEDIA_TYPE mt;
    // Filled with a nonzero pattern so that a field the builder leaves unset fails its check. This
    // matters most for the null pointers and zero sizes, which a cleared struct would satisfy by
    // itself.
    std::memset(&mt, 0xCD, sizeof mt);
    medialib::BuildDemuxPinMediaType(e.which, &mt);
    EXPECT_EQ(mt.majortype, e.major);
    EXPECT_EQ(mt.subtype, e.subtype);
    EXPECT_EQ(mt.bFixedSizeSamples, TRUE);
    EXPECT_EQ(mt.bTemporalCompression, FALSE);
    EXPECT_EQ(mt.lSampleSize, e.sampleSize);
    EXPECT_EQ(mt.formattype, e.format);
    EXPECT_EQ(mt.pUnk, nullptr);
    // Has to stop the test on a mismatch, because the length is used next to read from pbFormat.
    ASSERT_EQ(mt.cbFormat, e.formatLength);
    if (e.formatLength == 0) {
      EXPECT_EQ(mt.pbFormat, nullptr);
      continue;
    }
    const std::vector<BYTE> block(mt.pbFormat, mt.pbFormat + mt.cbFormat);
    EXPECT_EQ(block, golden(e.which));
  }
}

TEST(DemuxMediaTypes, MediaIndicesAndStreamTypesChooseTheirTemplates) {
  using T = DemuxMediaTemplate;
  // The position in the list is the media index, and nullopt means that the index has no template.
  // The last entry, 16, pins the first index after the mapped ones, so entries cannot be inserted
  // without moving the rest.
  const std::vector<std::optional<T>> byIndex = {T::Mpeg2Video,
                                                 T::Mpeg2Video,
                                                 T::H264Video,
                                                 T::Ac3Audio,
                                                 T::AacAdtsAudio,
                                                 T::AacLatmAudio,
                                                 T::Mpeg1AudioPayload,
                                                 T::Mpeg2Audio,
                                                 T::DtsAudio,
                                                 std::nullopt,
                                                 T::Mpeg2SectionsData,
                                                 T::Mpeg2TransportStream,
                                                 T::Mpeg2TransportStream,
                                                 T::Mpeg2SectionsNoSubtype,
                                                 T::Mpeg2SectionsNoSubtype,
                                                 T::Mpeg2TransportStream,
                                                 std::nullopt};
  for (DWORD i = 0; i < byIndex.size(); ++i) EXPECT_EQ(medialib::templateForMediaIndex(i), byIndex[i]) << i;
  EXPECT_EQ(medialib::templateForMediaIndex(0xFFFFFFFF), std::nullopt);

  // Stream type codes are numbered differently from media indices: DTS is code 19 here but index 8
  // above, and AC-3 is 5 against 3. The two lookups are therefore not interchangeable.
  const std::vector<std::optional<T>> byCode = {T::Mpeg2Video,
                                                T::Mpeg2Video,
                                                T::Mpeg2SectionsNoSubtype,
                                                T::H264Video,
                                                T::Mpeg2SectionsNoSubtype,
                                                T::Ac3Audio,
                                                T::Mpeg1AudioPayload,
                                                T::Mpeg2Audio,
                                                T::AacAdtsAudio,
                                                T::AacLatmAudio,
                                                std::nullopt,
                                                T::Mpeg2TransportStream,
                                                T::Mpeg2TransportStream,
                                                std::nullopt,
                                                T::Mpeg2SectionsNoSubtype,
                                                T::Mpeg2SectionsData,
                                                T::Mpeg2SectionsNoSubtype,
                                                T::Mpeg2TransportStream,
                                                T::Mpeg2TransportStream,
                                                T::DtsAudio,
                                                std::nullopt,
                                                std::nullopt};
  for (DWORD c = 0; c < byCode.size(); ++c) EXPECT_EQ(medialib::templateForStreamType(c), byCode[c]) << c;
}

// Records what reaches IMpeg2Demultiplexer::SetOutputPinMediaType.
class RecordingDemux final : public CUnknown, public IMpeg2Demultiplexer {
 public:
  RecordingDemux() : CUnknown(NAME("Recording demultiplexer"), nullptr) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // The cast selects the demultiplexer base among the two base classes, so the caller gets the
    // right vtable. Other interface requests are left to CUnknown.
    if (riid == IID_IMpeg2Demultiplexer) return GetInterface(static_cast<IMpeg2Demultiplexer*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT CreateOutputPin(AM_MEDIA_TYPE*, LPWSTR, IPin**) override { return E_NOTIMPL; }
  HRESULT SetOutputPinMediaType(LPWSTR name, AM_MEDIA_TYPE* mt) override {
    // Copies the name and the format bytes instead of keeping the pointers, so the checks made
    // after the call do not depend on buffers that belong to the caller.
    calls.push_back({name, mt->subtype, std::vector<BYTE>(mt->pbFormat, mt->pbFormat + mt->cbFormat)});
    return S_OK;
  }
  HRESULT DeleteOutputPin(LPWSTR) override { return E_NOTIMPL; }

  struct Call {
    std::u16string name;
    GUID subtype;
    std::vector<BYTE> format;
  };
  std::vector<Call> calls;
};

TEST(DemuxMediaTypes, AChannelsPinIsRetypedByStreamTypeAndUnknownCodesCallNothing) {
  ASSERT_EQ(QLN_InitializeComponent(), TRUE);
  medialib::MyFilterGraph& gm = *medialib::graphManager();
  RecordingDemux demux;
  // The object is on the stack and a CUnknown starts with a count of 0. This extra reference keeps
  // balanced AddRef and Release calls from bringing the count back to 0, at which point CUnknown
  // would delete the object.
  demux.NonDelegatingAddRef();
  gm.setComponent(medialib::Component::DemuxPinControl, static_cast<IMpeg2Demultiplexer*>(&demux));
  medialib::DemuxChannelNode first, second;
  // The returned numbers, 0 and 1, are the channel ids used below. Naming and retyping the second
  // one shows that the id picks the node, which a lone channel 0 could not.
  ASSERT_EQ(gm.AllocateDemuxChannel(&first), 0);
  ASSERT_EQ(gm.AllocateDemuxChannel(&second), 1);
  // sizeof of the literal includes its terminating zero, so the copied name is complete.
  std::memcpy(second.PinName, u"Audio", sizeof u"Audio");

  EXPECT_EQ(gm.SetDemuxChannelMediaType(1, 19), S_OK);
  ASSERT_EQ(demux.calls.size(), 1u);
  EXPECT_EQ(demux.calls[0].name, u"Audio");
  EXPECT_EQ(demux.calls[0].subtype, MEDIASUBTYPE_DTS);
  EXPECT_EQ(demux.calls[0].format, golden(DemuxMediaTemplate::DtsAudio));

  // 10, 13 and 20 are codes without a template in the table above. The last check of this group
  // confirms that neither they nor the missing channel reached the demultiplexer.
  for (DWORD code : {10u, 13u, 20u, 0xFFFFFFFFu}) EXPECT_EQ(gm.SetDemuxChannelMediaType(1, code), E_FAIL) << code;
  // Code 1 does have a template, so this failure comes from the channel id and not from the code.
  EXPECT_EQ(gm.SetDemuxChannelMediaType(2, 1), E_FAIL);  // no such channel
  EXPECT_EQ(demux.calls.size(), 1u);

  // The component is released and the channels are dropped while `demux`, `first` and `second`
  // still exist. Otherwise the graph manager would be left with pointers into a stack frame that
  // is gone.
  gm.releaseComponent(medialib::Component::DemuxPinControl);
  gm.ResetGraphManagerState();  // the nodes are the test's own
  QLN_UninitializeComponent();
}

}  // namespace
