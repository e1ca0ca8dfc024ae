// What every unit of the viewer's windows starts from: the form classes and controls over Qt
// Widgets, and the standard library headers the units use most (precompiled; see cmake/dtv.cmake).
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/extctrls.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"
