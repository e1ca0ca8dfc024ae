// FFmpeg's own messages into the program's trace instead of the terminal: warnings and worse only,
// and each kind once (a damaged stream makes a decoder repeat "concealing ... errors" for every
// frame). A kind is the message's format together with the component that sent it.
#pragma once

#include <cstdarg>
#include <string>

namespace outside {

// Installs the routing for the process; later calls do nothing. The module that installs it stays
// loaded for the process's life, as FFmpeg keeps calling into it.
void RouteFFmpegLog();

// What the routing does with one message, for the tests: the trace line ("(FFmpeg h264) ..."),
// or empty when the message is below a warning or its kind was traced before.
std::string FFmpegLogLine(void* avClassContext, int level, const char* format, va_list arguments);

// Forgets the kinds traced so far (tests).
void ForgetFFmpegLogKinds();

}  // namespace outside
