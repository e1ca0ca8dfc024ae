// One decode at a time in the whole process, conversions serialised, instances made and destroyed
// on several threads at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "libs/charcode/jis2unicode.h"

namespace {

using namespace charcode;

// Runs the decoder library from four threads at once, each thread with instances of its own, so
// that whatever they share lies inside the library or in the counters below. One test checks that
// callbacks of different instances never overlap, one that converted text stays with its thread,
// and one that instances can be created and destroyed in parallel.
constexpr int kThreads = 4;
constexpr int kRounds = 200;

// Written by every instance's callback without a lock of its own: only the library semaphore
// keeps the writers apart (a race here is what ThreadSanitizer would report).
int unguardedCharacters = 0;
int inside = 0;
// Counts entries that found another callback still running, that is, inside was not 1 after the
// increment.
int overlaps = 0;

DWORD countCharacter(DWORD, const CharacterRecord*) {
  if (++inside != 1) ++overlaps;
  ++unguardedCharacters;
  // Gives other threads a chance to run while inside is still 1, which makes a missing lock more
  // likely to show up.
  std::this_thread::yield();
  --inside;
  return 0;
}

TEST(DecoderConcurrency, CallbacksOfDifferentInstancesNeverOverlap) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      DecoderInfo* info = nullptr;
      ASSERT_EQ(AribCharCodeAPI_CreateDecoder(&info), 1u);
      info->EntryParams.InputKind = kInputPlainString;
      info->EntryParams.DataType = kDataCharacterString;
      info->OnCharacter = countCharacter;
      const BYTE text[] = {0x30, 0x21, 0x30, 0x22, 0x0E, 0x41, 0x42};
      for (int round = 0; round < kRounds; ++round) {
        EXPECT_EQ(AribCharCodeAPI_Decoder(info, text, sizeof(text), 0, 0), 1u);
      }
      AribCharCodeAPI_DestroyDecoder(&info);
    });
  }
  // The plain counters may be read only after every writer has been joined.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(overlaps, 0);
  // Each text holds four characters, two kanji and two letters, as 0x0E only shifts: 4 * 200 * 4 =
  // 3200.
  EXPECT_EQ(unguardedCharacters, kThreads * kRounds * 4);
}

TEST(DecoderConcurrency, ConversionsOnSeveralThreadsKeepTheirOwnText) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      DecoderInfo* decoder = nullptr;
      ASSERT_EQ(CreateConversionDecoder(&decoder), 1u);
      // Each thread has its own letter, so text from another thread would show: thread 0 expects
      // AA and the kanji, thread 3 DD and the kanji.
      const BYTE text[] = {0x0E, static_cast<BYTE>(0x41 + t), static_cast<BYTE>(0x41 + t), 0x0F, 0x30, 0x21};
      const std::u16string expected = std::u16string(2, static_cast<char16_t>(u'A' + t)) + u"\u4E9C";
      for (int round = 0; round < kRounds; ++round) {
        WCHAR* buffer = nullptr;
        DWORD count = 0;
        ASSERT_EQ(ConvertStringJIS2UnicodeWithDecoder(decoder, text, sizeof(text), &buffer, &count), 1u);
        // The count is in bytes, and a UTF-16 unit takes two.
        EXPECT_EQ(std::u16string(buffer, count / 2), expected);
        ReleaseConvertedStringBuffer(buffer);
      }
      AribCharCodeAPI_DestroyDecoder(&decoder);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

TEST(DecoderConcurrency, InstancesComeAndGoOnSeveralThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int round = 0; round < kRounds; ++round) {
        DecoderInfo* info = nullptr;
        ASSERT_EQ(AribCharCodeAPI_CreateDecoder(&info), 1u);
        AribCharCodeAPI_DestroyDecoder(&info);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
