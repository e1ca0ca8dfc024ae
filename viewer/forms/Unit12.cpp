// The windowed-video window: a small window on top of the others that holds the video.
// It is sized from the primary screen's height, dragged by the video itself, and brings the mini
// panel above it and the minimum panel below it while the pointer moves over it.
#include "viewer/forms/Unit12.h"

#include "platform/ui/system.h"
#include "viewer/forms/core_services.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit13.h"
#include "viewer/forms/Unit14.h"

TForm12* Form12 = nullptr;

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles and flags

const ComponentRow kComponents[] = {
    {u"Panel_Video_Main_Panel", Class::Panel, nullptr, 0, 0, 336, 205, nullptr, kVisible, kPlain},
    {u"Panel_Subtitle_Main_Panel", Class::Panel, nullptr, 0, 205, 336, 81, nullptr, 0, kPlain},
    {u"Panel_BigLogo", Class::Panel, nullptr, 0, 0, 336, 205, nullptr, 0, kPlain},
    {u"Image_BigLogo", Class::Image, u"Panel_BigLogo", 0, 0, 336, 205, "Image_BigLogo", kVisible | kStretch, kPlain},
    {u"Image_Lose_Signal_Japanese", Class::Image, u"Panel_BigLogo", 61, 70, 212, 52, "Image_Lose_Signal_Japanese", kStretch, kPlain},
    {u"Image_Lose_Signal_ENG", Class::Image, u"Panel_BigLogo", 61, 70, 212, 52, "Image_Lose_Signal_ENG", kStretch, kPlain},
    {u"Image_Lose_Signal_Portuguese", Class::Image, u"Panel_BigLogo", 61, 70, 212, 52, "Image_Lose_Signal_Portuguese", kStretch, kPlain},
};

}  // namespace

TForm12::TForm12(TComponent* owner) : TForm(u"TForm12", owner) {
  Skin = new forms::FormBuilder(this, "TForm12");
  Skin->hoverReset = [this](TControl* over) { forms::hideHoverPicturesExcept(Skin, over); };
  SetBounds(0, 0, 336, 286);
  Skin->build(kComponents);
#define DTV_BIND_COMPONENT(Class, Name) Name = Skin->get<Class>(u"" #Name);
  DTV_TFORM12_COMPONENTS(DTV_BIND_COMPONENT)
#undef DTV_BIND_COMPONENT
  // The video window takes no language font: it shows no text of its own.
  FormStyle = fsStayOnTop;
  Color = clBlack;
  // The video, the caption panel and the logo drag the window and bring the panels.
  TImage* logo = Skin->image(u"Image_BigLogo");
  if (TImage* mainLogo = Form1 ? Form1->Skin->image(u"Image_Solvane_BigLogo") : nullptr) {
    logo->Picture->Assign(mainLogo->Picture);
    logo->Center = true;
  }
  Panel_Video_Main_Panel->SetColor(clBlack);
  Panel_Subtitle_Main_Panel->SetColor(clBlack);
  Panel_BigLogo->SetColor(clBlack);
  for (TControl* surface : {static_cast<TControl*>(Panel_Video_Main_Panel), static_cast<TControl*>(Panel_Subtitle_Main_Panel),
                            static_cast<TControl*>(logo)}) {
    const bool isLogo = surface == logo;
    surface->OnMouseDown = [this](TObject*, TMouseButton b, TShiftState, int x, int y) { dragPress(b, x, y); };
    surface->OnMouseMove = [this, isLogo](TObject*, TShiftState, int x, int y) {
      if (isLogo && !GetVisible()) return;
      dragMove(x, y, !isLogo);
    };
    surface->OnMouseUp = [](TObject*, TMouseButton b, TShiftState, int, int) {
      if (b == mbLeft) VideoWindowDragging = 0;
    };
    surface->OnDblClick = [this](TObject*) { SwitchDisplayMode(); };
  }
  OnShow = [](TObject*) { VideoWindowDragging = 0; };
  OnKeyDown = [](TObject*, WORD& key, TShiftState) { LeaveWindowedVideoOnEscape(key); };
  OnPaint = [this](TObject*) {
    if (viewer::GetCurrentSystemConstructFlag() != 0) viewer::RepaintVideoWindow(Panel_Video_Main_Panel->GetHandle());
  };
  Timer1 = new TTimer(this);
  Timer1->Interval = 200;
  Timer1->OnTimer = [this](TObject* s) { Timer1Timer(s); };
  LayoutPanels(1);
  Visible = false;
  Enabled = false;
}

WORD MiniPanelIdleTicks = 0;
DWORD VideoWindowDragging = 0;
int VideoWindowPressX = 0, VideoWindowPressY = 0;
POINT RememberedCursorPos{0, 0};

void LeaveWindowedVideoOnEscape(WORD& key) {
  if (key != forms::kEscapeKey || WindowedVideoMode != 1 || !Form12) return;
  key = 0;
  Form12->SwitchDisplayMode();
}

void TForm12::LayoutPanels(int first) {
  const int h = GetSystemMetrics(SM_CYSCREEN);
  // Sized by the screen's height in its own pixels: the window grows with the scale factor as every
  // other window does (from the scaled height it kept its size in the screen's pixels, a small
  // picture under panels grown with the scale).
  const double a = h * (GetDpiForWindow(GetHandle()) / 96.0) * (1.0 / 7);
  const double b = a * 1.78;
  const int H = static_cast<int>(a);
  const int W = static_cast<int>(b);
  Panel_Video_Main_Panel->SetBounds(0, 0, W, H);
  Panel_BigLogo->SetBounds(0, 0, W, H);
  if (TImage* logo = Skin->image(u"Image_BigLogo")) logo->SetBounds(0, 0, W, H);
  Panel_Subtitle_Main_Panel->SetBounds(0, Panel_Video_Main_Panel->GetTop() + Panel_Video_Main_Panel->GetHeight(), W,
                                       Panel_Subtitle_Main_Panel->GetHeight());
  Panel_Subtitle_Main_Panel->Visible = false;
  ClientWidth = W;
  ClientHeight = Panel_Video_Main_Panel->GetHeight();
  if (first == 1) {
    Left = static_cast<int>(b - 16);
    Top = h / 16;
  }
  TImage* eng = Image_Lose_Signal_ENG;
  const int width = W / 4;
  const int height = eng->GetHeight() * width / Image_Lose_Signal_Japanese->GetWidth();
  eng->SetBounds((W - width) / 2, ((H - height) / 5) * 4, width, height);
  for (TImage* other : {Image_Lose_Signal_Japanese, Image_Lose_Signal_Portuguese})
    other->SetBounds(eng->GetLeft(), eng->GetTop(), eng->GetWidth(), eng->GetHeight());
}

void TForm12::ShowMiniPanels() {
  POINT cursor{};
  GetCursorPos(&cursor);
  if (cursor.x == RememberedCursorPos.x && cursor.y == RememberedCursorPos.y) return;
  if (!GetVisible()) return;
  if (Form13 && Form14 && !Form13->GetVisible()) {
    Form13->PlaceAboveVideoWindow();
    Form13->Show();
    Form14->PlaceBelowVideoWindow();
    Form14->Show();
    Application->ProcessMessages();
  }
  MiniPanelIdleTicks = 0;
}

void TForm12::HideMiniPanels() {
  if (Form13) Form13->Hide();
  if (Form14) Form14->Hide();
  Application->ProcessMessages();
  MiniPanelIdleTicks = 0;
  GetCursorPos(&RememberedCursorPos);
}

namespace {

// The pointer is on a shown panel, where the window system really put it (it may have put one
// clear of a desktop's bar rather than right at the video).
bool onShownPanel(int x, int y) {
  for (TForm* panel : {static_cast<TForm*>(Form13), static_cast<TForm*>(Form14)})
    if (panel && panel->GetVisible() && panel->GetLeft() <= x && x < panel->GetLeft() + panel->GetWidth() &&
        panel->GetTop() <= y && y < panel->GetTop() + panel->GetHeight())
      return true;
  return false;
}

}  // namespace

void TForm12::HideMiniPanelsOutside(int x, int y) {
  const int above = Form13 ? Form13->GetHeight() : 0;
  const int below = Form14 ? Form14->GetHeight() : 0;
  const bool inside = (GetLeft() <= x && x <= GetLeft() + ClientWidth && GetTop() - above <= y &&
                       y <= GetTop() + GetHeight() + below) ||
                      onShownPanel(x, y);
  if (!inside) HideMiniPanels();
}

void TForm12::Timer1Timer(TObject*) {
  POINT cursor{};
  GetCursorPos(&cursor);
  HideMiniPanelsOutside(cursor.x, cursor.y);
  if (VideoWindowDragging == 1) return;
  // Only the picture goes quiet: the pointer resting on a panel (on a button, reading its hint)
  // keeps the panels, or they would go from under the click that was coming.
  if (onShownPanel(cursor.x, cursor.y)) {
    MiniPanelIdleTicks = 0;
    return;
  }
  ++MiniPanelIdleTicks;
  if (MiniPanelIdleTicks > 15 && GetVisible()) {
    HideMiniPanels();
    MiniPanelIdleTicks = 0;
  }
}

void TForm12::dragPress(TMouseButton button, int x, int y) {
  if (button != mbLeft) return;
  VideoWindowDragging = 1;
  VideoWindowPressX = x;
  VideoWindowPressY = y;
}

void TForm12::dragMove(int x, int y, bool resetMinimumHover) {
  if (VideoWindowDragging) {
    Top = GetTop() + (y - VideoWindowPressY);
    Left = GetLeft() + (x - VideoWindowPressX);
  }
  if (Form13) Form13->PlaceAboveVideoWindow();
  if (Form14) {
    Form14->PlaceBelowVideoWindow();
    if (resetMinimumHover) forms::hideHoverPicturesExcept(Form14->Skin, nullptr);
  }
  ShowMiniPanels();
}
