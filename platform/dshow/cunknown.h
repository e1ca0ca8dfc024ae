// The object root of the filter base classes: CBaseObject (a live-object count, so a test can see
// that a graph left nothing behind), CUnknown (the non-delegating IUnknown that makes aggregation
// work), GetInterface and DECLARE_IUNKNOWN.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/com/unknown.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// The IUnknown an aggregating outer object holds on its inner one: it never delegates.
struct INonDelegatingUnknown {
  virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG NonDelegatingAddRef() = 0;
  virtual ULONG NonDelegatingRelease() = 0;
};
using PNDUNKNOWN = INonDelegatingUnknown*;

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// Object names only label objects for diagnostics. A name may come as a narrow or a wide string
// literal (or be absent); only narrow ones are kept.
#define NAME(x) (x)

class ObjectName {
 public:
  ObjectName(const char* name) : m_name(name) {}
  ObjectName(const char16_t* /*name*/) : m_name("(wide name)") {}
  ObjectName(std::nullptr_t) : m_name(nullptr) {}
  const char* get() const { return m_name; }

 private:
  const char* m_name;
};

class CBaseObject {
 public:
  explicit CBaseObject(ObjectName pName);
  virtual ~CBaseObject();
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;

  // Objects of the base classes alive in the process (filters, pins, allocators, samples, clocks,
  // enumerators, class factories). A module may unload when it is zero and no lock is held.
  static LONG ObjectsActive();

 protected:
  const char* m_pName;

 private:
  static std::atomic<LONG> m_cObjects;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  // `pUnk` is the controlling outer object when this one is aggregated, else NULL.
  CUnknown(ObjectName pName, LPUNKNOWN pUnk, HRESULT* phr = nullptr);
  ~CUnknown() override = default;

  // Answers IUnknown with the non-delegating IUnknown (what an aggregating outer object keeps).
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG NonDelegatingAddRef() override;
  // Deletes the object when the count reaches zero.
  ULONG NonDelegatingRelease() override;

  // The IUnknown every interface of this object delegates to: the outer object, or our own.
  LPUNKNOWN GetOwner() const { return m_pUnknown; }

 protected:
  std::atomic<LONG> m_cRef{0};

 private:
  // The non-delegating IUnknown as a real IUnknown, so it can be handed out through COM.
  struct Inner final : IUnknown {
    explicit Inner(CUnknown* self) : m_self(self) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return m_self->NonDelegatingQueryInterface(riid, ppv); }
    ULONG AddRef() override { return m_self->NonDelegatingAddRef(); }
    ULONG Release() override { return m_self->NonDelegatingRelease(); }
    CUnknown* m_self;
  };
  Inner m_inner{this};
  LPUNKNOWN m_pUnknown;
};

// Hands out `pUnk` through `ppv` with a reference added.
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv);

// Routes the IUnknown of an interface to the object's owner (outer object or itself).
#define DECLARE_IUNKNOWN                                                  \
  HRESULT QueryInterface(REFIID riid, void** ppv) override {              \
    return GetOwner()->QueryInterface(riid, ppv);                         \
  }                                                                       \
  ULONG AddRef() override { return GetOwner()->AddRef(); }                \
  ULONG Release() override { return GetOwner()->Release(); }
