// Any service-name bytes and lengths through the menu window's channel rows: the core's filler
// builds the row text (conversion, digit blanking, the one-segment suffix, the channel prefix) and
// the window fits and draws it; selecting the row redraws it from the program list, a program
// change redraws it from a given text, and the present event's title goes under it. The first
// byte picks the location, the kind and the virtual channel's low byte; the rest is the name,
// also used as the event title. Run with QT_QPA_PLATFORM=offscreen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/application.h"
#include "viewer/core/broadcast_text.h"
#include "viewer/core/data_store_records.h"
#include "viewer/core/language.h"
#include "viewer/core/lists.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/Forms.h"
#include "viewer/forms/Unit11.h"

// fontconfig keeps its configuration and Qt's font database loads until exit (Qt never calls
// FcFini): not a leak of the windows.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

void prepare() {
  static const bool ready = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::ensureApplication();
    viewer::InitialInMemoryLists();
    if (!viewer::LanguageMenuHolder) viewer::LanguageMenuHolder = new TStringList;
    for (int n = 0; n < 1000; ++n) {
      const std::string s = "L" + std::to_string(n);
      viewer::LanguageMenuHolder->Add(std::u16string(s.begin(), s.end()));
    }
    forms::CreateViewerForms();
    ChannelTabs[0].Kind = 0;
    ChannelTabs[1].Kind = 1;
    DisplayedChannelTabKind = SelectedChannelTabKind = 0;
    return true;
  }();
  (void)ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// The windows are made, and a first row draws the tabs' tall pictures, before the inputs run: a
// slow start on a busy machine is not taken for a hanging input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  prepare();
  const std::uint8_t first[] = {0, 'A'};
  LLVMFuzzerTestOneInput(first, sizeof first);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  prepare();
  const std::uint8_t flags = data[0];
  viewer::IsdbtLocation = flags & 3;
  const DWORD kind = (flags & 4) ? 1 : 0;
  const std::size_t length = std::min<std::size_t>(size - 1, 0xFFFF);
  std::vector<BYTE> name(data + 1, data + 1 + length);  // exact size: a read past it is caught

  if (ChannelTabs[0].RowCount >= 254 || ChannelTabs[1].RowCount >= 254) viewer::ClearProgramListViewer();
  const WORD logical = static_cast<WORD>(viewer::GetProgramListCount() + 1);
  MPEG2_PROGRAM_INFO program;
  viewer::InitialMPEG2ProgramInfo(&program);
  program.pServiceName = name.empty() ? nullptr : name.data();
  program.ServiceNameLength = static_cast<WORD>(length);
  program.VirtualChannelNumber = static_cast<WORD>(0x0100 | (flags >> 3));
  program.ProgramNumber = logical;
  program.VideoPID = (flags & 0x80) ? 0xFFFF : 0x100;
  viewer::FillProgramListViewer(logical, logical, program.VirtualChannelNumber, 500000, 1, kind, &program);

  // The row redrawn from the program list, then from a given text, with the event line.
  DisplayedChannelTabKind = SelectedChannelTabKind = kind;
  Form11->SelectChannelRow(Form11->GetChannelRowIndex(logical));
  std::vector<BYTE> scratch(length + 2u);
  std::vector<WCHAR> text(length + 2u);
  viewer::ConvertString(name.data(), static_cast<WORD>(length), scratch.data(), text.data());
  const UnicodeString title(text.data());
  Form11->DrawChannelRowText(static_cast<WORD>(logical - 1), title, viewer::LanguageFontName);
  Form11->ShowPresentEventOnChannelRow(title, viewer::LanguageFontName);
  Form11->UnhighlightChannelRow();
  return 0;
}
