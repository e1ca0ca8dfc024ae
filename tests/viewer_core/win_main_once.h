// The viewer's WinMain run for one round of its message loop, as the tests of its start-up use it.
#pragma once

#include <functional>
#include <memory>

#include "platform/vcl/forms.h"
#include "viewer/core/app_main.h"

namespace viewertest {

// WinMain with the command line; its message loop ends at its first round, after `inLoop`.
inline int runWinMainOnce(const char* commandLine, std::function<void()> inLoop = {}) {
  Application->reset();
  auto done = std::make_shared<bool>(false);
  Application->onEachRound = [inLoop, done] {
    if (*done) return;
    *done = true;
    if (inLoop) inLoop();
    viewer::ShutdownApplication();
  };
  const int code = viewer::WinMain(nullptr, nullptr, commandLine, 1);
  Application->onEachRound = nullptr;
  return code;
}

}  // namespace viewertest
