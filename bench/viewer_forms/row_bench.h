// What the channel-row benchmarks share: the 255 row texts of a tab and the windows made once,
// headless, over empty in-memory lists.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/application.h"
#include "viewer/core/language.h"
#include "viewer/core/lists.h"
#include "viewer/forms/Forms.h"

namespace rowbench {

inline constexpr int kRows = 255;

inline std::vector<UnicodeString> rowTexts() {
  std::vector<UnicodeString> texts;
  for (int r = 0; r < kRows; ++r) {
    // Service names of the usual lengths; every eighth too long for the row and shortened.
    const std::string s = "CH " + std::to_string(r / 10 + 1) + "." + std::to_string(r % 10) + " Service " +
                          std::to_string(r) + (r % 8 == 0 ? " Evening News and Weather" : "");
    texts.emplace_back(s.begin(), s.end());
  }
  return texts;
}

// The application (offscreen unless QT_QPA_PLATFORM says otherwise), the lists and the windows;
// made on the first call only.
inline void makeForms() {
  static const bool made = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::ensureApplication();
    viewer::InitialInMemoryLists();
    if (!viewer::LanguageMenuHolder) viewer::LanguageMenuHolder = new TStringList;
    forms::CreateViewerForms();
    return true;
  }();
  (void)made;
}

}  // namespace rowbench
