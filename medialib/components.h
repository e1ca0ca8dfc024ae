// The graph manager's component table: one counted interface pointer per component the library
// places into its filter graph (or keeps from one), in member order. Components marked "loaded
// flag" have a flag that says the component was added to the graph and must be removed by the
// teardown.
#pragma once

#include <array>

#include "platform/win32/types.h"

namespace medialib {

// Names the slots of the component table and describes each in a constant row, so a component's
// numeric value serves as its index everywhere. The graph manager's `Components` array is
// subscripted through `indexOf`, and `kComponents` adds a readable name and the loaded flag under
// the same index. Because position is the only link between enumerators and rows, a compile-time
// check compares them one by one. Inserting or moving an enumerator shifts the index of those
// after it, so the rows must move with it.
enum class Component : BYTE {
  FilterGraph,             // IGraphBuilder
  DeviceEnumerator,        // ICreateDevEnum
  DemuxPinControl,         // IMpeg2Demultiplexer of the demultiplexer
  DemuxTeletextPin,        // IPin "TS ttx"
  DemuxBmlSectionPin,      // IPin "BML Section"
  NetworkProvider,         // IBaseFilter
  NetworkProviderControl,  // the network provider's private interface
  BmlBrowser,
  SIParser,
  TextStreamRenderer,
  DigitalTuner,
  ReceiverComponent,
  RemoteControlDevice,
  AnalogTuner,
  AnalogCrossbar,
  AnalogTvAudio,
  AnalogCapture,
  StreamSource,
  NullTerminal,
  Deinterlacer,
  AviDecompressor,
  AviDecompressorForRecording,
  VideoRenderer,
  AudioRenderer,
  VideoTee,
  AudioTee,
  TransportStreamFileWriter,
  AsyncFileSource,
  PlaybackComponent1,
  PlaybackComponent2,
  CurrentMpegVideoDecoder,
  CurrentAacAudioDecoder,
  CurrentH264VideoDecoder,
  PlaybackComponent3,
  PlaybackComponent4,
  ProgramStreamFileWriter,
  ProgramStreamMultiplexer,
  Demultiplexer,
  AsfWriter,
  AsfReader,
  Mpeg2VideoEncoder,
  Mp3AudioEncoder,
  StreamFileWriter,
  Mpeg2Multiplexer,
};

// Kept by hand, one above the value of the last enumerator: `Mpeg2Multiplexer` is 43. A new
// component needs an enumerator, a row and a higher count together.
inline constexpr std::size_t kComponentCount = 44;

// `component` repeats the row's own position so that the order can be checked; `loadedFlag` is
// true only for components that the teardown has to take out of the graph.
struct ComponentInfo {
  Component component;
  const char* what;
  bool loadedFlag;
};

// The fixed array size rejects surplus rows at compile time. Interfaces obtained from another
// component, such as `DemuxPinControl` and the two demultiplexer pins, carry false because they
// are not filters added to the graph themselves; the three "current decoder" entries carry false
// too.
inline constexpr std::array<ComponentInfo, kComponentCount> kComponents{{
    {Component::FilterGraph, "filter graph manager", false},
    {Component::DeviceEnumerator, "system device enumerator", false},
    {Component::DemuxPinControl, "demultiplexer output-pin control", false},
    {Component::DemuxTeletextPin, "demultiplexer pin \"TS ttx\"", false},
    {Component::DemuxBmlSectionPin, "demultiplexer pin \"BML Section\"", false},
    {Component::NetworkProvider, "network provider filter", true},
    {Component::NetworkProviderControl, "network provider private interface", false},
    {Component::BmlBrowser, "BML browser filter", true},
    {Component::SIParser, "PSI/SI parser filter", true},
    {Component::TextStreamRenderer, "text-stream renderer filter", true},
    {Component::DigitalTuner, "digital tuner device filter", true},
    {Component::ReceiverComponent, "BDA receiver component", true},
    {Component::RemoteControlDevice, "remote-control device filter", true},
    {Component::AnalogTuner, "analog tuner", true},
    {Component::AnalogCrossbar, "analog crossbar", true},
    {Component::AnalogTvAudio, "analog TV audio", true},
    {Component::AnalogCapture, "analog capture", true},
    {Component::StreamSource, "MPEG stream source", true},
    {Component::NullTerminal, "null terminal", true},
    {Component::Deinterlacer, "video deinterlacer", true},
    {Component::AviDecompressor, "AVI decompressor", true},
    {Component::AviDecompressorForRecording, "AVI decompressor for recording", true},
    {Component::VideoRenderer, "video renderer", true},
    {Component::AudioRenderer, "audio renderer", true},
    {Component::VideoTee, "video infinite tee", true},
    {Component::AudioTee, "audio infinite tee", true},
    {Component::TransportStreamFileWriter, "transport-stream file writer", true},
    {Component::AsyncFileSource, "asynchronous file source", true},
    {Component::PlaybackComponent1, "playback component 1", true},
    {Component::PlaybackComponent2, "playback component 2", true},
    {Component::CurrentMpegVideoDecoder, "current MPEG video decoder", false},
    {Component::CurrentAacAudioDecoder, "current AAC audio decoder", false},
    {Component::CurrentH264VideoDecoder, "current H.264 video decoder", false},
    {Component::PlaybackComponent3, "playback component 3", true},
    {Component::PlaybackComponent4, "playback component 4", true},
    {Component::ProgramStreamFileWriter, "program-stream file writer", true},
    {Component::ProgramStreamMultiplexer, "MPEG program-stream multiplexer", true},
    {Component::Demultiplexer, "transport-stream demultiplexer filter", true},
    {Component::AsfWriter, "Windows Media ASF writer", true},
    {Component::AsfReader, "Windows Media ASF reader", true},
    {Component::Mpeg2VideoEncoder, "MPEG-2 video encoder", true},
    {Component::Mp3AudioEncoder, "MP3 audio encoder", true},
    {Component::StreamFileWriter, "stream file writer", true},
    {Component::Mpeg2Multiplexer, "MPEG-2 multiplexer", true},
}};

// Also catches a missing row: with the count raised to 45 but no row added, the last element is
// value-initialized, its `component` is 0 (`FilterGraph`), and 0 differs from index 44.
constexpr bool componentRowsInMemberOrder() {
  for (std::size_t i = 0; i < kComponents.size(); ++i) {
    if (static_cast<std::size_t>(kComponents[i].component) != i) return false;
  }
  return true;
}
// Stops the build on a misplaced row, which would otherwise pair a component with another one's
// name and loaded flag.
static_assert(componentRowsInMemberOrder());

// A scoped enum doesn't convert to an integer implicitly, so array subscripts go through this
// cast. It does no range check.
constexpr std::size_t indexOf(Component c) { return static_cast<std::size_t>(c); }

}  // namespace medialib
