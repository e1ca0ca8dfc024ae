/*
 * Keeps one process-wide list of board models behind a mutex. Registrations append to it during
 * static construction, and both lookups return copies, so a caller holds neither the lock nor a
 * reference into the list.
 */
#include "sim/boards/board_models.h"

#include <algorithm>
#include <mutex>

namespace sim {

namespace {

struct Registry {
  std::mutex mu;
  std::vector<BoardModel> models;
};

Registry& registry() {
  // Filled by static objects of the board libraries, whatever their order of construction.
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

BoardModelRegistration::BoardModelRegistration(BoardModel model) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.models.push_back(std::move(model));
}

std::vector<BoardModel> boardModels() {
  Registry& r = registry();
  std::vector<BoardModel> out;
  {
    // The lock covers only the copy; sorting works on the local vector.
    std::lock_guard lock(r.mu);
    out = r.models;
  }
  std::sort(out.begin(), out.end(), [](const BoardModel& a, const BoardModel& b) { return a.name < b.name; });
  return out;
}

std::optional<BoardModel> findBoardModel(const std::string& name) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  // With duplicate names, the first one registered wins.
  for (const BoardModel& m : r.models)
    if (m.name == name) return m;
  return std::nullopt;
}

}  // namespace sim
