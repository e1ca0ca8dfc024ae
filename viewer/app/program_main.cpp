#include "viewer/app/program_main.h"

#include <unistd.h>

#include <QGuiApplication>
#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "dtv_version.h"
#include "platform/com/com.h"
#include "platform/win32/path.h"
#include "platform/win32/wstring.h"
#include "viewer/core/app_main.h"
#include "viewer/core/install_settings.h"
#include "viewer/core/language.h"
#include "viewer/core/language_lines.h"
#include "viewer/core/quillon_imports.h"

namespace {

// The columns a paragraph of the help fills at most.
constexpr int kHelpColumns = 80;

// The characters a terminal shows two columns wide: Hangul jamo, the CJK radicals, punctuation, kana
// and ideographs, the Hangul syllables, the compatibility ideographs, the vertical forms and the
// full-width forms.
struct CharacterRange {
  char16_t first;
  char16_t last;
};
constexpr CharacterRange kWideCharacters[] = {{0x1100, 0x115F}, {0x2E80, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
                                              {0xFE30, 0xFE4F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}};

bool wide(char16_t c) {
  for (const CharacterRange& range : kWideCharacters)
    if (c >= range.first && c <= range.last) return true;
  return false;
}

// A line may break after a space, and between two characters of which one is wide (Chinese and
// Japanese have no spaces), but never before a closing mark (French puts a space before some) or
// after an opening one.
bool mayBreakBefore(std::u16string_view text, std::size_t i) {
  constexpr std::u16string_view kClosing = u"、。，．）」』】〕！？：；),.:;!?";
  constexpr std::u16string_view kOpening = u"（「『【〔(";
  const char16_t before = text[i - 1];
  const char16_t at = text[i];
  if (at == u' ' || kClosing.find(at) != std::u16string_view::npos) return false;
  return before == u' ' || ((wide(before) || wide(at)) && kOpening.find(before) == std::u16string_view::npos);
}

void printLine(std::FILE* out, std::u16string_view text) {
  std::fprintf(out, "%s\n", win32::toUtf8(text).c_str());
}

// A paragraph of the help, in lines of kHelpColumns at most (a word longer than that stands alone).
void printParagraph(std::FILE* out, std::u16string_view text) {
  while (!text.empty()) {
    std::size_t cut = 0;  // the last break within the columns
    std::size_t over = text.size();
    int columns = 0;
    int width = 0;  // the columns up to the last character that is not a space
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (i > 0 && mayBreakBefore(text, i)) {
        if (width > kHelpColumns) {
          over = i;
          break;
        }
        cut = i;
      }
      columns += wide(text[i]) ? 2 : 1;
      if (text[i] != u' ') width = columns;
    }
    if (width <= kHelpColumns) cut = text.size();
    else if (cut == 0) cut = over;
    std::u16string_view line = text.substr(0, cut);
    while (!line.empty() && line.back() == u' ') line.remove_suffix(1);
    printLine(out, line);
    text.remove_prefix(cut);
    while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
  }
}

// A line of the program's own, in the user's language: "<name>: <the text>".
void tell(const std::string& name, viewer::TextLine line, std::u16string_view value = {}) {
  printLine(stderr, win32::fromUtf8(name) + u": " + viewer::MessageText(line, {value}));
}

void usage(std::FILE* out, const std::string& name) {
  printLine(out, viewer::MessageText(1710, {win32::fromUtf8(name)}));
  printParagraph(out, viewer::MessageText(1711));
  printLine(out, u"  --help     " + viewer::MessageText(1712));
  printLine(out, u"  --version  " + viewer::MessageText(1713));
  printParagraph(out, viewer::MessageText(1720));
  printParagraph(out, viewer::MessageText(1714));
  printParagraph(out, viewer::MessageText(1715));
}

// Why a file named to play cannot be read; empty when it can.
std::u16string unreadable(const std::filesystem::path& file) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(file, ec);
  if (!std::filesystem::exists(status)) return viewer::MessageText(1459);
  if (std::filesystem::is_directory(status)) return viewer::MessageText(1722);
  if (access(file.c_str(), R_OK) != 0) return errno == EACCES ? viewer::MessageText(1723) : viewer::MessageText(1460);
  return {};
}

}  // namespace

int viewer::ProgramMain(int argc, char** argv, const ProgramFiles& files) {
  const std::string name = std::filesystem::path(argc > 0 && argv[0] ? argv[0] : "solvane-tv").filename().string();
  // What the program says before its windows is in the language they will show, from the same
  // language file (English where the file is missing or lacks a line).
  viewer::LoadLanguageFile(viewer::StartLanguage(), win32::platformPath(files.dataFolder));
  // The options answer without a window or the driver host. The scheduled start's line ("Schedule
  // Monitor" and a device) is no option and goes to WinMain.
  std::string commandLine;
  std::vector<std::string> words;  // what is not an option: the scheduled start's line, or a file
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(stdout, name);
      return 0;
    }
    if (arg == "--version") {
      std::printf("%s %s\n", name.c_str(), DTV_VERSION);
      return 0;
    }
    if (arg.starts_with("-")) {
      tell(name, 1716, win32::fromUtf8(arg));
      usage(stderr, name);
      return 2;
    }
    if (i > 1) commandLine += ' ';
    commandLine += arg;
    words.push_back(arg);
  }
  // Anything but the scheduled start's line is a file to play (one; the menu entry gives it as it is).
  if (!words.empty() && !win32::fromUtf8(commandLine).starts_with(viewer::kScheduleMonitorPrefix)) {
    if (words.size() > 1) {
      usage(stderr, name);
      return 2;
    }
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::absolute(words.front(), ec);
    if (const std::u16string reason = unreadable(file); ec || !reason.empty()) {
      printLine(stderr, win32::fromUtf8(name) + u": " +
                            viewer::MessageText(1721, {win32::fromUtf8(words.front()), ec ? viewer::MessageText(1460) : reason}));
      return 1;
    }
    viewer::StartFile = win32::platformPath(file.lexically_normal().string());
    commandLine.clear();
  }

  if (const std::string missing = viewer::FirstMissingFile(files); !missing.empty()) {
    tell(name, 1717, win32::fromUtf8(missing));
    return 1;
  }
  // The windows belong to the menu entry (its name and icon on Wayland; on X11 the entry names the
  // windows' class, SolvaneTV).
  QGuiApplication::setDesktopFileName(QStringLiteral("org.solvane.SolvaneTV"));
  // A first start installs for this user in the desktop's language; a later one keeps the user's
  // settings and reads this program's language files.
  if (!viewer::PrepareStartSettings(win32::platformPath(files.dataFolder))) {
    tell(name, 1718);
    return 1;
  }
  // The plug-ins are registered beside the start (each key is written through to the disk, which
  // takes a while on a first start): the device window shows meanwhile, and the start waits for
  // them before it lists the devices. The one that failed is told where the start waits (the
  // language list is the windows' then).
  std::future<std::string> registration = std::async(std::launch::async, [&files]() -> std::string {
    for (const std::string& plugin : files.plugins)
      if (win32::registerServer(plugin.c_str()) != S_OK) return plugin;
    return {};
  });
  bool registered = true;
  const auto awaitRegistration = [&registration, &registered, &name] {
    if (const std::string failed = registration.get(); !failed.empty()) {
      tell(name, 1719, win32::fromUtf8(failed));
      registered = false;
    }
    return registered;
  };

  HMODULE quillon = viewer::LoadQuillonImports(win32::fromUtf8(files.quillon).c_str());
  if (quillon == nullptr) return 1;  // the user was told what failed
  viewer::AwaitStartupWork = awaitRegistration;
  const int code = viewer::WinMain(nullptr, nullptr, commandLine.c_str(), 1);
  viewer::AwaitStartupWork = nullptr;
  if (registration.valid()) awaitRegistration();  // the start ended before it waited
  viewer::UnbindQuillonImports();
  FreeLibrary(quillon);
  return registered ? code : 1;
}
