// A small skinned form in the windows' manner: a background that drags the form, picture buttons
// with normal, mouse-over and pressed pictures (_N, _M, _P), a button whose caption is a label
// over its picture, a close box on the background, a 20 x 20 resize corner, and a 200-ms timer.
// Its handlers log what they see, for the tests to check order.
#pragma once

#include <string>
#include <vector>

#include "platform/vcl/extctrls.h"
#include "platform/vcl/forms.h"

class TSampleForm : public TForm {
 public:
  explicit TSampleForm(TComponent* owner = nullptr);

  struct Button {
    TImage* N;
    TImage* M;
    TImage* P;
  };
  TImage* Background = nullptr;
  Button Play{}, Stop{}, Rec{}, CloseBox{};
  TLabel* RecLabel = nullptr;
  TTimer* Timer1 = nullptr;

  static constexpr int kMinWidth = 200, kMinHeight = 150, kMaxWidth = 600, kMaxHeight = 400;
  static constexpr int kCorner = 20;

  std::vector<std::string> log;
  int ticks = 0;
  // Set by a test: what the timer does on each tick.
  std::function<void()> onTick;

  // Visible _M pictures.
  int hoverCount() const;
  void WndProc(TMessage& message) override;

 private:
  Button makeButton(const char* image, int x, int y, int w, int h, bool transparent);
  void wire(Button& b, TControl* face, const std::string& name);
  void hoverOnly(Button* b);
};
