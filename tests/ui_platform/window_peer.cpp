// Another user process with a top-level window, for the window-table tests. Commands on stdin,
// one a line; each is answered "ok" on stdout once done:
//   create <class> <caption>    a top-level window
//   title <caption>             retitles it
//   close                       destroys it
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/ui/application.h"
#include "platform/ui/message.h"
#include "platform/win32/wstring.h"

int main() {
  ui::ensureApplication();
  HWND window = nullptr;
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::size_t space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (command == "create") {
      const std::size_t split = rest.find(' ');
      const std::u16string cls = win32::fromUtf8(rest.substr(0, split));
      const std::u16string caption = win32::fromUtf8(split == std::string::npos ? "" : rest.substr(split + 1));
      WNDCLASSW wc{};
      wc.lpfnWndProc = DefWindowProcW;
      wc.lpszClassName = cls.c_str();
      RegisterClassW(&wc);
      window = CreateWindowExW(0, cls.c_str(), caption.c_str(), WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                               nullptr, nullptr, nullptr);
    } else if (command == "title") {
      SetWindowTextW(window, win32::fromUtf8(rest).c_str());
    } else if (command == "close") {
      DestroyWindow(window);
    }
    std::cout << "ok" << std::endl;
  }
  return 0;
}
