// Paths between the platform's form ('\' separators, UTF-16) and the host's ('/' separators,
// UTF-8): the one conversion that dialogs, the shell calls and the file layer share.
#pragma once

#include <string>
#include <string_view>

namespace win32 {

// "\home\me\Video\a.dts" -> "/home/me/Video/a.dts". Other characters are kept as they are.
std::string hostPath(std::u16string_view platformPath);
// "/home/me/Video/a.dts" -> "\home\me\Video\a.dts".
std::u16string platformPath(std::string_view hostPath);

}  // namespace win32
