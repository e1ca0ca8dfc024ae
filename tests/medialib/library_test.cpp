// The shared object Quillon as the viewer loads it: loaded by LoadLibraryW, bound by ordinal, and
// running on the platform of the program that loaded it (its registry, its COM classes, its clock).
#include <gtest/gtest.h>

#include <string>

#include "filters/siparser/iorrelsiparser.h"
#include "medialib/quillon.h"
#include "platform/com/com.h"
#include "platform/win32/clock.h"
#include "platform/win32/handle.h"
#include "platform/win32/version.h"
#include "platform/win32/wstring.h"
#include "tests/common/built_path.h"
#include "tests/medialib/golden_exports.h"
#include "tests/medialib_kit/export_binder.h"
#include "tests/registry/temp_store.h"

namespace {

const std::u16string kQuillon = win32::fromUtf8(testkit::builtPath(QUILLON_PATH));
const std::u16string kSIParserPlugin = win32::fromUtf8(testkit::builtPath(SIPARSER_PLUGIN));

TEST(QuillonLibrary, EveryExportIsBoundByOrdinalAndByItsName) {
  medialibkit::LoadedLibrary quillon(kQuillon);
  ASSERT_NE(quillon.module(), nullptr);
  const auto& exports = quillon.exports();
  // Equal counts close the list from the other side: the loop below proves that each golden entry
  // is bound, and this proves that no ordinal is bound beyond them.
  EXPECT_EQ(exports.boundCount(), medialibtest::kGoldenExports.size());
  for (const auto& g : medialibtest::kGoldenExports) {
    SCOPED_TRACE(g.name);
    ASSERT_NE(exports.at(g.ordinal), nullptr);
    EXPECT_EQ(GetProcAddress(quillon.module(), g.name), exports.at(g.ordinal));
  }
  // Gaps in the numbering have to read as null and not as a neighbour's address.
  for (WORD unassigned : {113, 114, 115, 171, 180, 183, 200, 201, 202}) EXPECT_EQ(exports.at(unassigned), nullptr);
  // The two stdcall exports carry only their decorated names.
  EXPECT_EQ(GetProcAddress(quillon.module(), "QLN_StartRecordBitStream"), nullptr);
  EXPECT_EQ(GetProcAddress(quillon.module(), "QLN_StopRecordBitStream"), nullptr);
  // The plain name finds nothing, so the call goes through ordinal 203, with the function type
  // taken from the header's declaration.
  EXPECT_EQ(exports.as<decltype(&QLN_StartRecordBitStream)>(203)(5), TRUE);
  // The library's own code is not exported beside its table.
  EXPECT_EQ(GetProcAddress(quillon.module(), "AribCharCodeAPI_CreateDecoder"), nullptr);
}

TEST(QuillonLibrary, LoadingFailuresAndModuleHandlesAreReportedAsThePlatformDoes) {
  struct Case {
    const char16_t* name;
    DWORD error;
  };
  for (const Case& c : {Case{nullptr, ERROR_INVALID_PARAMETER}, Case{u"", ERROR_INVALID_PARAMETER},
                        Case{u"NoSuchModule", ERROR_MOD_NOT_FOUND}, Case{u"/nonexistent/x.so", ERROR_MOD_NOT_FOUND}}) {
    // Cleared for each case, so the code read afterwards was set by this call and not left by the
    // case before.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(GetModuleHandleW(kQuillon.c_str()), nullptr);  // not loaded yet
  {
    // The block bounds the library's life: its handle is given back at the closing brace, before
    // the check that the name no longer resolves.
    medialibkit::LoadedLibrary quillon(kQuillon);
    EXPECT_EQ(GetModuleHandleW(kQuillon.c_str()), quillon.module());
    // A second load is counted: the first unload keeps the module.
    HMODULE again = LoadLibraryW(kQuillon.c_str());
    // Both loads give one handle with a count of two. The explicit FreeLibrary takes it to one,
    // and the end of the block takes it to zero.
    EXPECT_EQ(again, quillon.module());
    EXPECT_EQ(FreeLibrary(again), TRUE);
    EXPECT_EQ(GetModuleHandleW(kQuillon.c_str()), quillon.module());
  }
  EXPECT_EQ(GetModuleHandleW(kQuillon.c_str()), nullptr);
  EXPECT_EQ(FreeLibrary(nullptr), FALSE);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(nullptr, "QLN_InitializeComponent"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(QuillonLibrary, ItsLifeAndTextConversionRunThroughTheBoundFunctions) {
  medialibkit::LoadedLibrary quillon(kQuillon);
  const auto& q = quillon.exports();
  // decltype takes just the signature from the header. The address comes from the ordinal, so a
  // wrong number here still compiles and would call another function through this type.
  auto initialize = q.as<decltype(&QLN_InitializeComponent)>(17);
  auto uninitialize = q.as<decltype(&QLN_UninitializeComponent)>(18);
  auto networkType = q.as<decltype(&QLN_CheckDigitalTVNetworkType)>(15);
  auto convert = q.as<decltype(&QLN_ConvertStringJIS2Unicode)>(186);
  auto release = q.as<decltype(&QLN_ReleaseConvertedStringBuffer)>(187);
  auto isVista = q.as<decltype(&QLN_IsOperationSystemVista)>(191);

  const BYTE kanji[] = {0x30, 0x21};
  WCHAR* text = nullptr;
  DWORD bytes = 0;
  EXPECT_EQ(convert(kanji, 2, &text, &bytes), FALSE);  // no graph manager yet
  EXPECT_EQ(networkType(), kNetworkTypeNone);

  ASSERT_EQ(initialize(), TRUE);
  EXPECT_EQ(initialize(), FALSE);
  // The two bytes are one JIS X 0208 character: 0x30 - 0x20 is row 16 and 0x21 - 0x20 is cell 1,
  // which is U+4E9C. The reported 2 is a count of bytes, one UTF-16 unit, not of characters.
  ASSERT_EQ(convert(kanji, 2, &text, &bytes), TRUE);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(bytes, 2u);
  EXPECT_EQ(text[0], u'\u4E9C');
  release(&text);
  EXPECT_EQ(text, nullptr);
  release(&text);  // a cleared pointer is left alone
  // With the manager in place, an empty input and a null input are still refused.
  EXPECT_EQ(convert(kanji, 0, &text, &bytes), FALSE);
  EXPECT_EQ(convert(nullptr, 2, &text, &bytes), FALSE);

  // The version the loading program's platform reports is the one the library sees.
  win32::setReportedVersion(win32::ReportedVersion{VER_PLATFORM_WIN32_NT, 5, 1, 2600});
  // The flag starts at 9, a value neither answer uses, so reading 0 proves that it was written.
  DWORD flag = 9, major = 0, minor = 0;
  EXPECT_EQ(isVista(&flag, &major, &minor), TRUE);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(major, 5u);
  // The checks above are EXPECT and not ASSERT, so a failure among them still reaches this reset
  // and the faked version does not leak into later tests.
  win32::resetReportedVersion();

  uninitialize();
  uninitialize();
  EXPECT_EQ(networkType(), kNetworkTypeNone);
}

TEST(QuillonLibrary, APlugInRegisteredThroughTheLibraryBecomesCreatableAndUnregistersAgain) {
  TempRegistryStore store;
  win32::VirtualClock clock;
  win32::ScopedClock scoped(clock);
  clock.setAutoAdvance(true);
  // COM is entered before the inner block and left after it, so the library is unloaded while COM
  // is still up.
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  {
    medialibkit::LoadedLibrary quillon(kQuillon);
    auto registerServer = quillon.exports().as<decltype(&QLN_RegisterComponentToSystem)>(1);
    auto unregisterServer = quillon.exports().as<decltype(&QLN_UnRegisterComponentFromSystem)>(2);
    void* parser = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_OrrelSIParser, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &parser),
              REGDB_E_CLASSNOTREG);

    const auto start = clock.monotonic();
    ASSERT_EQ(registerServer(kSIParserPlugin.c_str()), TRUE);
    EXPECT_GE(clock.monotonic() - start, 100 * win32::kTicksPerMs);  // the settling pause, on the clock
    ASSERT_EQ(CoCreateInstance(CLSID_OrrelSIParser, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &parser), S_OK);
    // The object is released before the unused libraries are freed, so the test holds nothing of
    // the plug-in when it is unregistered.
    static_cast<IUnknown*>(parser)->Release();
    CoFreeUnusedLibraries();

    ASSERT_EQ(unregisterServer(kSIParserPlugin.c_str()), TRUE);
    EXPECT_EQ(CoCreateInstance(CLSID_OrrelSIParser, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &parser),
              REGDB_E_CLASSNOTREG);

    // A file that does not load, and one that loads but is no COM server.
    const std::u16string missing = u"/nonexistent/OrrelNothing.so";
    EXPECT_EQ(registerServer(missing.c_str()), FALSE);
    EXPECT_EQ(unregisterServer(missing.c_str()), FALSE);
    const auto beforeRefusal = clock.monotonic();
    // Quillon loads but is refused as a server, and the unmoved clock shows that the refusal comes
    // without the settling pause. Unregistering the same file still answers TRUE, unlike the
    // missing file, which fails both ways.
    EXPECT_EQ(registerServer(kQuillon.c_str()), FALSE);
    EXPECT_EQ(clock.monotonic(), beforeRefusal);
    EXPECT_EQ(unregisterServer(kQuillon.c_str()), TRUE);
  }
  CoUninitialize();
}

}  // namespace
