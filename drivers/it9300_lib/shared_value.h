// A field that several of the driver's threads read and write (PnP and power callbacks, pin state
// changes, the streaming thread, work items). Reads and writes are atomic, yet the type stays a
// plain aggregate, so it lives in zero-filled pool records like any other field:
//   pdc->bSelectiveSuspend = 1;  if (pdc->deviceGone) ...
#pragma once

template <typename T>
struct SharedValue {
  T raw;

  SharedValue& operator=(T value) {
    __atomic_store_n(&raw, value, __ATOMIC_SEQ_CST);
    return *this;
  }
  // One field set from another (a = b = 0) reads and writes atomically too: the assignment the
  // compiler would declare copies the raw value.
  SharedValue& operator=(const SharedValue& other) { return *this = static_cast<T>(other); }
  operator T() const { return __atomic_load_n(&raw, __ATOMIC_SEQ_CST); }
  T exchange(T value) { return __atomic_exchange_n(&raw, value, __ATOMIC_SEQ_CST); }
};
