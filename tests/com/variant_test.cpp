// Task memory, BSTR, VARIANT, class-identifier strings and the in-memory property bag.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/com.h"
#include "platform/com/propertybag.h"
#include "platform/com/variant.h"

namespace {

// Checks who owns what, and which result codes come back, across the COM helper functions. Each
// test allocates or fills a value, passes it through a copy, conversion or lookup, and releases it
// by the matching call, so that a wrong ownership rule shows as a changed value, a wrong count or
// a leak. The tests share no state; the VARIANT ones build on the BSTR functions, and the property
// bag test on both.
TEST(TaskMemory, AllocReallocFree) {
  auto* p = static_cast<char*>(CoTaskMemAlloc(0));
  ASSERT_NE(p, nullptr);
  p = static_cast<char*>(CoTaskMemRealloc(p, 8));
  ASSERT_NE(p, nullptr);
  // Seven letters and the terminator fill the 8 bytes exactly, so the string check after growing
  // to 4096 bytes covers the whole old block.
  std::memcpy(p, "abcdefg", 8);
  p = static_cast<char*>(CoTaskMemRealloc(p, 4096));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "abcdefg");
  EXPECT_EQ(CoTaskMemRealloc(p, 0), nullptr);  // freed
  CoTaskMemFree(nullptr);
}

TEST(Bstr, IsLengthPrefixedAndTerminated) {
  BSTR s = SysAllocString(u"FriendlyName");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 12u);
  // 12 characters of 2 bytes each.
  EXPECT_EQ(SysStringByteLen(s), 24u);
  DWORD prefix;
  // The BSTR points at its first character; the byte length sits in the 4 bytes before it.
  std::memcpy(&prefix, reinterpret_cast<BYTE*>(s) - 4, 4);
  EXPECT_EQ(prefix, 24u);
  EXPECT_EQ(s[12], u'\0');
  SysFreeString(s);

  // Embedded zeros count; a null source gives zeros; null is the empty string.
  BSTR z = SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(SysStringLen(z), 3u);
  EXPECT_EQ(z[2], u'b');
  SysFreeString(z);
  BSTR blank = SysAllocStringLen(nullptr, 5);
  EXPECT_EQ(std::u16string_view(blank, 5), std::u16string_view(u"\0\0\0\0\0", 5));
  SysFreeString(blank);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  // 0x80000000 characters need 0x100000000 bytes, one more than the 32-bit prefix can hold.
  EXPECT_EQ(SysAllocStringLen(u"", 0x80000000u), nullptr);  // byte length would not fit
}

// Minimal object that counts its references.
class Counted final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Never deletes: the object lives on the test's stack, and `refs` is read after the releases.
  ULONG Release() override { return --refs; }
  ULONG refs = 1;
};

TEST(Variant, CopyDuplicatesStringsAndReferencesClearFreesThem) {
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  EXPECT_EQ(a.vt, VT_EMPTY);
  a.vt = VT_BSTR;
  a.bstrVal = SysAllocString(u"\\\\?\\usb#vid_0511");
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_EQ(b.vt, VT_BSTR);
  // Separate strings are what allow `a` to be cleared below while `b` keeps its own.
  EXPECT_NE(b.bstrVal, a.bstrVal);
  EXPECT_EQ(std::u16string_view(b.bstrVal), std::u16string_view(a.bstrVal));
  EXPECT_EQ(VariantClear(&a), S_OK);
  EXPECT_EQ(a.vt, VT_EMPTY);

  Counted obj;
  a.vt = VT_UNKNOWN;
  a.punkVal = &obj;
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);  // also frees b's string (ASan would see a leak)
  EXPECT_EQ(obj.refs, 2u);
  EXPECT_EQ(VariantClear(&b), S_OK);
  EXPECT_EQ(obj.refs, 1u);

  VARIANT odd;
  VariantInit(&odd);
  // An array type is one that neither copy nor clear supports; both must say so instead of
  // treating the contents as a plain value.
  odd.vt = VT_ARRAY | VT_UI1;
  EXPECT_EQ(VariantCopy(&b, &odd), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
}

TEST(Variant, ChangeTypeConvertsIntegersWithinRange) {
  struct Case {
    VARTYPE from;
    LONGLONG value;
    VARTYPE to;
    HRESULT hr;
    LONGLONG expected;
  };
  // The overflow rows lie just outside the target's range or well past it: 300 exceeds 255, -1 has
  // no unsigned form, and 0x80000000 is one above the largest LONG. Any non-zero integer becomes
  // VARIANT_TRUE, which is -1 and not 1, so converting back gives -1.
  const Case cases[] = {
      {VT_I4, 300, VT_UI1, DISP_E_OVERFLOW, 0},
      {VT_I4, 255, VT_UI1, S_OK, 255},
      {VT_I4, -1, VT_UI4, DISP_E_OVERFLOW, 0},
      {VT_I4, -32768, VT_I2, S_OK, -32768},
      {VT_I8, 0x80000000LL, VT_I4, DISP_E_OVERFLOW, 0},
      {VT_I4, 7, VT_BOOL, S_OK, VARIANT_TRUE},
      {VT_BOOL, VARIANT_TRUE, VT_I4, S_OK, -1},
      {VT_I4, 5, VT_BSTR, DISP_E_TYPEMISMATCH, 0},
  };
  for (const Case& c : cases) {
    VARIANT src, dst;
    VariantInit(&src);
    VariantInit(&dst);
    src.vt = c.from;
    // The value has to go into the union member that belongs to the source type, because the
    // conversion reads that one.
    if (c.from == VT_I8)
      src.llVal = c.value;
    else if (c.from == VT_BOOL)
      src.boolVal = static_cast<VARIANT_BOOL>(c.value);
    else
      src.lVal = static_cast<LONG>(c.value);
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, c.to), c.hr) << c.from << "->" << c.to << " " << c.value;
    if (c.hr != S_OK) continue;
    EXPECT_EQ(dst.vt, c.to);
    // Reads the member that matches the target type; the signed ones widen to LONGLONG with their
    // sign, so -32768 compares equal.
    LONGLONG got = c.to == VT_UI1 ? dst.bVal : c.to == VT_I2 ? dst.iVal : c.to == VT_BOOL ? dst.boolVal : dst.lVal;
    EXPECT_EQ(got, c.expected);
  }
}

TEST(PropertyBag, ReadsWhatWasWrittenInTheAskedType) {
  IPropertyBag* bag = nullptr;
  ASSERT_EQ(win32::createMemoryPropertyBag(&bag), S_OK);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"Tuner A");
  ASSERT_EQ(bag->Write(u"FriendlyName", &v), S_OK);
  // Frees the caller's string straight after Write. The later read still expects "Tuner A", so the
  // bag must hold its own copy.
  VariantClear(&v);
  v.vt = VT_I4;
  v.lVal = 3;
  ASSERT_EQ(bag->Write(u"Merit", &v), S_OK);

  // The caller's variant is only initialised: a garbage value must not be freed.
  VARIANT out;
  out.vt = VT_BSTR;
  out.bstrVal = reinterpret_cast<BSTR>(0x1);
  // Written as "FriendlyName": names are matched without regard to case.
  ASSERT_EQ(bag->Read(u"friendlyname", &out, nullptr), S_OK);
  EXPECT_EQ(std::u16string_view(out.bstrVal), u"Tuner A");
  VariantClear(&out);

  // VT_EMPTY on entry asks for the value in the type it was stored with; another type, as with
  // VT_UI2 below, asks for a conversion.
  VariantInit(&out);
  ASSERT_EQ(bag->Read(u"Merit", &out, nullptr), S_OK);
  EXPECT_EQ(out.vt, VT_I4);
  out.vt = VT_UI2;
  ASSERT_EQ(bag->Read(u"Merit", &out, nullptr), S_OK);
  EXPECT_EQ(out.vt, VT_UI2);
  EXPECT_EQ(out.uiVal, 3);
  out.vt = VT_BSTR;
  // An integer is not turned into a string, and the bag reports this as E_FAIL rather than the
  // conversion's own code.
  EXPECT_EQ(bag->Read(u"Merit", &out, nullptr), E_FAIL);
  EXPECT_EQ(bag->Read(u"DevicePath", &out, nullptr), E_INVALIDARG);
  EXPECT_EQ(bag->Read(nullptr, &out, nullptr), E_POINTER);

  IUnknown* unk = nullptr;
  ASSERT_EQ(bag->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
  // QueryInterface raised the count to 2, so this Release leaves 1 and the next one ends the bag.
  EXPECT_EQ(unk->Release(), 1u);
  EXPECT_EQ(bag->Release(), 0u);
}

TEST(ClassIdString, RoundTripsAndRefusesOtherForms) {
  // {71985F48-1CA1-11D3-9CC8-00C04F7971E0}
  const CLSID category = {0x71985F48, 0x1CA1, 0x11D3, {0x9C, 0xC8, 0x00, 0xC0, 0x4F, 0x79, 0x71, 0xE0}};
  LPOLESTR text = nullptr;
  ASSERT_EQ(StringFromCLSID(category, &text), S_OK);
  EXPECT_EQ(std::u16string_view(text), u"{71985F48-1CA1-11D3-9CC8-00C04F7971E0}");
  CLSID back{};
  EXPECT_EQ(CLSIDFromString(text, &back), S_OK);
  EXPECT_EQ(back, category);
  // StringFromCLSID allocates the text as task memory, and the caller has to free it.
  CoTaskMemFree(text);
  EXPECT_EQ(CLSIDFromString(u"{71985f48-1ca1-11d3-9cc8-00c04f7971e0}", &back), S_OK);
  EXPECT_EQ(back, category);
  EXPECT_EQ(CLSIDFromString(u"71985F48-1CA1-11D3-9CC8-00C04F7971E0", &back), CO_E_CLASSSTRING);
  // The last group has 10 hex digits instead of 12.
  EXPECT_EQ(CLSIDFromString(u"{71985F48-1CA1-11D3-9CC8-00C04F7971E}", &back), CO_E_CLASSSTRING);
  IID iid{};
  // The interface form reports bad text as E_INVALIDARG, where CLSIDFromString gives
  // CO_E_CLASSSTRING.
  EXPECT_EQ(IIDFromString(u"{nonsense}", &iid), E_INVALIDARG);
}

}  // namespace
