// What the renderer and capture fakes share: a log of the calls they received, in order, and
// failures a test injects per method name (kept until cleared). Safe to use from several threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/status.h"
#include "tests/dshow_kit/ref.h"

namespace medialibkit {

class FakeCalls {
 public:
  // Records `call` (e.g. "SetNumberOfStreams(1)") and answers the failure injected for `method`,
  // or S_OK.
  HRESULT record(const std::string& method, const std::string& call) {
    std::lock_guard g(mu_);
    log_.push_back(call);
    auto it = failures_.find(method);
    return it == failures_.end() ? S_OK : it->second;
  }
  void fail(const std::string& method, HRESULT hr) {
    std::lock_guard g(mu_);
    failures_[method] = hr;
  }
  void clearFailures() {
    std::lock_guard g(mu_);
    failures_.clear();
  }
  std::vector<std::string> log() const {
    std::lock_guard g(mu_);
    return log_;
  }
  void clearLog() {
    std::lock_guard g(mu_);
    log_.clear();
  }
  // Calls whose text starts with `prefix`.
  int count(const std::string& prefix) const {
    std::lock_guard g(mu_);
    int n = 0;
    for (const auto& call : log_)
      if (call.rfind(prefix, 0) == 0) ++n;
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> log_;
  std::map<std::string, HRESULT> failures_;
};

// A fake's plain setter: records "method(value)", answers the failure injected for `method`, then
// E_INVALIDARG when the value is not `accepted`, else keeps it in `field` under `mu`.
template <typename T>
HRESULT recordAndKeep(FakeCalls& calls, std::mutex& mu, const char* method, T value, T& field, bool accepted = true) {
  HRESULT hr = calls.record(method, std::string(method) + "(" + std::to_string(value) + ")");
  if (FAILED(hr)) return hr;
  if (!accepted) return E_INVALIDARG;
  std::lock_guard g(mu);
  field = value;
  return S_OK;
}

// A fake's plain getter: `field`, read under `mu`.
template <typename T>
HRESULT readKept(std::mutex& mu, const T& field, T* out) {
  if (!out) return E_POINTER;
  std::lock_guard g(mu);
  *out = field;
  return S_OK;
}

// The fakes of one class alive in the process, so a test reaches the one the code under test
// created by class identifier. A fake enters the list once it holds its first reference and leaves
// it when its last reference goes: the fake's NonDelegatingRelease calls release(), which takes
// the last reference under the list's lock, so a snapshot never revives a fake being destroyed.
template <typename T>
class LiveFakes {
 public:
  // Takes a new fake's first reference and lists it.
  dshowkit::Ref<T> adopt(T* fake) {
    fake->NonDelegatingAddRef();
    {
      std::lock_guard g(mu_);
      list_.push_back(fake);
    }
    return dshowkit::Ref<T>::adopt(fake);
  }
  ULONG release(T* fake, std::atomic<LONG>& refs) {
    std::unique_lock g(mu_);
    const LONG left = --refs;
    if (left != 0) return static_cast<ULONG>(left);
    list_.erase(std::remove(list_.begin(), list_.end(), fake), list_.end());
    refs = 1;  // a reference taken and dropped during destruction must not delete it again
    g.unlock();
    delete fake;
    return 0;
  }
  std::vector<dshowkit::Ref<T>> snapshot() {
    std::lock_guard g(mu_);
    std::vector<dshowkit::Ref<T>> out;
    for (T* fake : list_) out.push_back(dshowkit::Ref<T>::share(fake));
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<T*> list_;
};

// The one list of the live fakes of class T in the process.
template <typename T>
LiveFakes<T>& liveFakes() {
  static LiveFakes<T> fakes;
  return fakes;
}

}  // namespace medialibkit
