// The standard filters every graph may use, created by class identifier:
//   CLSID_InfTee        "Infinite Pin Tee Filter": one input "Input", outputs "Output1",
//                       "Output2", ... with always one more free output; every sample goes to
//                       every connected output (the same sample, read-only, on the allocator
//                       the input agreed)
//   CLSID_FileWriter    "File writer": IFileSinkFilter; writes what it receives to the file, in
//                       order of arrival; when its input is connected to a pin that offers
//                       IAsyncReader (the file source) it pulls the whole stream itself. The file
//                       is made new, never written over: a name taken gives the next free one
//                       ("<stem>-2<extension>"), which GetCurFile tells while it is written
//   CLSID_NullRenderer  "Null Renderer": accepts any type and discards the samples
// The file writer and the null renderer are renderers: they send EC_COMPLETE at the end of the
// stream. The file source is in file_source.h.
#pragma once

#include "platform/dshow/cunknown.h"
#include "platform/dshow/interfaces.h"

DEFINE_GUID(CLSID_InfTee, 0xF8388A40, 0xD5BB, 0x11D0, 0xBE, 0x5A, 0x00, 0x80, 0xC7, 0x06, 0x56, 0x8E);
DEFINE_GUID(CLSID_FileWriter, 0x8596E5F0, 0x0DA5, 0x11D0, 0xBD, 0x21, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
DEFINE_GUID(CLSID_NullRenderer, 0xC1F400A4, 0x3F08, 0x11D3, 0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37);

namespace dshow {

// Class-factory entries.
CUnknown* createInfTee(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* createFileWriter(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* createNullRenderer(LPUNKNOWN pUnk, HRESULT* phr);

}  // namespace dshow
