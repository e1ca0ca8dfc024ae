// The common frame of the gated exports. Every export whose gate is not "always" runs its work
// through runGated (or one of the shorthands below):
//   1. without a graph manager it returns its no-manager result at once;
//   2. it enters ApiLock, unless its gate takes no lock;
//   3. it tests its gate; a refusal leaves the lock and returns the refusal result;
//   4. it runs the work; an HRESULT that is not negative gives 1, a negative one 0;
//   5. it leaves ApiLock on every path.
// No exception leaves an export: one that escapes the work (a failed allocation, a throwing call
// below) is caught in the frame, traced as "(QLN_Name) failed: <what>" and answered with the
// export's failure value. The exports without a gate run their work through `guarded` for the
// same reason.
// The gate is the export's row in the export table, so the frame and the table cannot disagree.
// A refusal changes nothing and is traced as "(QLN_Name) refused: <why>".
#pragma once

#include <exception>
#include <optional>
#include <type_traits>

#include "medialib/export_table.h"
#include "medialib/graph_manager.h"
#include "platform/win32/status.h"

namespace medialib {

// Why `gate` refuses in the graph manager's present state, or null when it lets the export act.
const char* gateRefusal(Gate gate, const MyFilterGraph& gm);

// Traces a refusal of the export `name`.
void traceRefusal(const char* name, const char* why);

inline constexpr char kNotInitialised[] = "the library is not initialised; call QLN_InitializeComponent first";

// Traces an exception that reached the frame of the export `name`.
void traceEscapedException(const char* name, const std::exception* caught) noexcept;

// Runs `work`; an exception it lets out is traced and answered with `failure`.
template <typename Result, typename Work>
Result guarded(const char* name, Result failure, Work&& work) noexcept {
  try {
    return work();
  } catch (const std::exception& e) {
    traceEscapedException(name, &e);
  } catch (...) {
    traceEscapedException(name, nullptr);
  }
  return failure;
}

// An export without a result.
template <typename Work>
void guardedVoid(const char* name, Work&& work) noexcept {
  guarded<int>(name, 0, [&] {
    work();
    return 0;
  });
}

// What a row of a later part of the library returns until that part is built: its failure.
inline constexpr HRESULT kNotBuilt = E_NOTIMPL;

template <WORD Ordinal, typename Result, typename Work>
Result runGated(Result noManager, Result refused, Work&& work) noexcept {
  static constexpr const QuillonExport& kRow = exportRow(Ordinal);
  static_assert(gateNeedsManager(kRow.gate), "an export without a gate runs without the frame");
  return guarded<Result>(kRow.entry.name, refused, [&]() -> Result {
    MyFilterGraph* gm = graphManager();
    if (gm == nullptr) {
      traceRefusal(kRow.entry.name, kNotInitialised);
      return noManager;
    }
    std::optional<ApiLockHold> hold;
    if constexpr (gateTakesLock(kRow.gate)) hold.emplace(*gm);
    if (const char* why = gateRefusal(kRow.gate, *gm)) {
      traceRefusal(kRow.entry.name, why);
      return refused;
    }
    return work(*gm);
  });
}

// 1/0 exports whose work gives an HRESULT.
template <WORD Ordinal, typename Work>
BOOL gatedCall(Work&& work) {
  return runGated<Ordinal, BOOL>(FALSE, FALSE, [&](MyFilterGraph& gm) -> BOOL {
    return SUCCEEDED(static_cast<HRESULT>(work(gm))) ? TRUE : FALSE;
  });
}

// Exports without a result.
template <WORD Ordinal, typename Work>
void gatedVoid(Work&& work) {
  runGated<Ordinal, int>(0, 0, [&](MyFilterGraph& gm) -> int {
    work(gm);
    return 0;
  });
}

// A row whose work belongs to a part of the library not built yet: gate, then its failure.
template <WORD Ordinal>
BOOL gatedNotBuilt() {
  return gatedCall<Ordinal>([](MyFilterGraph&) { return kNotBuilt; });
}

}  // namespace medialib
