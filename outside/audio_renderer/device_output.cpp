#include "outside/audio_renderer/device_output.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace outside {

namespace {

constexpr int kRate = 48000;
constexpr int kFrameBytes = 4;
constexpr std::size_t kRingFrames = kRate / 5;  // 200 ms

// The ring the sink pulls from.
class PcmRing final : public QIODevice {
 public:
  PcmRing() : ring_(kRingFrames * 2) { open(QIODevice::ReadOnly); }

  bool push(const std::int16_t* pcm, int frames, float left, float right) {
    std::unique_lock lock(mu_);
    for (int i = 0; i < frames;) {
      cv_.wait(lock, [this] { return stopped_ || count_ < kRingFrames; });
      if (stopped_) return false;
      for (; i < frames && count_ < kRingFrames; ++i, ++count_) {
        const std::size_t at = ((head_ + count_) % kRingFrames) * 2;
        ring_[at] = static_cast<std::int16_t>(std::clamp(pcm[i * 2] * left, -32768.0f, 32767.0f));
        ring_[at + 1] = static_cast<std::int16_t>(std::clamp(pcm[i * 2 + 1] * right, -32768.0f, 32767.0f));
      }
    }
    return true;
  }
  void clear() {
    {
      std::lock_guard g(mu_);
      count_ = 0;
    }
    cv_.notify_all();
  }
  void end() {
    {
      std::lock_guard g(mu_);
      stopped_ = true;
      count_ = 0;
    }
    cv_.notify_all();
  }
  void restart() {
    std::lock_guard g(mu_);
    stopped_ = false;
  }
  std::uint64_t taken() const {
    std::lock_guard g(mu_);
    return taken_;
  }
  // Taken frames not heard yet: what the sink held at its last report, and all taken since.
  std::uint64_t held() const {
    std::lock_guard g(mu_);
    return taken_ - heard_;
  }
  // The sink's report: it holds `frames` of what it has taken; what it took before them was heard.
  void noteHeld(std::uint64_t frames) {
    std::lock_guard g(mu_);
    heard_ = std::max(heard_, taken_ - std::min(frames, taken_));
  }
  // Called on the sink's thread after each read.
  void onRead(std::function<void()> f) { onRead_ = std::move(f); }

  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override {
    std::lock_guard g(mu_);
    return static_cast<qint64>(count_ * kFrameBytes) + QIODevice::bytesAvailable();
  }

 protected:
  // Called by the sink for more sound: whole frames from the ring, silence when it ran dry (the
  // stream paused or is late), so the device keeps its clock.
  qint64 readData(char* data, qint64 maxSize) override {
    const std::size_t want = static_cast<std::size_t>(maxSize) / kFrameBytes;
    std::size_t given = 0;
    {
      std::lock_guard g(mu_);
      for (; given < want && count_ > 0; ++given, --count_, head_ = (head_ + 1) % kRingFrames)
        std::memcpy(data + given * kFrameBytes, &ring_[head_ * 2], kFrameBytes);
      taken_ += given;
    }
    cv_.notify_all();
    if (onRead_) onRead_();
    std::memset(data + given * kFrameBytes, 0, (want - given) * kFrameBytes);
    return static_cast<qint64>(want * kFrameBytes);
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::int16_t> ring_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t heard_ = 0;
  bool stopped_ = false;
  std::function<void()> onRead_;
};

class QtDeviceOutput final : public DeviceOutput {
 public:
  QtDeviceOutput(const QAudioDevice& device, const QAudioFormat& format) : sink_(device, format) {
    // What the sink holds is asked once the read's frames are in its buffer: after the read
    // returns, on the sink's thread (one question waiting at a time).
    ring_.onRead([this] {
      if (!askPending_.exchange(true)) QMetaObject::invokeMethod(&sink_, [this] { askHeld(); }, Qt::QueuedConnection);
    });
    sink_.start(&ring_);
  }
  ~QtDeviceOutput() override {
    ring_.end();
    sink_.stop();
  }
  bool ok() const { return sink_.error() == QAudio::NoError; }

  bool play(const std::int16_t* pcm, int frames, float leftGain, float rightGain) override {
    return ring_.push(pcm, frames, leftGain, rightGain);
  }
  std::uint64_t played() const override { return ring_.taken(); }
  std::uint64_t held() const override { return ring_.held(); }
  void flush() override { ring_.clear(); }
  void stop() override { ring_.end(); }
  void resume() override { ring_.restart(); }

 private:
  // The bytes in the sink's buffer, not yet played out to the sound server.
  void askHeld() {
    askPending_ = false;
    const qint64 bytes = std::max<qint64>(0, sink_.bufferSize() - sink_.bytesFree());
    ring_.noteHeld(static_cast<std::uint64_t>(bytes / kFrameBytes));
  }

  std::atomic<bool> askPending_{false};
  PcmRing ring_;
  QAudioSink sink_;
};

}  // namespace

namespace {
std::atomic<DeviceOutputMaker> g_maker{nullptr};
}  // namespace

void setDeviceOutputMaker(DeviceOutputMaker make) { g_maker = make; }

std::unique_ptr<DeviceOutput> DeviceOutput::open() {
  if (DeviceOutputMaker make = g_maker.load()) return std::unique_ptr<DeviceOutput>(make());
  const char* choice = std::getenv("DTV_AUDIO_OUTPUT");
  if (choice != nullptr && std::strcmp(choice, "silent") == 0) return nullptr;
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() != app->thread()) return nullptr;
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (device.isNull()) return nullptr;
  QAudioFormat format;
  format.setSampleRate(kRate);
  format.setChannelCount(2);
  format.setSampleFormat(QAudioFormat::Int16);
  if (!device.isFormatSupported(format)) return nullptr;
  auto output = std::make_unique<QtDeviceOutput>(device, format);
  if (!output->ok()) return nullptr;
  return output;
}

}  // namespace outside

void OrrelAudioRendererUseOutputs(outside::DeviceOutputMaker make) { outside::setDeviceOutputMaker(make); }
