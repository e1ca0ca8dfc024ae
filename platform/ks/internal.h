// The streaming layer's own records behind the public KS objects (not for minidrivers).
//
// Lock order: a filter's control mutex, then a pin's processing state (procMu), then a pin's queue
// lock (queueMu), then a device's lock (mu), then an object bag's lock. No lock is held while a
// minidriver routine runs, except the filter's control mutex (recursive), which the host holds
// around filter and pin dispatch the way the platform does.
#pragma once

#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ks/bda.h"
#include "platform/ks/streampointer.h"

namespace ks::detail {

inline constexpr ULONG kFrameTag = makePoolTag("KSfr");
inline constexpr ULONG kBagTag = makePoolTag("KSbg");
inline constexpr ULONG kStreamPointerTag = makePoolTag("KSsp");

class ObjectBag {
 public:
  ObjectBag() = default;
  ~ObjectBag() { freeAll(); }
  ObjectBag(const ObjectBag&) = delete;
  ObjectBag& operator=(const ObjectBag&) = delete;
  NTSTATUS add(PVOID item, PFNKSFREE free);
  ULONG remove(PVOID item, bool free);
  bool contains(PVOID item);
  void freeAll();

 private:
  struct Item {
    PVOID item;
    PFNKSFREE free;
    PVOID entry;  // pool block charged for the bag entry
  };
  std::mutex mu_;
  std::vector<Item> items_;
};

struct DeviceImpl;
struct FactoryImpl;
struct FilterImpl;
struct PinImpl;

// What a request packet's file object points to: the filter or pin it was sent to.
struct ObjectHeader {
  enum class Kind { Filter, Pin } kind;
  void* object;
};

// The data blocks of a pin's frames, kept once their frames are gone for the reads after them. A
// reader asks for frames of one size over and over, tens to hundreds of kilobytes each; a fresh
// block costs a page fault for every page, and a large one a mapping and an unmapping of its own
// (the sanitizers' allocators map every block over 128 KB). Blocks
// are kept only while the pin streams (out of STOP): a stopped pin holds none. Under
// AddressSanitizer a kept block is poisoned while it waits, so that a late access to a finished
// frame is still caught.
class FrameBuffers {
 public:
  FrameBuffers() = default;
  ~FrameBuffers();
  FrameBuffers(const FrameBuffers&) = delete;
  FrameBuffers& operator=(const FrameBuffers&) = delete;
  // A zero-filled block of `size` bytes: a kept one, or a new one from the pool (null if none).
  BYTE* take(ULONG size);
  // Keeps a block of `size` bytes for a later take, or frees it (when enough are kept, or none are).
  void give(BYTE* data, ULONG size);
  // Whether given blocks are kept; off frees the kept ones.
  void setKeeping(bool keeping);

 private:
  static constexpr std::size_t kMaxKept = 64;
  void freeKept();  // under mu_
  std::mutex mu_;
  bool keeping_ = false;
  std::vector<std::pair<BYTE*, ULONG>> kept_;
};

// One frame of a pin's queue, which is also the reader's request for it.
struct Frame {
  ~Frame();
  KSSTREAM_HEADER header{};
  BYTE* data = nullptr;
  std::shared_ptr<FrameBuffers> buffers;  // where data goes back to (freed to the pool if none)
  ULONG size = 0;
  int cloneRefs = 0;
  bool passed = false;     // the leading edge has left it
  bool flushed = false;    // left unprocessed by a stop
  bool done = false;       // the reader may collect it
  NTSTATUS status = STATUS_PENDING;
};

struct StreamPointerImpl : KSSTREAM_POINTER {
  PinImpl* owner = nullptr;
  std::shared_ptr<Frame> frame;
  bool locked = false;
  bool clone = false;
  PFNKSSTREAMPOINTER cancelCallback = nullptr;
  void describeFrame();  // fills StreamHeader and offsets from the frame
};

struct DeviceImpl : KSDEVICE {
  ObjectBag bag;
  ULONG id = 0;
  std::mutex mu;
  std::vector<std::shared_ptr<FactoryImpl>> factories;
  bool surpriseRemoved = false;
  bool removed = false;
  int openFilters = 0;
  void* hostRecord = nullptr;  // the host's record of the plugged device
  static DeviceImpl* of(PKSDEVICE d) { return static_cast<DeviceImpl*>(d); }
};

struct FactoryImpl : KSFILTERFACTORY {
  ObjectBag bag;
  DeviceImpl* device = nullptr;
  ULONG id = 0;  // host filter id
  const BDA_FILTER_TEMPLATE* bdaTemplate = nullptr;
  bool deleted = false;
  static FactoryImpl* of(PKSFILTERFACTORY f) { return static_cast<FactoryImpl*>(f); }
};

struct BdaFilterState {
  const BDA_FILTER_TEMPLATE* filterTemplate = nullptr;
  BDA_CHANGE_STATE changeState = BDA_CHANGES_COMPLETE;
  std::vector<std::pair<ULONG, ULONG>> topologies;  // created input/output pin pairs
};

struct FilterImpl : KSFILTER {
  ObjectHeader header{ObjectHeader::Kind::Filter, this};
  ObjectBag bag;
  std::shared_ptr<FactoryImpl> factory;
  DeviceImpl* device = nullptr;
  std::recursive_mutex control;
  std::vector<std::shared_ptr<PinImpl>> pins;  // under control
  std::unique_ptr<BdaFilterState> bda;
  static FilterImpl* of(PKSFILTER f) { return static_cast<FilterImpl*>(f); }
};

struct PinImpl : KSPIN, std::enable_shared_from_this<PinImpl> {
  ObjectHeader header{ObjectHeader::Kind::Pin, this};
  ObjectBag bag;
  FilterImpl* filter = nullptr;
  std::vector<BYTE> format;  // the connection format (ConnectionFormat points here)

  // Queue, stream pointers and the reader's frames, under queueMu.
  std::mutex queueMu;
  std::condition_variable readsChanged;
  std::deque<std::shared_ptr<Frame>> queue;
  std::size_t leadingIndex = 0;
  StreamPointerImpl leading;
  std::list<StreamPointerImpl*> clones;
  std::deque<std::shared_ptr<Frame>> reads;  // submission order
  std::shared_ptr<FrameBuffers> frameBuffers = std::make_shared<FrameBuffers>();
  std::uint64_t progress = 0;                // bumped at every leading-edge move
  bool readsEnded = false;                   // the device is gone: new reads fail

  // Processing, under procMu.
  std::mutex procMu;
  std::condition_variable procIdle;
  bool processing = false;
  bool processAgain = false;
  bool closing = false;
  int queuedWork = 0;

  std::recursive_mutex processingMutex;
  bool hasMasterClock = false;

  static PinImpl* of(PKSPIN p) { return static_cast<PinImpl*>(p); }

  // Runs Process while the pin can process and work remains.
  void runProcessing();
  void requestProcessing(bool asynchronous);
  bool canProcess();
  // Gives back, in order, the frames the leading edge has passed that nothing holds any more.
  void retireLocked();
  // Leaves every queued frame unprocessed (stop).
  void flushLocked();
  // Ends every read still pending with `status`; returns the clone cancel callbacks to run.
  std::vector<std::pair<PFNKSSTREAMPOINTER, StreamPointerImpl*>> cancelReadsLocked(NTSTATUS status);
  void waitIdle();
};

// The driver object's registered device descriptor (KsInitializeDriver).
const KSDEVICE_DESCRIPTOR* registeredDescriptor(PDRIVER_OBJECT driver);
void forgetDriver(PDRIVER_OBJECT driver);

// Makes a factory on the device (KsCreateFilterFactory and the BDA library).
NTSTATUS createFactory(DeviceImpl* device, const KSFILTER_DESCRIPTOR* descriptor,
                       const BDA_FILTER_TEMPLATE* bdaTemplate, PKSFILTERFACTORY* result);

// The object a request packet was sent to.
ObjectHeader* objectOf(PIRP irp);

// Dispatches a property or method request through an automation table. Returns STATUS_NOT_FOUND
// when the table has no such set or item.
NTSTATUS dispatchAutomation(const KSAUTOMATION_TABLE* table, bool method, PIRP irp, KSIDENTIFIER* request,
                            ULONG requestLength, BYTE* data, ULONG dataLength, ULONG* returned);

}  // namespace ks::detail
