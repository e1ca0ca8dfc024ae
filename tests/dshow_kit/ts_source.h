// A push source filter for filter tests: one output pin offering a transport stream
// (MEDIATYPE_Stream / MEDIASUBTYPE_MPEG2_TRANSPORT, or a type the test offers) that delivers a
// given byte buffer cut into chunks as the test says, on the calling thread or on a streaming
// thread of its own.
#pragma once

#include <thread>
#include <vector>

#include "platform/dshow/pin.h"
#include "tests/dshow_kit/ref.h"

namespace dshowkit {

// How the data is cut into samples: all chunks of one size, or a list of sizes used in turn
// (and again from the start while data remains).
struct Chunking {
  std::vector<std::size_t> sizes;
  static Chunking fixed(std::size_t size) { return {{size}}; }
  static Chunking list(std::vector<std::size_t> sizes) { return {std::move(sizes)}; }
  // The chunk lengths for `total` bytes.
  std::vector<std::size_t> cut(std::size_t total) const;
};

class TsPushSource;

class TsSourcePin final : public CBaseOutputPin {
 public:
  TsSourcePin(TsPushSource* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;

 private:
  TsPushSource* m_source;
};

class TsPushSource final : public CBaseFilter {
 public:
  // A new source with one reference, owned by the returned Ref.
  static Ref<TsPushSource> create();
  ~TsPushSource() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;

  IPin* outputPin() { return &m_pin; }
  TsSourcePin& pin() { return m_pin; }

  void setData(std::vector<BYTE> data, Chunking chunking);
  // Buffers of the allocator the pin asks for (size 0: the largest chunk).
  void setBuffers(LONG count, LONG size = 0);
  // Stamps sample i with [first + i * step, first + (i + 1) * step].
  void setTimestamps(REFERENCE_TIME first, REFERENCE_TIME step);
  void setEndOfStream(bool send) { m_sendEndOfStream = send; }
  // Offers (and takes) `type` in place of the transport stream, for elementary-stream tests.
  void offer(const CMediaType& type) { m_type = type; }
  const CMediaType& offered() const { return m_type; }
  // The first sample of the next delivery carries `type` as its own (a change of format in the
  // stream); an invalid type (the default) sends none.
  void changeTypeAtFirstSample(const CMediaType& type) { m_firstSampleType = type; }

  // Delivers every chunk on the calling thread. Stops at the first failure (S_FALSE from a
  // flushing pin is not one) and returns it; else S_OK.
  HRESULT deliverAll();
  // The same on a streaming thread (registered with the clock); join gives its result.
  void startStreaming();
  HRESULT joinStreaming();

  std::size_t chunksDelivered() const { return m_delivered; }
  LONG bufferCount() const { return m_bufferCount; }
  LONG bufferSize() const;

 private:
  TsPushSource();

  CCritSec m_lock;
  TsSourcePin m_pin;
  std::vector<BYTE> m_data;
  Chunking m_chunking = Chunking::fixed(188);
  LONG m_bufferCount = 4;
  LONG m_bufferSize = 0;
  bool m_stamp = false;
  REFERENCE_TIME m_first = 0;
  REFERENCE_TIME m_step = 0;
  bool m_sendEndOfStream = true;
  CMediaType m_type;
  CMediaType m_firstSampleType;
  std::atomic<std::size_t> m_delivered{0};
  std::thread m_thread;
  HRESULT m_threadResult = S_OK;
};

}  // namespace dshowkit
