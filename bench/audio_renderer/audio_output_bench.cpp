// The default sound output (a sound server's sink, where the machine has one) playing a steady
// tone for a few seconds from a streaming thread, as the audio renderer feeds it, while the event
// loop runs. Every 10 ms the output is asked how many of the frames it took it still holds (the
// audio renderer's clock runs that far behind what was taken). Counters: held_median_ms,
// held_max_ms, and taken_per_s (48,000 when the sink pulls in real time). Skipped without an output.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "outside/audio_renderer/device_output.h"

namespace {

constexpr int kRate = 48000;

void BM_HeldBySoundOutput(benchmark::State& state) {
  int argc = 1;
  char name[] = "audio_output_bench";
  char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  std::unique_ptr<outside::DeviceOutput> output = outside::DeviceOutput::open();
  if (!output) {
    state.SkipWithError("no sound output (start a sound server, e.g. PulseAudio with a null sink)");
    return;
  }
  std::vector<double> held;
  double takenPerSecond = 0;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::thread player([&] {
      std::vector<std::int16_t> tone(2 * kRate / 50);
      for (std::size_t i = 0; i < tone.size() / 2; ++i)
        tone[2 * i] = tone[2 * i + 1] = static_cast<std::int16_t>(8000 * std::sin(i * 2 * 3.14159265 * 440 / kRate));
      while (!stop && output->play(tone.data(), static_cast<int>(tone.size() / 2), 1.0f, 1.0f)) {
      }
    });
    // The event loop runs throughout (the sink pulls from it); a timer samples.
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t takenAtSecond = 0;
    std::chrono::steady_clock::time_point second;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
      const auto now = std::chrono::steady_clock::now();
      if (now - start < std::chrono::seconds(1)) return;
      if (takenAtSecond == 0) {
        takenAtSecond = output->played();
        second = now;
      }
      held.push_back(output->held() * 1000.0 / kRate);
    });
    sampler.start(10);
    QTimer::singleShot(3000, app, [] { QCoreApplication::exit(); });
    app->exec();
    sampler.stop();
    takenPerSecond = (output->played() - takenAtSecond) /
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - second).count();
    stop = true;
    output->stop();
    player.join();
    output->resume();
  }
  std::sort(held.begin(), held.end());
  state.counters["held_median_ms"] = held.empty() ? 0 : held[held.size() / 2];
  state.counters["held_max_ms"] = held.empty() ? 0 : held.back();
  state.counters["taken_per_s"] = takenPerSecond;
}
BENCHMARK(BM_HeldBySoundOutput)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
