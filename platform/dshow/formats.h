// Format blocks of uncompressed video and audio media types, with the subtypes that name them:
// VIDEOINFOHEADER (FORMAT_VideoInfo) for RGB pictures and WAVEFORMATEX (FORMAT_WaveFormatEx) for
// PCM sound. Decoders offer them, renderers take them.
#pragma once

#include "platform/dshow/media_type.h"
#include "platform/win32/types.h"

// 32-bit RGB, one byte each of blue, green, red and an unused byte per pixel.
DEFINE_GUID(MEDIASUBTYPE_RGB32, 0xE436EB7E, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
// Linear PCM sound.
DEFINE_GUID(MEDIASUBTYPE_PCM, 0x00000001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);

// 88 bytes. A negative bmiHeader.biHeight is a top-down picture.
struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88);

inline constexpr WORD WAVE_FORMAT_PCM = 0x0001;

// 18 bytes, packed; cbSize extra bytes follow it in a format block.
#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
