/*
 * Implements the life cycle of a tagged value: setting it empty, freeing it, copying it and
 * converting it between integer types. Clearing and copying first sort the tag into a kind, which
 * decides whether a string or an interface reference has to be looked after. Conversion passes
 * through a sign and magnitude, so that one range check serves every pair of integer types.
 * Copying and converting build the new value apart and clear the destination last, so a failure
 * leaves the destination as it was.
 */
#include "platform/com/variant.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace {

enum class Kind { Plain, String, Interface, Unsupported };

// Tags are matched whole, so a type combined with VT_ARRAY or VT_BYREF falls to Unsupported and
// its pointer is never freed as if it were owned.
Kind kindOf(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BOOL:
    case VT_ERROR:
      return Kind::Plain;
    case VT_BSTR:
      return Kind::String;
    case VT_UNKNOWN:
      return Kind::Interface;
    default:
      return Kind::Unsupported;
  }
}

// The integer types and BOOL, with their ranges, for VariantChangeType.
struct IntegerType {
  VARTYPE vt;
  std::int64_t min;
  std::uint64_t max;
};
constexpr IntegerType kIntegerTypes[] = {
    {VT_I1, INT8_MIN, INT8_MAX},       {VT_I2, INT16_MIN, INT16_MAX},   {VT_I4, INT32_MIN, INT32_MAX},
    {VT_INT, INT32_MIN, INT32_MAX},    {VT_I8, INT64_MIN, INT64_MAX},   {VT_UI1, 0, UINT8_MAX},
    {VT_UI2, 0, UINT16_MAX},           {VT_UI4, 0, UINT32_MAX},         {VT_UINT, 0, UINT32_MAX},
    {VT_UI8, 0, UINT64_MAX},           {VT_BOOL, INT16_MIN, INT16_MAX},
};

const IntegerType* integerType(VARTYPE vt) {
  for (const IntegerType& t : kIntegerTypes)
    if (t.vt == vt) return &t;
  return nullptr;
}

// The value as a sign and magnitude wide enough for every integer type.
struct Wide {
  bool negative;
  std::uint64_t magnitude;
};

Wide readInteger(const VARIANT& v) {
  auto signedValue = [](std::int64_t x) {
    // Adding 1 before negating keeps INT64_MIN from overflowing: -(x + 1) is INT64_MAX, and the
    // final + 1 is done unsigned. For -5 this gives 4 + 1 = 5.
    return x < 0 ? Wide{true, static_cast<std::uint64_t>(-(x + 1)) + 1} : Wide{false, static_cast<std::uint64_t>(x)};
  };
  switch (v.vt) {
    case VT_I1: return signedValue(v.cVal);
    case VT_I2: return signedValue(v.iVal);
    case VT_BOOL: return signedValue(v.boolVal);
    case VT_I4: return signedValue(v.lVal);
    case VT_INT: return signedValue(v.intVal);
    case VT_I8: return signedValue(v.llVal);
    case VT_UI1: return {false, v.bVal};
    case VT_UI2: return {false, v.uiVal};
    case VT_UI4: return {false, v.ulVal};
    case VT_UINT: return {false, v.uintVal};
    default: return {false, v.ullVal};
  }
}

void writeInteger(VARIANT& v, VARTYPE vt, Wide w) {
  const std::uint64_t bits = w.negative ? ~w.magnitude + 1 : w.magnitude;  // two's complement
  // Clears the eight bytes first, as a narrow member written below sets only its own.
  v.ullVal = 0;
  v.vt = vt;
  switch (vt) {
    case VT_I1: v.cVal = static_cast<CHAR>(static_cast<std::int8_t>(bits)); break;
    case VT_I2: v.iVal = static_cast<SHORT>(bits); break;
    case VT_BOOL: v.boolVal = (w.magnitude != 0) ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_I4: v.lVal = static_cast<LONG>(bits); break;
    case VT_INT: v.intVal = static_cast<INT>(bits); break;
    case VT_UI1: v.bVal = static_cast<BYTE>(bits); break;
    case VT_UI2: v.uiVal = static_cast<USHORT>(bits); break;
    case VT_UI4: v.ulVal = static_cast<ULONG>(bits); break;
    case VT_UINT: v.uintVal = static_cast<UINT>(bits); break;
    default: v.ullVal = bits; break;  // VT_I8, VT_UI8
  }
}

bool fits(const IntegerType& t, Wide w) {
  if (t.vt == VT_BOOL) return true;  // any value is a truth value
  // Both sides are one less than the magnitude, so the lowest value needs no special case. For
  // VT_I1, -128 compares 127 <= 127 and fits, while -129 compares 128 and does not.
  if (w.negative) return t.min < 0 && w.magnitude - 1 <= static_cast<std::uint64_t>(-(t.min + 1));
  return w.magnitude <= t.max;
}

}  // namespace

void VariantInit(VARIANT* pvarg) {
  if (!pvarg) return;
  pvarg->vt = VT_EMPTY;
  pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
  // The two pointers span the whole union, so no bytes of an earlier value remain.
  pvarg->brecord = {nullptr, nullptr};
}

HRESULT VariantClear(VARIANT* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  switch (kindOf(pvarg->vt)) {
    case Kind::Unsupported:
      // The variant is left untouched, tag included.
      return DISP_E_BADVARTYPE;
    case Kind::String:
      SysFreeString(pvarg->bstrVal);
      break;
    case Kind::Interface:
      if (pvarg->punkVal) pvarg->punkVal->Release();
      break;
    case Kind::Plain:
      break;
  }
  VariantInit(pvarg);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc) {
  if (!pvargDest || !pvargSrc) return E_INVALIDARG;
  if (pvargDest == pvargSrc) return S_OK;
  if (kindOf(pvargSrc->vt) == Kind::Unsupported) return DISP_E_BADVARTYPE;
  VARIANT copy = *pvargSrc;
  if (pvargSrc->vt == VT_BSTR && pvargSrc->bstrVal) {
    // Copies by stored length, so null characters inside the string survive.
    copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
    if (!copy.bstrVal) return E_OUTOFMEMORY;
  }
  if (HRESULT hr = VariantClear(pvargDest); FAILED(hr)) {
    if (copy.vt == VT_BSTR) SysFreeString(copy.bstrVal);
    return hr;
  }
  // The reference is taken only once the clear has succeeded, so the failure path above has none
  // to give back.
  if (copy.vt == VT_UNKNOWN && copy.punkVal) copy.punkVal->AddRef();
  *pvargDest = copy;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* pvargDest, const VARIANT* pvarSrc, USHORT, VARTYPE vt) {
  if (!pvargDest || !pvarSrc) return E_INVALIDARG;
  if (pvarSrc->vt == vt) {
    if (pvargDest == pvarSrc) return S_OK;
    return VariantCopy(pvargDest, pvarSrc);
  }
  const IntegerType* from = integerType(pvarSrc->vt);
  const IntegerType* to = integerType(vt);
  if (!from || !to) return DISP_E_TYPEMISMATCH;
  Wide w = readInteger(*pvarSrc);
  // A VT_I4 of 300 overflows VT_UI1 (maximum 255), but becomes VARIANT_TRUE as VT_BOOL.
  if (!fits(*to, w)) return DISP_E_OVERFLOW;
  VARIANT result;
  VariantInit(&result);
  writeInteger(result, vt, w);
  // The source may be this same variant; its value is already held in result, which owns nothing
  // that a failure would have to free.
  if (HRESULT hr = VariantClear(pvargDest); FAILED(hr)) return hr;
  *pvargDest = result;
  return S_OK;
}
