#include "viewer/forms/Forms.h"

#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit10.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit12.h"
#include "viewer/forms/Unit13.h"
#include "viewer/forms/Unit14.h"
#include "viewer/forms/Unit2.h"
#include "viewer/forms/Unit3.h"
#include "viewer/forms/Unit4.h"
#include "viewer/forms/Unit5.h"
#include "viewer/forms/Unit6.h"
#include "viewer/forms/Unit7.h"
#include "viewer/forms/Unit8.h"

namespace forms {

// The captions stay the viewer's own (the main window's is its device, by which a second viewer
// finds it).
void NameWindowsOnScreen() {
  const UnicodeString program = u"SolvaneTV";
  const UnicodeString dash = u" \u2013 ";
  Form1->ScreenTitle = program;
  Form3->ScreenTitle = program + dash + u"Devices";
  Form2->ScreenTitle = program + dash + u"Full screen";
  Form4->ScreenTitle = program + dash + u"About";
  Form5->ScreenTitle = program + dash + u"Message";
  Form6->ScreenTitle = program + dash + u"Guide site";
  Form7->ScreenTitle = program + dash + u"Scheduled recording";
  Form8->ScreenTitle = program + dash + u"Error";
  Form10->ScreenTitle = program + dash + u"Question";
  Form11->ScreenTitle = program + dash + u"Menu";
  Form12->ScreenTitle = program + dash + u"Video";
  Form13->ScreenTitle = program + dash + u"Video panel";
  Form14->ScreenTitle = program + dash + u"Video controls";
  // The panels above and below the windowed video belong to it.
  Form13->SetScreenOwner(Form12);
  Form14->SetScreenOwner(Form12);
}

void CreateViewerForms() {
  Form3 = new TForm3(nullptr);
  Form1 = new TForm1(nullptr);
  Form2 = new TForm2(nullptr);
  Form4 = new TForm4(nullptr);
  Form5 = new TForm5(nullptr);
  Form6 = new TForm6(nullptr);
  Form7 = new TForm7(nullptr);
  Form8 = new TForm8(nullptr);
  Form10 = new TForm10(nullptr);
  Form11 = new TForm11(nullptr);
  Form12 = new TForm12(nullptr);
  Form13 = new TForm13(nullptr);
  Form14 = new TForm14(nullptr);
  NameWindowsOnScreen();
}

namespace {
template <typename T>
void destroy(T*& form) {
  delete form;
  form = nullptr;
}
}  // namespace

void DestroyViewerForms() {
  destroy(Form14);
  destroy(Form13);
  destroy(Form12);
  destroy(Form11);
  destroy(Form10);
  destroy(Form8);
  destroy(Form7);
  destroy(Form6);
  destroy(Form5);
  destroy(Form4);
  destroy(Form2);
  destroy(Form1);
  destroy(Form3);
}

}  // namespace forms
