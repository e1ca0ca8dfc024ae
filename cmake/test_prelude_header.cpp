// Under clang the test programs' prelude is compiled from this source as a header of its own,
// which every test program's sources then start from (cmake/dtv.cmake).
#include "test_prelude.h"
