#include "tests/viewer_forms/text_check.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <map>

#include "platform/ui/screen_surface.h"
#include "platform/vcl/extctrls.h"
#include "platform/vcl/input.h"
#include "platform/vcl/stdctrls.h"
#include "tests/ui_kit/text_legibility.h"

namespace viewerforms {

namespace {

// The menu window's and the overlay's list texts: one picture a list, rows of a fixed height, each
// row's text right of a cell for its icon (its state, or TV or radio), which is no text.
struct RowList {
  int rowHeight;
  int iconCell;  // layout pixels from the row's left
};
const std::map<std::u16string, RowList> kRowLists = {
    {u"Image_CHListView_Main_Text1", {39, 40}}, {u"Image_CHListView_Main_Text2", {39, 40}},
    {u"Image_CHListView_Main_Text3", {39, 40}}, {u"Image_CHListView_Main_Text4", {39, 40}},
    {u"Image_EPGListView_Main_Text", {39, 0}},  {u"Image_SchRecListView_Main_Text", {39, 30}},
    {u"Image_RecFileListView_Main_Text", {59, 30}},
    {u"Image_FullScreen_ChListView_Main_Text1", {27, 40}}, {u"Image_FullScreen_ChListView_Main_Text2", {27, 40}},
    {u"Image_FullScreen_ChListView_Main_Text3", {27, 40}}, {u"Image_FullScreen_ChListView_Main_Text4", {27, 40}},
};

// The least height, in layout pixels, of the letters of a row's second line: below it the strokes
// of a CJK character run together.
constexpr int kSmallestDetail = 9;

// Pictures whose caption the window writes into them: composed buttons and captioned tabs.
bool hasBakedCaption(const std::u16string& name) {
  const auto starts = [&](std::u16string_view s) { return name.compare(0, s.size(), s) == 0; };
  if (starts(u"Image_Info_Main_UpButton") || starts(u"Image_Info_Main_DownButton")) return false;
  return (starts(u"Image_Info_Main_") && name.find(u"Button") != std::u16string::npos) ||
         starts(u"Image_EPG_Inc_To_SchREC_Button") || starts(u"Image_SelectDevice_Select_") ||
         starts(u"Image_SelectCHListView") || starts(u"Image_FullScreen_SelectCHListView") ||
         starts(u"Image_Scan_StartScan") || starts(u"Image_Scan_StopScan") || starts(u"Image_AutoScan_Button") ||
         starts(u"Image_MenulScan_Button") || starts(u"Image_RangeScan_Button");
}

// The channel lists' tabs, on the menu window and over the video.
bool isCaptionedTab(const std::u16string& name) {
  return name.starts_with(u"Image_SelectCHListView") || name.starts_with(u"Image_FullScreen_SelectCHListView");
}

// The clear rows, in layout pixels, a tab's caption keeps above the dark edge the tab stands on.
constexpr int kTabBorderGap = 2;

std::string narrow(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }

class Reader {
 public:
  Reader(TCustomWindow* form, std::string state)
      : form_(form), top_(ui::widgetOf(form->GetHandle())), state_(std::move(state)) {
    ratio_ = top_ ? top_->devicePixelRatioF() : 1.0;
    formName_ = narrow(form->ClassName());
  }

  std::vector<std::string> readAll() {
    // A window that shows nothing has no text read: that is no pass.
    if (!top_ || !form_->Showing() || !top_->isVisible())
      return {formName_ + " [" + state_ + "]: the window is not showing, no text was read"};
    std::vector<TControl*> all;
    collect(form_, all);
    for (TControl* c : all) readOne(c, state_);
    // The buttons with words, under the mouse and pressed. A label button is pressed as a user
    // presses it (and released off it, so nothing acts); a picture with its caption written in is
    // shown in place of its normal picture, as some act on the press itself (the tabs, the scan
    // modes).
    for (TControl* c : all) {
      auto* label = dynamic_cast<TLabel*>(c);
      auto* image = dynamic_cast<TImage*>(c);
      if (!c->Showing()) continue;
      if (label && label->OnClick && label->OnMouseDown && label->GetEnabled() && !label->GetCaption().empty()) {
        const QRect at = visible(c);
        if (at.isEmpty()) continue;
        const QPoint centre = at.center();
        vcl::Input input(form_);
        input.move(centre.x(), centre.y());
        readOne(c, "under the mouse");
        input.press(centre.x(), centre.y());
        readOne(c, "pressed");
        input.move(-50, -50);
        input.release(-50, -50);
      } else if (image && hasBakedCaption(image->Name) && image->Name.size() > 2 &&
                 image->Name.substr(image->Name.size() - 2) == u"_N") {
        const std::u16string stem = image->Name.substr(0, image->Name.size() - 2);
        std::vector<std::pair<TControl*, bool>> trio;
        // The other states' pictures are hidden until the mouse comes: look among all its siblings.
        TWinControl* parent = image->GetParent();
        for (const char16_t* s : {u"_N", u"_M", u"_P"})
          for (int i = 0; parent && i < parent->ControlCount(); ++i)
            if (TControl* o = parent->Controls(i); o->Name == stem + s) trio.push_back({o, o->GetVisible()});
        for (const auto& [shown, state] : {std::pair{u"_M", "under the mouse"}, std::pair{u"_P", "pressed"}}) {
          TControl* picture = nullptr;
          for (const auto& [o, was] : trio) {
            o->Visible = o->Name == stem + shown;
            if (o->Name == stem + shown) picture = o;
          }
          if (picture) readOne(picture, state);
        }
        for (const auto& [o, was] : trio) o->Visible = was;
      }
    }
    if (read_ == 0) faults_.push_back(formName_ + " [" + state_ + "]: the window shows no text, none was read");
    return faults_;
  }

 private:
  void collect(TWinControl* parent, std::vector<TControl*>& out) {
    for (int i = 0; i < parent->ControlCount(); ++i) {
      TControl* c = parent->Controls(i);
      if (!c->Showing()) continue;
      out.push_back(c);
      if (auto* w = dynamic_cast<TWinControl*>(c)) collect(w, out);
    }
  }

  // A control's rectangle in the form's client pixels.
  QRect rectOf(TControl* c) const {
    if (auto* w = dynamic_cast<TWidgetControl*>(c); w && w->widget())
      return QRect(w->widget()->mapTo(top_, QPoint(0, 0)), w->widget()->size());
    QPoint origin(0, 0);
    if (TWinControl* p = c->GetParent(); p && p != form_ && p->host()) origin = p->host()->mapTo(top_, QPoint(0, 0));
    return QRect(origin + QPoint(c->GetLeft(), c->GetTop()), QSize(c->GetWidth(), c->GetHeight()));
  }
  // The part of it its parents leave in view.
  QRect visible(TControl* c) const {
    QRect r = rectOf(c);
    for (TWinControl* p = c->GetParent(); p && p != form_; p = p->GetParent()) r &= rectOf(p);
    return r & QRect(QPoint(0, 0), top_->size());
  }
  QRect device(const QRect& r) const {
    return QRect(static_cast<int>(std::lround(r.x() * ratio_)), static_cast<int>(std::lround(r.y() * ratio_)),
                 static_cast<int>(std::lround(r.width() * ratio_)), static_cast<int>(std::lround(r.height() * ratio_)));
  }
  QImage grab() const { return top_->grab().toImage().convertToFormat(QImage::Format_RGB32); }

  std::string nameOf(TControl* c, const std::string& state) const {
    return formName_ + "/" + narrow(c->Name.empty() ? c->ClassName() : c->Name) + " [" + state + "]";
  }

  // Controls the text must keep off: the showing pictures and editing controls beside it on its
  // window that neither hold it nor lie within it (a list's text picture is the list's own), nor lie
  // mostly under it (a caption over its button, shifted a pixel when pressed), nor lie mostly behind
  // it (a panel's backdrop the text is written on, a few pixels short of its end).
  std::vector<std::pair<std::string, QRect>> othersOf(TControl* c, const QRect& own) const {
    std::vector<std::pair<std::string, QRect>> out;
    for (TControl* o : all_) {
      if (o == c || !o->Showing() || o->GetParent() != c->GetParent()) continue;
      const bool button = dynamic_cast<TImage*>(o) && kRowLists.count(o->Name) == 0;
      const bool widget = dynamic_cast<TWidgetControl*>(o) && !dynamic_cast<TGroupBox*>(o);
      if (!button && !widget) continue;
      const QRect r = visible(o);
      const QRect both = r & own;
      const long shared = static_cast<long>(both.width()) * both.height();
      if (r.isEmpty() || r.contains(own) || own.contains(r) || 2 * shared >= static_cast<long>(r.width()) * r.height() ||
          (button && 10 * shared >= 9L * own.width() * own.height()))
        continue;
      out.push_back({narrow(o->Name), device(r)});
    }
    return out;
  }

  // Each text read, whether it reads or not, comes through here.
  void report(const std::vector<std::string>& found) {
    ++read_;
    for (const std::string& f : found) faults_.push_back(f);
  }

  void readOne(TControl* c, const std::string& state) {
    all_.clear();
    collect(form_, all_);
    if (auto* label = dynamic_cast<TLabel*>(c)) return readLabel(label, state);
    if (auto* image = dynamic_cast<TImage*>(c)) {
      if (kRowLists.count(image->Name)) return readRows(image, kRowLists.at(image->Name), state);
      if (hasBakedCaption(image->Name)) return readBaked(image, state);
      return;
    }
    if (auto* w = dynamic_cast<TWidgetControl*>(c)) readWidget(w, state);
  }

  uikit::TextSample sampleFor(TControl* c, const std::string& state, int fontPixels) const {
    uikit::TextSample s;
    s.name = nameOf(c, state);
    s.area = device(rectOf(c));
    s.lookIn = device(visible(c));
    s.ratio = ratio_;
    s.fontPixels = fontPixels;
    s.others = othersOf(c, rectOf(c));
    for (TControl* p = c; p && !s.inactive; p = p->GetParent()) s.inactive = !p->GetEnabled();
    return s;
  }

  void readLabel(TLabel* label, const std::string& state) {
    if (QString::fromStdU16String(label->GetCaption()).trimmed().isEmpty()) return;
    const QFont font = label->Font->qfont();
    uikit::TextSample s = sampleFor(label, state, QFontMetrics(font).ascent());
    s.capPixels = QFontMetricsF(font).capHeight();
    s.checkEdges = false;  // drawn again with room around it below
    s.with = grab();
    label->Visible = false;
    s.without = grab();
    label->Visible = true;
    report(uikit::textFaults(s));
    readOnChip(label, s);
    // A caption the label shortens with an ellipsis where it does not fit is cut by nothing: with
    // more room it shows more of itself.
    if (label->EllipsisPosition != epNone && !label->GetAutoSize() && !label->GetWordWrap()) return;
    // The caption drawn with room to spare around it, placed as before: ink beyond the control
    // is what the control cuts off.
    const int m = 12;
    const int l = label->GetLeft(), t = label->GetTop(), w = label->GetWidth(), h = label->GetHeight();
    const bool wrap = label->GetWordWrap();
    const int grow = wrap ? 0 : m;
    const int dl = wrap ? 0 : label->GetAlignment() == taLeftJustify ? 0 : label->GetAlignment() == taCenter ? grow : 2 * grow;
    const int dw = wrap ? 0 : 2 * grow;
    const int dt = label->GetLayout() == tlTop ? 0 : label->GetLayout() == tlCenter ? m : 2 * m;
    const bool autoSize = label->GetAutoSize();
    label->AutoSize = false;
    label->SetBounds(l - dl, t - dt, w + dw, h + 2 * m);
    const QImage roomy = grab();
    label->SetBounds(l, t, w, h);
    label->AutoSize = autoSize;
    label->SetBounds(l, t, w, h);
    const QRect own = s.area.intersected(s.lookIn);
    const QRect around = device(QRect(rectOf(label).topLeft() - QPoint(dl, dt), QSize(w + dw, h + 2 * m)))
                             .intersected(s.lookIn.adjusted(-m, -m, m, m))
                             .intersected(roomy.rect());
    int cut = 0;
    QRect beyond;
    for (int y = around.top(); y <= around.bottom(); ++y)
      for (int x = around.left(); x <= around.right(); ++x) {
        if (own.contains(x, y)) continue;
        const QRgb a = roomy.pixel(x, y), b = s.without.pixel(x, y);
        if (std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))}) < 48)
          continue;
        ++cut;
        beyond |= QRect(x, y, 1, 1);
      }
    if (cut > 2 * ratio_) {
      const auto side = [&] {
        std::string sides;
        if (beyond.top() < own.top()) sides += " above";
        if (beyond.bottom() > own.bottom()) sides += " below";
        if (beyond.left() < own.left()) sides += " left of it";
        if (beyond.right() > own.right()) sides += " right of it";
        return sides;
      };
      faults_.push_back(s.name + ": cut by its control, " + std::to_string(cut) + " pixels of the text lie" + side());
    }
  }

  // A one-line value written on a chip (a picture that holds the label and is at most half as tall
  // again, as a stream badge holds its value) stands in the chip's middle: its ink's centre lies
  // within a pixel of the chip's, whatever the face's ascent and descent.
  void readOnChip(TLabel* label, const uikit::TextSample& s) {
    if (label->GetWordWrap() || label->GetCaption().find(u'\n') != std::u16string::npos) return;
    const QRect own = rectOf(label);
    TControl* chip = nullptr;
    for (TControl* o : all_)
      if (o != label && o->Showing() && o->GetParent() == label->GetParent() && dynamic_cast<TImage*>(o) &&
          kRowLists.count(o->Name) == 0 && rectOf(o).contains(own) && 2 * rectOf(o).height() <= 3 * own.height())
        chip = o;
    if (chip == nullptr) return;
    const QRect in = s.area.intersected(s.lookIn).intersected(s.with.rect());
    int top = -1, bottom = -1;
    for (int y = in.top(); y <= in.bottom(); ++y)
      for (int x = in.left(); x <= in.right(); ++x)
        if (s.with.pixel(x, y) != s.without.pixel(x, y)) {
          if (top < 0) top = y;
          bottom = y;
        }
    if (top < 0) return;
    const QRect chipArea = device(rectOf(chip));
    const double inkMiddle = (top + bottom + 1) / 2.0, chipMiddle = chipArea.top() + chipArea.height() / 2.0;
    const double off = (inkMiddle - chipMiddle) / ratio_;
    if (std::abs(off) > 1.0) {
      char by[32];
      std::snprintf(by, sizeof by, "%.1f", std::abs(off));
      faults_.push_back(s.name + ": stands " + by + " pixels " + (off > 0 ? "below" : "above") + " the middle of " +
                        narrow(chip->Name));
    }
  }

  void readRows(TImage* image, const RowList& list, const std::string& state) {
    uikit::TextSample s = sampleFor(image, state, 0);
    s.rowHeight = list.rowHeight;
    s.checkLines = false;
    // The channel list's rows: the selected row's present event under its name.
    if (image->Name.starts_with(u"Image_CHListView_Main_Text")) {
      s.sameNameHeights = true;
      s.smallestDetail = kSmallestDetail;
    }
    s.others.clear();
    s.with = grab();
    image->Visible = false;
    s.without = grab();
    image->Visible = true;
    // The icons are left out: a white icon would stand for the contrast of a row's dim text.
    const int iconWidth = static_cast<int>(std::lround(list.iconCell * ratio_));
    const QRect icons = QRect(s.area.topLeft(), QSize(iconWidth, s.area.height())).intersected(s.with.rect());
    for (int y = icons.top(); y <= icons.bottom(); ++y)
      for (int x = icons.left(); x <= icons.right(); ++x) s.with.setPixel(x, y, s.without.pixel(x, y));
    // A row is read where it shows across its view: a picture a pixel wider than the view it
    // scrolls in (the overlay's) would otherwise have no row in view at all.
    s.area = QRect(QPoint(std::max(s.area.left(), s.lookIn.left()), s.area.top()),
                   QPoint(std::min(s.area.right(), s.lookIn.right()), s.area.bottom()));
    s.textLeft = std::max(0, static_cast<int>(std::lround((icons.right() + 1 - s.area.left()) / ratio_)));
    report(uikit::textFaults(s));
    if (std::lround(ratio_) == 2 && std::abs(ratio_ - 2) < 0.01) readDoubling(s);
  }

  // On a screen of two device pixels per pixel, the rows' text is drawn at the screen's pixels:
  // text drawn at 1x and shown doubled has its ink in whole 2 x 2 blocks (a CJK character's strokes
  // then run together). Where ink is, at least a twentieth of the blocks it touches are split.
  void readDoubling(const uikit::TextSample& s) {
    const QRect in = s.area.intersected(s.lookIn).intersected(s.with.rect());
    const auto ink = [&](int x, int y) { return s.with.pixel(x, y) != s.without.pixel(x, y); };
    int inked = 0, split = 0;
    // The blocks a 1x pixel was doubled into start where the picture starts.
    const int left = in.left() + ((in.left() - s.area.left()) & 1), top = in.top() + ((in.top() - s.area.top()) & 1);
    for (int y = top; y + 1 <= in.bottom(); y += 2)
      for (int x = left; x + 1 <= in.right(); x += 2) {
        const int n = ink(x, y) + ink(x + 1, y) + ink(x, y + 1) + ink(x + 1, y + 1);
        if (n == 0) continue;
        ++inked;
        const QRgb c = s.with.pixel(x, y);
        if (n < 4 || s.with.pixel(x + 1, y) != c || s.with.pixel(x, y + 1) != c || s.with.pixel(x + 1, y + 1) != c) ++split;
      }
    if (inked >= 40 && split * 20 < inked)
      faults_.push_back(s.name + ": its text is the 1x picture doubled (" + std::to_string(split) + " of " +
                        std::to_string(inked) + " inked 2 x 2 blocks split), not drawn at the screen's pixels");
  }

  void readBaked(TImage* image, const std::string& state) {
    uikit::TextSample s = sampleFor(image, state, 0);
    // The rim and the rounded corners are the face's, not the caption's.
    const int inset = static_cast<int>(std::lround(6 * ratio_));
    const int edge = static_cast<int>(std::lround(ratio_));
    s.area = s.area.adjusted(inset, edge, -inset, -edge);
    s.lookIn = s.area.intersected(s.lookIn);
    s.checkLines = false;
    s.mustShow = false;
    s.others.clear();
    s.with = grab();
    s.without = uikit::withoutBakedCaption(s.with, s.lookIn);
    report(uikit::textFaults(s));
    if (isCaptionedTab(image->Name)) readTabBottom(image, state, s.with, inset);
  }

  // A tab stands on the dark edge of what it shows, right under its picture (or in its last rows):
  // the caption's glyphs keep a clear gap of kTabBorderGap pixels above that edge's rows, or a
  // descender seems to run into the line.
  void readTabBottom(TImage* image, const std::string& state, const QImage& with, int inset) {
    const QRect own = device(rectOf(image)).intersected(device(visible(image)));
    const int below = static_cast<int>(std::lround(3 * ratio_));
    const QRect across = QRect(QPoint(own.left() + inset, own.top()), QPoint(own.right() - inset, own.bottom() + below))
                             .intersected(with.rect());
    if (across.isEmpty()) return;
    // Each row's face: its most common colour across the tab; the caption's ink is what differs.
    const QImage face = uikit::withoutBakedCaption(with, across);
    const int x = across.left();
    const QRgb middle = face.pixel(x, own.center().y());
    int border = -1;
    for (int y = own.center().y(); y <= across.bottom() && border < 0; ++y) {
      const QRgb row = face.pixel(x, y);
      if (uikit::relativeLuminance(row) < uikit::relativeLuminance(middle) && uikit::contrastRatio(row, middle) >= 1.5)
        border = y;
    }
    if (border < 0) return;
    const int clearFrom = border - static_cast<int>(std::lround(kTabBorderGap * ratio_));
    int ink = 0, lowest = -1;
    for (int y = std::max(clearFrom, own.top()); y <= std::min(own.bottom(), across.bottom()); ++y)
      for (int xx = across.left(); xx <= across.right(); ++xx)
        if (with.pixel(xx, y) != face.pixel(xx, y)) {
          ++ink;
          lowest = std::max(lowest, y);
        }
    if (ink > 0)
      faults_.push_back(nameOf(image, state) + ": its caption runs onto the tab's bottom border, " + std::to_string(ink) +
                        " pixels of ink lie within " + std::to_string(kTabBorderGap) + " pixels of it (lowest " +
                        std::to_string(border - lowest) + " device rows above it)");
  }

  void readWidget(TWidgetControl* control, const std::string& state) {
    QWidget* w = control->widget();
    QString text;
    QRect textRect(QPoint(0, 0), w->size());
    const QFontMetrics fm(w->font());
    if (auto* g = qobject_cast<QGroupBox*>(w)) {
      text = g->title();
      // The caption's room: from where the style starts it to the box's right edge.
      QStyleOptionGroupBox o;
      o.initFrom(g);
      o.text = text;
      o.subControls = QStyle::SC_GroupBoxLabel;
      const int left = std::max(0, g->style()->subControlRect(QStyle::CC_GroupBox, &o, QStyle::SC_GroupBoxLabel, g).left());
      textRect = QRect(left, 0, w->width() - left, fm.height() + 2);
    } else if (auto* r = qobject_cast<QRadioButton*>(w)) {
      text = r->text();
      QStyleOptionButton o;
      o.initFrom(r);
      o.text = text;
      textRect = r->style()->subElementRect(QStyle::SE_RadioButtonContents, &o, r);
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
      text = l->text();
    } else {
      return;
    }
    if (text.trimmed().isEmpty()) return;
    uikit::TextSample s = sampleFor(control, state, fm.ascent());
    s.capPixels = QFontMetricsF(w->font()).capHeight();
    const QRect inForm(w->mapTo(top_, textRect.topLeft()), textRect.size());
    s.lookIn = device(inForm).intersected(s.lookIn);
    // Its children are other controls: out of both pictures, and kept off.
    std::vector<QWidget*> hidden;
    for (QObject* o : w->children())
      if (auto* child = qobject_cast<QWidget*>(o); child && child->isVisible()) {
        hidden.push_back(child);
        s.others.push_back({narrow(child->objectName().toStdU16String()), device(QRect(child->mapTo(top_, QPoint(0, 0)), child->size()))});
      }
    for (QWidget* child : hidden) child->setVisible(false);
    s.with = grab();
    const QPalette kept = w->palette();
    QPalette clear = kept;
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
      for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText})
        clear.setColor(g, role, Qt::transparent);
    w->setPalette(clear);
    s.without = grab();
    w->setPalette(kept);
    for (QWidget* child : hidden) child->setVisible(true);
    report(uikit::textFaults(s));
    if (fm.horizontalAdvance(text) > textRect.width() || fm.height() > w->height())
      faults_.push_back(s.name + ": cut by its control, the caption needs " + std::to_string(fm.horizontalAdvance(text)) +
                        " x " + std::to_string(fm.height()) + " of " + std::to_string(textRect.width()) + " x " +
                        std::to_string(w->height()));
  }

  TCustomWindow* form_;
  QWidget* top_;
  std::string state_;
  std::string formName_;
  double ratio_ = 1;
  std::vector<TControl*> all_;
  std::vector<std::string> faults_;
  int read_ = 0;
};

}  // namespace

std::vector<std::string> unreadableTexts(TCustomWindow* form, const std::string& state) {
  return Reader(form, state).readAll();
}

}  // namespace viewerforms
