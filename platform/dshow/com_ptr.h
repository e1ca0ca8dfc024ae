// A counted interface pointer for the graph manager and the standard filters: releases what it
// holds when it goes.
#pragma once

#include <utility>

#include "platform/com/unknown.h"

namespace dshow {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  // Adds a reference of its own.
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Takes over a reference the caller already holds.
  static ComPtr adopt(T* p) {
    ComPtr r;
    r.p_ = p;
    return r;
  }
  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** put() {
    reset();
    return &p_;
  }
  void** putVoid() { return reinterpret_cast<void**>(put()); }
  // Hands the reference to the caller.
  T* detach() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

// QueryInterface into a ComPtr; empty when the object lacks the interface.
template <typename T>
ComPtr<T> queryInterface(IUnknown* object, REFIID iid) {
  ComPtr<T> out;
  if (object && FAILED(object->QueryInterface(iid, out.putVoid()))) out.reset();
  return out;
}

}  // namespace dshow
