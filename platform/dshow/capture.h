// What a video capture device offers for its picture: IAMVideoProcAmp (brightness, contrast, hue,
// saturation, ... as integers in the device's own ranges), in the platform's slot order with its
// platform IID.
#pragma once

#include "platform/com/unknown.h"

DEFINE_GUID(IID_IAMVideoProcAmp, 0xC6E13360, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);

// VideoProcAmpProperty.
inline constexpr LONG VideoProcAmp_Brightness = 0;
inline constexpr LONG VideoProcAmp_Contrast = 1;
inline constexpr LONG VideoProcAmp_Hue = 2;
inline constexpr LONG VideoProcAmp_Saturation = 3;
inline constexpr LONG VideoProcAmp_Sharpness = 4;
inline constexpr LONG VideoProcAmp_Gamma = 5;
inline constexpr LONG VideoProcAmp_ColorEnable = 6;
inline constexpr LONG VideoProcAmp_WhiteBalance = 7;
inline constexpr LONG VideoProcAmp_BacklightCompensation = 8;
inline constexpr LONG VideoProcAmp_Gain = 9;
// VideoProcAmpFlags.
inline constexpr LONG VideoProcAmp_Flags_Auto = 0x1;
inline constexpr LONG VideoProcAmp_Flags_Manual = 0x2;

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

struct IAMVideoProcAmp : IUnknown {
  virtual HRESULT GetRange(LONG Property, LONG* pMin, LONG* pMax, LONG* pSteppingDelta, LONG* pDefault,
                           LONG* pCapsFlags) = 0;
  virtual HRESULT Set(LONG Property, LONG lValue, LONG Flags) = 0;
  virtual HRESULT Get(LONG Property, LONG* lValue, LONG* Flags) = 0;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
