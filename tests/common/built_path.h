// Where a test finds what the build made for it (plug-ins, driver modules, helper programs, generated
// files). The tests' build definitions name these relative to the top of the build tree, so that a
// test compiles to the same text in every build tree and the compiler cache serves one flavour's
// test objects to the other; ctest hands every test that top as DTV_BINARY_DIR (cmake/dtv.cmake).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testkit {

// "filters/demux/OrrelTSDecryptDemux.so" -> "<build tree>/filters/demux/OrrelTSDecryptDemux.so".
// Without DTV_BINARY_DIR (a test program started by hand) the program stops and says so: there is
// no other place to guess that would not load some other tree's build.
inline std::string builtPath(const char* relative) {
  const char* top = std::getenv("DTV_BINARY_DIR");
  if (top == nullptr || *top == '\0') {
    std::fprintf(stderr,
                 "DTV_BINARY_DIR is not set: this test finds %s in the build tree that variable names "
                 "(ctest sets it; set it to the build folder to run the test by hand)\n",
                 relative);
    std::abort();
  }
  return std::string(top) + '/' + relative;
}

}  // namespace testkit
