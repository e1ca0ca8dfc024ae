// Any name and text bytes through what the main window makes of them for its labels: the
// conversion (ARIB and DVB), digit blanking, the one-segment suffix, the channel prefix, the cut
// to the 511-character texts, fitting to the label's width with "...", and painting the label.
// The first byte picks the location, the suffix and the label width; the second splits the rest
// into name and text. Run with QT_QPA_PLATFORM=offscreen.
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/application.h"
#include "platform/vcl/extctrls.h"
#include "viewer/core/broadcast_text.h"
#include "viewer/core/language.h"
#include "viewer/core/porting_text.h"
#include "viewer/forms/SkinText.h"

// fontconfig keeps its configuration and Qt's font database loads until exit (Qt never calls
// FcFini): not a leak of the windows.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

std::u16string converted(const std::uint8_t* bytes, std::size_t length) {
  const WORD count = static_cast<WORD>(length > 0xFFFF ? 0xFFFF : length);
  std::vector<BYTE> input(bytes, bytes + count);  // exact size: a read past it is caught
  std::vector<BYTE> scratch(count + 2u);
  std::vector<WCHAR> out(count + 2u);
  viewer::ConvertString(input.data(), count, scratch.data(), out.data());
  std::u16string text(out.data());
  if (text.size() > viewer::kRowTextUnits) text.resize(viewer::kRowTextUnits);
  return text;
}

TLabel* label() {
  static TLabel* l = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::ensureApplication();
    auto* made = new TLabel(nullptr);
    made->Font->Height = -16;
    made->Font->Style = TFontStyles() << fsBold;
    made->AutoSize = false;
    return made;
  }();
  return l;
}

void show(const std::u16string& text, int width) {
  TLabel* l = label();
  l->SetBounds(0, 0, width, 20);
  UnicodeString fitted;
  const DWORD shortened = forms::FitTextToLabel(text, l, 512, &fitted, width - 5);
  if (fitted.size() > 511) __builtin_trap();
  if (!shortened && fitted != text) __builtin_trap();
  l->Caption = shortened ? fitted + u"..." : fitted;
  l->Hint = text;
  QImage image(width, 20, QImage::Format_RGB32);
  QPainter painter(&image);
  l->paint(painter, QRect(0, 0, width, 20));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  const std::size_t split = std::min<std::size_t>(data[1] * 8u, size - 2);
  const std::uint8_t* name = data + 2;
  const std::uint8_t* text = name + split;
  viewer::IsdbtLocation = (flags & 1) ? 1 : 3;
  const int width = 1 + (flags >> 2) * 5;

  std::u16string service = converted(name, split);
  if (flags & 2) viewer::blankDigits(service);
  if (flags & 4) viewer::appendOneSegmentSuffix(service);
  show(viewer::channelDotPrefixed(static_cast<WORD>(flags << 8 | data[1]), service), width);
  show(converted(text, size - 2 - split), width);
  return 0;
}
