// The caption and superimpose input paths (transport-stream packets, one PES packet, one PES
// payload) and the pieces they are made of. The decode entry points return 1 when the input was
// accepted and decoded, else 0.
#pragma once

#include "libs/charcode/aribcharcode.h"

namespace charcode {

// Takes every whole 188-byte packet of the input in turn (the caller feeds the caption PID only);
// 1 when any of them was accepted.
DWORD DecodeTransportStreamInput(DecoderInfo* info, const BYTE* data, DWORD length);
DWORD DecodePesPacketInput(DecoderInfo* info, const BYTE* data, DWORD length);
// Walks the caption data groups of a PES payload that starts `pesHeaderLength` bytes into `data`.
DWORD ParserPrivateStream(DecoderInfo* info, const BYTE* data, DWORD length, DWORD pesHeaderLength,
                          DWORD timeHigh, DWORD timeLow);

// CRC-16 of caption data groups: polynomial 0x1021, initial value 0, MSB first, no final XOR.
WORD CalculateCrc16(const BYTE* data, DWORD length);

// The offset of the first packet start: a 0x47 followed by another 188 bytes later, or a 0x47
// with exactly one packet's bytes left from it to the end. 1 when found.
DWORD FindTransportStreamSync(const BYTE* data, DWORD length, DWORD* offset);

struct PesHeader {
  DWORD HeaderLength;     // bytes before the PES payload
  DWORD PacketLength;     // PES_packet_length
  DWORD PtsHigh;          // bit 32 of the PTS
  DWORD PtsLow;
};
// Reads the header of a private_stream_1 or private_stream_2 PES packet from `length` bytes. 1 when
// it is one of those and its header lies within both the bytes given and the packet.
DWORD ParsePesHeader(const BYTE* data, DWORD length, PesHeader* header);

// Stores the glyphs of a DRCS data unit (one-byte or two-byte codes alike).
void ParseDrcsDataUnit(DecoderInfo* info, const BYTE* data, DWORD length);

}  // namespace charcode
