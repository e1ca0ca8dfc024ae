// A small graph around the demultiplexer: a TS push source on its input, a recording sink on the
// live output and a file-writer stand-in on the record output; everything is disconnected again
// at the end, so the filters can go.
#pragma once

#include <utility>
#include <vector>

#include "tests/demux/demux_support.h"

namespace demuxtest {

class StreamGraph {
 public:
  explicit StreamGraph(bool connectRecord = true);
  ~StreamGraph();

  // A data pin made through IMpeg2Demultiplexer and connected to a new recording sink that
  // accepts `major`.
  Ref<dshowkit::RecordingSink> addDataPin(const char16_t* name, const GUID& major, IPin** pin);
  // The same with a sink that keeps the order of samples and end of stream.
  Ref<EndOfStreamSink> addEndOfStreamPin(const char16_t* name, const GUID& major, IPin** pin);
  // Delivers `data` cut into samples of `sampleSize` bytes at the pace the filter takes them, so
  // that no queue of the filter ever refuses a copy (the live output's samples, and the queues of
  // the data pins made above, are the pace), then the end of the stream.
  void pushWithoutLoss(const std::vector<BYTE>& data, std::size_t sampleSize);
  // The pin is gone (deleted with its connection): nothing to disconnect at the end.
  void forgetLinksOf(IPin* out);
  HRESULT run();
  HRESULT stop();

  DemuxHandle demux;
  Ref<dshowkit::TsPushSource> source = dshowkit::TsPushSource::create();
  Ref<dshowkit::RecordingSink> live = dshowkit::RecordingSink::create();
  Ref<FileSinkRecorder> record = FileSinkRecorder::create();
  std::vector<Ref<dshowkit::RecordingSink>> dataSinks;
  std::vector<Ref<EndOfStreamSink>> endOfStreamSinks;

 private:
  std::vector<IBaseFilter*> filters();
  // Adds the data pin behind `created` to those pushWithoutLoss waits for.
  void pace(IPin* created);
  std::vector<std::pair<IPin*, IPin*>> m_links;
  std::vector<std::pair<IPin*, CTSDecryptDemuxStreamDataOutputPIN*>> m_pacedPins;
  bool m_running = false;
};

}  // namespace demuxtest
