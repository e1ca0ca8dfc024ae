// The records a caller describes demultiplexer channels with: one DemuxChannelDescriptor per
// elementary stream, and optionally a chain of filters of the caller's choice in place of the
// standard decoder chain. Both belong to the caller for the duration of the call.
#pragma once

#include "platform/win32/guid.h"
#include "platform/win32/types.h"

struct FilterChainEntry {
  LPCWSTR FriendlyName;     // the name the filter enters the graph under
  CLSID Clsid;              // the filter's class identifier
  FilterChainEntry* Next;   // the next filter of the chain, or null
};

struct DemuxChannelDescriptor {
  DWORD StreamType;              // stream-type code (see kChannelStreamTypes)
  DWORD PidCount;                // entries in Pids
  DWORD* Pids;                   // PIDs mapped on the channel's pin (low 16 bits used)
  BYTE* ChannelIdOut;            // receives the channel id (0-15) or 0xFF; required for stream codes
  LPCWSTR PinName;               // the demultiplexer output pin to make (at most 64 characters)
  FilterChainEntry* ExtraFilters;  // null: the standard decoder chain
};
