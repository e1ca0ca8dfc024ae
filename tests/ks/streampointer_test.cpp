// Stream pointers over a pin queue: leading edge, clones in creation order, in-order completion.
#include <gtest/gtest.h>

#include "platform/ks/internal.h"
#include "tests/kernel/kernel_fixture.h"

namespace {

using ks::detail::Frame;
using ks::detail::PinImpl;

// Exercises the stream pointer calls against a bare PinImpl, with no filter, device or thread
// around it. queueFrame plays the reader by putting a buffer on the pin's queue, and
// cloneAndAdvance plays the driver by holding that frame through a clone and moving the edge on.
// The tests then delete clones, flush the queue or eject the edge, and check when and with what
// status the frames complete.
class StreamPointers : public kerneltest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    descriptor_.PinDescriptor.DataFlow = KSPIN_DATAFLOW_OUT;
    pin_ = std::make_shared<PinImpl>();
    pin_->Descriptor = &descriptor_;
    pin_->DataFlow = KSPIN_DATAFLOW_OUT;
    // The edge points back to its pin by raw pointer, so it is valid only while pin_ keeps the
    // PinImpl alive.
    pin_->leading.owner = pin_.get();
  }
  void TearDown() override {
    // Released before the base teardown, so whatever the pin's destruction frees goes while the
    // kernel fixture is still up.
    pin_.reset();
    KernelTest::TearDown();
  }
  std::shared_ptr<Frame> queueFrame(ULONG size = 16) {
    auto f = std::make_shared<Frame>();
    f->data = static_cast<BYTE*>(ExAllocatePoolWithTag(NonPagedPool, size, makePoolTag("KSfr")));
    f->size = size;
    f->header.Data = f->data;
    std::lock_guard g(pin_->queueMu);
    pin_->queue.push_back(f);
    pin_->reads.push_back(f);
    return f;
  }
  // Takes the leading edge, clones it and advances, as a capture pin's Process does.
  PKSSTREAM_POINTER cloneAndAdvance(NTSTATUS* advance = nullptr) {
    PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(pin_.get(), KSSTREAM_POINTER_STATE_LOCKED);
    EXPECT_NE(leading, nullptr);
    if (!leading) return nullptr;
    PKSSTREAM_POINTER clone = nullptr;
    EXPECT_EQ(KsStreamPointerClone(leading, nullptr, 8, &clone), STATUS_SUCCESS);
    // The status is handed out, not checked, because running out of frames is a normal result
    // here.
    NTSTATUS s = KsStreamPointerAdvance(leading);
    if (advance) *advance = s;
    return clone;
  }

  KSPIN_DESCRIPTOR_EX descriptor_{};
  std::shared_ptr<PinImpl> pin_;
};

TEST_F(StreamPointers, FramesCompleteInQueueOrderWhateverOrderClonesGo) {
  EXPECT_EQ(KsPinGetLeadingEdgeStreamPointer(pin_.get(), KSSTREAM_POINTER_STATE_LOCKED), nullptr);
  auto f0 = queueFrame(), f1 = queueFrame(), f2 = queueFrame();
  PKSSTREAM_POINTER c0 = cloneAndAdvance();
  PKSSTREAM_POINTER c1 = cloneAndAdvance();
  NTSTATUS last = STATUS_PENDING;
  PKSSTREAM_POINTER c2 = cloneAndAdvance(&last);
  EXPECT_EQ(last, STATUS_DEVICE_NOT_READY) << "nothing after the third frame";
  EXPECT_EQ(KsPinGetLeadingEdgeStreamPointer(pin_.get(), KSSTREAM_POINTER_STATE_LOCKED), nullptr);

  // Clones come back in creation order, each over its own frame with a zeroed context.
  EXPECT_EQ(KsPinGetFirstCloneStreamPointer(pin_.get()), c0);
  EXPECT_EQ(KsStreamPointerGetNextClone(c0), c1);
  EXPECT_EQ(KsStreamPointerGetNextClone(c1), c2);
  EXPECT_EQ(KsStreamPointerGetNextClone(c2), nullptr);
  EXPECT_EQ(c1->OffsetOut.Data, f1->data);
  EXPECT_EQ(c1->OffsetOut.Remaining, 16u);
  EXPECT_EQ(c1->Offset, &c1->OffsetOut);
  // The clone asked for 8 context bytes, so index 7 is the last one.
  EXPECT_EQ(static_cast<BYTE*>(c2->Context)[7], 0);

  c1->StreamHeader->DataUsed = 5;
  // The middle clone goes first: f1 is finished but f0 is still held, so deleting c0 then
  // completes both.
  KsStreamPointerDelete(c1);
  EXPECT_FALSE(f1->done) << "a frame waits for the frames before it";
  KsStreamPointerDelete(c0);
  EXPECT_TRUE(f0->done);
  EXPECT_TRUE(f1->done);
  EXPECT_EQ(f1->status, STATUS_SUCCESS);
  EXPECT_EQ(f1->header.DataUsed, 5u);
  EXPECT_FALSE(f2->done);
  KsStreamPointerDelete(c2);
  EXPECT_TRUE(f2->done);
  std::lock_guard g(pin_->queueMu);
  EXPECT_TRUE(pin_->queue.empty());
  // Completed frames leave the front of the queue, so the edge index falls back to 0.
  EXPECT_EQ(pin_->leadingIndex, 0u);
  pin_->reads.clear();
}

TEST_F(StreamPointers, AFrameArrivingAfterTheEdgeRanOutIsPickedUp) {
  queueFrame();
  NTSTATUS s = STATUS_PENDING;
  PKSSTREAM_POINTER c0 = cloneAndAdvance(&s);
  EXPECT_EQ(s, STATUS_DEVICE_NOT_READY);
  auto f1 = queueFrame();
  PKSSTREAM_POINTER c1 = cloneAndAdvance();
  ASSERT_NE(c1, nullptr);
  EXPECT_EQ(c1->OffsetOut.Data, f1->data);
  KsStreamPointerDelete(c0);
  KsStreamPointerDelete(c1);
  EXPECT_TRUE(f1->done);
  std::lock_guard g(pin_->queueMu);
  pin_->reads.clear();
}

TEST_F(StreamPointers, StopFlushesUnprocessedFramesAsCancelled) {
  auto f0 = queueFrame(), f1 = queueFrame();
  PKSSTREAM_POINTER c0 = cloneAndAdvance();
  {
    std::lock_guard g(pin_->queueMu);
    // f0 is held by c0 and f1 has no clone, so only f1 is marked cancelled, and it still waits its
    // turn behind f0.
    pin_->flushLocked();
  }
  EXPECT_FALSE(f0->done) << "still held by the driver";
  EXPECT_FALSE(f1->done) << "behind a held frame";
  KsStreamPointerDelete(c0);
  EXPECT_EQ(f0->status, STATUS_SUCCESS);
  EXPECT_EQ(f1->status, STATUS_CANCELLED);
  std::lock_guard g(pin_->queueMu);
  pin_->reads.clear();
}

TEST_F(StreamPointers, AClonePoolFailureIsReported) {
  queueFrame();
  PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(pin_.get(), KSSTREAM_POINTER_STATE_LOCKED);
  ASSERT_NE(leading, nullptr);
  kernel::failAllocationsWithTag(makePoolTag("KSsp"), 1);
  // Starts as a non-null value so the check below proves that a failed clone call writes null.
  PKSSTREAM_POINTER clone = reinterpret_cast<PKSSTREAM_POINTER>(1);
  EXPECT_EQ(KsStreamPointerClone(leading, nullptr, 0, &clone), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(clone, nullptr);
  // TRUE ejects the frame; with no clone holding it, it completes and leaves the queue.
  KsStreamPointerUnlock(leading, TRUE);
  std::lock_guard g(pin_->queueMu);
  EXPECT_TRUE(pin_->queue.empty());
  pin_->reads.clear();
}

}  // namespace
