// The setting and registry request records.
#include "medialib/export_frame.h"

using medialib::gatedNotBuilt;
using medialib::gatedVoid;
using medialib::MyFilterGraph;
using medialib::runGated;

BOOL QLN_MiscellaneousSetting(MiscellaneousSettingRequest* request) { return gatedNotBuilt<82>(); }

BOOL QLN_RegistryOperation(RegistryOperationRequest* request) { return 0; }
