#include "viewer/core/registry_settings.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/ui/shell.h"
#include "viewer/core/file_utilities.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/trace.h"

namespace viewer {

WCHAR InstallPath[kPathUnits];
WCHAR RecordFolder[kPathUnits];
DWORD FirstRunFlag;
DWORD ResetRequest;

namespace {

DWORD run(RegistryOperationRequest& request) { return QLN_RegistryOperation(&request) ? 1 : 0; }

RegistryOperationRequest requestFor(DWORD operation, HKEY key) {
  RegistryOperationRequest request{};
  request.Operation = operation;
  request.Key = key;
  return request;
}

constexpr WCHAR kShellFoldersKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders\\";
constexpr WCHAR kRecordFolderName[] = u"SolvaneTV\\";
constexpr std::u16string_view kOwnRecordFolderEnding = u"\\SolvaneTV\\";
// The registry keeps 256 units of a string; the record folder leaves room in it, and in a path,
// for the names of the files put in it.
constexpr std::size_t kLongestRecordFolder = 200;

}  // namespace

std::u16string DefaultRecordFolder() {
  std::u16string folder;
  HKEY key = nullptr;
  if (RegistryOpenKey(HKEY_CURRENT_USER, kShellFoldersKey, &key)) {
    WCHAR videos[kPathUnits] = {};
    if (RegistryReadString(key, u"My Video", videos, kPathUnits) && videos[0] != u'\0') {
      folder = videos;
      if (folder.back() != u'\\') folder += u'\\';
      folder += kRecordFolderName;
    }
    RegistryCloseKey(key);
  }
  // Without a videos folder, or with one too long to hold the names of the files, the install
  // folder, as before.
  if (folder.empty() || folder.size() > kLongestRecordFolder) folder = InstallPath;
  return folder;
}

void ShowErrorBox(LPCWSTR text, bool topmost) {
  MessageBoxW(nullptr, text, u"Error", MB_OK | (topmost ? MB_TOPMOST : 0));
}

DWORD RegistryOpenKey(HKEY root, LPCWSTR subKey, HKEY* key) {
  RegistryOperationRequest request = requestFor(kRegistryOpenKey, root);
  request.SubKey = subKey;
  request.KeyOut = key;
  return run(request);
}

DWORD RegistryCreateKey(HKEY root, LPCWSTR subKey, DWORD options, HKEY* key, DWORD* disposition) {
  RegistryOperationRequest request = requestFor(kRegistryCreateKey, root);
  request.SubKey = subKey;
  request.CreateOptions = options;
  request.KeyOut = key;
  request.DispositionOut = disposition;
  return run(request);
}

DWORD RegistryCloseKey(HKEY key) {
  RegistryOperationRequest request = requestFor(kRegistryCloseKey, key);
  return run(request);
}

DWORD RegistryReadString(HKEY key, LPCWSTR valueName, LPWSTR buffer, DWORD units) {
  if (buffer == nullptr || units == 0) return 0;
  std::fill(buffer, buffer + units, u'\0');
  // The last unit stays free for the terminator: values written by the registry operation are
  // 256 units with none when the text filled them.
  DWORD bytes = (units - 1) * static_cast<DWORD>(sizeof(WCHAR));
  RegistryOperationRequest request = requestFor(kRegistryGetString, key);
  request.ValueName = valueName;
  request.StringData = buffer;
  request.BinarySizeInOut = &bytes;
  const DWORD result = run(request);
  buffer[units - 1] = u'\0';
  return result;
}

DWORD RegistryWriteString(HKEY key, LPCWSTR valueName, LPCWSTR text) {
  RegistryOperationRequest request = requestFor(kRegistrySetString, key);
  request.ValueName = valueName;
  request.StringData = const_cast<LPWSTR>(text);
  return run(request);
}

DWORD RegistryReadDword(HKEY key, LPCWSTR valueName, DWORD* value) {
  RegistryOperationRequest request = requestFor(kRegistryGetDword, key);
  request.ValueName = valueName;
  request.DwordOut = value;
  return run(request);
}

DWORD RegistryWriteDword(HKEY key, LPCWSTR valueName, DWORD value) {
  RegistryOperationRequest request = requestFor(kRegistrySetDword, key);
  request.ValueName = valueName;
  request.DwordValue = value;
  return run(request);
}

DWORD ReadApplicationRegistrySettings() {
  TraceEnter("(ReadApplicationRegistrySettings) enter");
  FirstRunFlag = 0;
  HKEY key = nullptr;
  if (!RegistryOpenKey(HKEY_CURRENT_USER, kApplicationKey, &key)) {
    ShowErrorBox(u"Important Data Struct Not Found(2).");
    return 0;
  }
  // A step that fails leaves nothing open behind it.
  auto fail = [&](LPCWSTR text, bool topmost) -> DWORD {
    DebugPrint("(ReadApplicationRegistrySettings) a registry step failed");
    ShowErrorBox(text, topmost);
    RegistryCloseKey(key);
    return 0;
  };
  if (!RegistryReadString(key, u"Install Path", InstallPath, kPathUnits)) {
    return fail(u"Get Important Information Failed(3).", false);
  }
  DWORD status = 0;
  if (!RegistryReadDword(key, u"Application Status", &status)) {
    return fail(u"Get Important Information Failed(4).", false);
  }
  if (status == 0) {
    FirstRunFlag = 1;
    ResetRequest = 1;
    // Recordings and stills go to a folder of their own among the user's videos, never into the
    // program's folder (a build tree, when run from one).
    const std::u16string folder = DefaultRecordFolder();
    std::fill(std::begin(RecordFolder), std::end(RecordFolder), u'\0');
    std::copy(folder.begin(), folder.end(), std::begin(RecordFolder));
    if (!RegistryWriteString(key, u"Default Record Path", RecordFolder)) {
      return fail(u"Set Important Information Failed.", true);
    }
    if (!RegistryWriteDword(key, u"Application Status", 1)) {
      return fail(u"Set Important Information Failed.", true);
    }
  }
  if (!RegistryReadString(key, u"Default Record Path", RecordFolder, kPathUnits)) {
    return fail(u"Get Important Information Failed(8).", true);
  }
  // The viewer's own record folder is made again when missing (a folder the user chose is theirs).
  if (std::u16string_view(RecordFolder).ends_with(kOwnRecordFolderEnding)) CreateDirectoryPath(RecordFolder);
  if (!RegistryCloseKey(key)) {
    ShowErrorBox(u"Close Important Information Failed.", true);
    return 0;
  }
  return 1;
}

}  // namespace viewer
