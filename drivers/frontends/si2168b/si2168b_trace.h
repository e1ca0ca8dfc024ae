// The Si2168B stack's traces. Shipped builds print nothing; a test or a debugging build installs a
// sink that receives each formatted line.
#pragma once

#include <cstddef>

using Si2168B_TraceSink = void (*)(const char* line);

// Installs `sink` (null removes it) and returns the previous one.
Si2168B_TraceSink Si2168B_SetTraceSink(Si2168B_TraceSink sink);
// printf formatting into a bounded line; a longer line is cut short.
void Si2168B_Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
