// The windows' component tables: each form lists its components as rows (name, class, parent,
// bounds, skin picture, visibility, mouse role) in the order of its design, and one loop makes
// them. The roles wire the skinned-button protocol every window shares:
//
//   - a normal picture (`_N`, `_PN`) shows its mouse-over picture after the window's hover reset;
//     a press on it (a tap, or a click handled before the move's handler returned) is the press of
//     the mouse-over picture, which shows and takes the press, the click and the release;
//   - a mouse-over picture (`_M`, `_PM`) shows the pressed picture on a left press, hides it on
//     the release and runs the button's action on the click; "checked" buttons press only while
//     enabled and release on any button;
//   - drag surfaces reset the hover pictures when the mouse moves over them and move the window
//     with the system's drag when pressed (some with the left button only).
//
// Pictures come from the designed skin compiled into the program (":/skins/<form>/<picture>.png").
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vcl/extctrls.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"
#include "viewer/core/language_lines.h"

namespace forms {

enum class Class { Image, Label, TntLabel, Panel, TntPanel, Timer, ListView, GroupBox, RadioButton, TrackBar, ComboBox, Edit,
                   StaticText, ProgressBar, DateTimePicker };

enum Role : unsigned {
  kPlain = 0,
  kNormal,        // `_N`: hover reset, then the `_M` picture shows
  kOver,          // `_M`: left press shows `_P`, left release hides it, click acts
  kOverChecked,   // `_M` with the availability test: presses while enabled, releases on any button
  kOverAnyUp,     // `_M` that presses on the left button and releases on any
  kPressed,       // `_P`: a picture only
  kDragAny,       // drag surface, pressed with any button
  kDragLeft,      // drag surface, left button only
  kHoverReset,    // moving over it hides every mouse-over picture, nothing else
  kDragOffset,    // drag surface moving the window by the pointer's offset from the press point
};

// Flags of a row.
inline constexpr unsigned kVisible = 1;
inline constexpr unsigned kStretch = 2;
inline constexpr unsigned kDisabled = 4;
inline constexpr unsigned kHand = 8;          // the hand cursor
inline constexpr unsigned kOverMoves = 16;    // an `_M` whose moves reset the hover to its `_N`

struct ComponentRow {
  const char16_t* name;
  Class cls;
  const char16_t* parent;  // nullptr: the form
  int left, top, width, height;
  const char* picture;  // the skin picture, nullptr for none
  unsigned flags;
  Role role;
};

// The three rows of one picture button: its normal, mouse-over and third (pressed "_P", or
// selected "_S") pictures at one place, each named <base><state> and showing the skin picture
// <picture><state>, with each state's flags and role. Every window's button tables expand to it.
#define DTV_PICTURE_BUTTON(base, picture, third, parent, l, t, w, h, nFlags, nRole, mFlags, mRole, tFlags, tRole)  \
  ::forms::ComponentRow{u"" base "_N", ::forms::Class::Image, parent, l, t, w, h, picture "_N", nFlags, nRole},   \
      ::forms::ComponentRow{u"" base "_M", ::forms::Class::Image, parent, l, t, w, h, picture "_M", mFlags, mRole}, \
      ::forms::ComponentRow{u"" base third, ::forms::Class::Image, parent, l, t, w, h, picture third, tFlags, tRole}

// The form's components by name, with the protocol's wiring.
class FormBuilder : public TComponent {
 public:
  // `skinForm` is the skin folder ("TForm1"); `hoverReset` is the window's hover reset, called with
  // the control the pointer is now over; `action` runs a button's click by the `_M` picture's name.
  FormBuilder(TForm* form, const char* skinForm);
  UnicodeString ClassName() const override { return u"TFormBuilder"; }

  std::function<void(TControl* over)> hoverReset;
  std::function<void(const std::u16string& overName)> action;
  // Before a system drag (the main window brings the menu window to the front).
  std::function<void()> beforeDrag;

  void build(std::span<const ComponentRow> rows);
  TComponent* find(std::u16string_view name) const;
  template <typename T>
  T* get(std::u16string_view name) const {
    return dynamic_cast<T*>(find(name));
  }
  TImage* image(std::u16string_view name) const { return get<TImage>(name); }
  const std::vector<const ComponentRow*>& rows() const { return rows_; }

  // The skin picture's resource path.
  static UnicodeString picturePath(const char* skinForm, const char* picture);
  // Starts the system's move of the form (a press on a drag surface).
  void startDrag();

 private:
  TComponent* make(const ComponentRow& row);
  void wire(const ComponentRow& row, TControl* control);
  TForm* form_;
  std::string skinForm_;
  std::map<std::u16string, TComponent*, std::less<>> byName_;
  // The offset drag: the press point in the pressed control's coordinates, while the left button
  // is held.
  bool offsetDragging_ = false;
  int pressX_ = 0, pressY_ = 0;
  std::vector<const ComponentRow*> rows_;
};

// A press on a normal picture that came before its mouse-over picture showed (a tap, or a click
// queued behind the move whose hover reset let it through): the pointer is on the button all the
// same, so the press, the click and the release go to the mouse-over picture `over` gives (unless
// it is disabled), which shows.
void pressThroughToOver(TControl* normal, std::function<TImage*()> over);
// The steps a turn of the wheel makes (`delta` in eighths of a degree, 120 a notch): `perNotch` a
// notch, at least one for a smaller turn (a touchpad's).
int wheelSteps(int delta, int perNotch);
// The hover reset of a window without a list of its own: every mouse-over picture of the table
// that is visible hides, unless `over` is its normal picture.
void hideHoverPicturesExcept(const FormBuilder* skin, const TControl* over);
// A label button: the label lies over its `_N`/`_M`/`_P` pictures (`pictures` is their common
// stem) and carries every mouse handler. Moving over it shows `_M` and whitens the text; leaving
// puts both back; a press hides `_M`, greys the text, shows `_P` and shifts the label one pixel
// right and down; the release hides `_P` and shifts it back; the click runs `click` (if any).
// With `anyButton` every mouse button presses and releases it, otherwise the left one only.
inline constexpr TColor kLabelButtonGrey = 0xAEAEAE;
// The Latin face, in which figures and Latin-only texts stay in their rows in every language (a
// CJK face's taller ascent and descent push them out).
inline constexpr char16_t kLatinFace[] = u"Arial";
// A label's height at least its face's line (a CJK face's, or a descender, reach below a design's).
inline int lineHeightOf(TLabel* label) {
  return std::max(label->GetHeight(), label->Canvas->TextHeight(label->GetCaption()));
}
void wireLabelButton(FormBuilder* skin, TLabel* label, std::u16string_view pictures, bool anyButton,
                     std::function<void()> click);
// The language font on the window's own text controls, found by class as the form's component walk
// finds them: Tnt panels, labels, radio buttons, edits and combo boxes; with `kAlsoPanels` the plain
// panels too, with `kAlsoGroupBoxes` the group boxes; `kAlsoCharset` gives them the language's
// character set as well.
inline constexpr unsigned kAlsoPanels = 1;
inline constexpr unsigned kAlsoGroupBoxes = 2;
inline constexpr unsigned kAlsoCharset = 4;
void setLanguageFonts(const FormBuilder* skin, unsigned scope = 0);
// Whether the language read is Japanese or Chinese: their characters need more pixels than Latin
// letters, and some texts are drawn larger for them.
bool cjkLanguage();
// The font of a panel, label, group box, radio button, edit or combo box; nullptr for others.
TFont* fontOf(TComponent* c);

// The hover reset of a window with a list of its own: each listed mouse-over picture that is
// visible hides, unless `over` is its partner picture.
struct HoverPair {
  const char16_t* over;
  const char16_t* normal;
};
void hideHoverPairsExcept(const FormBuilder* skin, std::span<const HoverPair> pairs, const TControl* over);

// A hint from the language lines: line `line`, or "%s : %s" of two, cut to a hint's buffer.
struct HintRow {
  const char16_t* component;
  viewer::TextLine line;
  viewer::TextLine secondLine;  // 0: none
};
void applyHints(const FormBuilder* skin, std::span<const HintRow> hints);

// A bar's optional buttons, packed right to left: a group takes room only when one of its test
// pictures is visible, and the width of its first picture; every picture of it takes that left.
struct ButtonGroup {
  std::array<const char16_t*, 10> pictures;  // the leading picture first; null ends
  std::array<const char16_t*, 3> tests;
};
// Answers each group's left: where it went, or where it would go were it shown.
std::vector<int> packButtonGroups(const FormBuilder* skin, std::span<const ButtonGroup> groups, int rightEdge,
                                  int gap);

// Shows or hides the window's control of that name (nothing when the window lacks it).
void show(const FormBuilder* skin, std::u16string_view name, bool visible);

// The partner of a button picture: `_N` <-> `_M` <-> `_P`, `_PN` <-> `_PM` <-> `_PP`.
std::u16string partnerName(std::u16string_view name, char16_t state);

// Texts of the language list for the windows: line `line`, at most `capacity - 1` characters
// (the fixed buffers the windows convert into), empty when the list lacks it.
UnicodeString LanguageLine(viewer::TextLine line, std::size_t capacity = 512);
inline constexpr std::size_t kHintCapacity = 50;
// The virtual-key codes of Escape and Enter.
inline constexpr WORD kEscapeKey = 27;
inline constexpr WORD kEnterKey = 13;
// Page Up and Page Down; + and - (either keyboard's: the main keys' codes).
inline constexpr WORD kPageUpKey = 33;
inline constexpr WORD kPageDownKey = 34;
inline constexpr WORD kPlusKey = 0xBB;
inline constexpr WORD kMinusKey = 0xBD;
// A dialog's keys: Enter does what its default button does, Escape what its close box does.
void setDialogKeys(TForm* window, std::function<void()> enter, std::function<void()> escape);

}  // namespace forms
