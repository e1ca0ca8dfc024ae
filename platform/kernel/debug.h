// Kernel diagnostics: DbgPrint into a sink a test can capture (and stderr when DTV_TRACE is set),
// and ASSERT, which in this driver host is always checked.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/ntdef.h"

// printf formatting; returns STATUS_SUCCESS.
ULONG DbgPrint(PCSTR format, ...) __attribute__((format(printf, 1, 2)));

#define KdPrint(args) DbgPrint args

namespace kernel {

// Receives each DbgPrint text, already formatted. Installing replaces the previous sink.
using DebugSink = std::function<void(std::string_view)>;
void setDebugSink(DebugSink sink);

// Collects DbgPrint output for its lifetime (tests).
class DebugCapture {
 public:
  DebugCapture();
  ~DebugCapture();
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;
  std::vector<std::string> lines() const;
  // Everything printed so far, concatenated.
  std::string text() const;
  bool contains(std::string_view needle) const;
  void clear();

 private:
  struct State;
  State* state_;
};

// Called by a failing ASSERT (and by the kernel layer's own checks of its callers' IRQL and
// object use). The default handler prints the failure and aborts, as a checked build would stop.
using AssertionHandler = void (*)(const char* expression, const char* file, int line);
AssertionHandler setAssertionHandler(AssertionHandler handler);
void assertionFailed(const char* expression, const char* file, int line);

}  // namespace kernel

#define ASSERT(e) ((e) ? (void)0 : ::kernel::assertionFailed(#e, __FILE__, __LINE__))
#define NT_ASSERT(e) ASSERT(e)
