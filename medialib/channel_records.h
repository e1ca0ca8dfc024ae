// The records a caller describes demultiplexer channels with: one DemuxChannelDescriptor per
// elementary stream, and optionally a chain of filters of the caller's choice in place of the
// standard decoder chain. Both belong to the caller for the duration of the call.
//
// Layout: built for 32-bit code, each record is 24 bytes with every pointer a 4-byte field at a
// fixed offset. Here both are native structs: they hold pointers and pass only by pointer between
// the viewer and the library inside one process, so the field order and the widths of the number
// fields are kept, and on 64 bits the pointers take 8 bytes (the descriptor is 40 bytes, a chain
// entry 32) and move the offsets after them. Neither record is written to a file or a registry
// value, so no stored form has to keep the 24-byte layout.
#pragma once

#include "platform/win32/guid.h"
#include "platform/win32/types.h"

// Native layout (see the top of this file): 32 bytes on 64 bits, pointers 8 bytes wide.
struct FilterChainEntry {
  LPCWSTR FriendlyName;     // the name the filter enters the graph under
  CLSID Clsid;              // the filter's class identifier
  FilterChainEntry* Next;   // the next filter of the chain, or null
};

// Native layout (see the top of this file): 40 bytes on 64 bits, pointers 8 bytes wide.
struct DemuxChannelDescriptor {
  DWORD StreamType;              // stream-type code (see kChannelStreamTypes)
  DWORD PidCount;                // entries in Pids
  DWORD* Pids;                   // PIDs mapped on the channel's pin (low 16 bits used)
  BYTE* ChannelIdOut;            // receives the channel id (0-15) or 0xFF; required for stream codes
  LPCWSTR PinName;               // the demultiplexer output pin to make (at most 64 characters)
  FilterChainEntry* ExtraFilters;  // null: the standard decoder chain
};

static_assert(sizeof(void*) != 8 || (sizeof(FilterChainEntry) == 32 && sizeof(DemuxChannelDescriptor) == 40),
              "the native layouts the comments above describe");
