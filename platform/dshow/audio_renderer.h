// The platform's audio renderer (DirectSound), created by class identifier; programs set its
// volume and balance through IBasicAudio (control.h).
#pragma once

#include "platform/win32/guid.h"

DEFINE_GUID(CLSID_DSoundRender, 0x79376820, 0x07D0, 0x11CF, 0xA2, 0x4D, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67);
