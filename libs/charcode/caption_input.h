// The caption and superimpose input paths (transport-stream packets, one PES packet, one PES
// payload). Each returns 1 when the input was accepted and decoded, else 0.
#pragma once

#include "libs/charcode/aribcharcode.h"

namespace charcode {

DWORD DecodeTransportStreamInput(DecoderInfo* info, const BYTE* data, DWORD length);
DWORD DecodePesPacketInput(DecoderInfo* info, const BYTE* data, DWORD length);
// Walks the caption data groups of a PES payload.
DWORD ParserPrivateStream(DecoderInfo* info, const BYTE* data, DWORD length, DWORD pesHeaderLength,
                          DWORD timeHigh, DWORD timeLow);

}  // namespace charcode
