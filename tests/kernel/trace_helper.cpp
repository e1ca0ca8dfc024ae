// The program of the trace test: traces one text of each kind a process makes, through both the
// debugger trace and the kernel's DbgPrint, as several threads of a viewer and its host would.
#include "platform/kernel/debug.h"
#include "platform/win32/trace.h"

int main() {
  OutputDebugStringA("no line break");
  OutputDebugStringW(u"wide text\n");
  DbgPrint("kernel %d\n", 7);
  OutputDebugStringA("first\nsecond\r\n");
  OutputDebugStringA("name \x1b[2Jfrom the broadcast\rover\n");
  DbgPrint("kernel without a break");
  OutputDebugStringA("\n");
  return 0;
}
