// Stand-ins for the chip vendor's register scripts: the demodulator script (144 entries) and the
// tuner script (counts {147, 0}), values from a fixed generator, addresses in runs of consecutive
// registers (some longer than 20) in OFDM ranges that nothing else in the driver touches. They let
// the script load and the simulated chip run end to end; they cannot set up a real IT9133. A build
// that names the real scripts (IT9133_REGISTER_SCRIPT, IT9133_TUNER_SCRIPT; see README.md)
// compiles them in place of this file.
#include <array>

#include "drivers/frontends/it9133/it9133.h"

namespace {

struct Run {
  ULONG start;
  ULONG length;
};

template <std::size_t N, std::size_t R>
constexpr std::array<IT9133ScriptEntry, N> makeScript(const Run (&runs)[R], ULONG seed) {
  std::array<IT9133ScriptEntry, N> script{};
  std::size_t i = 0;
  for (const Run& run : runs) {
    for (ULONG k = 0; k < run.length; ++k) {
      seed = seed * 1664525u + 1013904223u;
      script[i++] = {run.start + k, static_cast<BYTE>(seed >> 24)};
    }
  }
  return script;
}

template <std::size_t R>
constexpr ULONG runTotal(const Run (&runs)[R]) {
  ULONG n = 0;
  for (const Run& run : runs) n += run.length;
  return n;
}

constexpr Run kRegisterRuns[] = {{0x0200, 25}, {0x0230, 20}, {0x0250, 1}, {0x0260, 7}, {0x0280, 30},
                                 {0x02B0, 1},  {0x02B2, 1},  {0x02C0, 12}, {0x0300, 47}};
constexpr Run kTunerRuns[] = {{0xEE00, 23}, {0xEE20, 5}, {0xEE30, 1}, {0xEE40, 40}, {0xEE70, 18}, {0xEE90, 60}};
static_assert(runTotal(kRegisterRuns) == kIT9133RegisterScriptCount, "the demodulator script has 144 entries");
static_assert(runTotal(kTunerRuns) == kIT9133TunerScriptCount, "the tuner script has 147 entries");

constexpr auto kRegisterScript = makeScript<kIT9133RegisterScriptCount>(kRegisterRuns, 0x91330144u);
constexpr auto kTunerScript = makeScript<kIT9133TunerScriptCount>(kTunerRuns, 0x91330147u);

}  // namespace

const USHORT IT9133RegisterScriptCount = kIT9133RegisterScriptCount;
const IT9133ScriptEntry* const IT9133RegisterScript = kRegisterScript.data();
const IT9133ScriptCounts IT9133TunerScriptCounts = {kIT9133TunerScriptCount, 0};
const IT9133ScriptEntry* const IT9133TunerScript = kTunerScript.data();
