// The "Tuning Setting" page on the headless dialog: it shows the stored request and the status,
// refreshes the status on its timer and tunes from its edits when its button is pressed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/com/memory.h"
#include "platform/ui/dialog.h"
#include "platform/win32/clock.h"
#include "tests/netprovider/provider_rig.h"

namespace {

using Page = CNetworkProviderProperty;

std::u16string text(HWND dlg, int id) {
  WCHAR buffer[64] = {};
  GetDlgItemTextW(dlg, id, buffer, 64);
  return buffer;
}

TEST(ProviderPage, ShowsRefreshesAndTunesWithAPlanBandwidth) {
  win32::VirtualClock clock;
  win32::ScopedClock scoped(clock);
  nptest::TunerScript script;
  script.descriptorFunctions = {KSNODE_BDA_RF_TUNER, KSNODE_BDA_ISDB_T_DEMODULATOR};
  script.strength = 21;
  script.quality = 7;
  script.locked = 0;
  nptest::ProviderRig rig(script);

  HRESULT hr = E_FAIL;
  CUnknown* object = Page::OrrelNetworkProviderPropertyCreateInstance(nullptr, &hr);
  ASSERT_NE(object, nullptr);
  object->NonDelegatingAddRef();
  auto* page = static_cast<Page*>(object);
  PROPPAGEINFO info{};
  ASSERT_EQ(page->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.pszTitle), u"Tuning Setting");
  CoTaskMemFree(info.pszTitle);

  IUnknown* provider = rig.provider();
  ASSERT_EQ(page->SetObjects(1, &provider), S_OK);
  const RECT rect{0, 0, 300, 200};
  ASSERT_EQ(page->Activate(nullptr, &rect, FALSE), S_OK);
  HWND dlg = page->Dialog();
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(text(dlg, Page::kFrequencyEdit), u"0");
  EXPECT_EQ(text(dlg, Page::kMultiplierEdit), u"1000");
  EXPECT_EQ(text(dlg, Page::kBandwidthEdit), u"6");
  EXPECT_EQ(IsDlgButtonChecked(dlg, Page::kTunerLockCheck), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg, Page::kDemodulatorLockCheck), BST_UNCHECKED);
  EXPECT_EQ(text(dlg, Page::kStrengthEdit), u"21");
  EXPECT_EQ(text(dlg, Page::kQualityEdit), u"7");

  // The status follows the tuner on the 500-ms timer, not before.
  rig.script().locked = 1;
  rig.script().strength = 30;
  clock.advanceMs(499);
  EXPECT_EQ(ui::deliverDueTimers(), 0);
  EXPECT_EQ(text(dlg, Page::kStrengthEdit), u"21");
  clock.advanceMs(1);
  EXPECT_EQ(ui::deliverDueTimers(), 1);
  EXPECT_EQ(IsDlgButtonChecked(dlg, Page::kDemodulatorLockCheck), BST_CHECKED);
  EXPECT_EQ(text(dlg, Page::kStrengthEdit), u"30");

  // The button tunes what the edits say; a bandwidth no plan uses becomes 6.
  SetDlgItemTextW(dlg, Page::kFrequencyEdit, u"557143");
  SetDlgItemTextW(dlg, Page::kBandwidthEdit, u"9");
  rig.tuner()->clearLog();
  EXPECT_EQ(ui::sendDialogMessage(dlg, WM_COMMAND, MAKEWPARAM(Page::kTuneButton, BN_CLICKED), 0), 1);
  EXPECT_THAT(rig.log(), ::testing::IsSupersetOf({"put_Frequency 557143", "put_Bandwidth 6"}));
  TuneChannelRequest stored{};
  ASSERT_EQ(rig.provider()->GetTuneChannelRequest(&stored), S_OK);
  EXPECT_EQ(stored.Bandwidth, 6u);
  EXPECT_EQ(ui::timerCount(dlg), 1u);  // running again after the tune
  // Any other command is handled too and does nothing.
  EXPECT_EQ(ui::sendDialogMessage(dlg, WM_COMMAND, MAKEWPARAM(1007, 0x300), 0), 1);

  const std::size_t dialogs = ui::openDialogCount();
  ASSERT_EQ(page->Deactivate(), S_OK);
  EXPECT_EQ(ui::openDialogCount(), dialogs - 1);
  EXPECT_EQ(page->Dialog(), nullptr);
  ASSERT_EQ(page->SetObjects(0, nullptr), S_OK);
  object->NonDelegatingRelease();
}

TEST(ProviderPage, ConnectsOnlyToAProviderAndFallsBackWhenItsCallsFail) {
  HRESULT hr = E_FAIL;
  CUnknown* object = Page::OrrelNetworkProviderPropertyCreateInstance(nullptr, &hr);
  object->NonDelegatingAddRef();
  auto* page = static_cast<Page*>(object);
  // An object without the provider's interface.
  struct Other final : IUnknown {
    HRESULT QueryInterface(REFIID, void** ppv) override {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
  } other;
  IUnknown* notProvider = &other;
  EXPECT_EQ(page->SetObjects(1, &notProvider), E_NOINTERFACE);
  EXPECT_EQ(page->OnDisconnect(), E_UNEXPECTED);
  object->NonDelegatingRelease();
}

}  // namespace
