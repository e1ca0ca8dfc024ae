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
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTreeWidget>
#include <cmath>

namespace {
QString qs(const UnicodeString& s) { return QString::fromStdU16String(s); }
UnicodeString us(const QString& s) { return s.toStdU16String(); }
}  // namespace

// ---- TGroupBox

TGroupBox::TGroupBox(TComponent* owner) : TWidgetControl(owner) { setWidget(new QGroupBox); }
UnicodeString TGroupBox::GetCaption() const { return us(static_cast<QGroupBox*>(widget())->title()); }
void TGroupBox::SetCaption(UnicodeString v) { static_cast<QGroupBox*>(widget())->setTitle(qs(v)); }

// ---- TRadioButton

TRadioButton::TRadioButton(TComponent* owner) : TWidgetControl(owner) {
  auto* b = new QRadioButton;
  setWidget(b);
  QObject::connect(b, &QAbstractButton::clicked, b, [this] { Click(); });
}
bool TRadioButton::GetChecked() const { return static_cast<QRadioButton*>(widget())->isChecked(); }
void TRadioButton::SetChecked(bool v) {
  auto* b = static_cast<QRadioButton*>(widget());
  const QSignalBlocker quiet(b);
  b->setChecked(v);
}
UnicodeString TRadioButton::GetCaption() const { return us(static_cast<QRadioButton*>(widget())->text()); }
void TRadioButton::SetCaption(UnicodeString v) { static_cast<QRadioButton*>(widget())->setText(qs(v)); }

// ---- TStaticText

TStaticText::TStaticText(TComponent* owner) : TWidgetControl(owner) { setWidget(new QLabel); }
UnicodeString TStaticText::GetCaption() const { return us(static_cast<QLabel*>(widget())->text()); }
void TStaticText::SetCaption(UnicodeString v) { static_cast<QLabel*>(widget())->setText(qs(v)); }

// ---- TEdit

TEdit::TEdit(TComponent* owner) : TWidgetControl(owner) {
  auto* e = new QLineEdit;
  setWidget(e);
  QObject::connect(e, &QLineEdit::textChanged, e, [this] {
    if (OnChange) OnChange(this);
  });
}
QLineEdit* TEdit::edit() const { return static_cast<QLineEdit*>(widget()); }
UnicodeString TEdit::GetText() const { return us(edit()->text()); }
void TEdit::SetText(UnicodeString v) { edit()->setText(qs(v)); }

bool TEdit::keyPress(QKeyEvent* event) {
  if (!OnKeyPress) return false;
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
  return true;
}

// ---- TComboBox

void TComboItems::Clear() {
  const QSignalBlocker quiet(box_->combo());
  box_->combo()->clear();
}
void TComboItems::Add(const UnicodeString& s) {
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

TComboBox::TComboBox(TComponent* owner) : TWidgetControl(owner), Items(new TComboItems(this)), items_(Items) {
  auto* c = new QComboBox;
  setWidget(c);
  QObject::connect(c, &QComboBox::activated, c, [this](int) {
    if (OnChange) OnChange(this);
  });
}
QComboBox* TComboBox::combo() const { return static_cast<QComboBox*>(widget()); }
int TComboBox::GetItemIndex() const { return combo()->currentIndex(); }
void TComboBox::SetItemIndex(int v) {
  const QSignalBlocker quiet(combo());
  combo()->setCurrentIndex(v >= 0 && v < combo()->count() ? v : -1);
}

// ---- TDateTimePicker

namespace {
const QDateTime kDateZero(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
}

TDateTimePicker::TDateTimePicker(TComponent* owner) : TWidgetControl(owner) {
  auto* e = new QDateTimeEdit;
  e->setTimeSpec(Qt::UTC);
  e->setDisplayFormat("yyyy/MM/dd");
  setWidget(e);
}
void TDateTimePicker::SetKind(TDateTimeKind v) {
  kind_ = v;
  static_cast<QDateTimeEdit*>(widget())->setDisplayFormat(v == dtkDate ? "yyyy/MM/dd" : "HH:mm:ss");
}
TDateTime TDateTimePicker::GetDateTime() const {
  const QDateTime t = static_cast<QDateTimeEdit*>(widget())->dateTime();
  return static_cast<double>(kDateZero.secsTo(t)) / 86400.0;
}
void TDateTimePicker::SetDateTime(TDateTime v) {
  const auto secs = static_cast<qint64>(std::llround(v * 86400.0));
  static_cast<QDateTimeEdit*>(widget())->setDateTime(kDateZero.addSecs(secs));
}

// ---- TTrackBar

TTrackBar::TTrackBar(TComponent* owner) : TWidgetControl(owner) {
  auto* s = new QSlider(Qt::Horizontal);
  s->setRange(0, 10);
  s->setTickPosition(QSlider::TicksBelow);
  setWidget(s);
  QObject::connect(s, &QSlider::valueChanged, s, [this](int) {
    if (OnChange) OnChange(this);
  });
}
QSlider* TTrackBar::slider() const { return static_cast<QSlider*>(widget()); }
int TTrackBar::GetMin() const { return slider()->minimum(); }
void TTrackBar::SetMin(int v) { slider()->setMinimum(v); }
int TTrackBar::GetMax() const { return slider()->maximum(); }
void TTrackBar::SetMax(int v) { slider()->setMaximum(v); }
int TTrackBar::GetPosition() const { return slider()->value(); }
void TTrackBar::SetPosition(int v) { slider()->setValue(v); }
int TTrackBar::GetFrequency() const { return slider()->tickInterval(); }
void TTrackBar::SetFrequency(int v) { slider()->setTickInterval(v); }

// ---- TProgressBar

TProgressBar::TProgressBar(TComponent* owner) : TWidgetControl(owner) {
  auto* b = new QProgressBar;
  b->setRange(0, 100);
  b->setValue(0);
  b->setTextVisible(false);
  setWidget(b);
}
QProgressBar* TProgressBar::bar() const { return static_cast<QProgressBar*>(widget()); }
int TProgressBar::GetMin() const { return bar()->minimum(); }
void TProgressBar::SetMin(int v) { bar()->setMinimum(v); }
int TProgressBar::GetMax() const { return bar()->maximum(); }
void TProgressBar::SetMax(int v) { bar()->setMaximum(v); }
int TProgressBar::GetPosition() const { return bar()->value(); }
void TProgressBar::SetPosition(int v) { bar()->setValue(std::clamp(v, bar()->minimum(), bar()->maximum())); }

// ---- TListView

TListItem::TListItem(TListView* view, QTreeWidgetItem* row) : SubItems(&subItems_), view_(view), row_(row) {}
UnicodeString TListItem::GetCaption() const { return us(row_->text(0)); }
void TListItem::SetCaption(UnicodeString v) { row_->setText(0, qs(v)); }
bool TListItem::GetSelected() const { return row_->isSelected(); }
void TListItem::SetSelected(bool v) {
  // Selecting from code reports OnSelectItem, as the list control notifies every change.
  if (v) {
    view_->tree()->setCurrentItem(row_);
  } else {
    row_->setSelected(false);
  }
}
int TListItem::Index() const { return view_->tree()->indexOfTopLevelItem(row_); }
void TListItem::SubItemList::Add(const UnicodeString& s) {
  QTreeWidgetItem* r = item->row_;
  const int n = Count();
  r->setText(n + 1, qs(s));
  r->setData(n + 1, Qt::UserRole, true);
}
int TListItem::SubItemList::Count() const {
  int n = 0;
  while (n + 1 < item->row_->columnCount() && item->row_->data(n + 1, Qt::UserRole).toBool()) ++n;
  return n;
}
UnicodeString TListItem::SubItemList::Strings(int i) const {
  if (i < 0 || i >= Count()) throw Exception(u"List index out of bounds");
  return us(item->row_->text(i + 1));
}

TListView::TListView(TComponent* owner) : TWidgetControl(owner), Columns(&columns_), Items(&items_) {
  auto* t = new QTreeWidget;
  t->setRootIsDecorated(false);
  t->setUniformRowHeights(true);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setColumnCount(0);
  setWidget(t);
  QObject::connect(t, &QTreeWidget::currentItemChanged, t, [this](QTreeWidgetItem* now, QTreeWidgetItem* was) {
    if (!OnSelectItem) return;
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
QTreeWidget* TListView::tree() const { return static_cast<QTreeWidget*>(widget()); }

void TListView::ColumnList::Add(const UnicodeString& caption, int width) {
  QTreeWidget* t = view->tree();
  const int n = t->columnCount();
  t->setColumnCount(n + 1);
  t->headerItem()->setText(n, qs(caption));
  t->setColumnWidth(n, width);
}
int TListView::ColumnList::Count() const { return view->tree()->columnCount(); }

TListItem* TListView::ItemList::Add() {
  auto* row = new QTreeWidgetItem(view->tree());
  view->rows_.push_back(std::make_unique<TListItem>(view, row));
  return view->rows_.back().get();
}
void TListView::ItemList::Clear() {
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
  for (auto& r : rows_)
    if (r->row_->isSelected()) return r.get();
  return nullptr;
}
