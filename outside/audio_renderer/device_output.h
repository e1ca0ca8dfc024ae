// The system's default audio output through Qt Multimedia, for the audio renderer when there is
// one: a QAudioSink pulling 48 kHz 16-bit stereo from a ring of about the sink's lead, which the
// streaming thread fills (and waits on while it is full), so the sound card paces the stream.
//
// The sink lives on the thread of the application's event loop; it is made only from that thread
// (the graph is run from it in the viewer). Where there is no application, no output device, or
// DTV_AUDIO_OUTPUT=silent, no output is made and the renderer keeps its silent sink. A program may
// make the outputs itself (a test's scripted sink, on the virtual clock): the plug-in exports
// OrrelAudioRendererUseOutputs for it.
//
// What the device has taken is not yet what is heard: the sink's own buffer and the sound server
// behind it hold the last frames for a while. `held` tells how many, so a clock can follow what is
// heard (taken minus held). Qt's sink reports its buffer (bufferSize less bytesFree); it does not
// report the sound server's own latency, which is left out.
#pragma once

#include <cstdint>
#include <memory>

namespace outside {

class DeviceOutput {
 public:
  // An output on the default device, or nullptr (see above).
  static std::unique_ptr<DeviceOutput> open();
  virtual ~DeviceOutput() = default;

  // Queues `frames` stereo frames, scaled by the gains (1.0 leaves them as they are); waits while
  // the ring is full. False once the output was stopped (or broke).
  virtual bool play(const std::int16_t* pcm, int frames, float leftGain, float rightGain) = 0;
  // Frames the device has taken from the ring so far.
  virtual std::uint64_t played() const = 0;
  // Of those, the frames not heard yet (still in the output's buffer, or the sound server's, as far
  // as the output knows); at most played().
  virtual std::uint64_t held() const = 0;
  // Drops what is queued and wakes a waiting play.
  virtual void flush() = 0;
  // Drops what is queued; a waiting play and every later one return false until resume.
  virtual void stop() = 0;
  virtual void resume() = 0;
};

// Made in place of the default device's output when set; nullptr: the default device.
using DeviceOutputMaker = DeviceOutput* (*)();
void setDeviceOutputMaker(DeviceOutputMaker make);

}  // namespace outside

// The plug-in's export behind setDeviceOutputMaker, found with dlsym.
extern "C" __attribute__((visibility("default"))) void OrrelAudioRendererUseOutputs(outside::DeviceOutputMaker make);
