/*
 * Backs each editing and list control with one Qt widget and forwards nearly all reads and writes
 * to it, so captions, positions, item indexes and texts live in the widget, not in a second copy
 * here. Constructors create the widget and connect its signals to the control's handlers; the
 * choice of signal, or a QSignalBlocker in a setter, decides whether a change made by code is
 * reported. The list view also keeps rows_, one wrapper per tree row, which must be filled and
 * emptied together with the tree.
 */
#include "platform/vcl/stdctrls.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QProxyStyle>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>

namespace {
QString qs(const UnicodeString& s) { return QString::fromStdU16String(s); }
UnicodeString us(const QString& s) { return s.toStdU16String(); }
}  // namespace

// ---- the common parts

template <typename W>
TFontControl<W>::TFontControl(TComponent* owner, W* w) : TQtControl<W>(owner, w), Font(new TFont) {
  Font->OnChange = [this] {
    QWidget* widget = this->qt();
    // clWindowText is 0x000000, the same value as clBlack, so a font set to black also counts as
    // the default colour here.
    if (inkDefaultColour || Font->GetColor() != clWindowText) {
      QPalette p = widget->palette();
      const QColor ink = vcl::toQColor(Font->GetColor());
      // Widgets draw their text with different roles (an edit with Text, a label with WindowText,
      // a button with ButtonText), so all three get the ink.
      for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) p.setColor(role, ink);
      widget->setPalette(p);
    }
    widget->setFont(Font->qfont());
  };
}
template <typename W>
TFontControl<W>::~TFontControl() {
  delete Font;
}
// The template bodies are in this source file only, so a control on a further widget type needs
// its own instantiation here or it will not link.
template class TFontControl<QGroupBox>;
template class TFontControl<QRadioButton>;
template class TFontControl<QLabel>;
template class TFontControl<QLineEdit>;
template class TFontControl<QComboBox>;
template class TFontControl<QTreeWidget>;

namespace {
// The overloads let one GetCaption and SetCaption serve every widget type; a QRadioButton reaches
// the QAbstractButton pair through its base class.
QString captionOf(const QGroupBox* w) { return w->title(); }
void setCaptionOf(QGroupBox* w, const QString& s) { w->setTitle(s); }
QString captionOf(const QAbstractButton* w) { return w->text(); }
void setCaptionOf(QAbstractButton* w, const QString& s) { w->setText(s); }
QString captionOf(const QLabel* w) { return w->text(); }
void setCaptionOf(QLabel* w, const QString& s) { w->setText(s); }
}  // namespace

template <typename W>
UnicodeString TCaptionControl<W>::GetCaption() const {
  return us(captionOf(this->qt()));
}
template <typename W>
void TCaptionControl<W>::SetCaption(UnicodeString v) {
  setCaptionOf(this->qt(), qs(v));
}
template class TCaptionControl<QGroupBox>;
template class TCaptionControl<QRadioButton>;
template class TCaptionControl<QLabel>;

template <typename W>
int TRangeControl<W>::GetMin() const {
  return this->qt()->minimum();
}
template <typename W>
void TRangeControl<W>::SetMin(int v) {
  // Qt keeps the range ordered: a minimum above the maximum raises the maximum too, and SetMax
  // likewise lowers the minimum. SetMin(20) on 0..10 gives 20..20. SetPosition relies on this, as
  // std::clamp needs its low bound not above its high one.
  this->qt()->setMinimum(v);
}
template <typename W>
int TRangeControl<W>::GetMax() const {
  return this->qt()->maximum();
}
template <typename W>
void TRangeControl<W>::SetMax(int v) {
  this->qt()->setMaximum(v);
}
template <typename W>
int TRangeControl<W>::GetPosition() const {
  return this->qt()->value();
}
template <typename W>
void TRangeControl<W>::SetPosition(int v) {
  // A progress bar ignores a value outside its range; a slider takes the nearer end itself.
  this->qt()->setValue(std::clamp(v, this->qt()->minimum(), this->qt()->maximum()));
}
template class TRangeControl<QSlider>;
template class TRangeControl<QProgressBar>;

// ---- TGroupBox

namespace {

// A group box's caption stands in from the box's left edge, as the platform's boxes have it, not
// flush with it (where it runs against whatever stands left of the box).
class GroupBoxStyle : public QProxyStyle {
 public:
  static constexpr int kCaptionIndent = 6;
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                       const QWidget* widget) const override {
    QRect r = QProxyStyle::subControlRect(control, option, sub, widget);
    // The label and the check box move by the same amount, so they keep their distance; the frame
    // and the contents stay where the base style puts them.
    if (control == CC_GroupBox && (sub == SC_GroupBoxLabel || sub == SC_GroupBoxCheckBox))
      r.translate(kCaptionIndent, 0);
    return r;
  }
};

QGroupBox* indentedGroupBox() {
  // One style serves all the group boxes. QWidget::setStyle does not take ownership, so the object
  // has to outlive every box and is kept for the whole run.
  static GroupBoxStyle* style = new GroupBoxStyle;  // the application's style, the caption moved
  auto* box = new QGroupBox;
  box->setStyle(style);
  return box;
}

}  // namespace

TGroupBox::TGroupBox(TComponent* owner) : TCaptionControl(owner, indentedGroupBox()) {}

// ---- TRadioButton

TRadioButton::TRadioButton(TComponent* owner) : TCaptionControl(owner, new QRadioButton) {
  // clicked comes from a click and not from setChecked, which is why SetChecked causes no Click().
  QObject::connect(qt(), &QAbstractButton::clicked, qt(), [this] { Click(); });
}
bool TRadioButton::GetChecked() const { return qt()->isChecked(); }
void TRadioButton::SetChecked(bool v) {
  // Blocking signals does not stop Qt from unmarking the other buttons on the same parent, as it
  // does that by direct calls.
  const QSignalBlocker quiet(qt());
  // A group may be left with no button marked, as the platform allows (Qt keeps an exclusive
  // group's last mark otherwise).
  if (!v && qt()->isChecked() && qt()->autoExclusive()) {
    qt()->setAutoExclusive(false);
    qt()->setChecked(false);
    qt()->setAutoExclusive(true);
    return;
  }
  qt()->setChecked(v);
}

// ---- TStaticText

TStaticText::TStaticText(TComponent* owner) : TCaptionControl(owner, new QLabel) {}

// ---- TEdit

TEdit::TEdit(TComponent* owner) : TFontControl(owner, new QLineEdit) {
  // Takes effect at the next font change, when the handler in TFontControl reads it; nothing is
  // repainted here.
  inkDefaultColour = true;
  // textChanged, unlike textEdited, also follows setText, so OnChange reports a new text whoever
  // set it.
  QObject::connect(qt(), &QLineEdit::textChanged, qt(), [this] {
    if (OnChange) OnChange(this);
  });
}
QLineEdit* TEdit::edit() const { return qt(); }
UnicodeString TEdit::GetText() const { return us(edit()->text()); }
void TEdit::SetText(UnicodeString v) { edit()->setText(qs(v)); }

// Returns true when the key has been dealt with here and false to leave it to the field. If the
// handler turns 'a' (97) into 'A' (65), key differs from typed, 'A' is inserted and the result is
// true, so the 'a' is not typed as well.
bool TEdit::keyPress(QKeyEvent* event) {
  if (!OnKeyPress) return false;
  // Select-all is the field's own, never a character typed.
  if (event->matches(QKeySequence::SelectAll)) return false;
  WCHAR key = 0;
  if (event->key() == Qt::Key_Backspace)
    key = 8;
  else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
    key = 13;
  else if (event->key() == Qt::Key_Escape)
    key = 27;
  else if (!event->text().isEmpty())
    key = event->text().at(0).unicode();
  if (key == 0) return false;  // not a character: arrows, function keys
  const WCHAR typed = key;
  OnKeyPress(this, key);
  if (key == 0) return true;
  if (key == typed) return false;
  // The handler put another character in its place.
  if (key == 8)
    edit()->backspace();
  else if (key >= 32)
    edit()->insert(QString(QChar(key)));
  // A replacement below 32 other than 8, such as 13, inserts nothing, yet the typed key is still
  // used up.
  return true;
}

// ---- TComboBox

void TComboItems::Clear() {
  const QSignalBlocker quiet(box_->combo());
  box_->combo()->clear();
}
void TComboItems::Add(const UnicodeString& s) {
  // Qt makes the first item put into an empty box the current one. That can happen only when the
  // count becomes 1, so later additions leave an existing choice alone.
  const QSignalBlocker quiet(box_->combo());
  box_->combo()->addItem(qs(s));
  // A drop-down list starts with no item chosen.
  if (box_->combo()->count() == 1) box_->combo()->setCurrentIndex(-1);
}
int TComboItems::Count() const { return box_->combo()->count(); }
UnicodeString TComboItems::Strings(int i) const {
  if (i < 0 || i >= Count()) throw Exception(u"List index out of bounds");
  return us(box_->combo()->itemText(i));
}

// Items is declared before items_ and so is created first; items_ then takes ownership of it.
// Swapping the two declarations would give items_ an unset pointer.
TComboBox::TComboBox(TComponent* owner)
    : TFontControl(owner, new QComboBox), Items(new TComboItems(this)), items_(Items) {
  // activated comes from the user's choice only, even when the same item is picked again;
  // currentIndexChanged would also report changes made by code.
  QObject::connect(qt(), &QComboBox::activated, qt(), [this](int) {
    if (OnChange) OnChange(this);
  });
}
QComboBox* TComboBox::combo() const { return qt(); }
int TComboBox::GetItemIndex() const { return combo()->currentIndex(); }
void TComboBox::SetItemIndex(int v) {
  const QSignalBlocker quiet(combo());
  // An index outside the list clears the choice: with 3 items, 2 picks the last and 3 gives -1.
  combo()->setCurrentIndex(v >= 0 && v < combo()->count() ? v : -1);
}

// ---- TDateTimePicker

namespace {
// Day zero of TDateTime. In UTC each day has 86400 seconds, with no daylight-saving jumps to upset
// the division.
const QDateTime kDateZero(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
}

TDateTimePicker::TDateTimePicker(TComponent* owner) : TQtControl(owner, new QDateTimeEdit) {
  // Must match kDateZero's UTC, or the local offset would enter the difference in GetDateTime.
  qt()->setTimeSpec(Qt::UTC);
  qt()->setDisplayFormat("yyyy/MM/dd");
}
void TDateTimePicker::SetKind(TDateTimeKind v) {
  kind_ = v;
  qt()->setDisplayFormat(v == dtkDate ? "yyyy/MM/dd" : "HH:mm:ss");
}
TDateTime TDateTimePicker::GetDateTime() const {
  const QDateTime t = qt()->dateTime();
  // For 1900-01-01 06:00 this is 2 days and 21600 s, 194400 / 86400 = 2.25.
  return static_cast<double>(kDateZero.secsTo(t)) / 86400.0;
}
void TDateTimePicker::SetDateTime(TDateTime v) {
  // Most seconds have no exact binary fraction of a day, so truncating could lose one; rounding
  // gives back the second that GetDateTime read. Negative values count straight back: -0.25 is
  // 1899-12-29 18:00.
  const auto secs = static_cast<qint64>(std::llround(v * 86400.0));
  qt()->setDateTime(kDateZero.addSecs(secs));
}

// ---- TTrackBar

TTrackBar::TTrackBar(TComponent* owner) : TRangeControl(owner, new QSlider(Qt::Horizontal)) {
  qt()->setRange(0, 10);
  qt()->setTickPosition(QSlider::TicksBelow);
  // valueChanged also follows SetPosition, and a new range that pushes the value along, but not a
  // set that leaves the value as it was.
  QObject::connect(qt(), &QSlider::valueChanged, qt(), [this](int) {
    if (OnChange) OnChange(this);
  });
}
int TTrackBar::GetFrequency() const { return qt()->tickInterval(); }
void TTrackBar::SetFrequency(int v) { qt()->setTickInterval(v); }

// ---- TProgressBar

TProgressBar::TProgressBar(TComponent* owner) : TRangeControl(owner, new QProgressBar) {
  qt()->setRange(0, 100);
  // A new QProgressBar stands at -1, meaning not started; this makes Position read 0.
  qt()->setValue(0);
  qt()->setTextVisible(false);
}

// ---- TListView

TListItem::TListItem(TListView* view, QTreeWidgetItem* row) : SubItems(&subItems_), view_(view), row_(row) {}
UnicodeString TListItem::GetCaption() const { return us(row_->text(0)); }
void TListItem::SetCaption(UnicodeString v) { row_->setText(0, qs(v)); }
bool TListItem::GetSelected() const { return row_->isSelected(); }
void TListItem::SetSelected(bool v) {
  // Selecting from code reports OnSelectItem, as the list control notifies every change.
  if (v) {
    // In single selection, making a row current also selects it and emits currentItemChanged, from
    // which the list view's handler calls OnSelectItem.
    view_->tree()->setCurrentItem(row_);
  } else {
    row_->setSelected(false);
  }
}
int TListItem::Index() const { return view_->tree()->indexOfTopLevelItem(row_); }
void TListItem::MakeVisible(bool) { view_->tree()->scrollToItem(row_, QAbstractItemView::EnsureVisible); }
void TListItem::SubItemList::Add(const UnicodeString& s) {
  QTreeWidgetItem* r = item->row_;
  // Column 0 holds the caption, so sub-item i is in column i + 1; with two sub-items present, the
  // next goes to column 3.
  const int n = Count();
  r->setText(n + 1, qs(s));
  // Marks the cell as filled, so that Count includes a sub-item whose text is empty.
  r->setData(n + 1, Qt::UserRole, true);
}
int TListItem::SubItemList::Count() const {
  // Counts marked cells from column 1 and stops at the first unmarked one or at the row's last
  // column.
  int n = 0;
  while (n + 1 < item->row_->columnCount() && item->row_->data(n + 1, Qt::UserRole).toBool()) ++n;
  return n;
}
UnicodeString TListItem::SubItemList::Strings(int i) const {
  if (i < 0 || i >= Count()) throw Exception(u"List index out of bounds");
  return us(item->row_->text(i + 1));
}

TListView::TListView(TComponent* owner)
    : TFontControl(owner, new QTreeWidget), Columns(&columns_), Items(&items_) {
  QTreeWidget* t = qt();
  t->setRootIsDecorated(false);
  t->setUniformRowHeights(true);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // A QTreeWidget starts with one column; without this the first Columns->Add would land in the
  // second.
  t->setColumnCount(0);
  QObject::connect(t, &QTreeWidget::currentItemChanged, t, [this](QTreeWidgetItem* now, QTreeWidgetItem* was) {
    if (!OnSelectItem) return;
    // The row being left is reported before the row being entered. The tree's pointers are only
    // compared, and null (no row) matches nothing.
    for (auto& r : rows_) {
      if (r->row_ == was && was) OnSelectItem(this, r.get(), false);
    }
    for (auto& r : rows_) {
      if (r->row_ == now && now) OnSelectItem(this, r.get(), true);
    }
  });
  QObject::connect(t, &QTreeWidget::itemDoubleClicked, t, [this] { DblClick(); });
}
TListView::~TListView() = default;
QTreeWidget* TListView::tree() const { return qt(); }

void TListView::ColumnList::Add(const UnicodeString& caption, int width) {
  QTreeWidget* t = view->tree();
  const int n = t->columnCount();
  t->setColumnCount(n + 1);
  t->headerItem()->setText(n, qs(caption));
  t->setColumnWidth(n, width);
}
int TListView::ColumnList::Count() const { return view->tree()->columnCount(); }

TListItem* TListView::ItemList::Add() {
  // Giving the tree as parent appends the row and makes the tree its owner; rows_ owns the
  // wrapper, at the same index. Wrappers are held by pointer, so those handed out stay valid as
  // rows_ grows.
  auto* row = new QTreeWidgetItem(view->tree());
  view->rows_.push_back(std::make_unique<TListItem>(view, row));
  return view->rows_.back().get();
}
void TListView::ItemList::Clear() {
  // Clearing the tree changes its current item; the blocker keeps that from calling OnSelectItem
  // for rows on their way out. Pointers obtained from Add, Item or Selected are invalid
  // afterwards.
  const QSignalBlocker quiet(view->tree());
  view->tree()->clear();
  view->rows_.clear();
}
int TListView::ItemList::Count() const { return static_cast<int>(view->rows_.size()); }
TListItem* TListView::ItemList::Item(int i) const {
  if (i < 0 || i >= Count()) throw Exception(u"List index out of bounds");
  return view->rows_[static_cast<std::size_t>(i)].get();
}
TListItem* TListView::Selected() const {
  // Selection is single, so the first selected row found is the only one; null means none is
  // selected.
  for (auto& r : rows_)
    if (r->row_->isSelected()) return r.get();
  return nullptr;
}
