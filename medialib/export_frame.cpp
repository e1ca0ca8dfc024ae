/*
 * Puts the frame's outcomes into words: it gives the reason a gate refuses under the graph
 * manager's present flags, and writes the trace lines for refusals and for exceptions that reached
 * the frame. runGated calls gateRefusal after entering ApiLock, where the gate takes it, and hands
 * a reason to traceRefusal; a null reason lets the work run.
 */
#include "medialib/export_frame.h"

#include <string>

#include "medialib/trace.h"

namespace medialib {

const char* gateRefusal(Gate gate, const MyFilterGraph& gm) {
  // Any nonzero value counts as set, so a flag holding 2 is treated like one holding 1.
  const bool f = gm.FrontGraphBuilt != 0;
  const bool p = gm.PlayableGraphBuilt != 0;
  const bool r = gm.RecordingActive != 0;
  switch (gate) {
    case Gate::Always:
    case Gate::Manager:
    case Gate::ManagerNoLock:
      return nullptr;
    case Gate::Front:
    case Gate::FrontRunning:
      return f ? nullptr : "the front graph is not built";
    case Gate::Playable:
      return p ? nullptr : "no playable graph is built";
    case Gate::FrontOnly:
    case Gate::FrontOnlyNoLock:
      if (!f) return "the front graph is not built";
      return p ? "a playable graph is built already; tear it down first" : nullptr;
    case Gate::NotRecording:
      return r ? "a recording is running; stop it first" : nullptr;
    case Gate::AnyFlag:
      return f || p || r ? nullptr : "no graph is built";
    case Gate::NoFlag:
      return f || p || r ? "a graph is built already; tear it down first" : nullptr;
    case Gate::FrontAndPlayableClear:
      return f || p ? "a graph is built already; tear it down first" : nullptr;
    case Gate::PlayableAndRecordingClear:
      if (r) return "a recording is running; stop it first";
      return p ? "a playable graph is built already; tear it down first" : nullptr;
    case Gate::NotRecordingWithGraph:
      if (r) return "a recording is running; stop it first";
      return f || p ? nullptr : "no graph is built";
    case Gate::FrontOrPlayable:
      return f || p ? nullptr : "no graph is built";
    case Gate::FrontPlayableClipping:
      if (!f) return "the front graph is not built";
      if (!p) return "no playable graph is built";
      return gm.ClippingWindowSet ? nullptr : "no clipping window is set";
  }
  // Reached only by a value outside the enumerators; a non-null reason makes the frame refuse it
  // instead of running the work.
  return "unknown gate";
}

void traceEscapedException(const char* name, const std::exception* caught) noexcept {
  try {
    // Building the string can allocate and so throw; without the enclosing try, that would end the
    // program, as the function is noexcept.
    QuillonTrace(name, (std::string("failed: ") + (caught != nullptr ? caught->what() : "an unknown exception")).c_str());
  } catch (...) {
    // Not even the trace line could be made: the failure value alone tells the caller.
  }
}

void traceRefusal(const char* name, const char* why) { QuillonTrace(name, (std::string("refused: ") + why).c_str()); }

}  // namespace medialib
