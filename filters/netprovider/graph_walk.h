// Small helpers every graph walk of the provider uses: a COM reference released at the end of
// its scope, and the filters of a graph in the graph's order.
#pragma once

#include <utility>
#include <vector>

#include "platform/dshow/interfaces.h"

namespace netprovider {

template <typename T>
struct Held {
  T* p = nullptr;
  Held() = default;
  explicit Held(T* q) : p(q) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { reset(); }
  void reset() {
    if (p) std::exchange(p, nullptr)->Release();
  }
  T** put() {
    reset();
    return &p;
  }
  void** putVoid() { return reinterpret_cast<void**>(put()); }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// The filters of a graph, each with a reference released with the list, in the graph's order.
struct FilterList {
  std::vector<IBaseFilter*> filters;
  explicit FilterList(IFilterGraph* graph) {
    Held<IEnumFilters> e;
    if (!graph || FAILED(graph->EnumFilters(e.put())) || !e) return;
    IBaseFilter* f = nullptr;
    ULONG fetched = 0;
    while (e->Next(1, &f, &fetched) == S_OK && f) {
      filters.push_back(f);
      f = nullptr;
    }
  }
  FilterList(const FilterList&) = delete;
  FilterList& operator=(const FilterList&) = delete;
  ~FilterList() {
    for (IBaseFilter* f : filters) f->Release();
  }
};

}  // namespace netprovider
