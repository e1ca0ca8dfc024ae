/*
 * Builds a window's controls from its component table and gives the buttons their mouse behaviour.
 * FormBuilder::build makes the rows in order, files each component under its name and attaches
 * handlers by role. The handlers look their partner pictures up by name when an event arrives, so
 * a button's pictures may stand in any order in the table. The free functions work on a finished
 * builder through its names and rows: they reset hover pictures, pack button groups, set hints and
 * fonts, and turn a label into a button.
 */
#include "viewer/forms/FormTable.h"

#include <algorithm>
#include <cstdlib>

#include <QtGlobal>

#include "platform/ui/message.h"
#include "platform/win32/wstring.h"
#include "viewer/core/language.h"
#include "viewer/core/trace.h"

// The skin's resources live in this library; a static library keeps them only when something
// names their registration.
static void initViewerSkins() { Q_INIT_RESOURCE(viewer_skins); }

namespace forms {

namespace {

template <typename T>
T* named(TComponent* owner, const char16_t* name) {
  T* c = new T(owner);
  c->Name = name;
  return c;
}

bool endsWith(std::u16string_view s, std::u16string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

// Only the last character is exchanged: "Rec_PN" with state M gives "Rec_PM", and "Play_M" with N
// gives "Play_N". A name with none of these endings, such as one in "_S", gives an empty string,
// which finds no component as long as no row has an empty name.
std::u16string partnerName(std::u16string_view name, char16_t state) {
  // `_PN`/`_PM`/`_PP` before `_N`/`_M`/`_P`: the recording triplet keeps its extra P.
  for (std::u16string_view tail : {u"_PN", u"_PM", u"_PP"})
    if (endsWith(name, tail)) return std::u16string(name.substr(0, name.size() - 1)) + state;
  for (std::u16string_view tail : {u"_N", u"_M", u"_P"})
    if (endsWith(name, tail)) return std::u16string(name.substr(0, name.size() - 1)) + state;
  return {};
}

FormBuilder::FormBuilder(TForm* form, const char* skinForm) : TComponent(form), form_(form), skinForm_(skinForm) {
  // A static local is initialised once, so the first builder registers the skins and later ones
  // skip it. This must happen before build, which loads the pictures from those resources. Qt
  // requires its macro to be used outside a namespace, hence the helper at file scope.
  static const bool loaded = (initViewerSkins(), true);
  (void)loaded;
}

UnicodeString FormBuilder::picturePath(const char* skinForm, const char* picture) {
  return u":/skins/" + win32::fromUtf8(skinForm) + u"/" + win32::fromUtf8(picture) + u".png";
}

// The map's transparent comparison lets a string_view be looked up without making a string. An
// unknown name gives nullptr, and get passes that on, so callers test one pointer for both a
// missing component and one of another class.
TComponent* FormBuilder::find(std::u16string_view name) const {
  const auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

// Looks the parent up among the components made so far, so a container's row must precede the rows
// of its children. Images, labels and timers are constructed with the form whatever their parent;
// the other classes are constructed with the parent. build then moves a control that is still on
// the form.
TComponent* FormBuilder::make(const ComponentRow& row) {
  TComponent* owner = form_;
  TWinControl* parent = form_;
  if (row.parent) {
    parent = get<TWinControl>(row.parent);
    // Null covers both a name not made yet and a component that cannot hold children, such as an
    // image.
    if (parent == nullptr) {
      viewer::DebugPrint("(FormBuilder) %s: the parent of %s is not made before it; it stays on the form\n",
                         skinForm_.c_str(), win32::toUtf8(row.name).c_str());
      parent = form_;
    }
  }
  switch (row.cls) {
    case Class::Image: return named<TImage>(owner, row.name);
    case Class::Label: return named<TLabel>(owner, row.name);
    case Class::TntLabel: return named<TTntLabel>(owner, row.name);
    case Class::Panel: return named<TPanel>(parent == form_ ? owner : parent, row.name);
    case Class::TntPanel: return named<TTntPanel>(parent == form_ ? owner : parent, row.name);
    case Class::Timer: return named<TTimer>(owner, row.name);
    case Class::ListView: return named<TListView>(parent == form_ ? owner : parent, row.name);
    case Class::GroupBox: return named<TTntGroupBox>(parent == form_ ? owner : parent, row.name);
    case Class::RadioButton: return named<TTntRadioButton>(parent == form_ ? owner : parent, row.name);
    case Class::TrackBar: return named<TTrackBar>(parent == form_ ? owner : parent, row.name);
    case Class::ComboBox: return named<TTntComboBox>(parent == form_ ? owner : parent, row.name);
    case Class::Edit: return named<TTntEdit>(parent == form_ ? owner : parent, row.name);
    case Class::StaticText: return named<TStaticText>(parent == form_ ? owner : parent, row.name);
    case Class::ProgressBar: return named<TProgressBar>(parent == form_ ? owner : parent, row.name);
    case Class::DateTimePicker: return named<TDateTimePicker>(parent == form_ ? owner : parent, row.name);
  }
  return nullptr;
}

void FormBuilder::build(std::span<const ComponentRow> rows) {
  for (const ComponentRow& row : rows) {
    TComponent* c = make(row);
    // When two rows share a name, the later component replaces the earlier one here, while rows_
    // keeps both rows.
    byName_[row.name] = c;
    // The address of the row is kept, not a copy, so the table passed to build must outlive the
    // builder.
    rows_.push_back(&row);
    auto* control = dynamic_cast<TControl*>(c);
    if (control == nullptr) continue;  // a timer
    // The parent is looked up again because make may have fallen back to the form; in that case
    // this lookup fails too and the control stays there.
    if (row.parent && control->GetParent() == form_)
      if (auto* p = get<TWinControl>(row.parent)) control->Parent = p;
    control->SetBounds(row.left, row.top, row.width, row.height);
    if (auto* img = dynamic_cast<TImage*>(control)) {
      if (row.picture) img->Picture->LoadFromFile(picturePath(skinForm_.c_str(), row.picture));
      img->Stretch = (row.flags & kStretch) != 0;
    }
    if (auto* label = dynamic_cast<TLabel*>(control)) {
      // With automatic sizing off, a later change of text cannot alter the bounds the row gives.
      label->AutoSize = false;
      label->Transparent = true;
    }
    control->Visible = (row.flags & kVisible) != 0;
    control->Enabled = (row.flags & kDisabled) == 0;
    if (row.flags & kHand) control->Cursor = crHandPoint;
    wire(row, control);
  }
}

void FormBuilder::startDrag() {
  if (beforeDrag) beforeDrag();
  // The press has given the mouse capture to the window. It has to be released first, or the
  // system's move would not receive the pointer; the message then presents the press as one on the
  // title bar.
  ReleaseCapture();
  SendMessageW(form_->GetHandle(), WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

// The handlers capture this and read hoverReset and action when they run, so a window may set both
// after build. Either may stay empty.
void FormBuilder::wire(const ComponentRow& row, TControl* control) {
  const std::u16string name = row.name;
  switch (row.role) {
    case kPlain:
    case kPressed:
      break;
    case kNormal: {
      const std::u16string over = partnerName(name, u'M');
      // The reset comes before the picture shows, and receives this control so that it can spare
      // the button's own mouse-over picture.
      control->OnMouseMove = [this, control, over](TObject*, TShiftState, int, int) {
        if (hoverReset) hoverReset(control);
        if (TImage* m = image(over)) m->Visible = true;
      };
      pressThroughToOver(control, [this, over] { return image(over); });
      break;
    }
    case kOver:
    case kOverChecked:
    case kOverAnyUp: {
      const Role role = row.role;
      const std::u16string normal = partnerName(name, u'N');
      const std::u16string pressed = partnerName(name, u'P');
      auto* self = control;
      if (row.flags & kOverMoves)
        control->OnMouseMove = [this, normal](TObject*, TShiftState, int, int) {
          if (hoverReset) hoverReset(get<TControl>(normal));
        };
      // The mouse-over picture gives way to the pressed one. Only kOverChecked tests for being
      // enabled here.
      control->OnMouseDown = [this, self, pressed, role](TObject*, TMouseButton button, TShiftState, int, int) {
        if (button != mbLeft) return;
        if (role == kOverChecked && !self->GetEnabled()) return;
        self->Visible = false;
        if (TImage* p = image(pressed)) p->Visible = true;
      };
      // The release hides the pressed picture but does not bring the mouse-over one back; the next
      // move over the normal picture does that. Only kOver insists on the left button.
      control->OnMouseUp = [this, pressed, role](TObject*, TMouseButton button, TShiftState, int, int) {
        if (role == kOver && button != mbLeft) return;
        if (TImage* p = image(pressed)) p->Visible = false;
      };
      control->OnClick = [this, name](TObject*) {
        if (action) action(name);
      };
      break;
    }
    case kDragAny:
    case kDragLeft: {
      const Role role = row.role;
      control->OnMouseMove = [this, control](TObject*, TShiftState, int, int) {
        if (hoverReset) hoverReset(control);
      };
      control->OnMouseDown = [this, role](TObject*, TMouseButton button, TShiftState, int, int) {
        if (role == kDragLeft && button != mbLeft) return;
        startDrag();
      };
      break;
    }
    case kDragOffset:
      control->OnMouseDown = [this](TObject*, TMouseButton button, TShiftState, int x, int y) {
        if (button != mbLeft) return;
        pressX_ = x;
        pressY_ = y;
        offsetDragging_ = true;
      };
      control->OnMouseMove = [this, control](TObject*, TShiftState, int x, int y) {
        if (!offsetDragging_) {
          if (hoverReset) hoverReset(control);
          return;
        }
        // The coordinates are relative to the control, which travels with the form. Pressed at x
        // 10 and moved to x 14, a form at left 100 goes to 104, and the pointer is then at 10 in
        // the control again. The press point therefore stays valid for the whole drag.
        form_->Top = form_->GetTop() + y - pressY_;
        form_->Left = form_->GetLeft() + x - pressX_;
      };
      control->OnMouseUp = [this](TObject*, TMouseButton button, TShiftState, int, int) {
        if (button == mbLeft) offsetDragging_ = false;
      };
      break;
    case kHoverReset:
      control->OnMouseMove = [this, control](TObject*, TShiftState, int, int) {
        if (hoverReset) hoverReset(control);
      };
      break;
  }
}

// The result has no sign, so the caller takes the direction from delta. With 3 steps a notch, a
// delta of -240 gives 6, while 30 gives 90 / 120 = 0, raised to 1. Multiplying before dividing
// keeps the parts of a notch.
int wheelSteps(int delta, int perNotch) {
  const int steps = std::abs(delta) * perNotch / 120;
  return delta == 0 ? 0 : std::max(1, steps);
}

void pressThroughToOver(TControl* normal, std::function<TImage*()> over) {
  // The hover reset is left to the next move: run here it could let the release through before
  // the press is handled.
  auto overEnabled = [over = std::move(over)]() -> TImage* {
    TImage* m = over();
    return m && m->GetEnabled() ? m : nullptr;
  };
  normal->OnMouseDown = [overEnabled](TObject*, TMouseButton button, TShiftState shift, int x, int y) {
    if (TImage* m = overEnabled()) {
      // The picture must show before it takes the press: its own handler hides it again in favour
      // of the pressed picture, and the opposite order would leave it visible over that one.
      m->Visible = true;
      m->MouseDown(button, shift, x, y);
    }
  };
  normal->OnClick = [overEnabled](TObject*) {
    if (TImage* m = overEnabled()) m->Click();
  };
  normal->OnMouseUp = [overEnabled](TObject*, TMouseButton button, TShiftState shift, int x, int y) {
    if (TImage* m = overEnabled()) m->MouseUp(button, shift, x, y);
  };
}

// The builder's rows serve as the list, filtered by the three mouse-over roles. The picture
// belonging to the control under the pointer stays untouched, so moving within a button does not
// hide and show it again.
void hideHoverPicturesExcept(const FormBuilder* skin, const TControl* over) {
  for (const ComponentRow* row : skin->rows()) {
    if (row->role != kOver && row->role != kOverChecked && row->role != kOverAnyUp) continue;
    TImage* m = skin->image(row->name);
    if (m && m->GetVisible() && skin->find(partnerName(row->name, u'N')) != over) m->Visible = false;
  }
}

// A null skin is accepted here, unlike in the neighbouring functions.
void show(const FormBuilder* skin, std::u16string_view name, bool visible) {
  if (!skin) return;
  if (auto* c = skin->get<TControl>(name)) c->Visible = visible;
}

void hideHoverPairsExcept(const FormBuilder* skin, std::span<const HoverPair> pairs, const TControl* over) {
  for (const HoverPair& pair : pairs) {
    auto* m = skin->get<TControl>(pair.over);
    if (m && m->GetVisible() && skin->get<TControl>(pair.normal) != over) m->Visible = false;
  }
}

void applyHints(const FormBuilder* skin, std::span<const HintRow> hints) {
  for (const HintRow& h : hints) {
    UnicodeString text = LanguageLine(h.line, kHintCapacity);
    if (h.secondLine) {
      text += u" : " + LanguageLine(h.secondLine, kHintCapacity);
      // Each line was cut on its own, but the joined text can still be too long: 30 + 3 + 30
      // characters make 63, cut to 49.
      if (text.size() > kHintCapacity - 1) text.resize(kHintCapacity - 1);
    }
    if (auto* c = skin->get<TControl>(h.component)) {
      c->Hint = text;
      c->ShowHint = true;
    }
  }
}

// With right edge 400, gap 5 and widths 30, 40 and 20, the second group hidden, the lefts are 370,
// 325 and 345: the hidden group gets an answer but leaves x at 365 for the next. The first picture
// of every group must name a control of the window, since its width is read even when the group is
// hidden. Null entries are skipped.
std::vector<int> packButtonGroups(const FormBuilder* skin, std::span<const ButtonGroup> groups, int rightEdge,
                                  int gap) {
  std::vector<int> lefts;
  int x = rightEdge;
  for (const ButtonGroup& group : groups) {
    bool shown = false;
    for (const char16_t* test : group.tests)
      if (test)
        if (auto* c = skin->get<TControl>(test); c && c->GetVisible()) shown = true;
    const int left = x - skin->get<TControl>(group.pictures[0])->GetWidth();
    lefts.push_back(left);
    if (!shown) continue;
    for (const char16_t* name : group.pictures)
      if (name)
        if (auto* c = skin->get<TControl>(name)) c->Left = left;
    x = left - gap;
  }
  return lefts;
}

// The pictures are looked up once, here, and their pointers kept in the handlers. Call it after
// build, with a stem whose `_M` and `_P` pictures both exist.
void wireLabelButton(FormBuilder* skin, TLabel* label, std::u16string_view pictures, bool anyButton,
                     std::function<void()> click) {
  label->Alignment = taCenter;
  label->Layout = tlCenter;
  label->Font->Color = kLabelButtonGrey;
  const std::u16string base(pictures);
  TImage* m = skin->image(base + u"_M");
  TImage* p = skin->image(base + u"_P");
  label->OnMouseMove = [label, m, p](TObject*, TShiftState, int, int) {
    // The visible pressed picture doubles as the button's pressed state: until the release, moves
    // and leaving change nothing.
    if (p->GetVisible()) return;
    m->Visible = true;
    label->Font->Color = clWhite;
  };
  label->OnMouseLeave = [label, m, p](TObject*) {
    if (p->GetVisible()) return;
    m->Visible = false;
    label->Font->Color = kLabelButtonGrey;
  };
  label->OnMouseDown = [label, m, p, anyButton](TObject*, TMouseButton button, TShiftState, int, int) {
    if (!anyButton && button != mbLeft) return;
    m->Visible = false;
    label->Font->Color = kLabelButtonGrey;
    p->Visible = true;
    label->SetBounds(label->GetLeft() + 1, label->GetTop() + 1, label->GetWidth(), label->GetHeight());
  };
  label->OnMouseUp = [label, p, anyButton](TObject*, TMouseButton button, TShiftState, int, int) {
    if (!anyButton && button != mbLeft) return;
    // A release without its press (the press went to another control) leaves the label in place.
    if (!p->GetVisible()) return;
    p->Visible = false;
    label->SetBounds(label->GetLeft() - 1, label->GetTop() - 1, label->GetWidth(), label->GetHeight());
  };
  label->OnClick = [click = std::move(click)](TObject*) {
    if (click) click();
  };
}

// The casts accept derived classes too, and a null component falls through to nullptr.
TFont* fontOf(TComponent* c) {
  if (auto* x = dynamic_cast<TLabel*>(c)) return x->Font;
  if (auto* x = dynamic_cast<TPanel*>(c)) return x->Font;
  if (auto* x = dynamic_cast<TGroupBox*>(c)) return x->Font;
  if (auto* x = dynamic_cast<TRadioButton*>(c)) return x->Font;
  if (auto* x = dynamic_cast<TEdit*>(c)) return x->Font;
  if (auto* x = dynamic_cast<TComboBox*>(c)) return x->Font;
  return nullptr;
}

namespace {

// Compares exact class names, because fontOf cannot tell a Tnt control from its plain counterpart.
// A plain TLabel has a font but is refused here.
bool takesLanguageFont(const UnicodeString& cls, unsigned scope) {
  if (cls == u"TTntPanel" || cls == u"TTntLabel" || cls == u"TTntRadioButton" || cls == u"TTntEdit" ||
      cls == u"TTntComboBox")
    return true;
  if (cls == u"TPanel") return (scope & kAlsoPanels) != 0;
  if (cls == u"TTntGroupBox") return (scope & kAlsoGroupBoxes) != 0;
  return false;
}

}  // namespace

bool cjkLanguage() {
  // The Windows code pages of Japanese, Simplified Chinese and Traditional Chinese. Korean, 949,
  // does not count.
  return viewer::LanguageCodePage == 932 || viewer::LanguageCodePage == 936 || viewer::LanguageCodePage == 950;
}

void setLanguageFonts(const FormBuilder* skin, unsigned scope) {
  if (viewer::LanguageFontName.empty()) return;  // no language loaded: the layer's default face
  for (const ComponentRow* row : skin->rows()) {
    TComponent* c = skin->find(row->name);
    TFont* font = fontOf(c);
    // The font test comes first: it also stops a null component before its class name is asked
    // for.
    if (font == nullptr || !takesLanguageFont(c->ClassName(), scope)) continue;
    font->Name = viewer::LanguageFontName;
    if (scope & kAlsoCharset) font->Charset = viewer::LanguageCharset;
  }
}

UnicodeString LanguageLine(viewer::TextLine line, std::size_t capacity) {
  UnicodeString text = viewer::LanguageText(line);
  // A capacity of 0 means no limit; testing it first keeps the unsigned subtraction from wrapping
  // round.
  if (capacity > 0 && text.size() > capacity - 1) text.resize(capacity - 1);
  return text;
}

void setDialogKeys(TForm* window, std::function<void()> enter, std::function<void()> escape) {
  window->OnKeyDown = [enter = std::move(enter), escape = std::move(escape)](TObject*, WORD& key, TShiftState) {
    // The mixed conditional yields a copy of the chosen function, which the reference keeps alive
    // until the handler ends. Other keys, and a key whose function is empty, leave through the
    // next test with key unchanged.
    const std::function<void()>& action = key == kEnterKey ? enter : key == kEscapeKey ? escape : nullptr;
    if (!action) return;
    // Zero marks the key as used, so that the focused control does not handle it as well.
    key = 0;
    action();
  };
}

}  // namespace forms
