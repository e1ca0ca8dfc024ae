// What every form class shares: properties that read and write like fields and act on
// assignment (`Image->Visible = true` shows the image), the event types, colours, the shift
// state of mouse and keys, rectangles, and the component tree (owner, components, class names).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/vcl/classes.h"
#include "platform/win32/types.h"

// A field-like property: reading calls the owner's getter, assigning calls its setter. It cannot
// be copied out of its owner (`int w = Form->Width;` reads the value).
template <class O, class T, T (O::*Get)() const, void (O::*Set)(T)>
class Property {
 public:
  explicit Property(O* owner) : owner_(owner) {}
  Property(const Property&) = delete;
  operator T() const { return (owner_->*Get)(); }
  T operator()() const { return (owner_->*Get)(); }
  Property& operator=(T value) {
    (owner_->*Set)(std::move(value));
    return *this;
  }
  Property& operator=(const Property& other) { return *this = other(); }
  Property& operator+=(T d) { return *this = (*this)() + d; }
  Property& operator-=(T d) { return *this = (*this)() - d; }
  friend bool operator==(const Property& p, const T& v) { return p() == v; }
  friend bool operator!=(const Property& p, const T& v) { return !(p() == v); }

 private:
  O* owner_;
};

// 0x00BBGGRR, as the platform's COLORREF.
using TColor = std::int32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clAqua = 0xFFFF00;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clBtnFace = 0xF0F0F0;
inline constexpr TColor clWindow = 0xFFFFFF;
inline constexpr TColor clWindowText = 0x000000;
inline constexpr TColor clNone = 0x1FFFFFFF;

struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool Contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
  bool operator==(const TRect&) const = default;
};
inline TRect Rect(int l, int t, int r, int b) { return TRect{l, t, r, b}; }

struct TPoint {
  int X = 0, Y = 0;
  bool operator==(const TPoint&) const = default;
};

enum TShiftStateFlag { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
class TShiftState {
 public:
  TShiftState() = default;
  bool Contains(TShiftStateFlag f) const { return bits_ & (1u << f); }
  TShiftState& operator<<(TShiftStateFlag f) {
    bits_ |= 1u << f;
    return *this;
  }
  bool Empty() const { return bits_ == 0; }
  bool operator==(const TShiftState&) const = default;

 private:
  unsigned bits_ = 0;
};

enum TMouseButton { mbLeft, mbRight, mbMiddle };
enum TCursor { crDefault, crArrow, crHandPoint, crSizeNWSE, crNone };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TTextLayout { tlTop, tlCenter, tlBottom };
// Where a one-line caption wider than its label is shortened with "…" (the path form cuts the middle).
enum TEllipsisPosition { epNone, epPathEllipsis, epEndEllipsis, epWordEllipsis };
enum TCloseAction { caNone, caHide, caFree, caMinimize };

class TObject;
using TNotifyEvent = std::function<void(TObject* Sender)>;
using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
// Key by reference: a handler may change it, and 0 drops the key.
using TKeyPressEvent = std::function<void(TObject* Sender, WCHAR& Key)>;
using TKeyEvent = std::function<void(TObject* Sender, WORD& Key, TShiftState Shift)>;
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

class TObject {
 public:
  virtual ~TObject() = default;
  // The form-class name ("TImage", "TForm3"): what code walking the components tests.
  virtual UnicodeString ClassName() const = 0;
};

// Owns what it is given as owner, and frees it (newest first) when it goes.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int i) const { return components_.at(static_cast<std::size_t>(i)); }
  UnicodeString Name;
  int Tag = 0;

 private:
  TComponent* owner_;
  std::vector<TComponent*> components_;
};
