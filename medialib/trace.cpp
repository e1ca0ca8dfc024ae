/*
 * Joins name and text first, so each message reaches the debugger in one call.
 */
#include "medialib/trace.h"

#include <string>

#include "platform/win32/trace.h"

namespace medialib {

void QuillonTrace(const char* function, const char* text) {
  OutputDebugStringA((std::string("(") + function + ") " + text).c_str());
}

}  // namespace medialib
