// The library's one graph manager and the components placed in its graph, as the tests look at
// them.
#pragma once

#include "medialib/graph_manager.h"

namespace medialibkit {

inline medialib::MyFilterGraph& gm() { return *medialib::graphManager(); }
inline IUnknown* member(medialib::Component c) { return gm().Components[medialib::indexOf(c)]; }

}  // namespace medialibkit
