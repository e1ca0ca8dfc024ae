// Compiled by the viewer_core_unlisted_line_test, which passes only when the compiler refuses it:
// line 13 is not a line the viewer reads, so no TextLine is made of it.
#include "viewer/core/language_lines.h"

int readsAnUnlistedLine() {
  constexpr viewer::TextLine listed = 11;
  viewer::TextLine unlisted = 13;
  return listed.number() + unlisted.number();
}
