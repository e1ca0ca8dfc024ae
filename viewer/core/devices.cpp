#include "viewer/core/devices.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "platform/ui/held_call.h"
#include "platform/ui/message.h"
#include "platform/win32/file.h"
#include "platform/win32/sync.h"
#include "viewer/core/app_main.h"
#include "viewer/core/control_state.h"
#include "viewer/core/graph.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/list_loaders.h"
#include "viewer/core/lists.h"
#include "viewer/core/playback.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/registry_settings.h"
#include "viewer/core/system_init.h"
#include "viewer/core/timers.h"
#include "viewer/core/trace.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit12.h"
#include "viewer/forms/Unit13.h"
#include "viewer/forms/Unit2.h"
#include "viewer/forms/Unit3.h"
#include "viewer/forms/Unit8.h"

namespace viewer {

struct TunerDeviceNode {
  DWORD index;
  DEVICE_LIST_INFO record;
  TunerDeviceNode* next;
};

DEVICE_LIST_INFO CurrentDevice{};
WCHAR (&CurrentDeviceFriendlyName)[kDeviceTextUnits] = CurrentDevice.FriendlyName;
WCHAR (&CurrentDevicePath)[kDeviceTextUnits] = CurrentDevice.DevicePath;

namespace {

constexpr WCHAR kIdentifierKey[] = u"Software\\Solvane\\Application\\DeviceIdentifierInformation";

struct SupportedName {
  std::u16string_view text;
  bool beginning;
};
constexpr SupportedName kSupportedNames[] = {
    {u"ISDB-T Alps Nim receiver", false},
    {u"ISDB-T Alps TDPJ4 Nim receiver", false},
    {u"ISDB-T NewPort Media Nim receiver", false},
    {u"ISDB-T Japan Fujitsu Nim receiver", false},
    {u"ISDB-T Brazil Fujitsu Nim receiver", false},
    {u"ISDB-T Toshiba Nim receiver", false},
    {u"ISDB-T 1 Segment Fujitsu Tuner", false},
    {u"ISDB-T 13 Segment Fujitsu Tuner", false},
    {u"ISDB-T 1+3 Segment Newport Media Tuner", false},
    {u"ISDB-T 1 Segment Newport Media NMI325 Tuner", false},
    {u"BDA HMTRX7314 Digital Tuner", false},
    {u"BDA HMTRX7315 Digital Tuner", false},
    {u"Solvane USB adapter BDA Tuner", false},
    {u"BDA ISDBT MSI2500 Digital Tuner", false},
    {u"Solvane ISDB-T IT9175 BDA Filter", false},
    {u"HMTN3385W Multi Tuner ISDB-T BDA Filter", true},
    {u"HMTN3385WQ Multi Tuner ISDB-T BDA Filter", true},
    {u"HMTN3385WQ Multi Tuner ISDB-S BDA Filter", true},
    {u"HMTR7341 Dual Mode ISDB BDA Filter", true},
    {u"HMTNX3386 Multi Tuner ISDB-T BDA Filter", true},
    {u"HMTN3397 Multi Tuner Dual Mode ISDB BDA Filter", true},
    {u"Solvane HMTRX7342 Multi Tuner ISDB-T BDA Filter", true},
    {u"HMTRX7350 ISDB-T(ISDB-Tsb) BDA Filter", false},
    {u"Conexant Polaris ISDB-T BDA Tuner (South America)", false},
    {u"TQR6R8 Multi Tuner ISDB-S BDA Filter", true},
    {u"TQR6R8 Multi Tuner ISDB-T BDA Filter", true},
    {u"TQR6NB8 Multi Tuner ISDB-S BDA Filter", true},
    {u"TQR6NB8 Multi Tuner ISDB-T BDA Filter", true},
    {u"TQZ6R8 Multi Tuner ISDB-S BDA Filter", true},
    {u"TQZ6R8 Multi Tuner ISDB-T BDA Filter", true},
    {u"TQZ6NB8 Multi Tuner ISDB-S BDA Filter", true},
    {u"TQZ6NB8 Multi Tuner ISDB-T BDA Filter", true},
    {u"VOLQK7NB Multi Tuner Dual Mode ISDB BDA Filter", true},
    {u"TQR6NB9 Multi Tuner ISDB-S BDA Filter", true},
    {u"TQR6NB9 Multi Tuner ISDB-T BDA Filter", true},
    {u"TQZ6NB9 Multi Tuner ISDB-S BDA Filter", true},
    {u"TQZ6NB9 Multi Tuner ISDB-T BDA Filter", true},
    {u"VOLQK2NB1 Multi Tuner Dual Mode ISDB BDA Filter", true},
    {u"VOLQK2NB9 Multi Tuner Dual Mode ISDB BDA Filter", true},
    {u"VOLQK2RX Multi Tuner ISDB-T BDA Filter", true},
    {u"VOLQK2RXO Multi Tuner Dual Mode ISDB BDA Filter", true},
    {u"VOLQK2RXO Multi Tuner ISDB-T BDA Filter", true},
    {u"VOLQK7R Multi Tuner Dual Mode ISDB BDA Filter", true},
    {u"HMTRX7363 ISDB-T BDA Filter", true},
};
static_assert(std::size(kSupportedNames) == 44);

// From a failed build's notice until it is taken down.
bool pictureLostShown = false;
// The row the device window selected itself (the device chosen last, or the first), not the user.
UnicodeString selectedForUser;

// Text of at most `units` characters (a field that is not terminated ends there).
std::u16string_view bounded(LPCWSTR text, std::size_t units = kDeviceTextUnits) {
  if (text == nullptr) return {};
  std::size_t n = 0;
  while (n < units && text[n] != 0) ++n;
  return {text, n};
}

template <std::size_t N>
void copyText(WCHAR (&target)[N], std::u16string_view text) {
  const std::size_t n = std::min(text.size(), N - 1);
  std::fill(std::begin(target), std::end(target), u'\0');
  std::copy_n(text.data(), n, target);
}

void freeNodes() {
  TunerDeviceNode* node = DeviceListHead;
  while (node) {
    TunerDeviceNode* next = node->next;
    delete node;
    node = next;
  }
  DeviceListHead = nullptr;
  DeviceListCount = 0;
}

std::u16string identifierOf(const DEVICE_LIST_INFO& device) {
  WCHAR identifier[kDeviceTextUnits];
  BuildDeviceIdentifier(device.FriendlyName, device.DevicePath, identifier, kDeviceTextUnits);
  return identifier;
}

HWND otherInstanceWindow(const std::u16string& identifier) { return FindWindowW(u"TForm1", identifier.c_str()); }

// Lowers a label's font one point at a time while it is `limit` pixels wide or wider.
void fitTitle(TLabel* label, int limit, int topOffset) {
  label->AutoSize = true;
  while (label->Width >= limit && label->Font->Size > 1) label->Font->Size = label->Font->Size - 1;
  label->Top = (23 - static_cast<int>(label->Height)) / 2 + topOffset;
}

}  // namespace

TForm* WindowInView() {
  if (FullScreenMode && Form2 && Form2->Visible) return Form2;
  if (WindowedVideoMode && Form12 && Form12->Visible) return Form12;
  if (!Form3 || !Form3->Visible || (Form1 && Form1->Visible)) return Form1;
  return Form3;
}

DWORD AddDeviceListItem(const DEVICE_LIST_INFO* record) {
  if (!InMemoryListsReady() || record == nullptr) return 0;
  EnterCriticalSection(&DeviceListLock);
  DeviceListClear = freeNodes;
  TunerDeviceNode** end = &DeviceListHead;
  DWORD count = 0;
  while (*end) {
    end = &(*end)->next;
    ++count;
  }
  auto* node = new (std::nothrow) TunerDeviceNode{count, *record, nullptr};
  if (node) {
    *end = node;
    DeviceListCount = count + 1;
  }
  LeaveCriticalSection(&DeviceListLock);
  return node ? 1 : 0;
}

DWORD GetDeviceListItem(DWORD index, DEVICE_LIST_INFO* out) {
  if (!InMemoryListsReady() || out == nullptr) return 0;
  EnterCriticalSection(&DeviceListLock);
  DWORD found = 0;
  for (TunerDeviceNode* node = DeviceListHead; node; node = node->next) {
    if (node->index == index) {
      *out = node->record;
      found = 1;
      break;
    }
  }
  LeaveCriticalSection(&DeviceListLock);
  return found;
}

DWORD SetDeviceListItem(DWORD index, const DEVICE_LIST_INFO* record) {
  if (!InMemoryListsReady() || record == nullptr) return 0;
  EnterCriticalSection(&DeviceListLock);
  DWORD found = 0;
  for (TunerDeviceNode* node = DeviceListHead; node; node = node->next) {
    if (node->index == index) {
      node->record = *record;
      found = 1;
      break;
    }
  }
  LeaveCriticalSection(&DeviceListLock);
  return found;
}

void ClearDeviceList() {
  if (!InMemoryListsReady()) return;
  EnterCriticalSection(&DeviceListLock);
  freeNodes();
  LeaveCriticalSection(&DeviceListLock);
}

void DeviceIndexToString(DWORD number, LPWSTR out, std::size_t capacity) {
  if (out == nullptr || capacity == 0) return;
  const std::string text = std::to_string(number);
  const std::size_t n = std::min(text.size(), capacity - 1);
  std::copy_n(text.begin(), n, out);
  out[n] = u'\0';
}

DWORD ExtractDeviceInstanceName(LPCWSTR path, LPWSTR out, std::size_t maximum) {
  if (out == nullptr) return 0;
  std::fill(out, out + maximum + 1, u'\0');
  const std::u16string_view text = bounded(path);
  const std::size_t p = text.find_first_of(u"vid_");
  if (p == std::u16string_view::npos) return 0;
  const std::size_t q = text.find(u'#', p);
  if (q == std::u16string_view::npos) return 0;
  const std::size_t start = q + 1;
  const std::size_t r = text.find(u'#', start);
  if (r == std::u16string_view::npos) return 0;
  std::copy_n(text.data() + start, std::min(r - start, maximum), out);
  return 1;
}

std::u16string DeviceInstanceKey(LPCWSTR path) {
  WCHAR instance[kDeviceTextUnits + 1];
  ExtractDeviceInstanceName(path, instance, kDeviceTextUnits);
  return instance;
}

namespace {

// Which device keeps a data folder named by the first kFolderInstanceUnits characters of instance
// names longer than that: one value per folder name, its data the whole instance name.
constexpr WCHAR kFolderOwnersKey[] = u"Software\\Solvane\\Application\\DeviceFolderOwners";

bool folderExists(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::u16string DeviceFolderInstance(LPCWSTR devicePath, const std::u16string& dataRoot) {
  const std::u16string whole = DeviceInstanceKey(devicePath);
  if (whole.size() < kFolderInstanceUnits) return whole;
  const std::u16string stored = whole.substr(0, kFolderInstanceUnits);
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (!RegistryCreateKey(HKEY_CURRENT_USER, kFolderOwnersKey, 0, &key, &disposition))
    return whole;
  WCHAR owner[kDeviceTextUnits + 1] = {};
  const bool claimed = RegistryReadString(key, stored.c_str(), owner, kDeviceTextUnits + 1) != 0;
  std::u16string folder = whole;
  if (whole.size() == kFolderInstanceUnits) {
    // The folder bears this device's whole name: it is its own, whoever kept it meanwhile.
    if (!claimed || owner != whole) RegistryWriteString(key, stored.c_str(), whole.c_str());
  } else if (claimed ? owner == whole
                     : !folderExists(dataRoot + whole) && folderExists(dataRoot + stored) &&
                           RegistryWriteString(key, stored.c_str(), whole.c_str())) {
    folder = stored;
  }
  RegistryCloseKey(key);
  return folder;
}

void BuildDeviceIdentifier(LPCWSTR friendlyName, LPCWSTR devicePath, LPWSTR out, std::size_t capacity) {
  if (out == nullptr || capacity == 0) return;
  // Keyed by the whole instance name: the host tells devices apart by it, and two that agree over
  // a shorter beginning (a long serial and "<serial>-2") would share a number and be one device
  // here. A name that fits the 16 characters the key used to keep is keyed as it always was.
  const std::u16string instance = DeviceInstanceKey(devicePath);
  const std::u16string_view name = bounded(friendlyName);
  auto write = [&](const std::u16string& text) {
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::copy_n(text.data(), n, out);
    out[n] = u'\0';
  };
  auto fallback = [&] { write(std::u16string(name) + u"(" + instance + u")"); };

  HKEY key = nullptr;
  if (!RegistryOpenKey(HKEY_CURRENT_USER, kIdentifierKey, &key)) {
    fallback();
    return;
  }
  DWORD next = 0;
  if (!RegistryReadDword(key, u"DeviceIdentifierIndex", &next)) {
    fallback();
    RegistryCloseKey(key);
    return;
  }
  const std::u16string subKeyPath = std::u16string(kIdentifierKey) + u"\\" + instance;
  HKEY subKey = nullptr;
  DWORD disposition = 0;
  if (!RegistryCreateKey(HKEY_CURRENT_USER, subKeyPath.c_str(), REG_OPTION_VOLATILE, &subKey, &disposition)) {
    fallback();
    RegistryCloseKey(key);
    return;
  }
  DWORD number = next;
  if (disposition == REG_CREATED_NEW_KEY) {
    RegistryWriteDword(subKey, u"DeviceIdentifier", next);
    RegistryWriteDword(key, u"DeviceIdentifierIndex", next + 1);
  } else if (!RegistryReadDword(subKey, u"DeviceIdentifier", &number)) {
    number = next;
  }
  RegistryCloseKey(subKey);
  const std::string digits = std::to_string(number);
  write(std::u16string(name) + u"(Dev." + std::u16string(digits.begin(), digits.end()) + u")");
  RegistryCloseKey(key);
}

DWORD CheckSelectDeviceFirendlyName(LPCWSTR friendlyName) {
  const std::u16string_view name = bounded(friendlyName);
  for (const SupportedName& row : kSupportedNames) {
    if (row.beginning ? name.starts_with(row.text) : name == row.text) return 1;
  }
  return 0;
}

namespace {

// The device chosen last, under the application's key: the device window selects its row when it
// lists it, so OK (or Enter) starts the tuner used last time. A board's tuners share its instance
// name, so the tuner's own name goes with it.
constexpr WCHAR kLastDeviceValue[] = u"Last Device";

// As stored: a registry string keeps its first 255 units (and the terminator).
std::u16string lastDeviceKey(LPCWSTR friendlyName, LPCWSTR devicePath) {
  return (std::u16string(bounded(friendlyName)) + u"|" + DeviceInstanceKey(devicePath)).substr(0, 255);
}

std::u16string lastDevice() {
  HKEY key = nullptr;
  if (!RegistryOpenKey(HKEY_CURRENT_USER, kApplicationKey, &key)) return {};
  WCHAR stored[2 * kDeviceTextUnits + 2] = {};
  const bool read = RegistryReadString(key, kLastDeviceValue, stored, 2 * kDeviceTextUnits + 2) != 0;
  RegistryCloseKey(key);
  return read ? std::u16string(bounded(stored, 2 * kDeviceTextUnits + 2)) : std::u16string();
}

void rememberLastDevice(LPCWSTR friendlyName, LPCWSTR devicePath) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (!RegistryCreateKey(HKEY_CURRENT_USER, kApplicationKey, 0, &key, &disposition)) return;
  RegistryWriteString(key, kLastDeviceValue, lastDeviceKey(friendlyName, devicePath).c_str());
  RegistryCloseKey(key);
}

}  // namespace

void EnumerateDigitalTVDevices() {
  WORD count = 0;
  QLN_QueryTotalDigitalTVDeviceAvailable(&count);
  if (count == 0 && DeviceListCount == 0) return;

  bool changed = count != DeviceListCount;
  for (WORD number = 1; !changed && number <= count; ++number) {
    WCHAR friendly[kDeviceTextUnits] = {};
    WCHAR path[kDeviceTextUnits] = {};
    QLN_QueryDigitalTVDeviceFriendlyNameAndDisplayName(number, friendly, path);
    friendly[kDeviceTextUnits - 1] = path[kDeviceTextUnits - 1] = 0;
    const std::u16string_view queriedName = bounded(friendly), queriedPath = bounded(path);
    bool matched = false;
    for (DWORD i = 0; i < DeviceListCount; ++i) {
      DEVICE_LIST_INFO entry{};
      if (!GetDeviceListItem(i, &entry)) continue;
      if (!bounded(entry.FriendlyName).starts_with(queriedName) || !bounded(entry.DevicePath).starts_with(queriedPath))
        continue;
      matched = true;
      const bool busy = otherInstanceWindow(identifierOf(entry)) != nullptr;
      if (busy != (entry.InUse != 0)) changed = true;
      break;
    }
    if (!matched) changed = true;
  }
  if (!changed) return;

  if (DeviceListCount != 0) ClearDeviceList();
  for (WORD number = 1; number <= count; ++number) {
    DEVICE_LIST_INFO record{};
    record.DeviceNumber = number;
    QLN_QueryDigitalTVDeviceFriendlyNameAndDisplayName(number, record.FriendlyName, record.DevicePath);
    record.FriendlyName[kDeviceTextUnits - 1] = record.DevicePath[kDeviceTextUnits - 1] = 0;
    const HWND other = otherInstanceWindow(identifierOf(record));
    record.InUse = other != nullptr ? 1 : 0;
    record.OtherWindow = other;
    AddDeviceListItem(&record);
  }

  // A row the user has selected stays selected while the devices still coming up are added;
  // until the user selects one, the device chosen last is, else the first (which the device chosen
  // last takes over from when it comes up).
  const TListItem* selected = Form3->ListView_SelectDevice->Selected();
  UnicodeString selectedIdentifier =
      selected != nullptr && selected->SubItems->Count() > 0 ? selected->SubItems->Strings(0) : UnicodeString();
  if (selectedIdentifier == selectedForUser) selectedIdentifier.clear();
  const std::u16string last = selectedIdentifier.empty() ? lastDevice() : std::u16string();
  Form3->ListView_SelectDevice->Items->Clear();
  int added = 0;
  for (DWORD i = 0; i < DeviceListCount; ++i) {
    DEVICE_LIST_INFO entry{};
    if (!GetDeviceListItem(i, &entry) || entry.InUse) continue;
    // A device this viewer does not support is never chosen (SelectDeviceByIdentifier passes it
    // over): listed, its row would leave the select button dead.
    if (!CheckSelectDeviceFirendlyName(entry.FriendlyName)) continue;
    WCHAR caption[16];
    DeviceIndexToString(i + 1, caption, 16);
    TListItem* item = Form3->ListView_SelectDevice->Items->Add();
    item->Caption = caption;
    item->SubItems->Add(identifierOf(entry));
    if (!selectedIdentifier.empty() ? item->SubItems->Strings(0) == selectedIdentifier
                                     : !last.empty() && lastDeviceKey(entry.FriendlyName, entry.DevicePath) == last)
      item->Selected = true;
    ++added;
  }
  Form3->Image_SelectDevice_Select_N->Visible = added > 0;
  TListItem* chosen = Form3->ListView_SelectDevice->Selected();
  if (chosen == nullptr && added > 0) {
    chosen = Form3->ListView_SelectDevice->Items->Item(0);
    chosen->Selected = true;
  }
  if (chosen == nullptr) return;
  if (selectedIdentifier.empty()) selectedForUser = chosen->SubItems->Strings(0);
  chosen->MakeVisible(false);
}

void ForgetChosenDevice() {
  CurrentDevice = {};
  ClosePictureLostNotice();
}

void ShowPictureLostNotice(bool recordingKept) {
  if (pictureLostShown) return;
  pictureLostShown = true;
  Form8->ShowPictureLost(WindowInView(), recordingKept);
}

bool PictureLostNoticeUp() { return pictureLostShown; }

void ClosePictureLostNotice() {
  if (!pictureLostShown) return;
  pictureLostShown = false;
  if (Form8 != nullptr) Form8->ClosePictureLost();  // the windows may be gone at the end of a run
}

DWORD SelectDeviceByIdentifier(LPCWSTR identifier) {
  // One device per process: a second choice would set the system up again over the first.
  if (CurrentDevice.InUse) return 0;
  const std::u16string_view wanted = bounded(identifier);
  for (DWORD i = 0; i < DeviceListCount; ++i) {
    DEVICE_LIST_INFO entry{};
    if (!GetDeviceListItem(i, &entry) || entry.InUse) continue;
    // A device that is not supported is never built: choosing it would leave the viewer without
    // a device for good, and a scheduled start names the first supported one.
    if (!CheckSelectDeviceFirendlyName(entry.FriendlyName)) continue;
    if (!std::u16string_view(identifierOf(entry)).starts_with(wanted)) continue;
    if (!InitialSystemForSelectedDevice(entry.FriendlyName, entry.DevicePath)) return 0;
    rememberLastDevice(entry.FriendlyName, entry.DevicePath);
    entry.InUse = 1;
    CurrentDevice = entry;
    SetDeviceListItem(i, &entry);
    return 1;
  }
  return 0;
}

DWORD ConstructAndPlaySelectedDevice() {
  if (GetCurrentQuillonSource() != kSourceNone) return 0;
  if (!InMemoryListsReady() || !CurrentDevice.InUse || !CheckSelectDeviceFirendlyName(CurrentDevice.FriendlyName))
    return 0;
  if (!ConstructDigitalTelevisionDirectShowFilterGraph(CurrentDevice.FriendlyName, CurrentDevice.DevicePath)) {
    Form1->Image_Live_SubTitle_On_N->Visible = false;
    Form1->Image_Live_SubTitle_Off_N->Visible = false;
    DestructDirectShowFilterGraphic();
    // The viewer builds again at each tick and recovers by itself: no box waits for an answer
    // that would outlive the picture's return. Just after a resume the device is still coming
    // back: the cover alone stands meanwhile.
    if (!pictureLostShown && !WakingDevicesBack()) {
      DebugPrint("(ConstructAndPlaySelectedDevice) the graph could not be built; trying again at each tick");
      ShowPictureLostNotice(false);
    }
    return 0;
  }
  if (!RecordViewFilled) {
    FindAllRecordInfoFile(nullptr);
    FindAllScheduleRecord(0);
  }

  const std::u16string identifier = identifierOf(CurrentDevice);
  Form1->Caption = identifier;
  Form1->Label_Main_Title_Bar->Caption = identifier;
  Form11->Label_Menu_Title_Bar->Caption = identifier;
  Form13->Label_MiniPanel_Title_Bar->Caption = identifier;
  fitTitle(Form1->Label_Main_Title_Bar, 429, 10);
  fitTitle(Form11->Label_Menu_Title_Bar, 251, 2);

  DigitalTVInitialProgramListViewrAndIEPGScheduleRecordListViewer();
  ui::keepWindowsPainted();
  if (GetDigitalTVTotalChannelNumber() > 0) {
    HWND window = nullptr;
    if (MainWindowMode) {
      window = Form1->Panel_Video_Main_Panel->Handle;
    } else if (FullScreenMode) {
      window = Form2->Handle;
    } else if (WindowedVideoMode) {
      window = Form12->Panel_Video_Main_Panel->Handle;
    }
    if (window != nullptr) {
      Play(window);
      Form1->ShowChannelInformation();
    }
  }
  Form1->ShowChannelInformation();

  if (Form3->Visible) {
    Form3->Hide();
    CloseStartupMutex();
  }
  if (!Form1->Visible) Form1->Show();
  if (Form11->Visible) Form11->PlaceBesideMainWindow();
  return 1;
}

}  // namespace viewer
