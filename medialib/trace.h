// The library's diagnostics: each text names its function in parentheses, "(Name) text" or
// "(Class::Method) text", and goes to the debugger trace (OutputDebugString).
#pragma once

namespace medialib {

void QuillonTrace(const char* function, const char* text);

}  // namespace medialib
