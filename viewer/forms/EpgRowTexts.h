// The texts of an EPG page row: start and end time ("hh:mm:ss"; the end is start plus duration,
// the hour wrapping at 24, the date not carried), the title and the face it is drawn in.
#pragma once

#include <string>

#include "filters/siparser/records.h"

namespace forms {

struct EPGRowTexts {
  std::u16string start, end, title, face;
};
EPGRowTexts EPGRowTextsOf(const EPG_PROGRAM_INFO& event);

}  // namespace forms
