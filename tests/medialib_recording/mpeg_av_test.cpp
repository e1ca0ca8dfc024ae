// The recording chains' encoding components on their own: pictures (32-bit RGB, as the AVI
// decompressor gives them) and 48 kHz stereo PCM are pushed through the MPEG-2 video and MP3
// encoder plug-ins into the MPEG-2 multiplexer and the standard file writer, or into the ASF
// writer with a profile of 600 x 400 at 30 frames per second; ffprobe reads the files.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/control.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/formats.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/pin.h"
#include "platform/dshow/standard_classes.h"
#include "platform/dshow/standard_filters.h"
#include "platform/dshow/taskmem.h"
#include "platform/win32/path.h"
#include "tests/common/built_path.h"
#include "tests/dshow_kit/ref.h"
#include "tests/medialib/loading_kit.h"
#include "tests/medialib_kit/file_probe.h"
#include "tests/medialib_kit/wm_profile_fake.h"

// Builds small filter graphs by hand and checks the files they leave. PushSource has one picture
// pin and one sound pin; the tests link them, through encoders and multiplexer or straight into
// the ASF writer, name the output file, run the graph and then feed it from their own thread with
// pushTwoSeconds. The file is probed for codecs, size and duration only after the graph has
// stopped. Both tests also put a file under a wanted name first, so the recording has to move to
// the next free one. The isolated registry has to exist before the plug-ins register.
DEFINE_GUID(CLSID_OrrelMpeg2VideoEncoder, 0xAB6F48F0, 0x7237, 0x49B2, 0x88, 0xA6, 0xBE, 0x75, 0xFB, 0x5B, 0x54, 0x41);
DEFINE_GUID(CLSID_OrrelMp3AudioEncoder, 0x0269FC65, 0xDC92, 0x4D25, 0xAA, 0xB4, 0x6C, 0x75, 0xBA, 0x4B, 0x03, 0xCB);
DEFINE_GUID(CLSID_OrrelMpeg2Muxer, 0xAF76B26C, 0xECDE, 0x4515, 0xBB, 0x41, 0xC1, 0x49, 0xBB, 0xC3, 0x62, 0xCE);

namespace {

using medialibkit::durationOf;

namespace fs = std::filesystem;
using dshow::ComPtr;

constexpr LONG kWidth = 320;
constexpr LONG kHeight = 240;
// In units of 100 ns, rounded down from a thirtieth of a second: 60 frames end at 19,999,980, just
// short of two seconds.
constexpr REFERENCE_TIME kFrameTime = 333333;
constexpr DWORD kRate = 48000;
// 48000 / 30 divides exactly to 1600, so one block of sound goes with one picture and the two
// streams stay level.
constexpr DWORD kSamplesPerFrame = kRate / 30;

CMediaType pictureType() {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_RGB32);
  mt.SetFormatType(&FORMAT_VideoInfo);
  VIDEOINFOHEADER info{};
  info.AvgTimePerFrame = kFrameTime;
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = kWidth;
  // A negative height means the rows run top-down, so row 0 of a pushed buffer is the top of the
  // picture.
  info.bmiHeader.biHeight = -kHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  info.bmiHeader.biSizeImage = kWidth * kHeight * 4;
  mt.SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof info);
  mt.SetSampleSize(info.bmiHeader.biSizeImage);
  return mt;
}

CMediaType soundType() {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  // PCM with two channels of 16 bits: one sample of both channels takes 4 bytes, which makes
  // 192000 bytes a second. The final 0 says that no extra format bytes follow.
  WAVEFORMATEX wave{1, 2, kRate, kRate * 4, 4, 16, 0};
  mt.SetFormat(reinterpret_cast<const BYTE*>(&wave), sizeof wave);
  return mt;
}

// An output pin with one fixed type and no thread of its own: data leaves only when push is
// called. bytes_ is the size of one full block and sets the smallest buffer the pin asks for.
class PushPin final : public CBaseOutputPin {
 public:
  PushPin(CBaseFilter* filter, CCritSec* lock, LPCWSTR name, CMediaType type, LONG bufferBytes)
      : CBaseOutputPin(NAME("push"), filter, lock, nullptr, name), type_(std::move(type)), bytes_(bufferBytes) {}
  // The comparison includes the format block, so a downstream filter cannot talk the pin into
  // another picture size or sample rate.
  HRESULT CheckMediaType(const CMediaType* pmt) override { return *pmt == type_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
  HRESULT GetMediaType(int i, CMediaType* pmt) override {
    if (i > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = type_;
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
    // Both values are only raised: a downstream wish for more or larger buffers stands, and the
    // request covers at least one whole block, which push copies in one go.
    props->cBuffers = std::max<LONG>(props->cBuffers, 2);
    props->cbBuffer = std::max(props->cbBuffer, bytes_);
    ALLOCATOR_PROPERTIES actual{};
    return alloc->SetProperties(props, &actual);
  }
  // Takes an empty sample from the connection's allocator, fills and stamps it, and delivers it in
  // the calling thread. The data must not be longer than the buffer. A pin that is not connected
  // fails at the buffer request, before anything is copied.
  HRESULT push(const std::vector<BYTE>& data, REFERENCE_TIME start, REFERENCE_TIME stop) {
    IMediaSample* sample = nullptr;
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    std::copy(data.begin(), data.end(), buffer);
    // The buffer may be larger than the data, so this length tells the receiver where the valid
    // bytes end.
    sample->SetActualDataLength(static_cast<LONG>(data.size()));
    sample->SetTime(&start, &stop);
    hr = Deliver(sample);
    // Deliver leaves this method's reference in place. It is released after success and failure
    // alike, or the allocator would run out of buffers and the next request would wait.
    sample->Release();
    return hr;
  }

 private:
  CMediaType type_;
  LONG bytes_;
};

// Pushes pictures and sound from the test's thread.
class PushSource final : public CBaseFilter {
 public:
  static dshowkit::Ref<PushSource> create() { return dshowkit::Ref<PushSource>::share(new PushSource); }
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override { return n == 0 ? &video : n == 1 ? &audio : nullptr; }

  PushPin video;
  PushPin audio;

 private:
  // The filter is made with new and not through COM, so it needs no class id. Both pins share its
  // lock; the block sizes are 320 * 240 * 4 = 307200 bytes for a picture and 1600 * 4 = 6400 bytes
  // for sound.
  PushSource()
      : CBaseFilter(NAME("push source"), nullptr, &lock_, GUID_NULL),
        video(this, &lock_, u"Video", pictureType(), kWidth * kHeight * 4),
        audio(this, &lock_, u"Audio", soundType(), kSamplesPerFrame * 4) {}
  CCritSec lock_;
};

// A failed creation leaves the pointer null and drops the error code, so callers have to test the
// pointer.
ComPtr<IBaseFilter> make(REFCLSID clsid) {
  ComPtr<IBaseFilter> f;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.putVoid());
  return f;
}

// Counts only pins of the wanted direction: skip is lowered on a match alone, because && stops at
// a wrong direction. With skip 1 and two inputs, the first is passed over and the second returned.
// Too few pins give null.
IPin* pinOf(IBaseFilter* f, PIN_DIRECTION dir, int skip = 0) {
  ComPtr<IEnumPins> pins;
  f->EnumPins(pins.put());
  IPin* p = nullptr;
  ULONG n = 0;
  while (pins->Next(1, &p, &n) == S_OK) {
    PIN_DIRECTION d;
    p->QueryDirection(&d);
    if (d == dir && skip-- == 0) return p;  // the caller releases it
    p->Release();
  }
  return nullptr;
}

// The skip counts start at 0. adopt takes over the reference pinOf hands out, so both pins are
// released on return. ConnectDirect puts no other filter in between, so pins that cannot agree on
// a type fail here instead of getting a converter.
HRESULT link(IGraphBuilder* graph, IBaseFilter* up, int upSkip, IBaseFilter* down, int downSkip) {
  ComPtr<IPin> out = ComPtr<IPin>::adopt(pinOf(up, PINDIR_OUTPUT, upSkip));
  ComPtr<IPin> in = ComPtr<IPin>::adopt(pinOf(down, PINDIR_INPUT, downSkip));
  if (!out || !in) return E_FAIL;
  return graph->ConnectDirect(out.get(), in.get(), nullptr);
}

std::string ffprobe(const fs::path& p) {
  return medialibkit::ffprobe(p, "format=duration:stream=codec_name,width,height");
}

// Two seconds: a moving bar and a tone, then (if asked) the end of both streams.
void pushTwoSeconds(PushSource& source, bool picture, bool endOfStream) {
  // Both buffers are reused for each frame, which works because push copies them into the sample.
  std::vector<BYTE> pixels(kWidth * kHeight * 4), sound(kSamplesPerFrame * 4);
  for (int frame = 0; frame < 60; ++frame) {
    const REFERENCE_TIME start = frame * kFrameTime;
    for (LONG y = 0; y < kHeight; ++y) {
      for (LONG x = 0; x < kWidth; ++x) {
        BYTE* px = &pixels[(y * kWidth + x) * 4];
        // The cast wraps past 255, so this is a ramp across the picture that shifts by 4 with each
        // frame.
        px[0] = static_cast<BYTE>(x + frame * 4);
        px[1] = static_cast<BYTE>(y);
        // Stripes 40 pixels wide that swap with each frame: at frame 0, x from 0 to 39 gives 30
        // and x from 40 to 79 gives 220; at frame 1 it is the other way round.
        px[2] = (x / 40 + frame) % 2 ? 220 : 30;
        px[3] = 0xFF;
      }
    }
    for (DWORD i = 0; i < kSamplesPerFrame; ++i) {
      // The sample number runs on across frames, so the square wave has no jump at a block's edge.
      // The sign changes every 55 samples, a period of 110, which is about 436 Hz at 48 kHz.
      const auto v = static_cast<std::int16_t>(8000 * ((frame * kSamplesPerFrame + i) / 55 % 2 ? 1 : -1));
      std::memcpy(&sound[i * 4], &v, 2);
      std::memcpy(&sound[i * 4 + 2], &v, 2);
    }
    if (picture) {
      // Each picture goes out before the sound of the same time, so the streams advance together.
      // A failed ASSERT leaves only this function; the calling test goes on to its own checks.
      ASSERT_EQ(source.video.push(pixels, start, start + kFrameTime), S_OK);
    }
    ASSERT_EQ(source.audio.push(sound, start, start + kFrameTime), S_OK);
  }
  // Without the end of stream, what the encoders still hold can only come out when the graph
  // stops.
  if (!endOfStream) return;
  if (picture) source.video.DeliverEndOfStream();
  source.audio.DeliverEndOfStream();
}

// Puts four graphs through the same checks: both streams, sound alone, a stop without end of
// stream, and a name already taken.
TEST(MpegAvChain, PicturesAndSoundBecomeAnMpeg2FileWithMp3) {
  loadingkit::IsolatedRegistry registry;
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  for (const char* plugin : {ENCODERS_PLUGIN, MUX_PLUGIN})
    ASSERT_EQ(win32::registerServer(testkit::builtPath(plugin)), S_OK) << plugin;
  // The process id keeps test processes running side by side out of each other's files.
  const fs::path folder = fs::temp_directory_path() / ("mpeg_av_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  struct Case {
    const char* file;
    bool picture;
    bool endOfStream;  // else the graph stops with the streams still open, as a recording's stop does
    const char* written = nullptr;  // another file has the name: it is kept, the recording goes here
  };
  const std::vector<BYTE> before(4000, 0x5A);
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // a writer looks at the name.
  std::ofstream(folder / "taken.mpg", std::ios::binary)
      .write(reinterpret_cast<const char*>(before.data()), static_cast<std::streamsize>(before.size()));
  for (const Case& c : {Case{"av.mpg", true, true}, Case{"audio.mpg", false, true}, Case{"stopped.mpg", true, false},
                        Case{"taken.mpg", true, true, "taken-2.mpg"}}) {
    SCOPED_TRACE(c.file);
    const fs::path file = folder / (c.written ? c.written : c.file);
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.putVoid()),
              S_OK);
    auto source = PushSource::create();
    auto videoEncoder = make(CLSID_OrrelMpeg2VideoEncoder);
    auto audioEncoder = make(CLSID_OrrelMp3AudioEncoder);
    auto muxer = make(CLSID_OrrelMpeg2Muxer);
    auto writer = make(CLSID_FileWriter);
    ASSERT_TRUE(videoEncoder && audioEncoder && muxer && writer);
    ASSERT_EQ(graph->AddFilter(source.get(), u"source"), S_OK);
    for (auto* f : {videoEncoder.get(), audioEncoder.get(), muxer.get(), writer.get()})
      ASSERT_EQ(graph->AddFilter(f, nullptr), S_OK);
    // For sound alone, the video encoder and the multiplexer's first input stay in the graph
    // unconnected, and the rest has to run without them.
    if (c.picture) {
      ASSERT_EQ(link(graph.get(), source.get(), 0, videoEncoder.get(), 0), S_OK);
      ASSERT_EQ(link(graph.get(), videoEncoder.get(), 0, muxer.get(), 0), S_OK);
    }
    ASSERT_EQ(link(graph.get(), source.get(), 1, audioEncoder.get(), 0), S_OK);
    ASSERT_EQ(link(graph.get(), audioEncoder.get(), 0, muxer.get(), 1), S_OK);
    ASSERT_EQ(link(graph.get(), muxer.get(), 0, writer.get(), 0), S_OK);
    auto sink = dshow::queryInterface<IFileSinkFilter>(writer.get(), IID_IFileSinkFilter);
    const std::u16string name = win32::platformPath((folder / c.file).string());
    ASSERT_EQ(sink->SetFileName(name.c_str(), nullptr), S_OK);
    auto control = dshow::queryInterface<IMediaControl>(graph.get(), IID_IMediaControl);
    // Run may answer S_FALSE while filters are still changing state, so any success code is
    // accepted.
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LPOLESTR current = nullptr;
    // Asked after Run, the sink has to name the file really being written: taken-2.mpg where
    // taken.mpg was asked for, otherwise the name as given. The returned string is the caller's to
    // free.
    ASSERT_EQ(sink->GetCurFile(&current, nullptr), S_OK);
    EXPECT_EQ(std::u16string(current), win32::platformPath(file.string()));
    dshow::taskFree(current);

    pushTwoSeconds(*source.get(), c.picture, c.endOfStream);
    ASSERT_TRUE(SUCCEEDED(control->Stop()));
    graph.reset();

    const std::string probe = ffprobe(file);
    // Compares two truth values: the video stream must be there if pictures were sent, and must be
    // missing if they were not.
    EXPECT_EQ(probe.find("codec_name=mpeg2video|width=320|height=240") != std::string::npos, c.picture) << probe;
    EXPECT_NE(probe.find("codec_name=mp3"), std::string::npos) << probe;
    EXPECT_NEAR(durationOf(probe), 2.0, 0.3) << probe;
    // Every frame of sound, the encoder's last ones too: two seconds are 83 1/3 MP3 frames of 1152
    // samples, and the encoder adds its delay ahead of them.
    EXPECT_GE(medialibkit::packetsOf(file, "a:0"), 84) << probe;
    // The pictures' decode times go forward: ffmpeg copies the file without a complaint.
    EXPECT_EQ(medialibkit::ffmpegComplaints(file), "");
  }
  EXPECT_EQ(medialibkit::readAll(folder / "taken.mpg"), before);
  // The tools get the file name as it stands: quotes and a command in it are only part of the name.
  const fs::path odd = folder / "it's $(touch ran).mpg";
  fs::copy_file(folder / "av.mpg", odd);
  EXPECT_EQ(ffprobe(odd), ffprobe(folder / "av.mpg"));
  EXPECT_NE(ffprobe(odd).find("codec_name=mpeg2video"), std::string::npos);
  EXPECT_EQ(medialibkit::ffmpegComplaints(odd), "");
  EXPECT_EQ(medialibkit::packetsOf(odd, "a:0"), medialibkit::packetsOf(folder / "av.mpg", "a:0"));
  // A shell that expanded the name would have created this file in the working directory.
  EXPECT_FALSE(fs::exists("ran"));
  fs::remove_all(folder);
  CoUninitialize();
}

// The source still gives 320 x 240, so the writer itself has to scale the pictures to the
// profile's size and compress both streams.
TEST(AsfWriter, PicturesAndSoundBecomeWindowsMediaAtTheProfilesSize) {
  loadingkit::IsolatedRegistry registry;
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  ASSERT_EQ(win32::registerServer(testkit::builtPath(ASF_PLUGIN)), S_OK);
  const fs::path folder = fs::temp_directory_path() / ("asf_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  // A file left under the name is kept; the recording goes to the next free name.
  const std::vector<BYTE> before(4000, 0x5A);
  std::ofstream(folder / "tv.asf", std::ios::binary)
      .write(reinterpret_cast<const char*>(before.data()), static_cast<std::streamsize>(before.size()));
  {
    // System profile 25, set as the library sets it: 600 x 400 at 30 frames per second.
    medialibkit::FakeWmProfileManager manager(30);
    ComPtr<IWMProfileManager> profiles;
    ASSERT_EQ(WMCreateProfileManager(profiles.put()), S_OK);
    ComPtr<IWMProfile> profile;
    ASSERT_EQ(profiles->LoadSystemProfile(25, profile.put()), S_OK);
    ComPtr<IWMStreamConfig> stream;
    ASSERT_EQ(profile->GetStream(1, stream.put()), S_OK);
    auto props = dshow::queryInterface<IWMMediaProps>(stream.get(), IID_IWMMediaProps);
    DWORD size = 0;
    // Without a buffer the call only gives the bytes needed for the type together with its format
    // block; the second call fills them in.
    ASSERT_EQ(props->GetMediaType(nullptr, &size), S_OK);
    std::vector<BYTE> buffer(size);
    auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
    ASSERT_EQ(props->GetMediaType(type, &size), S_OK);
    // The format block is edited in place, so the type set below carries the new size. It is set
    // on the stream object with no ReconfigStream after it; the size that ffprobe reports at the
    // end shows that it reached the writer.
    auto* video = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
    video->AvgTimePerFrame = 333333;
    video->bmiHeader.biWidth = 600;
    video->bmiHeader.biHeight = 400;
    ASSERT_EQ(props->SetMediaType(type), S_OK);

    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.putVoid()),
              S_OK);
    auto source = PushSource::create();
    auto writer = make(CLSID_WMAsfWriter);
    ASSERT_TRUE(writer);
    auto config = dshow::queryInterface<IConfigAsfWriter2>(writer.get(), IID_IConfigAsfWriter2);
    ASSERT_TRUE(config);
    // The profile has to come before the links, because the writer's input pins follow from its
    // streams.
    ASSERT_EQ(config->ConfigureFilterUsingProfile(profile.get()), S_OK);
    ASSERT_EQ(config->SetParam(AM_CONFIGASFWRITER_PARAM_AUTOINDEX, 1, 0), S_OK);
    // A 0 leaves compression on, which is needed here because the writer is fed raw RGB and PCM.
    ASSERT_EQ(config->SetParam(AM_CONFIGASFWRITER_PARAM_DONTCOMPRESS, 0, 0), S_OK);
    ASSERT_EQ(graph->AddFilter(source.get(), u"source"), S_OK);
    ASSERT_EQ(graph->AddFilter(writer.get(), u"Orrel's ASF Writer"), S_OK);
    ASSERT_EQ(link(graph.get(), source.get(), 0, writer.get(), 0), S_OK);
    // The writer's inputs take the picture first and the sound second, although the picture is
    // stream 1 in the profile.
    ASSERT_EQ(link(graph.get(), source.get(), 1, writer.get(), 1), S_OK);
    auto sink = dshow::queryInterface<IFileSinkFilter>(writer.get(), IID_IFileSinkFilter);
    const std::u16string name = win32::platformPath((folder / "tv.asf").string());
    ASSERT_EQ(sink->SetFileName(name.c_str(), nullptr), S_OK);
    auto control = dshow::queryInterface<IMediaControl>(graph.get(), IID_IMediaControl);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LPOLESTR current = nullptr;
    ASSERT_EQ(sink->GetCurFile(&current, nullptr), S_OK);
    EXPECT_EQ(std::u16string(current), win32::platformPath((folder / "tv-2.asf").string()));
    dshow::taskFree(current);
    // The profile is fixed while the writer runs.
    EXPECT_EQ(config->ConfigureFilterUsingProfile(profile.get()), VFW_E_NOT_STOPPED);
    pushTwoSeconds(*source.get(), true, true);
    ASSERT_TRUE(SUCCEEDED(control->Stop()));
  }
  EXPECT_EQ(medialibkit::readAll(folder / "tv.asf"), before);
  const std::string probe = ffprobe(folder / "tv-2.asf");
  EXPECT_NE(probe.find("codec_name=wmv2|width=600|height=400"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=wmav2"), std::string::npos) << probe;
  EXPECT_NEAR(durationOf(probe), 2.0, 0.3) << probe;
  fs::remove_all(folder);
  // The inner block has ended by now and released its COM pointers, which must happen before COM
  // is shut down.
  CoUninitialize();
}

}  // namespace
