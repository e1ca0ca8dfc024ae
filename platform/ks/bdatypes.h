// The BDA topology records that both sides use: the driver side answers them, the user-mode side
// (the device-filter interfaces) hands them to programs.
#pragma once

#include "platform/win32/guid.h"
#include "platform/win32/types.h"

// One connection of a BDA template: node types (or KSFILTER_NODE) and their pins.
struct BDA_TEMPLATE_CONNECTION {
  ULONG FromNodeType;
  ULONG FromNodePinType;
  ULONG ToNodeType;
  ULONG ToNodePinType;
};

// One node of a BDA template as KSPROPERTY_BDA_NODE_DESCRIPTORS returns it: the node type (its
// index in the template), the node's function (a KSNODE_BDA_* GUID) and its name GUID.
struct BDANODE_DESCRIPTOR {
  ULONG ulBdaNodeType;
  GUID guidFunction;
  GUID guidName;
};
using PBDANODE_DESCRIPTOR = BDANODE_DESCRIPTOR*;
static_assert(sizeof(BDANODE_DESCRIPTOR) == 36);

// What a demultiplexer output delivers for the packets of a mapped PID (a PID map's content).
enum MEDIA_SAMPLE_CONTENT : ULONG {
  MEDIA_TRANSPORT_PACKET = 0,
  MEDIA_ELEMENTARY_STREAM = 1,
  MEDIA_MPEG2_PSI = 2,
  MEDIA_TRANSPORT_PAYLOAD = 3,
};
