// Decoder instances, the decode entry point and the platform layer's semaphore table.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "libs/charcode/platform_layer.h"
#include "platform/win32/handle.h"
#include "tests/charcode/decoder_fixture.h"

namespace charcode_test {
namespace {

// Checks creating and destroying decoders, the decode entry point, and the semaphore and memory
// helpers beneath them. Decode tests go through DecoderFixture, which records the callbacks, while
// the semaphore tests work on a table that outlives each test. SemaphoreTable therefore hands back
// the slots it took, since a table left full would make later decoder creation fail.
TEST(DecoderInstance, CreationSetsTheDocumentedDefaults) {
  EXPECT_EQ(AribCharCodeAPI_CreateDecoder(nullptr), 0u);
  DecoderInfo* info = nullptr;
  ASSERT_EQ(AribCharCodeAPI_CreateDecoder(&info), 1u);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->EntryParams.InputKind, kInputNone);
  EXPECT_EQ(info->EntryParams.DataType, kDataUnset);
  EXPECT_EQ(info->EntryParams.CurrentSetLanguageID, 0);
  EXPECT_EQ(info->EntryParams.LanguageClass, 0u);
  EXPECT_EQ(info->GlobalInfo.CurrentDataGroupSet, 0u);
  EXPECT_EQ(info->GlobalInfo.CurrentPlane, 0u);
  for (const PlaneInfo& plane : info->GlobalInfo.Plane) {
    EXPECT_EQ(plane.WritingDirection, 0u);
    EXPECT_EQ(plane.CharacterWidth, 36u);
    EXPECT_EQ(plane.CharacterHeight, 36u);
    EXPECT_EQ(plane.HorizontalSpacing, 4u);
    EXPECT_EQ(plane.VerticalSpacing, 24u);
    EXPECT_EQ(plane.DisplayAreaWidth, 0u);
    EXPECT_EQ(plane.DisplayAreaHeight, 0u);
  }
  EXPECT_EQ(info->FragmentQueue.Capacity, kFragmentQueueCapacity);
  EXPECT_EQ(info->DrcsStore.Capacity, kDrcsStoreCapacity);
  EXPECT_EQ(info->FragmentQueue.Head, nullptr);
  EXPECT_EQ(info->DrcsStore.Head, nullptr);
  // Creation takes one semaphore slot for each of the two lists, and both must be live before the
  // decoder is used.
  EXPECT_TRUE(CheckSemaphoreValid(info->FragmentQueue.SemaphoreSlot));
  EXPECT_TRUE(CheckSemaphoreValid(info->DrcsStore.SemaphoreSlot));
  EXPECT_EQ(info->OnCharacter, nullptr);
  EXPECT_EQ(info->OnNotify, nullptr);
  AribCharCodeAPI_DestroyDecoder(&info);
  EXPECT_EQ(info, nullptr);
  // The first destroy set the pointer to null, so this call passes the address of a null pointer
  // and must do nothing. That makes a repeated destroy harmless for callers.
  AribCharCodeAPI_DestroyDecoder(&info);
  AribCharCodeAPI_DestroyDecoder(nullptr);
}

using DecodeEntry = DecoderFixture;

TEST_F(DecodeEntry, OnlyPlainStringsAreDecodedForNow) {
  const std::vector<BYTE> bytes{0x30, 0x21};
  struct KindCase {
    DWORD kind;
    DWORD result;
  };
  const KindCase cases[] = {
      {kInputNone, 0}, {99, 0}, {kInputTransportStream, 0}, {kInputPesPacket, 0}, {kInputCaptionPayload, 0},
      {kInputPlainString, 1},
  };
  for (const KindCase& c : cases) {
    info_->EntryParams.InputKind = c.kind;
    EXPECT_EQ(decode(bytes), c.result) << "input kind " << c.kind;
    // The expected result doubles as the expected character count: 0x30 0x21 is one two-byte
    // character when decoded, and a refused input kind must emit none.
    EXPECT_EQ(rec_.characters.size(), c.result) << "input kind " << c.kind;
  }
  EXPECT_EQ(AribCharCodeAPI_Decoder(nullptr, bytes.data(), 2, 0, 0), 0u);
  EXPECT_EQ(AribCharCodeAPI_Decoder(info_, nullptr, 2, 0, 0), 0u);
}

TEST_F(DecodeEntry, EveryPlainStringEndsWithNotificationKindThree) {
  EXPECT_EQ(decode({}), 1u);
  ASSERT_EQ(rec_.notes.size(), 1u);
  EXPECT_EQ(rec_.notes[0].Kind, kNotifyInputDone);
  // The last 0x30 is only half of a two-byte code. It yields no character, but the call still
  // returns 1 and still sends the closing notification. The count is 1 again because decode()
  // clears the recorder first.
  EXPECT_EQ(decode({0x30, 0x21, 0x30}), 1u);
  ASSERT_EQ(rec_.notes.size(), 1u);
  EXPECT_EQ(rec_.notes[0].Kind, kNotifyInputDone);
  EXPECT_EQ(rec_.characters.size(), 1u);
}

TEST_F(DecodeEntry, CallbacksMayBeNull) {
  info_->OnCharacter = nullptr;
  info_->OnNotify = nullptr;
  info_->OnAreaChange = nullptr;
  // The input mixes a two-byte character, the clear-screen control 0x0C and a CSI sequence with
  // parameter 1, so the null checks are tried on controls as well as on text.
  EXPECT_EQ(decode({0x30, 0x21, 0x0C, 0x9B, 0x31, 0x20, 0x67, 0x41, 0x41}), 1u);
  EXPECT_TRUE(rec_.characters.empty());
}

TEST_F(DecodeEntry, DisplayAreaOfPlaneThreeChangesNothing) {
  std::vector<BYTE> before(sizeof(DecoderGlobalInfo));
  // Comparing a byte snapshot of the whole structure catches a write to any field or plane, not
  // just to the display sizes.
  std::memcpy(before.data(), &info_->GlobalInfo, before.size());
  AribCharCodeAPI_SetDisplayArea(info_, 3, 720, 480);
  // The largest DWORD shows that the plane number is checked against its upper bound and does not
  // wrap to a valid plane.
  AribCharCodeAPI_SetDisplayArea(info_, 0xFFFFFFFF, 720, 480);
  EXPECT_EQ(std::memcmp(before.data(), &info_->GlobalInfo, before.size()), 0);
  // Plane 2 is the highest index accepted here; the checks below also show that plane 0 is left
  // alone.
  AribCharCodeAPI_SetDisplayArea(info_, 2, 720, 480);
  EXPECT_EQ(info_->GlobalInfo.Plane[2].DisplayAreaWidth, 720u);
  EXPECT_EQ(info_->GlobalInfo.Plane[2].DisplayAreaHeight, 480u);
  EXPECT_EQ(info_->GlobalInfo.Plane[0].DisplayAreaWidth, 0u);
  AribCharCodeAPI_SetDisplayArea(nullptr, 0, 1, 1);
}

// Takes every free semaphore slot and gives them back at the end.
class SemaphoreTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // An instance made and gone: the table is as the process started it.
    DecoderInfo* first = nullptr;
    ASSERT_EQ(AribCharCodeAPI_CreateDecoder(&first), 1u);
    AribCharCodeAPI_DestroyDecoder(&first);
  }
  void TearDown() override {
    for (DWORD slot : taken_) DeleteBinarySemaphore(slot);
  }
  // Creates semaphores until the table refuses one, so it is completely full afterwards.
  void takeAll() {
    DWORD slot = 0;
    while (CreateBinarySemaphore(&slot)) taken_.push_back(slot);
  }
  // Slots the test still owns, in the order they were given out. TearDown deletes every entry, so
  // a test that deletes one itself must either remove it from here or get the same slot back.
  std::vector<DWORD> taken_;
};

TEST_F(SemaphoreTable, FullTableRefusesCreationWithoutMakingAnInstance) {
  takeAll();
  ASSERT_GE(taken_.size(), 2u);
  DecoderInfo* info = nullptr;
  EXPECT_EQ(AribCharCodeAPI_CreateDecoder(&info), 0u);
  EXPECT_EQ(info, nullptr);
  // With one slot free the second semaphore fails: the first is given back.
  const DWORD freed = taken_.back();
  taken_.pop_back();
  DeleteBinarySemaphore(freed);
  EXPECT_EQ(AribCharCodeAPI_CreateDecoder(&info), 0u);
  EXPECT_EQ(info, nullptr);
  // Starts out of range, so a match with the freed slot proves that the call wrote it.
  DWORD slot = kSemaphoreSlots;
  ASSERT_EQ(CreateBinarySemaphore(&slot), 1u);
  // Getting the freed slot back shows that the failed creation kept nothing.
  EXPECT_EQ(slot, freed);
  taken_.push_back(slot);
}

TEST_F(SemaphoreTable, TheLibrarySemaphoreLastsFromTheFirstInstanceToTheLast) {
  // Each instance holds two semaphores of its own (fragment queue, DRCS store); the library's is
  // there while any instance is.
  const std::size_t before = win32::openHandleCount();
  DecoderInfo* a = nullptr;
  DecoderInfo* b = nullptr;
  ASSERT_EQ(AribCharCodeAPI_CreateDecoder(&a), 1u);
  ASSERT_EQ(AribCharCodeAPI_CreateDecoder(&b), 1u);
  // One library semaphore plus two for each of two instances: before + 5. Destroying a leaves
  // before + 3, and destroying b brings the count back to before.
  EXPECT_EQ(win32::openHandleCount(), before + 1 + 2 * 2);
  AribCharCodeAPI_DestroyDecoder(&a);
  EXPECT_EQ(win32::openHandleCount(), before + 1 + 2);
  const BYTE text[] = {0x41};
  b->EntryParams.InputKind = kInputPlainString;
  // Decoding needs the library semaphore, so this shows that destroying a did not take it away
  // from b.
  EXPECT_EQ(AribCharCodeAPI_Decoder(b, text, 1, 0, 0), 1u);
  AribCharCodeAPI_DestroyDecoder(&b);
  EXPECT_EQ(win32::openHandleCount(), before);
  // And comes back with the next one.
  ASSERT_EQ(AribCharCodeAPI_CreateDecoder(&a), 1u);
  EXPECT_EQ(win32::openHandleCount(), before + 1 + 2);
  AribCharCodeAPI_DestroyDecoder(&a);
}

// Losing even one slot per round would add up to 200 lost slots, and creation would fail once the
// table ran out.
TEST_F(SemaphoreTable, RepeatedCreateAndDestroyGivesSlotsBack) {
  for (int round = 0; round < 200; ++round) {
    DecoderInfo* info = nullptr;
    ASSERT_EQ(AribCharCodeAPI_CreateDecoder(&info), 1u) << "round " << round;
    AribCharCodeAPI_DestroyDecoder(&info);
  }
}

TEST_F(SemaphoreTable, SlotsAreTakenLowestFirstAndInvalidSlotsAreIgnored) {
  takeAll();
  ASSERT_GE(taken_.size(), 3u);
  const DWORD middle = taken_[1];
  // The table was full, so this is now its only free slot and the next creation has to return it.
  // That also keeps taken_ correct for TearDown.
  DeleteBinarySemaphore(middle);
  EXPECT_FALSE(CheckSemaphoreValid(middle));
  WaitSemaphore(middle);    // empty slot: nothing happens
  SignalSemaphore(middle);
  DWORD slot = 0;
  ASSERT_EQ(CreateBinarySemaphore(&slot), 1u);
  EXPECT_EQ(slot, middle);
  // The slot count itself is the first number past the valid slots.
  EXPECT_FALSE(CheckSemaphoreValid(kSemaphoreSlots));
  WaitSemaphore(kSemaphoreSlots);
  EXPECT_EQ(CreateBinarySemaphore(nullptr), 0u);
  // A binary semaphore admits one holder at a time and counts no further than 1.
  WaitSemaphore(slot);
  SignalSemaphore(slot);
  SignalSemaphore(slot);
  WaitSemaphore(slot);
  SignalSemaphore(slot);
}

TEST(PlatformLayer, MemoryHelpersIgnoreNullArguments) {
  void* block = nullptr;
  ASSERT_EQ(AllocateMemory(&block, 8), 1u);
  EXPECT_EQ(AllocateMemory(nullptr, 8), 0u);
  FillMemoryBlock(block, 0xAB, 8);
  BYTE copy[8] = {};
  CopyMemoryBlock(copy, block, 8);
  // Checking the last byte shows that both the fill and the copy covered the full 8 bytes.
  EXPECT_EQ(copy[7], 0xAB);
  CopyMemoryBlock(nullptr, block, 8);
  CopyMemoryBlock(copy, nullptr, 8);
  FillMemoryBlock(nullptr, 0, 8);
  FreeMemory(&block);
  EXPECT_EQ(block, nullptr);
  // The block pointer is already null here, so freeing twice through the same variable has no
  // effect.
  FreeMemory(&block);
  FreeMemory(nullptr);
}

}  // namespace
}  // namespace charcode_test
