// Caption input is not decoded yet: the data-group parser, the PES and TS paths and the bitmap
// units come with the caption work. Until then every caption input is refused.
#include "libs/charcode/caption_input.h"

namespace charcode {

DWORD DecodeTransportStreamInput(DecoderInfo*, const BYTE*, DWORD) { return 0; }

DWORD DecodePesPacketInput(DecoderInfo*, const BYTE*, DWORD) { return 0; }

DWORD ParserPrivateStream(DecoderInfo*, const BYTE*, DWORD, DWORD, DWORD, DWORD) { return 0; }

}  // namespace charcode
