// The parser's diagnostics: each text names its function in parentheses, "(Class::Method) text".
// The shipped build keeps the call sites and compiles the trace itself empty.
#pragma once

namespace siparser {

inline void SIParserTrace(const char* /*function*/, const char* /*text*/) {}

}  // namespace siparser
