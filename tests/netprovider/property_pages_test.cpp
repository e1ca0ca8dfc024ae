// The three filters' property pages on their dialogs: each page opened on its object shows every
// label, group and value its dialog lays out, and looks as its golden picture (goldens/).
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "filters/demux/property_page.h"
#include "filters/siparser/siparser.h"
#include "platform/com/memory.h"
#include "platform/ui/dialog.h"
#include "platform/win32/clock.h"
#include "tests/netprovider/provider_rig.h"
#include "tests/ui_kit/screenshot.h"

namespace {

// Takes each page of a table through one life: create it, read its title, attach it to an object,
// activate it, compare its control texts and its picture, then take it down again. Only the
// network provider's page gets a real object, a ProviderRig whose tuner script supplies the signal
// values shown; the other two get AnyObject. Golden pictures are looked up under DTV_SOURCE_DIR,
// or under the working directory when that is unset.
std::string golden(const char* name) {
  const char* src = std::getenv("DTV_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tests/netprovider/goldens/" + name;
}

// An object for the pages that read nothing of theirs.
struct AnyObject final : IUnknown {
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Constant counts are enough because the object lives on the test's stack and no release may
  // free it.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
};

struct PageCase {
  const char* name;
  // Wraps the factories, whose names differ from class to class, in one signature so that a single
  // loop can run them all.
  std::function<CUnknown*(HRESULT*)> create;
  std::u16string title;
  std::vector<std::u16string> texts;  // every control of the dialog, in its order
};

TEST(PropertyPages, EachPageShowsEveryLabelAndValueOfItsDialog) {
  // Nothing here advances this clock, so the provider page's timed status refresh cannot change
  // the values between the text check and the picture.
  win32::VirtualClock clock;
  win32::ScopedClock scoped(clock);
  nptest::TunerScript script;
  script.descriptorFunctions = {KSNODE_BDA_RF_TUNER, KSNODE_BDA_ISDB_T_DEMODULATOR};
  // 62 and 48 come back as the Strength and Quality texts in the table. The lock state has no text
  // of its own there, only the labels of its check boxes.
  script.strength = 62;
  script.quality = 48;
  script.locked = 1;
  nptest::ProviderRig rig(script);
  AnyObject any;

  // The texts are compared as a whole list, so controls without text need an entry too, such as
  // the two empty strings of siparser_page.
  const PageCase cases[] = {
      {"demux_page",
       [](HRESULT* hr) { return CTSDecryptDemuxProperty::CreateInstance(nullptr, hr); },
       u"TS demultiplexer version",
       {u"Version", u"Publish date : 2006.12.10", u"Version : 1.0.1"}},
      {"siparser_page",
       [](HRESULT* hr) { return CSIParserProperty::OrrelSIParserPropertyCreateInstance(nullptr, hr); },
       u"DTV SI Parser ",
       {u"Version", u"Version : 1.0.0", u"Publish date : 2007.06.18", u"", u""}},
      {"netprovider_page",
       [](HRESULT* hr) { return CNetworkProviderProperty::OrrelNetworkProviderPropertyCreateInstance(nullptr, hr); },
       u"Tuning Setting",
       {u"Custom DTV Network Provider Filter", u"Tune Request", u"RF Frequency", u"0", u"Frequency Multiplier",
        u"1000", u"Bandwidth", u"6", u"Tune Channel", u"Lock Status", u"Tuner Lock", u"Demodulator Lock",
        u"Strength", u"62", u"Quality", u"48", u"Version", u"Network provider version 1.0.0"}},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.name);
    HRESULT hr = S_OK;
    CUnknown* object = c.create(&hr);
    ASSERT_NE(object, nullptr);
    object->NonDelegatingAddRef();
    auto* page = static_cast<CBasePropertyPage*>(object);
    PROPPAGEINFO info{};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.pszTitle), c.title);
    CoTaskMemFree(info.pszTitle);

    // The cast gives both arms of the conditional a common type, IUnknown*.
    IUnknown* target = std::string(c.name) == "netprovider_page" ? static_cast<IUnknown*>(rig.provider()) : &any;
    ASSERT_EQ(page->SetObjects(1, &target), S_OK);
    const RECT rect{0, 0, 400, 300};
    ASSERT_EQ(page->Activate(nullptr, &rect, FALSE), S_OK);
    HWND dlg = page->Dialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(ui::dialogTexts(dlg), c.texts);

    const std::filesystem::path shot = std::filesystem::temp_directory_path() / (std::string(c.name) + ".png");
    ASSERT_EQ(ui::saveDialogImage(dlg, shot.c_str()), TRUE);
    const QImage image(QString::fromStdString(shot.string()));
    ASSERT_FALSE(image.isNull());
    // An EXPECT and not an ASSERT, so a picture that differs still lets the file be removed and
    // the page be taken down.
    EXPECT_TRUE(uikit::matchesGolden(image, golden((std::string(c.name) + ".png").c_str())));
    std::filesystem::remove(shot);

    // The dialog goes first, then the page's hold on its object, then the page itself.
    ASSERT_EQ(page->Deactivate(), S_OK);
    ASSERT_EQ(page->SetObjects(0, nullptr), S_OK);
    object->NonDelegatingRelease();
  }
}

}  // namespace
