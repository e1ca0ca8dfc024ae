// The provider's "Tuning Setting" page on its dialog: the tune request in edits 1007-1009, the
// lock check boxes and the strength and quality edits, refreshed by timer 333 every 500 ms, and
// the "Tune Channel" button.
#include <array>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include "filters/netprovider/netprovider.h"

namespace {

// Digits and a minus sign are all std::to_string yields here, so widening char by char to UTF-16
// needs no code page conversion.
std::u16string decimal(long long value) {
  const std::string narrow = std::to_string(value);
  return std::u16string(narrow.begin(), narrow.end());
}

// Dialog resource 103: the title label, the tune request, the lock status and the version.
using Kind = DialogControlKind;
using Page = CNetworkProviderProperty;
// The Page:: ids are the link to the code below: each must stay the id that OnActivate, showStatus
// or readEdit uses, or the call finds no such control. Rows with IDC_STATIC are never addressed
// afterwards.
constexpr auto kControls = std::to_array<DialogControlTemplate>({
    {Kind::Static, IDC_STATIC, u"Custom DTV Network Provider Filter", 7, 7, 246, 10},
    {Kind::GroupBox, IDC_STATIC, u"Tune Request", 7, 22, 246, 64},
    {Kind::Static, IDC_STATIC, u"RF Frequency", 15, 37, 80, 8},
    {Kind::Edit, Page::kFrequencyEdit, u"", 100, 35, 80, 12},
    {Kind::Static, IDC_STATIC, u"Frequency Multiplier", 15, 53, 80, 8},
    {Kind::Edit, Page::kMultiplierEdit, u"", 100, 51, 80, 12},
    {Kind::Static, IDC_STATIC, u"Bandwidth", 15, 69, 80, 8},
    {Kind::Edit, Page::kBandwidthEdit, u"", 100, 67, 80, 12},
    {Kind::PushButton, Page::kTuneButton, u"Tune Channel", 188, 50, 58, 14},
    {Kind::GroupBox, IDC_STATIC, u"Lock Status", 7, 92, 246, 50},
    {Kind::CheckBox, Page::kTunerLockCheck, u"Tuner Lock", 15, 106, 90, 10},
    {Kind::CheckBox, Page::kDemodulatorLockCheck, u"Demodulator Lock", 15, 123, 90, 10},
    {Kind::Static, IDC_STATIC, u"Strength", 125, 107, 40, 8},
    {Kind::ReadOnlyEdit, Page::kStrengthEdit, u"", 170, 105, 60, 12},
    {Kind::Static, IDC_STATIC, u"Quality", 125, 124, 40, 8},
    {Kind::ReadOnlyEdit, Page::kQualityEdit, u"", 170, 122, 60, 12},
    {Kind::GroupBox, IDC_STATIC, u"Version", 7, 148, 246, 28},
    {Kind::Static, IDC_STATIC, u"Network provider version 1.0.0", 17, 161, 226, 8},
});
// Holds a pointer into kControls, and the page in turn is handed the address of this object, so
// both need static storage. The count comes from the array, so a new row needs no other change.
constexpr DialogTemplate kDialog = {260, 183, u"MS Sans Serif", 8, kControls.data(), kControls.size()};

// Bandwidths a tune request from the page may carry; anything else becomes 6 MHz.
bool isPlanBandwidth(DWORD mhz) { return mhz == 5 || mhz == 7 || mhz == 8; }

}  // namespace

// Uses the non-throwing new, so lack of memory comes back as a null page. phr may be null and is
// written only on that failure; on success it keeps the caller's value.
CUnknown* CNetworkProviderProperty::OrrelNetworkProviderPropertyCreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  CNetworkProviderProperty* page = new (std::nothrow) CNetworkProviderProperty(pUnk);
  if (!page && phr) *phr = E_OUTOFMEMORY;
  return page;
}

CNetworkProviderProperty::CNetworkProviderProperty(LPUNKNOWN pUnk)
    : CBasePropertyPage(NAME("Orrel Network Provider Property"), pUnk, kDialogId, kTitleId) {
  SetPageTitle(u"Tuning Setting");
  SetDialogTemplate(&kDialog);
}

// The reference gained by QueryInterface is kept in m_provider until OnDisconnect releases it. A
// failed query leaves m_provider null, which the other methods test before using it.
HRESULT CNetworkProviderProperty::OnConnect(IUnknown* pUnknown) {
  if (!pUnknown) return E_POINTER;
  if (FAILED(pUnknown->QueryInterface(IID_IOrrelNetworkProvider, reinterpret_cast<void**>(&m_provider))) ||
      !m_provider) {
    m_provider = nullptr;
    return E_NOINTERFACE;
  }
  return S_OK;
}

HRESULT CNetworkProviderProperty::OnDisconnect() {
  if (!m_provider) return E_UNEXPECTED;
  // The member is cleared before Release runs, so nothing that looks at m_provider meanwhile can
  // reach a released object.
  std::exchange(m_provider, nullptr)->Release();
  return S_OK;
}

// Fills the tune edits once and then starts the polling. Each query that fails is replaced by
// fixed values, so the page still opens: for the request that is frequency 0, multiplier 1000 and
// bandwidth 6.
HRESULT CNetworkProviderProperty::OnActivate() {
  if (!m_provider) return E_UNEXPECTED;
  if (FAILED(m_provider->GetTuneChannelRequest(&m_request))) m_request = {0, 1000, 6};
  if (FAILED(m_provider->GetTuningChannelStatus(&m_status))) m_status = {0, 0, 0, 0};
  if (FAILED(m_provider->GetBasebandInfo(&m_baseband))) m_baseband = {};
  // The cast to LONG shows values from 0x80000000 up as negative: 0xFFFFFFFF appears as -1.
  SetDlgItemTextW(m_Dlg, kFrequencyEdit, decimal(static_cast<LONG>(m_request.Frequency)).c_str());
  SetDlgItemTextW(m_Dlg, kMultiplierEdit, decimal(static_cast<LONG>(m_request.Multiplier)).c_str());
  SetDlgItemTextW(m_Dlg, kBandwidthEdit, decimal(static_cast<LONG>(m_request.Bandwidth)).c_str());
  showStatus();
  // With no callback given, the ticks arrive as WM_TIMER messages for the dialog, which
  // OnReceiveMessage picks out by this id.
  SetTimer(m_Dlg, kStatusTimer, kStatusPeriodMs, nullptr);
  return S_OK;
}

HRESULT CNetworkProviderProperty::OnDeactivate() {
  KillTimer(m_Dlg, kStatusTimer);
  return S_OK;
}

// Handles its own timer and all WM_COMMAND messages, of which only the button's id leads to an
// action. The others, such as edit change notices, are also answered with 1 and do not reach the
// base class.
LONG_PTR CNetworkProviderProperty::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_TIMER && wParam == kStatusTimer) {
    refreshStatus();
    return 1;
  }
  if (uMsg == WM_COMMAND) {
    if (LOWORD(wParam) == kTuneButton) tuneFromDialog();
    return 1;
  }
  return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

// Runs on each tick and leaves the three tune edits alone, so a value being typed is not
// overwritten. Any failure code zeroes the status, even where the provider has filled in its last
// known one.
void CNetworkProviderProperty::refreshStatus() {
  if (!m_provider) return;
  if (FAILED(m_provider->GetTuningChannelStatus(&m_status))) m_status = {0, 0, 0, 0};
  if (FAILED(m_provider->GetBasebandInfo(&m_baseband))) m_baseband = {};
  showStatus();
}

void CNetworkProviderProperty::showStatus() {
  CheckDlgButton(m_Dlg, kTunerLockCheck, m_status.TunerLock ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(m_Dlg, kDemodulatorLockCheck, m_status.DemodulatorLock ? BST_CHECKED : BST_UNCHECKED);
  SetDlgItemTextW(m_Dlg, kStrengthEdit, decimal(static_cast<LONG>(m_status.Strength)).c_str());
  SetDlgItemTextW(m_Dlg, kQualityEdit, decimal(static_cast<LONG>(m_status.Quality)).c_str());
}

// Takes at most 31 characters. Parsing stops at the first character that is not part of a number,
// and a non-ASCII one becomes '?', which has the same effect: "47x" gives 47, and an empty edit
// gives 0.
DWORD CNetworkProviderProperty::readEdit(int id) {
  WCHAR text[32] = {};
  const UINT n = GetDlgItemTextW(m_Dlg, id, text, 32);
  std::string narrow;
  for (UINT i = 0; i < n; ++i) narrow.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
  return static_cast<DWORD>(std::strtoul(narrow.c_str(), nullptr, 10));
}

// Polling is stopped before the edits are read and restarted after the tune, whether or not that
// succeeds. A bandwidth of 8 goes through, while 0 or 9 is sent as 6; the edit itself keeps what
// was typed.
void CNetworkProviderProperty::tuneFromDialog() {
  KillTimer(m_Dlg, kStatusTimer);
  m_request.Frequency = readEdit(kFrequencyEdit);
  m_request.Multiplier = readEdit(kMultiplierEdit);
  m_request.Bandwidth = readEdit(kBandwidthEdit);
  if (!isPlanBandwidth(m_request.Bandwidth)) m_request.Bandwidth = 6;
  if (m_provider) m_provider->TuneChannel(&m_request);
  SetTimer(m_Dlg, kStatusTimer, kStatusPeriodMs, nullptr);
}
