// The registry: keys with named, typed values under the predefined roots, kept in files.
//
//   HKEY_CURRENT_USER   $XDG_CONFIG_HOME/solvane-dtv/hkcu.reg (XDG_CONFIG_HOME defaults to ~/.config)
//   HKEY_LOCAL_MACHINE  $XDG_CONFIG_HOME/solvane-dtv/hklm.reg (the fixed machine keys the drivers read)
//   HKEY_CLASSES_ROOT   HKEY_CURRENT_USER\Software\Classes (one store for both)
//   volatile keys       $XDG_RUNTIME_DIR/solvane-dtv/hkcu-volatile.reg and hklm-volatile.reg, or a
//                       private folder /tmp/solvane-dtv-<uid> when XDG_RUNTIME_DIR is unset, so that
//                       they vanish at restart
//
// Every process of the user shares the store: each call takes an advisory lock on
// solvane-dtv/registry.lock, re-reads the files when another process changed them, and a change
// is written to a temporary file, flushed and renamed over the old file, so a crash never leaves
// a half-written store and two processes writing at once lose nothing. Key and value names
// compare without regard to case and keep the case they were created with.
//
// A damaged store file is reported once on stderr (which lines failed and what to do); every
// value that can still be read is kept, the damaged file is renamed aside with a ".damaged-<time>"
// suffix and a clean file is written in its place. Only what the store itself never writes counts
// as damage: a key the volatile store names as the parent of volatile keys while the main store
// has it as an ordinary key (two programs whose main stores differ) is read as that ordinary key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/status.h"
#include "platform/win32/types.h"

using REGSAM = DWORD;
using LSTATUS = LONG;
struct FILETIME;  // defined with the time functions; the registry never writes through it
using PFILETIME = FILETIME*;

// Predefined roots, with the platform's values (sign-extended, as on 64-bit systems).
#define DTV_PREDEFINED_HKEY(v) (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<LONG>(v)))))
#define HKEY_CLASSES_ROOT DTV_PREDEFINED_HKEY(0x80000000u)
#define HKEY_CURRENT_USER DTV_PREDEFINED_HKEY(0x80000001u)
#define HKEY_LOCAL_MACHINE DTV_PREDEFINED_HKEY(0x80000002u)
#define HKEY_USERS DTV_PREDEFINED_HKEY(0x80000003u)

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;
inline constexpr DWORD REG_QWORD_LITTLE_ENDIAN = 11;

// Create options and dispositions.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
inline constexpr DWORD REG_OPTION_CREATE_LINK = 2;
inline constexpr DWORD REG_OPTION_BACKUP_RESTORE = 4;
inline constexpr DWORD REG_OPTION_OPEN_LINK = 8;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Access rights. A handle allows only what it was opened for.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x00020019;   // read control, query, enumerate, notify
inline constexpr REGSAM KEY_WRITE = 0x00020006;  // read control, set value, create sub-key
inline constexpr REGSAM KEY_EXECUTE = KEY_READ;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

struct SECURITY_ATTRIBUTES;  // accepted and ignored: the store belongs to the user
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Creates the key (and every missing key on the way) or opens it when it exists. A volatile key
// lives until restart; a key below a volatile key must be volatile too
// (ERROR_CHILD_MUST_BE_VOLATILE). The options of an existing key do not change. The class is
// accepted and not kept.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition);
// Opens an existing key; ERROR_FILE_NOT_FOUND when it does not exist. A null or empty sub-key
// opens a new handle to hKey itself.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LSTATUS RegCloseKey(HKEY hKey);
// Data is stored as given (string values keep exactly the bytes passed, terminator or not).
// A null or empty name is the key's default value.
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData);
// With lpData null only the type and size are returned. A buffer that is too small gives
// ERROR_MORE_DATA with the needed size in *lpcbData.
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
// Sub-keys in name order (without regard to case); ERROR_NO_MORE_ITEMS past the last.
// *lpcchName is the buffer size in characters on entry, the name length without terminator on
// return; ERROR_MORE_DATA when the name and its terminator do not fit.
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                      LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
// Values in the order they were first set.
LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
// Deletes a key that has no sub-keys (ERROR_ACCESS_DENIED when it has some).
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
// Deletes the sub-key and everything below it; with a null sub-key, everything below hKey
// (its values and sub-keys) while hKey itself stays.
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);
// The store is always written through; kept for callers that ask.
LSTATUS RegFlushKey(HKEY hKey);

namespace win32 {

// Drops everything read so far and finds the store again from the environment (tests point
// XDG_CONFIG_HOME and XDG_RUNTIME_DIR at a temporary folder, then call this). Open handles stay
// valid: they name their key by path.
void registryReload();

// Where the store lives now (after the environment was read).
struct RegistryLocations {
  std::string configFolder;   // .../solvane-dtv
  std::string runtimeFolder;  // .../solvane-dtv (volatile keys); empty when no private folder
  std::string currentUserFile;
  std::string localMachineFile;
  std::string currentUserVolatileFile;
  std::string localMachineVolatileFile;
  std::string lockFile;
};
RegistryLocations registryLocations();
// Whether the user has a store of HKEY_CURRENT_USER yet (its file, where the environment puts it
// now). Unlike any call on the store, which makes its folders, this creates nothing: a program
// that only reads settings the user may not have yet asks first.
bool registryUserStoreExists();

// For the kernel layer's registry queries: reads a value by absolute path, such as
// u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\<name>\\Parameters" (the prefix
// "\Registry\Machine" is HKEY_LOCAL_MACHINE).
// ERROR_FILE_NOT_FOUND when the key or value is absent, ERROR_PATH_NOT_FOUND for another prefix.
LONG registryQueryAbsolute(std::u16string_view absolutePath, std::u16string_view valueName, DWORD* type,
                           std::vector<BYTE>* data);
// The same for a REG_DWORD; ERROR_BAD_FORMAT when the value has another type or size.
LONG registryQueryAbsoluteDword(std::u16string_view absolutePath, std::u16string_view valueName, DWORD* value);

// Names compare as the registry compares them: without regard to case.
bool registryNamesEqual(std::u16string_view a, std::u16string_view b);

// Checks the text of a store file without touching the store: parses it as a load would, then
// writes what was kept in the canonical form. The fuzz target and the tests use it.
struct RegistryStoreCheck {
  std::vector<std::string> errors;  // one line per problem, "line N: ..."
  std::size_t keys = 0;
  std::size_t values = 0;
  std::string canonical;
};
RegistryStoreCheck checkRegistryStore(std::string_view text);

}  // namespace win32
