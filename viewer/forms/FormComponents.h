// What every unit header of the viewer's windows shares: the form classes and controls, and the
// component lists. Each form lists the components others reach by name as X(class, name) rows;
// the form class declares one member per row, and whoever builds the form (the windows
// themselves, or a test's stand-in window layer) creates every row's component under its name.
#pragma once

#include "platform/ui/message.h"
#include "platform/vcl/extctrls.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"
#include "platform/win32/systime.h"
#include "platform/win32/types.h"

namespace forms {
class FormBuilder;
}

// One member per row of a component list, null until the form creates it.
#define DTV_FORM_COMPONENT_MEMBER(Class, Name) Class* Name = nullptr;
