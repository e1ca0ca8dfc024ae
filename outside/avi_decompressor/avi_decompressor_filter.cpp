// The AVI decompressor: video pictures in (uncompressed, or a codec libavcodec decodes), the same
// pictures out as 32-bit RGB with top-down rows, sample times kept.
#include <algorithm>
#include <cstring>

#include "outside/avi_decompressor/picture_decompress.h"
#include "outside/ffmpeg_common/stream_filter.h"
#include "platform/com/plugin_module.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/formats.h"
#include "platform/dshow/standard_classes.h"

namespace {

constexpr LONG kOutputBuffers = 3;

// The bitmap header of a VIDEOINFOHEADER type, when the type is one.
bool headerOf(const CMediaType& type, BITMAPINFOHEADER* header, REFERENCE_TIME* frameTime) {
  // Nothing is written to the out parameters when this fails. The length check has to come before
  // the copy below, which reads a whole VIDEOINFOHEADER.
  if (*type.Type() != MEDIATYPE_Video || *type.FormatType() != FORMAT_VideoInfo || type.Format() == nullptr ||
      type.FormatLength() < sizeof(VIDEOINFOHEADER))
    return false;
  VIDEOINFOHEADER info;
  // Copied out instead of read through a cast, so the format block needs no particular alignment.
  std::memcpy(&info, type.Format(), sizeof info);
  *header = info.bmiHeader;
  if (frameTime) *frameTime = info.AvgTimePerFrame;
  return true;
}

CMediaType rgbType(LONG width, LONG height, REFERENCE_TIME frameTime) {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_RGB32);
  mt.SetFormatType(&FORMAT_VideoInfo);
  VIDEOINFOHEADER info{};
  info.AvgTimePerFrame = frameTime;
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  // Four bytes per pixel keep rows DWORD-aligned without padding: 320 by 240 gives 307200 bytes.
  // The height must be positive here, as it is negated only for biHeight.
  info.bmiHeader.biSizeImage = static_cast<DWORD>(width * height * 4);
  info.rcSource = {0, 0, width, height};
  info.rcTarget = info.rcSource;
  mt.SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof info);
  mt.SetSampleSize(info.bmiHeader.biSizeImage);
  return mt;
}

}  // namespace

// Turns each compressed or raw video sample into RGB32 samples. Setting the input type fixes both
// the header the decompressor is opened with and the single output type offered downstream, so the
// input pin has to be connected first. While streaming, each input sample is pushed through the
// decompressor, which hands pictures to a callback that copies them into output buffers and
// delivers them.
class AviDecompressorFilter final : public outside::StreamFilter {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    auto* f = new AviDecompressorFilter(outer);
    if (phr) *phr = S_OK;
    return f;
  }

  HRESULT CheckInputType(const CMediaType& type) override {
    BITMAPINFOHEADER header;
    return headerOf(type, &header, nullptr) && outside::PictureDecompressor::accepts(header) ? S_OK
                                                                                              : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT SetInputType(const CMediaType& type) override {
    BITMAPINFOHEADER header;
    REFERENCE_TIME frameTime = 0;
    if (!headerOf(type, &header, &frameTime) || !outside::PictureDecompressor::accepts(header))
      return VFW_E_TYPE_NOT_ACCEPTED;
    inputHeader_ = header;
    // An input height of 240 or -240 both become -240 in the output type, because rgbType negates
    // what it is given.
    output_ = rgbType(header.biWidth, std::abs(header.biHeight), frameTime);
    return S_OK;
  }
  HRESULT GetOutputType(int position, CMediaType* type) override {
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *type = output_;
    return S_OK;
  }
  HRESULT CheckOutputType(const CMediaType& type) override {
    // output_ follows from the input type, so it counts only while the input is connected.
    return input().IsConnected() && type == output_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The floor of 1 keeps the requested size above zero when a dimension is 0.
  void OutputBuffers(LONG* size, LONG* count) override {
    *size = std::max<LONG>(inputHeader_.biWidth * std::abs(inputHeader_.biHeight) * 4, 1);
    *count = kOutputBuffers;
  }

  void StartStreaming() override { pictures_.open(inputHeader_); }
  void StopStreaming() override { pictures_.close(); }
  void Flush() override { pictures_.reset(); }

  HRESULT Process(IMediaSample* sample) override {
    BYTE* data = nullptr;
    // A sample that can't be used is skipped with S_OK, so it doesn't end the stream.
    if (FAILED(sample->GetPointer(&data)) || data == nullptr || !output().IsConnected()) return S_OK;
    const LONG length = std::min(sample->GetActualDataLength(), sample->GetSize());
    if (length <= 0) return S_OK;
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT timed = sample->GetTime(&start, &stop);
    HRESULT result = S_OK;
    // The callback captures locals by reference, result among them, so it must run before push
    // returns.
    pictures_.push(data, static_cast<std::size_t>(length), [&](const BYTE* rgb) {
      // After a failure, further pictures from this push are dropped and the first error is what
      // Process returns.
      if (FAILED(result)) return;
      const LONG bytes = static_cast<LONG>(pictures_.outputBytes());
      IMediaSample* out = nullptr;
      result = OutputBuffer(bytes, &out);
      if (FAILED(result)) return;
      BYTE* buffer = nullptr;
      out->GetPointer(&buffer);
      std::memcpy(buffer, rgb, static_cast<std::size_t>(bytes));
      out->SetActualDataLength(bytes);
      out->SetSyncPoint(TRUE);
      // Every picture from one push carries the input sample's times; null pointers mark it as
      // untimed.
      if (SUCCEEDED(timed)) out->SetTime(&start, &stop);
      else out->SetTime(nullptr, nullptr);
      result = Deliver(out);
      // Gives up the reference from OutputBuffer, whether or not the delivery succeeded.
      out->Release();
    });
    return result;
  }

 private:
  explicit AviDecompressorFilter(LPUNKNOWN outer)
      : StreamFilter(NAME("AVI Decompressor"), outer, CLSID_AVIDec, u"XForm In", u"XForm Out") {}

  BITMAPINFOHEADER inputHeader_{};
  CMediaType output_;
  outside::PictureDecompressor pictures_;
};

namespace {

// The null subtype stands for any video subtype; CheckInputType makes the real choice from the
// bitmap header.
const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_NULL}};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}};
const AMOVIESETUP_PIN kPins[] = {
    {u"XForm In", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kInputTypes},
    {u"XForm Out", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kOutputTypes},
};
// The 2 must match the number of entries in kPins.
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_AVIDec, u"AVI Decompressor", MERIT_NORMAL, 2, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"AVI Decompressor", &CLSID_AVIDec, AviDecompressorFilter::CreateInstance, nullptr, &kFilterSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

DTV_PLUGIN_MODULE(AMovieDllRegisterServer2, DllEntryPoint);
