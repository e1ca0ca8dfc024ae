/*
 * Builds a small skinned window whose behaviour tests can read back from a log. Each button is
 * three images stacked at one place, and the mouse handlers switch which of them are visible. The
 * constructor makes the controls, then wires them, then replaces the close box's click handler;
 * that order matters, because wiring keeps pointers to the form's own buttons. Window messages
 * handle the resize corner, the size limits and the layout after a size change.
 */
#include "tests/vcl/sample_form.h"

#include "platform/win32/wstring.h"

namespace {
// The leading colon makes this a Qt resource path, and the extension is added here, so callers
// pass the bare picture name.
UnicodeString skin(const char* name) { return u":/skins/TSample/" + win32::fromUtf8(name) + u".png"; }
}  // namespace

TSampleForm::TSampleForm(TComponent* owner) : TForm(u"TSampleForm", owner) {
  SetBounds(100, 100, 300, 200);
  Caption = u"Sample";
  Background = new TImage(this);
  Background->SetBounds(0, 0, 300, 200);
  Background->Picture->LoadFromFile(skin("Image_Background"));
  Background->OnMouseDown = [this](TObject*, TMouseButton b, TShiftState, int, int) {
    log.push_back("down:background");
    // Any button is logged, but only the left one drags. The press has captured the mouse, so the
    // capture is released before the window is told that its caption was pressed; otherwise the
    // move could not take over the mouse.
    if (b != mbLeft) return;
    ReleaseCapture();
    SendMessageW(GetHandle(), WM_NCLBUTTONDOWN, HTCAPTION, 0);
  };
  Background->OnMouseMove = [this](TObject*, TShiftState, int, int) { hoverOnly(nullptr); };

  Play = makeButton("Image_Play", 20, 60, 47, 26, false);
  Stop = makeButton("Image_Stop", 67, 60, 47, 26, false);
  Rec = makeButton("Image_Rec", 130, 61, 63, 24, false);
  CloseBox = makeButton("Image_Close", 277, 6, 17, 16, true);
  // Made after Rec's three images, at the same bounds, so it lies above them and takes their
  // mouse. That is why it is the face wired for Rec below.
  RecLabel = new TLabel(this);
  RecLabel->AutoSize = false;
  RecLabel->SetBounds(130, 61, 63, 24);
  RecLabel->Transparent = true;
  RecLabel->Alignment = taCenter;
  RecLabel->Layout = tlCenter;
  RecLabel->Font->Name = u"Arial";
  RecLabel->Font->Height = -12;
  RecLabel->Font->Color = clWhite;
  RecLabel->Caption = u"Record";
  RecLabel->Cursor = crHandPoint;

  wire(Play, Play.M, "play");
  wire(Stop, Stop.M, "stop");
  wire(Rec, RecLabel, "rec");
  wire(CloseBox, CloseBox.M, "close");
  // Replaces the click handler that wire() set, so it has to come after it and write the log entry
  // itself.
  CloseBox.M->OnClick = [this](TObject*) {
    log.push_back("click:close");
    Close();
  };

  Timer1 = new TTimer(this);
  Timer1->Interval = 200;
  Timer1->OnTimer = [this](TObject*) {
    ++ticks;
    log.push_back("tick");
    if (onTick) onTick();
  };
}

TSampleForm::Button TSampleForm::makeButton(const char* image, int x, int y, int w, int h, bool transparent) {
  Button b{};
  TImage** parts[] = {&b.N, &b.M, &b.P};
  const char* suffix[] = {"_N", "_M", "_P"};
  for (int i = 0; i < 3; ++i) {
    TImage* img = new TImage(this);
    img->SetBounds(x, y, w, h);
    img->Picture->LoadFromFile(skin((std::string(image) + suffix[i]).c_str()));
    img->Transparent = transparent;
    // Only the first picture shows at the start. The later ones are made above it, so they cover
    // it once visible.
    img->Visible = i == 0;
    img->Cursor = crHandPoint;
    *parts[i] = img;
  }
  return b;
}

void TSampleForm::hoverOnly(Button* b) {
  for (Button* each : {&Play, &Stop, &Rec, &CloseBox})
    if (each != b) each->M->Visible = false;
  // A move during a press must not bring the mouse-over picture back over the pressed one. With a
  // null button everything is just hidden.
  if (b && !b->P->Visible) b->M->Visible = true;
}

// The normal picture (or the label over it) shows the mouse-over picture; the mouse-over picture
// (or the label) takes the press: the pressed picture shows until the release, and the click
// comes before the release.
void TSampleForm::wire(Button& b, TControl* face, const std::string& name) {
  // The handlers keep this pointer, so the button must be a member of the form and not a
  // temporary.
  Button* button = &b;
  b.N->OnMouseMove = [this, button](TObject*, TShiftState, int, int) { hoverOnly(button); };
  face->OnMouseMove = [this, button](TObject*, TShiftState, int, int) { hoverOnly(button); };
  face->OnMouseLeave = [button](TObject*) { button->M->Visible = false; };
  face->OnMouseDown = [this, button, name](TObject*, TMouseButton, TShiftState, int, int) {
    log.push_back("down:" + name);
    // Where the face is the mouse-over picture, this hides the very control that was pressed; the
    // click and release handlers below count on it still receiving both.
    button->M->Visible = false;
    button->P->Visible = true;
  };
  face->OnClick = [this, name](TObject*) { log.push_back("click:" + name); };
  face->OnDblClick = [this, name](TObject*) { log.push_back("dblclick:" + name); };
  face->OnMouseUp = [this, button, name](TObject* sender, TMouseButton, TShiftState, int x, int y) {
    log.push_back("up:" + name);
    button->P->Visible = false;
    auto* c = static_cast<TControl*>(sender);
    // The release can come from outside the face, so the point is checked against its size: on a
    // face 47 wide, x 46 is inside and 47 is not.
    button->M->Visible = x >= 0 && y >= 0 && x < c->GetWidth() && y < c->GetHeight();
  };
}

int TSampleForm::hoverCount() const {
  int n = 0;
  for (const Button* b : {&Play, &Stop, &Rec, &CloseBox}) n += b->M->Visible ? 1 : 0;
  return n;
}

void TSampleForm::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_NCHITTEST: {
      RECT r{};
      GetWindowRect(GetHandle(), &r);
      // The coordinates are screen ones, like the window rectangle, and can be negative; these
      // macros keep the sign.
      const int x = GET_X_LPARAM(m.LParam), y = GET_Y_LPARAM(m.LParam);
      if (x >= r.right - kCorner && y >= r.bottom - kCorner && x < r.right && y < r.bottom) {
        m.Result = HTBOTTOMRIGHT;
        return;
      }
      break;
    }
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(m.LParam);
      info->ptMinTrackSize = POINT{kMinWidth, kMinHeight};
      info->ptMaxTrackSize = POINT{kMaxWidth, kMaxHeight};
      m.Result = 0;
      return;
    }
    case WM_SIZE:
      TForm::WndProc(m);
      if (!Background) return;  // sized while being made
      Background->SetBounds(0, 0, GetWidth(), GetHeight());
      Background->Stretch = true;
      // Keeps the close box at its distance from the right edge: 300 - 23 = 277, its starting
      // place. All three pictures move together, or the states would show at different places.
      CloseBox.N->Left = GetWidth() - 23;
      CloseBox.M->Left = GetWidth() - 23;
      CloseBox.P->Left = GetWidth() - 23;
      return;
    default:
      break;
  }
  TForm::WndProc(m);
}
