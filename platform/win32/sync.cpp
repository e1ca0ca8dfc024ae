#include "platform/win32/sync.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/clock.h"
#include "platform/win32/runtime.h"
#include "platform/win32/thread.h"
#include "platform/win32/wstring.h"

// Lock order: the named-object table lock, then the wait lock; the handle table's lock is never
// held while taking another.

// ---- critical sections

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  cs->LockImpl = new std::recursive_mutex;
  cs->OwningThread.store(0, std::memory_order_relaxed);
  cs->RecursionCount = 0;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD /*dwSpinCount*/) {
  InitializeCriticalSection(cs);
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  static_cast<std::recursive_mutex*>(cs->LockImpl)->lock();
  cs->OwningThread.store(GetCurrentThreadId(), std::memory_order_relaxed);
  ++cs->RecursionCount;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  if (!static_cast<std::recursive_mutex*>(cs->LockImpl)->try_lock()) return FALSE;
  cs->OwningThread.store(GetCurrentThreadId(), std::memory_order_relaxed);
  ++cs->RecursionCount;
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  if (--cs->RecursionCount == 0) cs->OwningThread.store(0, std::memory_order_relaxed);
  static_cast<std::recursive_mutex*>(cs->LockImpl)->unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  delete static_cast<std::recursive_mutex*>(cs->LockImpl);
  cs->LockImpl = nullptr;
}

namespace win32 {

bool criticalSectionOwnedByCaller(const CRITICAL_SECTION* cs) {
  return cs->OwningThread.load(std::memory_order_relaxed) == GetCurrentThreadId();
}

namespace {

class Event final : public Waitable {
 public:
  Event(bool manual, bool initial) : Waitable(ObjectKind::Event), manual_(manual), signalled_(initial) {}
  bool signalledForCaller() const override { return signalled_; }
  bool acquireForCaller() override {
    if (!manual_) signalled_ = false;
    return false;
  }
  void set(bool on) {
    signalled_ = on;
    if (on) notifyWaiters(*this);
  }

 private:
  const bool manual_;
  bool signalled_;
};

class Semaphore final : public Waitable {
 public:
  Semaphore(LONG initial, LONG maximum) : Waitable(ObjectKind::Semaphore), count_(initial), maximum_(maximum) {}
  bool signalledForCaller() const override { return count_ > 0; }
  bool acquireForCaller() override {
    --count_;
    return false;
  }
  // Returns false when the release would pass the maximum (nothing changes then).
  bool release(LONG n, LONG* previous) {
    if (n > maximum_ - count_) return false;
    if (previous) *previous = count_;
    count_ += n;
    notifyWaiters(*this);
    return true;
  }

 private:
  LONG count_;
  const LONG maximum_;
};

// A process's hold on a named mutex: a shared lock on the name's file in the runtime folder.
// Each process that holds a handle keeps one; the name exists while anyone's is held, and the
// system drops the lock of a process that ends, however it ends.
class NamePresence {
 public:
  // Joins the name, creating it when `create`. `existed` tells whether another process held it.
  // Returns null when the runtime folder cannot be used, or when !create and nobody holds it.
  static std::unique_ptr<NamePresence> join(const std::u16string& name, bool create, bool& existed);
  ~NamePresence() { ::close(fd_); }
  NamePresence(const NamePresence&) = delete;
  NamePresence& operator=(const NamePresence&) = delete;

 private:
  explicit NamePresence(int fd) : fd_(fd) {}
  int fd_;
};

// Object names may hold any character: the file name spells each byte of the UTF-8 form outside
// [A-Za-z0-9_-] in hex, so no name can reach outside the runtime folder.
std::string fileNameFor(const std::u16string& name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "mutex-";
  for (unsigned char c : toUtf8(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::unique_ptr<NamePresence> NamePresence::join(const std::u16string& name, bool create, bool& existed) {
  existed = false;
  const std::string folder = userRuntimeFolder();
  if (folder.empty()) return nullptr;
  // One lock over the whole look-and-join, so two processes creating the same name at once
  // cannot both see it as new.
  FileDescriptor guard(::open((folder + "/names.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (guard.get() < 0) return nullptr;
  while (::flock(guard.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return nullptr;
  }
  const std::string path = folder + "/" + fileNameFor(name);
  FileDescriptor hold(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (hold.get() < 0) return nullptr;
  {
    FileDescriptor probe(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (probe.get() < 0) return nullptr;
    existed = ::flock(probe.get(), LOCK_EX | LOCK_NB) != 0;
  }
  if (!existed && !create) {
    ::unlink(path.c_str());
    return nullptr;
  }
  if (::flock(hold.get(), LOCK_SH) != 0) return nullptr;
  return std::unique_ptr<NamePresence>(new NamePresence(hold.release()));
}

class Mutex;

// The mutexes the calling thread owns, abandoned when the thread ends while owning them.
struct OwnedMutexes {
  std::vector<std::weak_ptr<Mutex>> list;
  ~OwnedMutexes();
};
thread_local OwnedMutexes t_owned;

class Mutex final : public Waitable, public std::enable_shared_from_this<Mutex> {
 public:
  explicit Mutex(std::unique_ptr<NamePresence> presence)
      : Waitable(ObjectKind::Mutex), presence_(std::move(presence)) {}
  bool signalledForCaller() const override { return signalledFor(GetCurrentThreadId()); }
  bool signalledFor(DWORD thread) const override { return owner_ == 0 || owner_ == thread; }
  bool acquireForCaller() override {
    if (owner_ == GetCurrentThreadId()) {
      ++recursion_;
      return false;
    }
    owner_ = GetCurrentThreadId();
    recursion_ = 1;
    t_owned.list.push_back(weak_from_this());
    return std::exchange(abandoned_, false);
  }
  bool release() {
    if (owner_ != GetCurrentThreadId()) return false;
    if (--recursion_ == 0) {
      owner_ = 0;
      forget();
      notifyWaiters(*this);
    }
    return true;
  }
  // With the wait lock held, from the ending owner thread.
  void abandon() {
    owner_ = 0;
    recursion_ = 0;
    abandoned_ = true;
    notifyWaiters(*this);
  }

 private:
  void forget() {
    auto& list = t_owned.list;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [this](const std::weak_ptr<Mutex>& w) {
                                auto p = w.lock();
                                return !p || p.get() == this;
                              }),
               list.end());
  }

  std::unique_ptr<NamePresence> presence_;
  DWORD owner_ = 0;
  LONG recursion_ = 0;
  bool abandoned_ = false;
};

OwnedMutexes::~OwnedMutexes() { abandonMutexesOfCallingThread(); }

}  // namespace

void abandonMutexesOfCallingThread() {
  auto& list = t_owned.list;
  if (list.empty()) return;
  std::lock_guard g(waitLock());
  for (auto& w : list) {
    if (auto m = w.lock()) m->abandon();
  }
  list.clear();
}

namespace {

// Named objects of this process, by name. Events, semaphores and mutexes share one namespace.
struct NamedObjects {
  std::mutex mu;
  std::map<std::u16string, std::weak_ptr<Waitable>> byName;
};
NamedObjects& namedObjects() {
  static auto* n = new NamedObjects;
  return *n;
}

// "Local\" and "Global\" prefixes name the same place here: the user's session.
std::u16string objectName(LPCWSTR name) {
  std::u16string s(name);
  for (std::u16string_view prefix : {std::u16string_view(u"Local\\"), std::u16string_view(u"Global\\")}) {
    if (s.starts_with(prefix)) return s.substr(prefix.size());
  }
  return s;
}

// Finds `name` among this process's objects. Sets `wrongKind` when it names another kind of object.
std::shared_ptr<Waitable> findNamedLocked(const std::u16string& name, ObjectKind kind, bool& wrongKind) {
  auto& n = namedObjects();
  wrongKind = false;
  auto it = n.byName.find(name);
  if (it == n.byName.end()) return nullptr;
  auto object = it->second.lock();
  if (!object) {
    n.byName.erase(it);
    return nullptr;
  }
  if (object->kind() != kind) {
    wrongKind = true;
    return nullptr;
  }
  return object;
}

// Creates an object, or opens the one of that name (ERROR_ALREADY_EXISTS). `make` builds a new one.
template <typename Make>
HANDLE createNamed(LPCWSTR lpName, ObjectKind kind, Make make) {
  if (lpName == nullptr || lpName[0] == 0) {
    bool unused = false;
    HANDLE h = insertHandle(make(std::u16string(), unused));
    SetLastError(ERROR_SUCCESS);
    return h;
  }
  const std::u16string name = objectName(lpName);
  auto& n = namedObjects();
  std::lock_guard g(n.mu);
  bool wrongKind = false;
  if (auto existing = findNamedLocked(name, kind, wrongKind)) {
    HANDLE h = insertHandle(existing);
    SetLastError(ERROR_ALREADY_EXISTS);
    return h;
  }
  if (wrongKind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  bool existedElsewhere = false;
  std::shared_ptr<Waitable> object = make(name, existedElsewhere);
  if (!object) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  n.byName[name] = object;
  HANDLE h = insertHandle(object);
  SetLastError(existedElsewhere ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

template <typename T>
std::shared_ptr<T> objectOf(HANDLE h, ObjectKind kind) {
  return std::static_pointer_cast<T>(lookupHandle(h, kind));
}

DWORD waitObjects(const HANDLE* handles, DWORD count, bool waitAll, DWORD ms) {
  if (handles == nullptr || count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<Waitable>> objects(count);
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = std::dynamic_pointer_cast<Waitable>(lookupHandle(handles[i]));
    if (!objects[i]) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  if (waitAll) {
    // One object twice in a wait for all cannot be taken "at once": the platform refuses it.
    for (DWORD i = 0; i < count; ++i) {
      for (DWORD j = i + 1; j < count; ++j) {
        if (objects[i] == objects[j]) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
      }
    }
  }
  DWORD result = WAIT_TIMEOUT;
  // Runs with the wait lock held; takes what the wait asks for when it can, all in one go.
  auto tryTake = [&]() -> bool {
    if (!waitAll) {
      for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->signalledForCaller()) {
          const bool abandoned = objects[i]->acquireForCaller();
          result = (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
          return true;
        }
      }
      return false;
    }
    for (auto& o : objects) {
      if (!o->signalledForCaller()) return false;
    }
    result = WAIT_OBJECT_0;
    for (DWORD i = 0; i < count; ++i) {
      if (objects[i]->acquireForCaller() && result == WAIT_OBJECT_0) result = WAIT_ABANDONED_0 + i;
    }
    return true;
  };
  // What tryTake would answer, taking nothing.
  const DWORD caller = GetCurrentThreadId();
  auto signalled = [&]() -> bool {
    auto isSignalled = [&](const std::shared_ptr<Waitable>& o) { return o->signalledFor(caller); };
    return waitAll ? std::all_of(objects.begin(), objects.end(), isSignalled)
                   : std::any_of(objects.begin(), objects.end(), isSignalled);
  };
  const std::int64_t deadline = ms == 0 ? 0 : deadlineAfterMs(ms);
  std::unique_lock lock(waitLock());
  if (tryTake()) return result;
  if (ms == 0) return WAIT_TIMEOUT;
  WaitBlock wait{objects.data(), objects.size(), {}};
  startWait(wait);
  const bool taken = currentClock().waitUntilPeeking(lock, wait.changed, deadline, tryTake, signalled);
  endWait(wait);
  return taken ? result : WAIT_TIMEOUT;
}

}  // namespace
}  // namespace win32

using win32::ObjectKind;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
  auto make = [&](auto&&...) -> std::shared_ptr<win32::Waitable> {
    return std::make_shared<win32::Event>(bManualReset != FALSE, bInitialState != FALSE);
  };
  return win32::createNamed(lpName, ObjectKind::Event, make);
}

namespace {

BOOL setEventState(HANDLE hEvent, bool on) {
  auto e = win32::objectOf<win32::Event>(hEvent, ObjectKind::Event);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard g(win32::waitLock());
  e->set(on);
  return TRUE;
}

}  // namespace

BOOL SetEvent(HANDLE hEvent) { return setEventState(hEvent, true); }
BOOL ResetEvent(HANDLE hEvent) { return setEventState(hEvent, false); }

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCWSTR lpName) {
  if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto make = [&](auto&&...) -> std::shared_ptr<win32::Waitable> {
    return std::make_shared<win32::Semaphore>(lInitialCount, lMaximumCount);
  };
  return win32::createNamed(lpName, ObjectKind::Semaphore, make);
}

BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
  auto s = win32::objectOf<win32::Semaphore>(hSemaphore, ObjectKind::Semaphore);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (lReleaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard g(win32::waitLock());
  if (!s->release(lReleaseCount, lpPreviousCount)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  return TRUE;
}

namespace {

HANDLE takeInitialOwnership(HANDLE h, bool initialOwner) {
  if (h != nullptr && initialOwner && GetLastError() != ERROR_ALREADY_EXISTS) {
    const DWORD saved = GetLastError();
    WaitForSingleObject(h, 0);
    SetLastError(saved);
  }
  return h;
}

}  // namespace

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
  auto makeUnnamed = [] { return std::make_shared<win32::Mutex>(nullptr); };
  if (lpName == nullptr || lpName[0] == 0) {
    HANDLE h = win32::insertHandle(makeUnnamed());
    SetLastError(ERROR_SUCCESS);
    return takeInitialOwnership(h, bInitialOwner != FALSE);
  }
  auto make = [](const std::u16string& name, bool& existedElsewhere) -> std::shared_ptr<win32::Waitable> {
    auto presence = win32::NamePresence::join(name, true, existedElsewhere);
    if (!presence) return nullptr;
    return std::make_shared<win32::Mutex>(std::move(presence));
  };
  // The platform ignores the initial-owner request when the mutex already exists.
  return takeInitialOwnership(win32::createNamed(lpName, ObjectKind::Mutex, make), bInitialOwner != FALSE);
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR lpName) {
  if (lpName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::u16string name = win32::objectName(lpName);
  auto& n = win32::namedObjects();
  std::lock_guard g(n.mu);
  bool wrongKind = false;
  if (auto existing = win32::findNamedLocked(name, ObjectKind::Mutex, wrongKind)) return win32::insertHandle(existing);
  if (wrongKind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  bool existed = false;
  auto presence = win32::NamePresence::join(name, false, existed);
  if (!presence) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  auto object = std::make_shared<win32::Mutex>(std::move(presence));
  n.byName[name] = object;
  return win32::insertHandle(object);
}

BOOL ReleaseMutex(HANDLE hMutex) {
  auto m = win32::objectOf<win32::Mutex>(hMutex, ObjectKind::Mutex);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard g(win32::waitLock());
  if (!m->release()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return win32::waitObjects(&hHandle, 1, false, dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  return win32::waitObjects(lpHandles, nCount, bWaitAll != FALSE, dwMilliseconds);
}
