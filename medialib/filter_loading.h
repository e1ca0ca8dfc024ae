// How components enter the library's graphs: the fixed components, each loaded by class
// identifier under a fixed name into its component member, and the device categories the device
// loaders and the device-listing exports walk. The loaders themselves are methods of the graph
// manager (filter_loading.cpp).
#pragma once

#include <array>

#include "filters/demux/orrel_demux.h"
#include "filters/netprovider/iorrelnetworkprovider.h"
#include "filters/siparser/iorrelsiparser.h"
#include "medialib/components.h"
#include "platform/dshow/device_enum.h"
#include "platform/dshow/file_source.h"
#include "platform/dshow/standard_classes.h"
#include "platform/dshow/standard_filters.h"
#include "platform/ks/ks.h"

// Outside components the library loads by class identifier only.
DEFINE_GUID(CLSID_OrrelStreamFileWriter, 0x91723D2D, 0x9E17, 0x4516, 0x95, 0xA7, 0x5B, 0x63, 0xC9, 0x00, 0x56, 0x7B);
// kFixedFilters copies these identifiers in a constant expression, so DEFINE_GUID has to give them
// their values here; a mere extern declaration would not compile there.
DEFINE_GUID(CLSID_OrrelMpegMuxer, 0xEEC163B4, 0x9F74, 0x4B5A, 0x8F, 0x12, 0x15, 0x0E, 0xE7, 0xA3, 0x30, 0xBC);
DEFINE_GUID(CLSID_OrrelMpeg2VideoEncoder, 0xAB6F48F0, 0x7237, 0x49B2, 0x88, 0xA6, 0xBE, 0x75, 0xFB, 0x5B, 0x54, 0x41);
DEFINE_GUID(CLSID_OrrelMp3AudioEncoder, 0x0269FC65, 0xDC92, 0x4D25, 0xAA, 0xB4, 0x6C, 0x75, 0xBA, 0x4B, 0x03, 0xCB);
// A different class from CLSID_OrrelMpegMuxer above: that one fills the ProgramStreamMultiplexer
// member, this one Mpeg2Multiplexer.
DEFINE_GUID(CLSID_OrrelMpeg2Muxer, 0xAF76B26C, 0xECDE, 0x4515, 0xBB, 0x41, 0xC1, 0x49, 0xBB, 0xC3, 0x62, 0xCE);
DEFINE_GUID(CLSID_OrrelBmlBrowser, 0x7E13BE2D, 0x8FCE, 0x4C66, 0xA1, 0xFF, 0xFE, 0x65, 0x80, 0xCE, 0xBD, 0x7B);
DEFINE_GUID(CLSID_OrrelNullTerminal, 0x549AA259, 0x02A6, 0x4163, 0x8A, 0x7E, 0x2A, 0x76, 0xBD, 0x44, 0x7C, 0xAF);
DEFINE_GUID(CLSID_OrrelDeinterlacer, 0x86897644, 0xD365, 0x4AC7, 0x9E, 0x10, 0xA0, 0xE9, 0xF5, 0xD5, 0x24, 0xAA);
DEFINE_GUID(CLSID_OrrelMpegStreamSource, 0x2BEF97E5, 0xA045, 0x44F9, 0x90, 0x82, 0x0B, 0xD1, 0x32, 0xCF, 0xFD, 0x73);

namespace medialib {

// The components with a loader of their own, one per row of kFixedFilters.
enum class FixedFilter : BYTE {
  // The enumerators carry no explicit values because their position is the row index in
  // kFixedFilters: VideoInfiniteTee is 0, TSFileWriter is 2. Insert or move one only together with
  // its row.
  VideoInfiniteTee,
  AudioInfiniteTee,
  TSFileWriter,
  PSFileWriter,
  AVIDecompressor,
  AVIDecompressorForRecording,
  FileSourceAsynchronous,
  ProgramStreamMpegMuxer,
  OrrelMpeg2VideoEncoder,
  OrrelMp3AudioEncoder,
  StreamFileWriter,
  Mpeg2Muxer,
  WMASFWriter,
  WMASFReader,
  NetworkProvider,
  BMLBrowser,
  SIParser,
  TransportStreamDecryptDemux,
  NullTerminal,
  Deinterlace,
  MpegStreamSource,
};

// All that LoadFixedFilter needs to know about one filter. The texts are pointers to string
// literals, so rows can be copied and kept freely.
struct FixedFilterRow {
  // Not used for the load itself; it lets fixedFilterRowsInOrder compare the row's place with its
  // enumerator.
  FixedFilter filter;
  const char* loader;  // the loader's name in its trace texts
  CLSID clsid;
  const WCHAR* graphName;  // the name the filter enters the graph under
  // Names both the slot that holds the filter and the entry of Loaded that is set to 1 on success.
  // Rows that could be loaded together therefore need different members.
  Component member;
  const char* failure;  // traced when the load fails
};

// One class may serve several rows: CLSID_InfTee, CLSID_OrrelStreamFileWriter and CLSID_AVIDec
// each appear twice, with a different member and graph name each time, so that two instances can
// exist side by side. The array takes its size from the rows, so adding one needs no count to be
// changed.
inline constexpr auto kFixedFilters = std::to_array<FixedFilterRow>({
    {FixedFilter::VideoInfiniteTee, "LoadVideoInfiniteTeeFilter", CLSID_InfTee, u"Video Infinite Tee",
     Component::VideoTee, "Couldn't Load Backend Infinite Tee Filter !"},
    {FixedFilter::AudioInfiniteTee, "LoadAudioInfiniteTeeFilter", CLSID_InfTee, u"Audio Infinite Tee",
     Component::AudioTee, "Couldn't Load Backend Infinite Tee Filter !"},
    {FixedFilter::TSFileWriter, "LoadTSFileWriterFilter", CLSID_OrrelStreamFileWriter, u"Orrel's TS File Writer",
     Component::TransportStreamFileWriter, "Couldn't Load Transport Stream File Writer Filter !"},
    {FixedFilter::PSFileWriter, "LoadPSFileWriterFilter", CLSID_OrrelStreamFileWriter, u"Orrel's PS File Writer",
     Component::ProgramStreamFileWriter, "Couldn't Load Program Stream File Writer Filter !"},
    {FixedFilter::AVIDecompressor, "LoadAVIDecompressorFilter", CLSID_AVIDec, u"Orrel AVI Decompressor",
     Component::AviDecompressor, "Couldn't Load AVI Decompressor Filter !"},
    {FixedFilter::AVIDecompressorForRecording, "LoadAVIDecompressorFilterForRecording", CLSID_AVIDec,
     u"Orrel AVI Decompressor For Recording", Component::AviDecompressorForRecording,
     "Couldn't Load AVI Decompressor Filter !"},
    {FixedFilter::FileSourceAsynchronous, "LoadFileSourceAsynchronousFilter", CLSID_AsyncReader, u"Async File Source",
     Component::AsyncFileSource, "Couldn't Load Asynchronous File Source Filter !"},
    {FixedFilter::ProgramStreamMpegMuxer, "LoadProgramStreamMpegMuxer", CLSID_OrrelMpegMuxer, u"Orrel's MPEG MUX",
     Component::ProgramStreamMultiplexer, "Couldn't Load MPEG Muxer Filter !"},
    {FixedFilter::OrrelMpeg2VideoEncoder, "LoadOrrelMpeg2VideoEncoderFilter", CLSID_OrrelMpeg2VideoEncoder,
     u"Orrel's Mpeg-2 Video Encoder", Component::Mpeg2VideoEncoder, "Couldn't Load Mpeg-2 Video Encoder Filter !"},
    {FixedFilter::OrrelMp3AudioEncoder, "LoadOrrelMp3AudioEncoderFilter", CLSID_OrrelMp3AudioEncoder,
     u"Orrel's MP3 Audio Encoder", Component::Mp3AudioEncoder, "Couldn't Load MP3 Audio Encoder Filter !"},
    {FixedFilter::StreamFileWriter, "LoadStreamFileWriterFilter", CLSID_FileWriter, u"Orrel's Stream File Writer",
     Component::StreamFileWriter, "Couldn't Load Stream File Writer Filter !"},
    {FixedFilter::Mpeg2Muxer, "LoadMpeg2MuxerFilter", CLSID_OrrelMpeg2Muxer, u"Orrel's MPEG-2 Muxer",
     Component::Mpeg2Multiplexer, "Couldn't Load Orrel's MPEG-2 Muxer Filter !"},
    {FixedFilter::WMASFWriter, "LoadWMASFWriterFilter", CLSID_WMAsfWriter, u"Orrel's ASF Writer", Component::AsfWriter,
     "Couldn't Load Orrel's ASF Writer Filter !"},
    {FixedFilter::WMASFReader, "LoadWMASFReaderFilter", CLSID_WMAsfReader, u"Orrel's ASF Reader", Component::AsfReader,
     "Couldn't Load Orrel's ASF Reader Filter !"},
    {FixedFilter::NetworkProvider, "LoadNetworkProvider", CLSID_OrrelNetworkProvider, u"Orrel's Network Provider",
     Component::NetworkProvider, "Couldn't Load Orrel Vane Network Provider Filter !"},
    {FixedFilter::BMLBrowser, "LoadBMLBrowserFilter", CLSID_OrrelBmlBrowser, u"Orrel's BML Browser",
     Component::BmlBrowser, "Couldn't Load Orrel BML Browser Filter !"},
    {FixedFilter::SIParser, "LoadSIParserFilter", CLSID_OrrelSIParser, u"Orrel's SI Parser", Component::SIParser,
     "Couldn't Load Orrel SI Parser Filter !"},
    {FixedFilter::TransportStreamDecryptDemux, "LoadTransportStreamDecryptDemuxFilter", CLSID_OrrelTSDecryptDemux,
     u"Orrel's TS Decryptor And Demux", Component::Demultiplexer, "Couldn't Load TS Decrypt And Demux Filter !"},
    {FixedFilter::NullTerminal, "LoadNullTerminalFilter", CLSID_OrrelNullTerminal, u"Null Terminal",
     Component::NullTerminal, "Couldn't Load Null Terminal Filter !"},
    {FixedFilter::Deinterlace, "LoadDeinterlaceFilter", CLSID_OrrelDeinterlacer, u"Orrel Video Deinterlace",
     Component::Deinterlacer, "Couldn't Load Video Deinterlace Filter !"},
    {FixedFilter::MpegStreamSource, "LoadMpegStreamSourceFilter", CLSID_OrrelMpegStreamSource,
     u"Orrel's Mpeg Stream Source", Component::StreamSource, "Couldn't Load Mpeg Stream Source Filter !"},
});

// Checks that row i describes enumerator i. If the TS and PS writer rows were swapped, i = 2 would
// find PSFileWriter, whose value is 3, and the result would be false. The loop walks the rows and
// not the enumerators, so it does not notice an enumerator added at the end without a row; add
// both together.
constexpr bool fixedFilterRowsInOrder() {
  for (std::size_t i = 0; i < kFixedFilters.size(); ++i) {
    if (static_cast<std::size_t>(kFixedFilters[i].filter) != i) return false;
  }
  return true;
}
// Turns a misplaced row into a build error, where it would otherwise load the wrong filter into
// the wrong member at run time.
static_assert(fixedFilterRowsInOrder());

// Plain indexing with no search and no range check: it depends on the order asserted above and on
// `f` being a declared enumerator. The reference points into the constant table and stays valid
// for the whole run.
constexpr const FixedFilterRow& fixedFilterRow(FixedFilter f) { return kFixedFilters[static_cast<std::size_t>(f)]; }

// The video renderers, newest generation first, and the audio renderer.
inline constexpr WCHAR kVideoRendererName[] = u"Video Renderer";
// These are the names the renderers have inside the graph. Both video renderer generations use the
// same one, so code that looks the filter up by name need not know which was loaded.
inline constexpr WCHAR kAudioRendererName[] = u"Audio Renderer";

// The device category a device-dedication selector names (QLN_CheckMediaDeviceDedicatedExist):
// 0 digital tuners, 1 to 4 analog tuners, 5 video capture devices; null for any other.
constexpr const GUID* dedicatedDeviceCategory(DWORD selector) {
  // The result points to a GUID that outlives the call, so callers may keep it and must not free
  // it.
  if (selector == 0) return &KSCATEGORY_BDA_NETWORK_TUNER;
  // Selectors 1 to 4 all lead to the same category, so 3 gives the same search as 1, and only the
  // device names passed along tell one tuner from another.
  if (selector >= 1 && selector <= 4) return &AM_KSCATEGORY_TVTUNER;
  if (selector == 5) return &CLSID_VideoInputDeviceCategory;
  // From 6 upward there is no category. CheckMediaDeviceDedicatedExist tests for this null before
  // using the pointer, traces it and answers FALSE; a new caller needs the same test.
  return nullptr;
}

// A device's names are compared and copied with this limit, in characters.
inline constexpr std::size_t kDeviceNameCompareUnits = 256;

}  // namespace medialib
