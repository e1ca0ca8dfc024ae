// The FFmpeg log callback. FFmpeg calls it from whichever thread logs (decoder threads among
// them), so the kinds seen are kept under a lock; the trace itself is the platform's
// OutputDebugString, which the viewer's log reads.
#include "outside/ffmpeg_common/ffmpeg_log.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <utility>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/win32/trace.h"

namespace outside {

namespace {

// Enough for every message a component has; past it, nothing more is traced.
constexpr std::size_t kMostKinds = 512;

std::mutex kindsMu;
std::set<std::pair<std::string, std::string>> kinds;

const char* componentOf(void* context) {
  if (context == nullptr) return "";
  const AVClass* c = *static_cast<AVClass**>(context);
  if (c == nullptr || c->item_name == nullptr) return "";
  const char* name = c->item_name(context);
  return name ? name : "";
}

void traceFFmpeg(void* context, int level, const char* format, va_list arguments) {
  const std::string line = FFmpegLogLine(context, level, format, arguments);
  if (!line.empty()) OutputDebugStringA(line.c_str());
}

// Keeps the module holding the callback loaded: a plug-in unloaded while FFmpeg still calls it
// would leave FFmpeg calling into nothing.
void pinThisModule() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&traceFFmpeg), &info) != 0 && info.dli_fname != nullptr)
    ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

std::string FFmpegLogLine(void* context, int level, const char* format, va_list arguments) {
  // AV_LOG_WARNING and the more severe levels have the smaller numbers.
  if (level > AV_LOG_WARNING || format == nullptr) return {};
  const char* component = componentOf(context);
  {
    std::lock_guard lock(kindsMu);
    if (kinds.size() >= kMostKinds) return {};
    if (!kinds.emplace(component, format).second) return {};
  }
  char text[1024];
  va_list copy;
  va_copy(copy, arguments);
  std::vsnprintf(text, sizeof text, format, copy);
  va_end(copy);
  std::string line = std::string("(FFmpeg") + (*component ? " " : "") + component + ") " + text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  line += " (shown once)\n";
  return line;
}

void ForgetFFmpegLogKinds() {
  std::lock_guard lock(kindsMu);
  kinds.clear();
}

void RouteFFmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    pinThisModule();
    av_log_set_callback(&traceFFmpeg);
  });
}

}  // namespace outside
