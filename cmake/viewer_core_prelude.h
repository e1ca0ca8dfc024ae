// What every source of the viewer core starts from: the standard library headers they use most,
// which are most of what a source of the core compiles (precompiled; see cmake/dtv.cmake).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
