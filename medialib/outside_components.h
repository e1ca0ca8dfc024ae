// What the library relies on of the outside DirectShow components it loads by class identifier:
// the text-stream renderer (captions, subtitles, teletext), the MPEG and H.264 video decoders and
// the deinterlacer, each driven through one private interface by method position, plus the audio
// decoders' class identifiers that the default decoder pairs name. Whatever stands in for these
// components answers these identifiers with these slot orders and argument lists and returns
// HRESULTs (any negative value is a failure to the library).
//
// The interfaces have no virtual destructor: a caller reaching a method by position must land on
// the right slot (0-2 are IUnknown's).
#pragma once

#include "platform/com/unknown.h"
#include "platform/win32/types.h"

// ---- text-stream renderer

DEFINE_GUID(CLSID_TextStreamRenderer, 0xC1AA19C7, 0x0C75, 0x4C8D, 0x98, 0x42, 0x06, 0xA4, 0x00, 0x72, 0xE6, 0x34);
DEFINE_GUID(IID_ITextStreamRendererControl, 0x2478E068, 0x60FE, 0x47E5, 0x8E, 0xD0, 0xA1, 0x18, 0x44, 0x6C, 0xFA, 0x60);

// The name the renderer is added to the graph under.
inline constexpr WCHAR kTextStreamRendererName[] = u"Kesp Text Stream Renderer Filter";

// Called by the renderer on a thread of its own with each rendered caption or teletext picture: a
// memory device context holding a 32-bpp picture with per-pixel alpha, and its size. From the call
// on the device context belongs to the library, which deletes it when the next one arrives or when
// the on-screen display is released.
using TextStreamBitmapCallback = void (*)(HDC picture, DWORD width, DWORD height);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

struct ITextStreamRendererControl : IUnknown {
  // teletext
  virtual HRESULT OpenTeletext(DWORD value1, DWORD value2) = 0;  // slot 3
  virtual HRESULT TeletextPageUp() = 0;                          // 4
  virtual HRESULT TeletextPageDown() = 0;                        // 5
  virtual HRESULT TeletextRedPage() = 0;                         // 6
  virtual HRESULT TeletextGreenPage() = 0;                       // 7
  virtual HRESULT TeletextYellowPage() = 0;                      // 8
  virtual HRESULT TeletextBluePage() = 0;                        // 9
  virtual HRESULT TeletextFunctionKey(DWORD key) = 0;            // 10
  virtual HRESULT GetTeletextPageCount(DWORD* count) = 0;        // 11
  virtual HRESULT GoToTeletextPage(DWORD index) = 0;             // 12
  virtual HRESULT RefreshTeletextPage() = 0;                     // 13
  virtual HRESULT CloseTeletext() = 0;                           // 14
  // captions
  virtual HRESULT EnableCaption(DWORD value) = 0;     // 15
  virtual HRESULT SetCaptionWindow(HWND window) = 0;  // 16
  virtual HRESULT RefreshCaption() = 0;               // 17
  virtual HRESULT ResetCaption() = 0;                 // 18
  virtual HRESULT Reserved19() = 0;                   // 19, never called by the library
  virtual HRESULT SetFontWeight(DWORD weight) = 0;    // 20: 900 or 100
  virtual HRESULT SetAutoLineFeed1(DWORD value) = 0;  // 21
  virtual HRESULT SetAutoLineFeed2(DWORD value) = 0;  // 22
  // 1 once the renderer is connected in the live graph, 0 in the file-playback graph.
  virtual HRESULT SetLiveSource(DWORD live) = 0;                     // 23
  virtual HRESULT SetCaptionValues(DWORD value1, DWORD value2) = 0;  // 24
  // Mode 0 with the current video width and height, modes 1 and 2 with two zeros.
  virtual HRESULT SetDisplayMode(DWORD mode, DWORD width, DWORD height) = 0;  // 25
  virtual HRESULT SetBitmapCallback(TextStreamBitmapCallback callback) = 0;   // 26
  // Called whenever the on-screen display is resized.
  virtual HRESULT SetVideoSize(DWORD width, DWORD height) = 0;  // 27
  virtual HRESULT SetDecoderMode(DWORD mode) = 0;               // 28
  virtual HRESULT SetPageId(DWORD pageId) = 0;                  // 29
};

// ---- video decoders

// One class serves MPEG-2 and H.264 video; the audio decoders: AAC, and MPEG audio with AC-3 and
// DTS.
DEFINE_GUID(CLSID_OutsideVideoDecoder, 0xED5721C9, 0xE11D, 0x4031, 0x9C, 0xEC, 0xB1, 0x77, 0xE3, 0xC9, 0xF7, 0x3A);
DEFINE_GUID(CLSID_OutsideAacAudioDecoder, 0x6AC7C19E, 0x8CA0, 0x4E3D, 0x9A, 0x9F, 0x28, 0x81, 0xDE, 0x29, 0xE0, 0xAC);
DEFINE_GUID(CLSID_OutsideMpegAudioDecoder, 0x25A10C7E, 0xDD05, 0x4D34, 0x98, 0xD9, 0x68, 0xB9, 0x85, 0x13, 0x86, 0xB0);

DEFINE_GUID(IID_IVideoDecoderControl, 0xFCC01317, 0xB614, 0x4DD7, 0xA1, 0x27, 0xDD, 0x98, 0xB2, 0x96, 0x61, 0x4C);

// Output pin names the library disconnects when it replaces the video renderer.
inline constexpr WCHAR kMpegDecoderOutputPinName[] = u"Video Out";
inline constexpr WCHAR kDecoderOutputPinName[] = u"Output Pin";

// Range record of a picture setting, as the decoder fills it.
struct DecoderPictureRange {
  FLOAT Minimum;
  FLOAT Maximum;
  FLOAT Step;
  FLOAT Default;
};
static_assert(sizeof(DecoderPictureRange) == 16);

struct IVideoDecoderControl : IUnknown {
  virtual HRESULT Reserved3() = 0;  // slot 3, never called by the library
  virtual HRESULT Reserved4() = 0;  // 4, never called by the library
  // The rear graph sets 1 and 0 on a new H.264 decoder; file playback sets both to 1.
  virtual HRESULT SetDecoderSwitch1(DWORD value) = 0;  // 5
  virtual HRESULT SetDecoderSwitch2(DWORD value) = 0;  // 6
  virtual HRESULT SetDecoderSetting(DWORD value) = 0;  // 7
  // Picture settings 1 to 4: brightness, contrast, hue and saturation to the viewer.
  virtual HRESULT SetPictureSetting1(FLOAT value) = 0;  // 8
  virtual HRESULT SetPictureSetting2(FLOAT value) = 0;  // 9
  virtual HRESULT SetPictureSetting3(FLOAT value) = 0;  // 10
  virtual HRESULT SetPictureSetting4(FLOAT value) = 0;  // 11
  // Kind 0 to 3 selects the picture setting.
  virtual HRESULT GetPictureSettingRange(DWORD kind, DecoderPictureRange* range) = 0;  // 12
  // Grows while the decoder receives data; the viewer's watchdog reads it.
  virtual HRESULT GetReceivedDataCounter(DWORD* counter) = 0;        // 13
  virtual HRESULT GetHardwareAccelerationStatus(DWORD* status) = 0;  // 14
};

// ---- deinterlacer

DEFINE_GUID(IID_IDeinterlaceControl, 0x7FF1A58F, 0x0FCB, 0x453A, 0x86, 0x66, 0x1F, 0x26, 0x8A, 0x21, 0xBE, 0x74);

// The deinterlacer's mode codes, as the viewer's modes 1, 2 and 4 and every other mode map to them.
inline constexpr DWORD kDeinterlaceCodeMode1 = 1020;
inline constexpr DWORD kDeinterlaceCodeMode2 = 1023;
inline constexpr DWORD kDeinterlaceCodeMode4 = 1022;
inline constexpr DWORD kDeinterlaceCodeOther = 1021;

struct IDeinterlaceControl : IUnknown {
  virtual HRESULT Reserved3() = 0;                    // slot 3, never called by the library
  virtual HRESULT SetDeinterlaceMode(DWORD code) = 0;  // 4
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
