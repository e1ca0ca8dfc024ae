// The network provider's diagnostics: each text names its function in parentheses,
// "(Class::Method) text". The shipped build keeps the call sites and compiles the trace empty.
#pragma once

namespace netprovider {

inline void NetworkProviderTrace(const char* /*text*/) {}

}  // namespace netprovider
