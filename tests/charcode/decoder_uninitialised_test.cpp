// Before the first instance of the process exists there is no library semaphore: decoding refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/charcode/aribcharcode.h"
#include "libs/charcode/jis2unicode.h"

namespace {

using namespace charcode;

// Checks that decoding and string conversion refuse to work while no decoder instance exists, and
// that decoding succeeds once one does. Trace lines are collected here to confirm the reason for
// the refusal.
std::vector<std::string>& traces() {
  static std::vector<std::string> lines;
  return lines;
}

void recordTrace(const char* text, DWORD) { traces().emplace_back(text); }

TEST(UninitialisedLibrary, DecodeBeforeAnyInstanceReturnsZero) {
  SetAribCharCodeTrace(recordTrace);
  DecoderInfo info{};
  // The arguments are otherwise valid, so the refusal can only come from the uninitialised
  // library.
  info.EntryParams.InputKind = kInputPlainString;
  const BYTE bytes[2] = {0x30, 0x21};
  EXPECT_EQ(AribCharCodeAPI_Decoder(&info, bytes, 2, 0, 0), 0u);
  ASSERT_EQ(traces().size(), 1u);
  EXPECT_EQ(traces()[0], "(AribCharCodeAPI_Decoder) AribCharCodeLibInitFlag == FALSE");

  WCHAR* buffer = nullptr;
  // An arbitrary marker: still finding 7 afterwards shows that a failed conversion leaves the
  // count alone.
  DWORD count = 7;
  EXPECT_EQ(ConvertStringJIS2UnicodeWithDecoder(nullptr, bytes, 2, &buffer, &count), 0u);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(count, 7u);

  DecoderInfo* created = nullptr;
  ASSERT_EQ(AribCharCodeAPI_CreateDecoder(&created), 1u);
  created->EntryParams.InputKind = kInputPlainString;
  created->EntryParams.DataType = kDataCharacterString;
  EXPECT_EQ(AribCharCodeAPI_Decoder(created, bytes, 2, 0, 0), 1u);
  AribCharCodeAPI_DestroyDecoder(&created);
  SetAribCharCodeTrace(nullptr);
}

}  // namespace
