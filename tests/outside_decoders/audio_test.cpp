// The audio decoders on small streams of each format made with the ffmpeg tool, and the audio
// renderer's silent sink on a clock of the test's own: every format decodes to 48 kHz 16-bit
// stereo of the stream's length with its samples' times, the voice selection plays the chosen
// tone of a two-tone stream, and the renderer plays what the clock has reached.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <tuple>

#include "medialib/audio_voice_contract.h"
#include "medialib/demux_media_types.h"
#include "medialib/outside_components.h"
#include "outside/audio_renderer/audio_renderer_status.h"
#include "platform/dshow/audio_renderer.h"
#include "platform/dshow/control.h"
#include "platform/dshow/formats.h"
#include "platform/dshow/standard_classes.h"
#include "tests/dshow_kit/fake_clock.h"
#include "tests/dshow_kit/graph.h"
#include "tests/outside_decoders/support.h"

namespace {

using outsidetest::Chain;
using outsidetest::Ref;

constexpr double kSeconds = 1.0;

struct Format {
  const char* name;
  const CLSID* clsid;
  const GUID* subtype;
  const char* arguments;  // ffmpeg arguments for one second of a 440 Hz tone
  const char* extension;
};

const Format kFormats[] = {
    {"ADTS AAC", &CLSID_OutsideAacAudioDecoder, &MEDIASUBTYPE_OrrelAacAdts,
     "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -ac 2 -c:a aac -f adts", "aac"},
    {"LATM AAC", &CLSID_OutsideAacAudioDecoder, &MEDIASUBTYPE_OrrelAacLatm,
     "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -ac 2 -c:a aac -f latm", "latm"},
    {"MPEG-1 layer II", &CLSID_OutsideMpegAudioDecoder, &MEDIASUBTYPE_MPEG1Payload,
     "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -ac 2 -c:a mp2 -f mp2", "mp2"},
    {"MPEG-2 audio at 24 kHz", &CLSID_OutsideMpegAudioDecoder, &MEDIASUBTYPE_MPEG2_AUDIO,
     "-f lavfi -i sine=frequency=440:sample_rate=24000:duration=1 -ac 1 -c:a mp2 -f mp2", "mp2"},
    {"AC-3", &CLSID_OutsideMpegAudioDecoder, &MEDIASUBTYPE_DOLBY_AC3,
     "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -ac 2 -c:a ac3 -f ac3", "ac3"},
    {"DTS", &CLSID_OutsideMpegAudioDecoder, &MEDIASUBTYPE_DTS,
     "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -ac 2 -c:a dca -strict -2 -f dts", "dts"},
};

std::vector<std::int16_t> pcmOf(dshowkit::RecordingSink& sink) {
  const auto bytes = sink.bytes();
  std::vector<std::int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}

// Upward crossings a second of one channel (with a margin about zero, so coding noise does not
// count): the tone's frequency.
double frequency(const std::vector<std::int16_t>& pcm, int channel) {
  constexpr int kMargin = 600;
  int crossings = 0;
  bool low = false;
  const std::size_t frames = pcm.size() / 2;
  for (std::size_t i = 0; i < frames; ++i) {
    const int v = pcm[i * 2 + channel];
    if (v < -kMargin) low = true;
    else if (v > kMargin && low) {
      low = false;
      ++crossings;
    }
  }
  return frames ? crossings * 48000.0 / static_cast<double>(frames) : 0;
}

// The same tone at another pitch.
std::string atPitch(std::string arguments, const char* frequency) {
  arguments.replace(arguments.find("frequency=440"), 13, std::string("frequency=") + frequency);
  return arguments;
}

const char* const kTwoTones = "-f lavfi -i aevalsrc=0.5*sin(440*2*PI*t)|0.5*sin(1000*2*PI*t):s=48000:d=1 -c:a aac -f adts";

class Audio : public ::testing::Test {
 protected:
  // Every stream of the tests in one run of the ffmpeg tool.
  static void SetUpTestSuite() {
    std::vector<outsidetest::FfmpegRequest> streams{{kTwoTones, "aac"}};
    for (const auto& f : kFormats) {
      streams.push_back({f.arguments, f.extension});
      streams.push_back({atPitch(f.arguments, "1000"), f.extension});
    }
    outsidetest::prepareFfmpegStreams(streams);
  }
  outsidetest::Plugins plugins;
};

TEST_F(Audio, EachFormatDecodesToStereoPcmAt48kHzOfTheStreamsLength) {
  for (const auto& f : kFormats) {
    SCOPED_TRACE(f.name);
    const auto stream = outsidetest::ffmpegStream(f.arguments, f.extension);
    ASSERT_FALSE(stream.empty()) << "the ffmpeg tool made no " << f.name << " stream";
    Chain chain(*f.clsid, outsidetest::typeOf(MEDIATYPE_Audio, *f.subtype), MEDIATYPE_Audio);
    ASSERT_TRUE(chain.connected());
    // Cut anywhere, as a demultiplexer's samples are; each sample stamped.
    std::vector<outsidetest::Unit> units;
    for (std::size_t at = 0; at < stream.size(); at += 700)
      units.push_back({{stream.begin() + at, stream.begin() + std::min(stream.size(), at + 700)}, -1});
    ASSERT_EQ(chain.run(units, 100'000, 5'000'000), S_OK);

    AM_MEDIA_TYPE type{};
    ASSERT_EQ(chain.pin(PINDIR_OUTPUT)->ConnectionMediaType(&type), S_OK);
    WAVEFORMATEX wave;
    ASSERT_GE(type.cbFormat, sizeof(wave));
    std::memcpy(&wave, type.pbFormat, sizeof(wave));
    FreeMediaType(type);
    EXPECT_EQ(wave.nSamplesPerSec, 48000u);
    EXPECT_EQ(wave.nChannels, 2);
    EXPECT_EQ(wave.wBitsPerSample, 16);

    const auto pcm = pcmOf(*chain.sink.get());
    const double seconds = static_cast<double>(pcm.size() / 2) / 48000.0;
    EXPECT_NEAR(seconds, kSeconds, 0.15);
    EXPECT_NEAR(frequency(pcm, 0), 440, 15);
    const auto samples = chain.sink->samples();
    ASSERT_FALSE(samples.empty());
    // The first frame has the first sample's time; frames that began inside a sample follow on.
    EXPECT_EQ(samples.front().start, 5'000'000);
    for (const auto& s : samples) EXPECT_EQ(s.timeResult, S_OK);
  }
}

TEST_F(Audio, TheSelectedVoiceOfATwoToneStreamPlaysOnBothChannels) {
  const auto stream = outsidetest::ffmpegStream(kTwoTones, "aac");
  ASSERT_FALSE(stream.empty());
  struct Case {
    DWORD fixed, voice;
    double left, right;
    DWORD stereo;
  };
  // (1, 1) main voice, (1, 0) sub voice, (0, 0) both: as the media library passes the viewer's choice.
  const Case cases[] = {{1, 1, 440, 440, 1}, {1, 0, 1000, 1000, 1}, {0, 0, 440, 1000, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fixed << "," << c.voice);
    Chain chain(CLSID_OutsideAacAudioDecoder, outsidetest::typeOf(MEDIATYPE_Audio, MEDIASUBTYPE_OrrelAacAdts),
                MEDIATYPE_Audio);
    Ref<IAudioDecoderVoiceControl> voice;
    ASSERT_EQ(chain.component->QueryInterface(IID_IAudioDecoderVoiceControl, reinterpret_cast<void**>(voice.put())), S_OK);
    DWORD stereo = 9;
    EXPECT_EQ(voice->GetStereoFlag(&stereo), S_OK);
    EXPECT_EQ(stereo, 0u) << "nothing decoded yet";
    EXPECT_EQ(voice->SelectVoice(c.fixed, c.voice), S_OK);
    ASSERT_EQ(chain.runBytes(stream, 1000), S_OK);
    const auto pcm = pcmOf(*chain.sink.get());
    EXPECT_NEAR(frequency(pcm, 0), c.left, 20);
    EXPECT_NEAR(frequency(pcm, 1), c.right, 20);
    EXPECT_EQ(voice->GetStereoFlag(&stereo), S_OK);
    EXPECT_EQ(stereo, c.stereo);
  }
}

TEST_F(Audio, DamagedAndForeignInputDecodesOnWithoutOutputOfGarbage) {
  const auto stream = outsidetest::ffmpegStream(kFormats[4].arguments, kFormats[4].extension);
  ASSERT_FALSE(stream.empty());
  auto damaged = stream;
  for (std::size_t i = 0; i < damaged.size(); i += 61) damaged[i] = static_cast<std::uint8_t>(i);
  damaged.resize(damaged.size() * 2 / 3);
  for (const auto* subtype : {&MEDIASUBTYPE_DOLBY_AC3, &MEDIASUBTYPE_DTS, &MEDIASUBTYPE_MPEG2_AUDIO}) {
    Chain chain(CLSID_OutsideMpegAudioDecoder, outsidetest::typeOf(MEDIATYPE_Audio, *subtype), MEDIATYPE_Audio);
    ASSERT_TRUE(chain.connected());
    EXPECT_EQ(chain.runBytes(damaged, 333), S_OK);
    EXPECT_EQ(chain.sink->bytes().size() % 4, 0u);
  }
  // Each decoder takes only its own formats.
  Chain aac(CLSID_OutsideAacAudioDecoder, outsidetest::typeOf(MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3), MEDIATYPE_Audio);
  EXPECT_FALSE(aac.connectedIn);
  Chain mpeg(CLSID_OutsideMpegAudioDecoder, outsidetest::typeOf(MEDIATYPE_Audio, MEDIASUBTYPE_OrrelAacLatm),
             MEDIATYPE_Audio);
  EXPECT_FALSE(mpeg.connectedIn);
}

// A sample marked as a discontinuity (the demultiplexer's first after a break, a tune) starts the
// decoder afresh: nothing of the stream before it, not even the frame it was cut in, is heard
// after it. The old stream stops mid-frame; the new one is another tone.
TEST_F(Audio, NothingOfTheOldStreamIsHeardAfterADiscontinuity) {
  constexpr REFERENCE_TIME kBefore = 10'000'000, kAfter = 1'000'000'000;
  for (const auto& f : kFormats) {
    SCOPED_TRACE(f.name);
    const auto before = outsidetest::ffmpegStream(f.arguments, f.extension);
    const auto after = outsidetest::ffmpegStream(atPitch(f.arguments, "1000"), f.extension);
    ASSERT_GT(before.size(), 2000u);
    ASSERT_FALSE(after.empty());
    Chain chain(*f.clsid, outsidetest::typeOf(MEDIATYPE_Audio, *f.subtype), MEDIATYPE_Audio);
    ASSERT_TRUE(chain.connected());
    auto deliver = [&](std::vector<BYTE> data, REFERENCE_TIME first) {
      chain.source->setData(std::move(data), dshowkit::Chunking::fixed(700));
      chain.source->setTimestamps(first, 100'000);
      return chain.source->deliverAll();  // its first sample is marked as a discontinuity
    };
    dshowkit::FilterSet set({chain.source.get(), chain.component.get(), chain.sink.get()});
    ASSERT_EQ(set.run(), S_OK);
    chain.source->setEndOfStream(false);
    ASSERT_EQ(deliver({before.begin(), before.begin() + static_cast<std::ptrdiff_t>(before.size() * 2 / 3)}, kBefore),
              S_OK);
    const std::size_t heardBefore = chain.sink->sampleCount();
    chain.source->setEndOfStream(true);
    ASSERT_EQ(deliver(after, kAfter), S_OK);
    set.stop();

    const auto samples = chain.sink->samples();
    ASSERT_GT(samples.size(), heardBefore);
    for (std::size_t i = heardBefore; i < samples.size(); ++i) {
      ASSERT_EQ(samples[i].timeResult, S_OK) << i;
      EXPECT_GE(samples[i].start, kAfter) << "sound of the old stream after the break, sample " << i;
    }
    EXPECT_EQ(samples[heardBefore].start, kAfter);
  }
}

// ---- renderer

CMediaType pcm(WORD channels, DWORD rate, WORD bits) {
  CMediaType type = outsidetest::typeOf(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  type.SetFormatType(&FORMAT_WaveFormatEx);
  WAVEFORMATEX w{WAVE_FORMAT_PCM, channels, rate, rate * channels * bits / 8, static_cast<WORD>(channels * bits / 8), bits, 0};
  type.SetFormat(reinterpret_cast<const BYTE*>(&w), sizeof(w));
  return type;
}

struct Renderer {
  Ref<dshowkit::TsPushSource> source = dshowkit::TsPushSource::create();
  Ref<IBaseFilter> filter = outsidetest::create(CLSID_DSoundRender);
  Ref<IAudioRendererStatus> status;
  bool connected = false;

  explicit Renderer(const CMediaType& type) {
    if (!filter) return;
    filter->QueryInterface(IID_IAudioRendererStatus, reinterpret_cast<void**>(status.put()));
    source->offer(type);
    source->setBuffers(4, 1 << 16);
    IEnumPins* pins = nullptr;
    IPin* in = nullptr;
    if (SUCCEEDED(filter->EnumPins(&pins)) && pins->Next(1, &in, nullptr) == S_OK) {
      connected = SUCCEEDED(dshowkit::connectPins(source->outputPin(), in));
      in->Release();  // the filter keeps its pin
      input = in;
    }
    if (pins) pins->Release();
  }
  ~Renderer() {
    if (connected) dshowkit::disconnectPins(source->outputPin(), input);
  }
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  IPin* input = nullptr;
  ULONGLONG played() {
    ULONGLONG n = 0;
    status->GetPlayedFrames(&n);
    return n;
  }
  ULONGLONG received() {
    ULONGLONG n = 0;
    status->GetReceivedFrames(&n);
    return n;
  }
};

TEST_F(Audio, EachFormatReachesTheAudioRendererWhosePlayedCountFollowsTheClock) {
  for (const auto& f : kFormats) {
    SCOPED_TRACE(f.name);
    const auto stream = outsidetest::ffmpegStream(f.arguments, f.extension);
    ASSERT_FALSE(stream.empty());
    auto source = dshowkit::TsPushSource::create();
    source->offer(outsidetest::typeOf(MEDIATYPE_Audio, *f.subtype));
    source->setBuffers(2, 1 << 20);  // the whole second in one sample (DTS takes about 190 kB)
    auto decoder = outsidetest::create(*f.clsid);
    auto renderer = outsidetest::create(CLSID_DSoundRender);
    ASSERT_TRUE(decoder && renderer);
    Ref<IAudioRendererStatus> status;
    ASSERT_EQ(renderer->QueryInterface(IID_IAudioRendererStatus, reinterpret_cast<void**>(status.put())), S_OK);
    IPin* pins[3] = {};
    for (auto [filter, n, slot] : {std::tuple{decoder.get(), 0, 0}, std::tuple{decoder.get(), 1, 1},
                                   std::tuple{renderer.get(), 0, 2}}) {
      IEnumPins* e = nullptr;
      filter->EnumPins(&e);
      for (int i = 0; i <= n; ++i) {
        if (pins[slot]) pins[slot]->Release();
        pins[slot] = nullptr;
        e->Next(1, &pins[slot], nullptr);
      }
      e->Release();
      pins[slot]->Release();  // the filter keeps its pins
    }
    ASSERT_EQ(dshowkit::connectPins(source->outputPin(), pins[0]), S_OK);
    ASSERT_EQ(dshowkit::connectPins(pins[1], pins[2]), S_OK);
    // The whole second stamped from 0; the clock at 500 ms holds the rest back.
    source->setData(stream, dshowkit::Chunking::fixed(stream.size()));
    source->setTimestamps(0, 10'000'000);
    auto clock = dshowkit::FakeReferenceClock::create();
    dshowkit::FilterSet set({source.get(), decoder.get(), renderer.get()});
    ASSERT_EQ(set.setSyncSource(clock.get()), S_OK);
    ASSERT_EQ(set.run(0), S_OK);
    clock->setTime(5'000'000);
    source->startStreaming();
    // Once the sink has taken what the clock and its lead reach, half a second has played.
    ULONGLONG taken = 0, played = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (status->GetReceivedFrames(&taken) == S_OK && taken < 26400 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    ASSERT_EQ(status->GetPlayedFrames(&played), S_OK);
    EXPECT_NEAR(static_cast<double>(played), 24000, 2400) << "half a second played";
    clock->setTime(30'000'000);
    EXPECT_EQ(source->joinStreaming(), S_OK);
    ASSERT_EQ(status->GetPlayedFrames(&played), S_OK);
    EXPECT_NEAR(static_cast<double>(played), 48000, 48000 * 0.15) << "the whole second played";
    set.stop();
    dshowkit::disconnectPins(pins[1], pins[2]);
    dshowkit::disconnectPins(source->outputPin(), pins[0]);
  }
}

TEST_F(Audio, TheSilentSinkPlaysWhatTheGraphClockHasReached) {
  Renderer r(pcm(2, 48000, 16));
  ASSERT_TRUE(r.connected);
  DWORD kind = 9;
  EXPECT_EQ(r.status->GetOutputKind(&kind), S_OK);
  EXPECT_EQ(kind, kAudioOutputSilent);
  auto clock = dshowkit::FakeReferenceClock::create();
  dshowkit::FilterSet set({r.source.get(), r.filter.get()});
  ASSERT_EQ(set.setSyncSource(clock.get()), S_OK);
  // Ten samples of 100 ms (4800 frames each) stamped 0, 100, ... 900 ms.
  r.source->setData(std::vector<BYTE>(10 * 4800 * 4, 0), dshowkit::Chunking::fixed(4800 * 4));
  r.source->setTimestamps(0, 1'000'000);
  r.source->setEndOfStream(false);
  ASSERT_EQ(set.run(0), S_OK);
  r.source->startStreaming();
  // The sink takes samples up to 200 ms ahead of the clock, then holds the source.
  while (r.received() < 3 * 4800) std::this_thread::yield();
  EXPECT_EQ(r.played(), 0u);
  clock->setTime(250'000);  // 25 ms
  EXPECT_EQ(r.played(), 1200u);
  clock->setTime(3'500'000);  // 350 ms: samples up to 550 ms are taken
  while (r.received() < 6 * 4800) std::this_thread::yield();
  EXPECT_EQ(r.played(), 3u * 4800 + 2400);
  clock->setTime(20'000'000);
  EXPECT_EQ(r.source->joinStreaming(), S_OK);
  EXPECT_EQ(r.received(), 10u * 4800);
  EXPECT_EQ(r.played(), 10u * 4800);
  EXPECT_EQ(set.stop(), S_OK);
}

TEST_F(Audio, TheSinkConvertsOtherPcmAndASecondInstanceCountsApart) {
  Renderer mono(pcm(1, 24000, 16));
  Renderer stereo(pcm(2, 48000, 16));
  ASSERT_TRUE(mono.connected);
  ASSERT_TRUE(stereo.connected);
  dshowkit::FilterSet a({mono.source.get(), mono.filter.get()});
  dshowkit::FilterSet b({stereo.source.get(), stereo.filter.get()});
  mono.source->setData(std::vector<BYTE>(24000 * 2, 0), dshowkit::Chunking::fixed(4800));  // one second, no times
  stereo.source->setData(std::vector<BYTE>(4800 * 4, 0), dshowkit::Chunking::fixed(4800));
  ASSERT_EQ(a.run(), S_OK);
  ASSERT_EQ(b.run(), S_OK);
  ASSERT_EQ(mono.source->deliverAll(), S_OK);
  ASSERT_EQ(stereo.source->deliverAll(), S_OK);
  // Untimed samples play at once; the resampler may hold back a few frames.
  EXPECT_NEAR(static_cast<double>(mono.played()), 48000, 64);
  EXPECT_EQ(stereo.played(), 4800u);
  a.stop();
  b.stop();
  // Foreign formats are refused.
  Renderer eightChannelsFloat(outsidetest::typeOf(MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3));
  EXPECT_FALSE(eightChannelsFloat.connected);
}

TEST_F(Audio, VolumeAndBalanceKeepTheirRanges) {
  auto filter = outsidetest::create(CLSID_DSoundRender);
  ASSERT_TRUE(filter);
  Ref<IBasicAudio> audio;
  ASSERT_EQ(filter->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(audio.put())), S_OK);
  struct Case {
    HRESULT (IBasicAudio::*put)(LONG);
    HRESULT (IBasicAudio::*get)(LONG*);
    LONG good, tooLow, tooHigh;
  };
  const Case cases[] = {{&IBasicAudio::put_Volume, &IBasicAudio::get_Volume, -2500, -10001, 1},
                        {&IBasicAudio::put_Balance, &IBasicAudio::get_Balance, 3000, -10001, 10001}};
  for (const auto& c : cases) {
    EXPECT_EQ((audio.get()->*c.put)(c.good), S_OK);
    EXPECT_EQ((audio.get()->*c.put)(c.tooLow), E_INVALIDARG);
    EXPECT_EQ((audio.get()->*c.put)(c.tooHigh), E_INVALIDARG);
    LONG value = 0;
    EXPECT_EQ((audio.get()->*c.get)(&value), S_OK);
    EXPECT_EQ(value, c.good);
  }
}

}  // namespace
