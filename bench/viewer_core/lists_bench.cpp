// Taking in a service's EPG: 2,000 events through AddEPGListItem (deep copies, the start-order
// refusal, the list lock) beside appending the same deep copies to a std::vector.
#include <benchmark/benchmark.h>

#include <vector>

#include "viewer/core/lists.h"

namespace {

constexpr int kEvents = 2000;

std::vector<EPG_PROGRAM_INFO> guideEvents(std::vector<BYTE>& name, std::vector<BYTE>& text) {
  name.assign(40, 'n');
  text.assign(240, 't');
  std::vector<EPG_PROGRAM_INFO> events(kEvents);
  for (int i = 0; i < kEvents; ++i) {
    EPG_PROGRAM_INFO& e = events[i];
    viewer::InitialEPGProgramInfo(&e);
    const int minutes = i * 30;  // a new event every half hour, over six weeks
    e.StartYear = 2026;
    e.StartMonth = static_cast<BYTE>(1 + minutes / (60 * 24 * 28));
    e.StartDay = static_cast<BYTE>(1 + minutes / (60 * 24) % 28);
    e.StartHour = static_cast<BYTE>(minutes / 60 % 24);
    e.StartMinute = static_cast<BYTE>(minutes % 60);
    e.DurationMinute = 30;
    e.pEventName = name.data();
    e.EventNameLength = static_cast<WORD>(name.size());
    e.pEventText = text.data();
    e.EventTextLength = static_cast<WORD>(text.size());
  }
  return events;
}

void BM_AddEPGListItem(benchmark::State& state) {
  std::vector<BYTE> name, text;
  const std::vector<EPG_PROGRAM_INFO> events = guideEvents(name, text);
  viewer::InitialInMemoryLists();
  for (auto _ : state) {
    for (const EPG_PROGRAM_INFO& e : events) benchmark::DoNotOptimize(viewer::AddEPGListItem(&e));
    state.PauseTiming();
    if (viewer::GetEPGListCount() != kEvents) state.SkipWithError("an event was refused");
    viewer::ClearEPGList();
    state.ResumeTiming();
  }
  viewer::UnInitialInMemoryLists();
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_AddEPGListItem);

// The peer: the same deep copies appended to a vector, no ordering rule, no lock.
void BM_VectorOfDeepCopies(benchmark::State& state) {
  std::vector<BYTE> name, text;
  const std::vector<EPG_PROGRAM_INFO> events = guideEvents(name, text);
  std::vector<EPG_PROGRAM_INFO> list;
  for (auto _ : state) {
    for (const EPG_PROGRAM_INFO& e : events) {
      EPG_PROGRAM_INFO copy = e;
      copy.pEventName = viewer::newByteBuffer(e.pEventName, e.EventNameLength);
      copy.pEventText = viewer::newByteBuffer(e.pEventText, e.EventTextLength);
      list.push_back(copy);
    }
    benchmark::DoNotOptimize(list.data());
    state.PauseTiming();
    for (EPG_PROGRAM_INFO& e : list) {
      delete[] e.pEventName;
      delete[] e.pEventText;
    }
    list.clear();
    list.shrink_to_fit();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_VectorOfDeepCopies);

}  // namespace
