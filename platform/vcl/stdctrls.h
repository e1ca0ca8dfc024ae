// The editing and list controls, on Qt widgets shown above the graphic controls of their parent.
// What code sets never fires the control's user events: a radio button checked from code gives
// no OnClick, an item index set from code no OnChange; the user's own changes do.
#pragma once

#include <QDateTime>

#include "platform/vcl/controls.h"

class QGroupBox;
class QRadioButton;
class QLabel;
class QLineEdit;
class QComboBox;
class QDateTimeEdit;
class QSlider;
class QProgressBar;
class QTreeWidget;
class QTreeWidgetItem;

// The common part of every control here: it owns one Qt widget of type W, handed over at
// construction, and reaches it typed. W need only be complete where the control is implemented.
template <typename W>
class TQtControl : public TWidgetControl {
 protected:
  TQtControl(TComponent* owner, W* w) : TWidgetControl(owner) { setWidget(w); }
  W* qt() const { return static_cast<W*>(widget()); }
};

// A control whose text takes a font: face, height, style and colour, applied to the widget on
// every change (until the first change the widget keeps the toolkit's face). The default colour,
// the system's window text, leaves the text in the window's own palette colour unless
// `inkDefaultColour` says the control draws it (an edit's text on its light field).
template <typename W>
class TFontControl : public TQtControl<W> {
 public:
  ~TFontControl() override;
  TFont* const Font;

 protected:
  TFontControl(TComponent* owner, W* w);
  bool inkDefaultColour = false;
};

// A control whose caption is its widget's text (a group box's title).
template <typename W>
class TCaptionControl : public TFontControl<W> {
 public:
  UnicodeString GetCaption() const;
  void SetCaption(UnicodeString v);
  Property<TCaptionControl, UnicodeString, &TCaptionControl::GetCaption, &TCaptionControl::SetCaption> Caption{this};

 protected:
  using TFontControl<W>::TFontControl;
};

// A control showing a position within a range. A position set outside the range lands on its
// nearer end.
template <typename W>
class TRangeControl : public TQtControl<W> {
 public:
  int GetMin() const;
  void SetMin(int v);
  int GetMax() const;
  void SetMax(int v);
  int GetPosition() const;
  void SetPosition(int v);
  Property<TRangeControl, int, &TRangeControl::GetMin, &TRangeControl::SetMin> Min{this};
  Property<TRangeControl, int, &TRangeControl::GetMax, &TRangeControl::SetMax> Max{this};
  Property<TRangeControl, int, &TRangeControl::GetPosition, &TRangeControl::SetPosition> Position{this};

 protected:
  using TQtControl<W>::TQtControl;
};

class TGroupBox : public TCaptionControl<QGroupBox> {
 public:
  explicit TGroupBox(TComponent* owner);
  UnicodeString ClassName() const override { return u"TGroupBox"; }
};
class TTntGroupBox : public TGroupBox {
 public:
  using TGroupBox::TGroupBox;
  UnicodeString ClassName() const override { return u"TTntGroupBox"; }
};

// Radio buttons on one parent exclude each other.
class TRadioButton : public TCaptionControl<QRadioButton> {
 public:
  explicit TRadioButton(TComponent* owner);
  UnicodeString ClassName() const override { return u"TRadioButton"; }
  bool GetChecked() const;
  void SetChecked(bool v);
  Property<TRadioButton, bool, &TRadioButton::GetChecked, &TRadioButton::SetChecked> Checked{this};
};
class TTntRadioButton : public TRadioButton {
 public:
  using TRadioButton::TRadioButton;
  UnicodeString ClassName() const override { return u"TTntRadioButton"; }
};

class TStaticText : public TCaptionControl<QLabel> {
 public:
  explicit TStaticText(TComponent* owner);
  UnicodeString ClassName() const override { return u"TStaticText"; }
};

// OnKeyPress sees each typed character (8 for Backspace, 13 for Enter) by reference: a handler
// may replace it, and 0 drops it.
class TEdit : public TFontControl<QLineEdit> {
 public:
  explicit TEdit(TComponent* owner);
  UnicodeString ClassName() const override { return u"TEdit"; }
  UnicodeString GetText() const;
  void SetText(UnicodeString v);
  Property<TEdit, UnicodeString, &TEdit::GetText, &TEdit::SetText> Text{this};
  UnicodeString ImeName;  // no input-method choice here
  TKeyPressEvent OnKeyPress;
  TNotifyEvent OnChange;

 protected:
  bool keyPress(QKeyEvent* event) override;
  QLineEdit* edit() const;
};
class TTntEdit : public TEdit {
 public:
  using TEdit::TEdit;
  UnicodeString ClassName() const override { return u"TTntEdit"; }
};

// The items of a combo box.
class TComboBox;
class TComboItems {
 public:
  explicit TComboItems(TComboBox* box) : box_(box) {}
  void Clear();
  void Add(const UnicodeString& s);
  int Count() const;
  UnicodeString Strings(int i) const;

 private:
  TComboBox* box_;
};

// A drop-down list. ItemIndex -1 is no item. OnChange comes from the user's choices only.
class TComboBox : public TFontControl<QComboBox> {
 public:
  explicit TComboBox(TComponent* owner);
  UnicodeString ClassName() const override { return u"TComboBox"; }
  int GetItemIndex() const;
  void SetItemIndex(int v);
  Property<TComboBox, int, &TComboBox::GetItemIndex, &TComboBox::SetItemIndex> ItemIndex{this};
  TComboItems* const Items;
  TNotifyEvent OnChange;
  QComboBox* combo() const;

 private:
  std::unique_ptr<TComboItems> items_;
};
class TTntComboBox : public TComboBox {
 public:
  using TComboBox::TComboBox;
  UnicodeString ClassName() const override { return u"TTntComboBox"; }
};

// Days since 1899-12-30, the fraction the time of day.
using TDateTime = double;
enum TDateTimeKind { dtkDate, dtkTime };
class TDateTimePicker : public TQtControl<QDateTimeEdit> {
 public:
  explicit TDateTimePicker(TComponent* owner);
  UnicodeString ClassName() const override { return u"TDateTimePicker"; }
  TDateTimeKind GetKind() const { return kind_; }
  void SetKind(TDateTimeKind v);
  // Whole seconds.
  TDateTime GetDateTime() const;
  void SetDateTime(TDateTime v);
  Property<TDateTimePicker, TDateTimeKind, &TDateTimePicker::GetKind, &TDateTimePicker::SetKind> Kind{this};
  Property<TDateTimePicker, TDateTime, &TDateTimePicker::GetDateTime, &TDateTimePicker::SetDateTime> DateTime{this};

 private:
  TDateTimeKind kind_ = dtkDate;
};

// A slider. OnChange follows Position, whoever moves it.
class TTrackBar : public TRangeControl<QSlider> {
 public:
  explicit TTrackBar(TComponent* owner);
  UnicodeString ClassName() const override { return u"TTrackBar"; }
  int GetFrequency() const;
  void SetFrequency(int v);
  Property<TTrackBar, int, &TTrackBar::GetFrequency, &TTrackBar::SetFrequency> Frequency{this};
  TNotifyEvent OnChange;
};

class TProgressBar : public TRangeControl<QProgressBar> {
 public:
  explicit TProgressBar(TComponent* owner);
  UnicodeString ClassName() const override { return u"TProgressBar"; }
  bool Smooth = false;
};

// A report view: columns, rows with sub-items, one selected row.
class TListView;
class TListItem {
 public:
  UnicodeString GetCaption() const;
  void SetCaption(UnicodeString v);
  bool GetSelected() const;
  void SetSelected(bool v);
  Property<TListItem, UnicodeString, &TListItem::GetCaption, &TListItem::SetCaption> Caption{this};
  Property<TListItem, bool, &TListItem::GetSelected, &TListItem::SetSelected> Selected{this};
  struct SubItemList {
    TListItem* item;
    void Add(const UnicodeString& s);
    int Count() const;
    UnicodeString Strings(int i) const;
  };
  SubItemList* const SubItems;
  int Index() const;
  // Scrolls the list so that the row shows (whole unless `partialOK`).
  void MakeVisible(bool partialOK);
  TListItem(TListView* view, QTreeWidgetItem* row);

 private:
  friend class TListView;
  TListView* view_;
  QTreeWidgetItem* row_;
  SubItemList subItems_{this};
};

class TListView : public TFontControl<QTreeWidget> {
 public:
  explicit TListView(TComponent* owner);
  ~TListView() override;
  UnicodeString ClassName() const override { return u"TListView"; }
  struct ColumnList {
    TListView* view;
    void Add(const UnicodeString& caption, int width);
    int Count() const;
  };
  struct ItemList {
    TListView* view;
    TListItem* Add();
    void Clear();
    int Count() const;
    TListItem* Item(int i) const;
  };
  ColumnList* const Columns;
  ItemList* const Items;
  TListItem* Selected() const;
  bool GridLines = false;
  bool RowSelect = true;
  bool ReadOnly = true;
  std::function<void(TObject* Sender, TListItem* Item, bool Selected)> OnSelectItem;
  QTreeWidget* tree() const;

 private:
  friend class TListItem;
  ColumnList columns_{this};
  ItemList items_{this};
  std::vector<std::unique_ptr<TListItem>> rows_;
};
