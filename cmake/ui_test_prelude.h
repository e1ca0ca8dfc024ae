// What the sources of the tests of code that draws or makes windows start from: the tests'
// prelude and the Qt headers that the platform's and the form classes' headers bring them
// (precompiled; see cmake/dtv.cmake and platform/ui/CMakeLists.txt).
#pragma once

#include "test_prelude.h"

#include <QDateTime>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QWidget>
