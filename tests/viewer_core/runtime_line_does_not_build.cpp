// Compiled by the viewer_core_runtime_line_test, which passes only when the compiler refuses it:
// the language texts take a TextLine, which no number known only at run time can make.
#include "viewer/core/language.h"
#include "viewer/core/language_lines.h"

UnicodeString readsAnyNumber(int number) { return viewer::LanguageText(number); }
