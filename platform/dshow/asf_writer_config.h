// The ASF writer's configuration: IConfigAsfWriter (the profile it records with) and
// IConfigAsfWriter2 (writer parameters). Slot order as the platform declares them.
#pragma once

#include "platform/com/unknown.h"
#include "platform/dshow/wm_profile.h"

// Only pointers to it are passed below, so this declaration is enough.
struct IPin;

DEFINE_GUID(IID_IConfigAsfWriter, 0x45086030, 0xF7E4, 0x486A, 0xB5, 0x04, 0x82, 0x6B, 0xB5, 0x79, 0x2A, 0x3B);
DEFINE_GUID(IID_IConfigAsfWriter2, 0x7989CCAA, 0x53F0, 0x44F0, 0x88, 0x4A, 0xF3, 0xB0, 0x3F, 0x6A, 0xE0, 0x66);

// IConfigAsfWriter2::SetParam parameters.
inline constexpr DWORD AM_CONFIGASFWRITER_PARAM_AUTOINDEX = 1;
inline constexpr DWORD AM_CONFIGASFWRITER_PARAM_MULTIPASS = 2;
inline constexpr DWORD AM_CONFIGASFWRITER_PARAM_DONTCOMPRESS = 3;

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// The profile can be given as a numeric identifier, a GUID or an IWMProfile object, each form with
// its own getter. Calls go by vtable slot, so a method inserted or moved here would send callers
// to the wrong one.
struct IConfigAsfWriter : IUnknown {
  virtual HRESULT ConfigureFilterUsingProfileId(DWORD dwProfileId) = 0;
  virtual HRESULT GetCurrentProfileId(DWORD* pdwProfileId) = 0;
  virtual HRESULT ConfigureFilterUsingProfileGuid(REFGUID guidProfile) = 0;
  virtual HRESULT GetCurrentProfileGuid(GUID* pProfileGuid) = 0;
  virtual HRESULT ConfigureFilterUsingProfile(IWMProfile* pProfile) = 0;
  virtual HRESULT GetCurrentProfile(IWMProfile** ppProfile) = 0;
};

// Its slots follow the inherited ones: IUnknown has three and IConfigAsfWriter adds six, so
// StreamNumFromPin sits at index 9. A method added to the base would shift them all.
struct IConfigAsfWriter2 : IConfigAsfWriter {
  virtual HRESULT StreamNumFromPin(IPin* pPin, WORD* pwStreamNum) = 0;
  virtual HRESULT SetParam(DWORD dwParam, DWORD dwParam1, DWORD dwParam2) = 0;
  virtual HRESULT GetParam(DWORD dwParam, DWORD* pdwParam1, DWORD* pdwParam2) = 0;
  virtual HRESULT ResetMultiPassState() = 0;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
