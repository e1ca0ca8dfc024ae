/*
 * Sends formatted driver messages to one process-wide sink and failed assertions to one
 * replaceable handler. DbgPrint formats, traces, then calls the sink under the sink mutex. A
 * DebugCapture swaps in its own sink and puts the previous one back when destroyed, so nested
 * captures must end in reverse order.
 */
#include "platform/kernel/debug.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/win32/trace.h"

namespace kernel {
namespace {

std::mutex& sinkMutex() {
  static std::mutex mu;
  return mu;
}
DebugSink& sink() {
  static DebugSink s;
  return s;
}
std::atomic<AssertionHandler> g_assertionHandler{nullptr};

}  // namespace

void setDebugSink(DebugSink s) {
  std::lock_guard g(sinkMutex());
  sink() = std::move(s);
}

struct DebugCapture::State {
  mutable std::mutex mu;
  std::string text;
  std::vector<std::string> lines;
  DebugSink previous;
};

DebugCapture::DebugCapture() : state_(new State) {
  std::lock_guard g(sinkMutex());
  state_->previous = std::move(sink());
  State* st = state_;
  // Runs under the sink mutex, so st->mu is the inner lock; readers take st->mu alone.
  sink() = [st](std::string_view s) {
    std::lock_guard lg(st->mu);
    st->text.append(s);
    st->lines.emplace_back(s);
  };
}

DebugCapture::~DebugCapture() {
  {
    // Taking the mutex waits out a DbgPrint still inside the lambda, so state_ can be deleted
    // after the block.
    std::lock_guard g(sinkMutex());
    sink() = std::move(state_->previous);
  }
  delete state_;
}

std::vector<std::string> DebugCapture::lines() const {
  std::lock_guard g(state_->mu);
  return state_->lines;
}

std::string DebugCapture::text() const {
  std::lock_guard g(state_->mu);
  return state_->text;
}

bool DebugCapture::contains(std::string_view needle) const { return text().find(needle) != std::string::npos; }

void DebugCapture::clear() {
  std::lock_guard g(state_->mu);
  state_->text.clear();
  state_->lines.clear();
}

AssertionHandler setAssertionHandler(AssertionHandler handler) { return g_assertionHandler.exchange(handler); }

void assertionFailed(const char* expression, const char* file, int line) {
  // A handler that returns lets execution continue past the failed ASSERT.
  if (AssertionHandler h = g_assertionHandler.load()) {
    h(expression, file, line);
    return;
  }
  std::fprintf(stderr, "*** kernel assertion failed: %s (%s:%d)\n", expression, file, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace kernel

ULONG DbgPrint(PCSTR format, ...) {
  char small[512];
  std::va_list args;
  va_start(args, format);
  std::va_list copy;
  // The first vsnprintf uses up args; formatting again needs a copy.
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string text;
  // n excludes the terminator: at 512, small is one byte short, so text grows to 513 and then
  // drops back to 512.
  if (n >= static_cast<int>(sizeof small)) {
    text.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, copy);
    text.resize(static_cast<std::size_t>(n));
  } else if (n > 0) {
    text.assign(small, static_cast<std::size_t>(n));
  }
  va_end(copy);
  win32::traceToStderr(text);
  // The sink runs with the mutex held, so it must not call DbgPrint itself.
  std::lock_guard g(kernel::sinkMutex());
  if (kernel::sink()) kernel::sink()(text);
  return STATUS_SUCCESS;
}
