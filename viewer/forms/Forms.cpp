#include "viewer/forms/Forms.h"

#include <iterator>

#include "viewer/forms/FormTable.h"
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
// finds it); the screen names each window's role in the language.
void NameWindowsOnScreen() {
  const UnicodeString program = u"SolvaneTV";
  TForm* const forms[] = {Form3, Form2, Form4, Form5, Form6, Form7, Form8, Form10, Form11, Form12, Form13, Form14};
  static constexpr viewer::TextLine kRoles[] = {157, 1433, 750, 1434, 1435, 1436, 1437, 1438, 1439, 1440, 1441, 1442};
  static_assert(std::size(kRoles) == sizeof(forms) / sizeof(forms[0]));
  Form1->ScreenTitle = program;
  // Without a language file a window is named by the program alone.
  for (std::size_t i = 0; i < std::size(forms); ++i) {
    const UnicodeString role = LanguageLine(kRoles[i]);
    forms[i]->ScreenTitle = role.empty() ? program : program + u" \u2013 " + role;
  }
  // The panels above and below the windowed video belong to it; the menu window, docked beside the
  // main window, to the main window (the window system minimises and restores it with it).
  Form13->SetScreenOwner(Form12);
  Form14->SetScreenOwner(Form12);
  Form11->SetScreenOwner(Form1);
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
