// The graphic controls (images, labels, bevels), the panel with its native handle, and the timer.
#pragma once

#include "platform/vcl/controls.h"

// A picture. Transparent: the pixels of the bitmap's key colour (exactly that colour) let what
// lies below show. Stretch scales to the bounds; Center centres; otherwise the top-left corner
// sits at the control's. On a screen of more than one device pixel per pixel, the bitmap's 2x
// picture (when it has one) is drawn in its place, at the same position and size.
class TImage : public TGraphicControl {
 public:
  explicit TImage(TComponent* owner);
  UnicodeString ClassName() const override { return u"TImage"; }
  TPicture* const Picture;
  bool GetStretch() const { return stretch_; }
  void SetStretch(bool v);
  bool GetCenter() const { return center_; }
  void SetCenter(bool v);
  bool GetTransparent() const { return transparent_; }
  void SetTransparent(bool v);
  Property<TImage, bool, &TImage::GetStretch, &TImage::SetStretch> Stretch{this};
  Property<TImage, bool, &TImage::GetCenter, &TImage::SetCenter> Center{this};
  Property<TImage, bool, &TImage::GetTransparent, &TImage::SetTransparent> Transparent{this};
  // Takes the picture's size (on load and on every later change).
  bool AutoSize = false;
  TCanvas* Canvas() { return Picture->Bitmap->Canvas; }

  void paint(QPainter& painter, const QRect& bounds) override;

 private:
  struct Drawable {
    QImage image;
    std::uint64_t version = ~0ull;
    bool transparent = false;
  };
  // The 1x or 2x picture as drawn: keyed pixels cleared when Transparent.
  const QImage& drawable(bool dense);
  std::unique_ptr<TPicture> picture_;
  bool stretch_ = false, center_ = false, transparent_ = false;
  Drawable cached_[2];
};

// Text. AutoSize (without WordWrap) fits the control to its caption.
class TLabel : public TGraphicControl {
 public:
  explicit TLabel(TComponent* owner);
  UnicodeString ClassName() const override { return u"TLabel"; }
  UnicodeString GetCaption() const { return caption_; }
  void SetCaption(UnicodeString v);
  bool GetTransparent() const { return transparent_; }
  void SetTransparent(bool v);
  bool GetWordWrap() const { return wordWrap_; }
  void SetWordWrap(bool v);
  bool GetAutoSize() const { return autoSize_; }
  void SetAutoSize(bool v);
  TAlignment GetAlignment() const { return alignment_; }
  void SetAlignment(TAlignment v);
  TTextLayout GetLayout() const { return layout_; }
  void SetLayout(TTextLayout v);
  TEllipsisPosition GetEllipsisPosition() const { return ellipsis_; }
  void SetEllipsisPosition(TEllipsisPosition v);
  Property<TLabel, UnicodeString, &TLabel::GetCaption, &TLabel::SetCaption> Caption{this};
  Property<TLabel, bool, &TLabel::GetTransparent, &TLabel::SetTransparent> Transparent{this};
  Property<TLabel, bool, &TLabel::GetWordWrap, &TLabel::SetWordWrap> WordWrap{this};
  Property<TLabel, bool, &TLabel::GetAutoSize, &TLabel::SetAutoSize> AutoSize{this};
  Property<TLabel, TAlignment, &TLabel::GetAlignment, &TLabel::SetAlignment> Alignment{this};
  Property<TLabel, TTextLayout, &TLabel::GetLayout, &TLabel::SetLayout> Layout{this};
  Property<TLabel, TEllipsisPosition, &TLabel::GetEllipsisPosition, &TLabel::SetEllipsisPosition> EllipsisPosition{
      this};
  TFont* const Font;
  // Measures with the label's font (Canvas->TextWidth).
  struct Measure {
    TLabel* label;
    int TextWidth(const UnicodeString& text) const;
    int TextHeight(const UnicodeString& text) const;
    // The height `text` takes broken between words into lines `width` wide, as the label draws it
    // with WordWrap.
    int WrappedHeight(const UnicodeString& text, int width) const;
  };
  Measure* const Canvas;

  void paint(QPainter& painter, const QRect& bounds) override;

 private:
  void relayout();
  // The font the label draws `text` in (the weight made legible for it).
  QFont drawingFont(const QString& text) const;
  std::unique_ptr<TFont> font_;
  Measure measure_{this};
  UnicodeString caption_;
  bool transparent_ = false, wordWrap_ = false, autoSize_ = true;
  TAlignment alignment_ = taLeftJustify;
  TTextLayout layout_ = tlTop;
  TEllipsisPosition ellipsis_ = epNone;
};

// The same label for Unicode captions.
class TTntLabel : public TLabel {
 public:
  using TLabel::TLabel;
  UnicodeString ClassName() const override { return u"TTntLabel"; }
};

enum TBevelShape { bsBox, bsFrame, bsTopLine, bsBottomLine };
enum TBevelStyle { bsLowered, bsRaised };
class TBevel : public TGraphicControl {
 public:
  using TGraphicControl::TGraphicControl;
  UnicodeString ClassName() const override { return u"TBevel"; }
  TBevelShape Shape = bsBox;
  TBevelStyle Style = bsLowered;
  void paint(QPainter& painter, const QRect& bounds) override;
};

// A child window with a native handle (what video and caption surfaces attach to).
class TPanel : public TCustomWindow {
 public:
  explicit TPanel(TComponent* owner);
  UnicodeString ClassName() const override { return u"TPanel"; }
  bool FullRepaint = true;
  UnicodeString Caption;
  // The font of the panel's own text (the controls on it keep theirs).
  TFont* const Font;

 protected:
  // A disabled panel takes its editing controls with it, as a disabled window does its children.
  void enabledChanged() override;

 private:
  std::unique_ptr<TFont> font_;
};
class TTntPanel : public TPanel {
 public:
  using TPanel::TPanel;
  UnicodeString ClassName() const override { return u"TTntPanel"; }
};

// OnTimer every Interval ms while Enabled, on the user interface loop (nested loops included).
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner);
  ~TTimer() override;
  UnicodeString ClassName() const override { return u"TTimer"; }
  bool GetEnabled() const { return enabled_; }
  void SetEnabled(bool v);
  unsigned GetInterval() const { return interval_; }
  void SetInterval(unsigned v);
  Property<TTimer, bool, &TTimer::GetEnabled, &TTimer::SetEnabled> Enabled{this};
  Property<TTimer, unsigned, &TTimer::GetInterval, &TTimer::SetInterval> Interval{this};
  TNotifyEvent OnTimer;

 private:
  void rearm();
  bool enabled_ = true;
  unsigned interval_ = 1000;
  UINT_PTR id_ = 0;
};
