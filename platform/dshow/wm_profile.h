// Windows Media profiles: the profile manager (WMCreateProfileManager, IWMProfileManager2), a
// profile with its streams (IWMProfile, IWMStreamConfig), and the property interfaces a stream
// configuration answers (IWMMediaProps, IWMVideoMediaProps, IWMPropertyVault). Slot order as the
// platform declares them. WMCreateProfileManager hands out the manager installed in the process
// (setProfileManagerFactory, for tests), else the built-in manager over the system profile table
// (wm_profile.cpp): each profile has the sound at stream position 0 and the picture at 1.
#pragma once

#include <functional>

#include "platform/com/unknown.h"
#include "platform/dshow/media_type.h"
#include "platform/win32/types.h"

DEFINE_GUID(IID_IWMProfileManager, 0xD16679F2, 0x6CA0, 0x472D, 0x8D, 0x31, 0x2F, 0x5D, 0x55, 0xAE, 0xE1, 0x55);
DEFINE_GUID(IID_IWMProfileManager2, 0x7A924E51, 0x73C1, 0x494D, 0x80, 0x19, 0x23, 0xD3, 0x7E, 0xD9, 0xB8, 0x9A);
DEFINE_GUID(IID_IWMProfile, 0x96406BDB, 0x2B2B, 0x11D3, 0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF);
DEFINE_GUID(IID_IWMStreamConfig, 0x96406BDC, 0x2B2B, 0x11D3, 0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF);
DEFINE_GUID(IID_IWMMediaProps, 0x96406BCE, 0x2B2B, 0x11D3, 0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF);
DEFINE_GUID(IID_IWMVideoMediaProps, 0x96406BCF, 0x2B2B, 0x11D3, 0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF);
DEFINE_GUID(IID_IWMPropertyVault, 0x72995A79, 0x5090, 0x42A4, 0x9C, 0x8C, 0xD9, 0xD0, 0xB6, 0xD3, 0x4B, 0xE5);

enum WMT_VERSION : DWORD {
  WMT_VER_4_0 = 0x00040000,
  WMT_VER_7_0 = 0x00070000,
  WMT_VER_8_0 = 0x00080000,
  WMT_VER_9_0 = 0x00090000,
};

enum WMT_ATTR_DATATYPE : DWORD {
  WMT_TYPE_DWORD = 0,
  WMT_TYPE_STRING = 1,
  WMT_TYPE_BINARY = 2,
  WMT_TYPE_BOOL = 3,
  WMT_TYPE_QWORD = 4,
  WMT_TYPE_WORD = 5,
  WMT_TYPE_GUID = 6,
};

// A media type as the profile interfaces pass it: the media type record, its format block placed
// right after it in the same buffer.
using WM_MEDIA_TYPE = AM_MEDIA_TYPE;

// The property of a stream's vault that turns variable bit rate on or off (WMT_TYPE_BOOL).
inline constexpr WCHAR g_wszVBREnabled[] = u"_VBRENABLED";

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

struct IWMStreamConfig : IUnknown {
  virtual HRESULT GetStreamType(GUID* pguidStreamType) = 0;
  virtual HRESULT GetStreamNumber(WORD* pwStreamNum) = 0;
  virtual HRESULT SetStreamNumber(WORD wStreamNum) = 0;
  virtual HRESULT GetStreamName(WCHAR* pwszStreamName, WORD* pcchStreamName) = 0;
  virtual HRESULT SetStreamName(WCHAR* pwszStreamName) = 0;
  virtual HRESULT GetConnectionName(WCHAR* pwszInputName, WORD* pcchInputName) = 0;
  virtual HRESULT SetConnectionName(WCHAR* pwszInputName) = 0;
  virtual HRESULT GetBitrate(DWORD* pdwBitrate) = 0;
  virtual HRESULT SetBitrate(DWORD pdwBitrate) = 0;
  virtual HRESULT GetBufferWindow(DWORD* pmsBufferWindow) = 0;
  virtual HRESULT SetBufferWindow(DWORD msBufferWindow) = 0;
};

struct IWMMediaProps : IUnknown {
  virtual HRESULT GetType(GUID* pguidType) = 0;
  // With a null type, *pcbType receives the size the type needs (record and format block).
  virtual HRESULT GetMediaType(WM_MEDIA_TYPE* pType, DWORD* pcbType) = 0;
  virtual HRESULT SetMediaType(WM_MEDIA_TYPE* pType) = 0;
};

struct IWMVideoMediaProps : IWMMediaProps {
  virtual HRESULT GetMaxKeyFrameSpacing(LONGLONG* pllTime) = 0;
  virtual HRESULT SetMaxKeyFrameSpacing(LONGLONG llTime) = 0;
  virtual HRESULT GetQuality(DWORD* pdwQuality) = 0;
  virtual HRESULT SetQuality(DWORD dwQuality) = 0;
};

struct IWMPropertyVault : IUnknown {
  virtual HRESULT GetPropertyCount(DWORD* pdwCount) = 0;
  virtual HRESULT GetPropertyByName(const WCHAR* pszName, WMT_ATTR_DATATYPE* pType, BYTE* pValue, DWORD* pdwSize) = 0;
  virtual HRESULT SetProperty(const WCHAR* pszName, WMT_ATTR_DATATYPE pType, BYTE* pValue, DWORD dwSize) = 0;
  virtual HRESULT GetPropertyByIndex(DWORD dwIndex, WCHAR* pszName, DWORD* pdwNameLen, WMT_ATTR_DATATYPE* pType,
                                     BYTE* pValue, DWORD* pdwSize) = 0;
  virtual HRESULT CopyPropertiesFrom(IWMPropertyVault* pIWMPropertyVault) = 0;
  virtual HRESULT Clear() = 0;
};

struct IWMProfile : IUnknown {
  virtual HRESULT GetVersion(WMT_VERSION* pdwVersion) = 0;
  virtual HRESULT GetName(WCHAR* pwszName, DWORD* pcchName) = 0;
  virtual HRESULT SetName(const WCHAR* pwszName) = 0;
  virtual HRESULT GetDescription(WCHAR* pwszDescription, DWORD* pcchDescription) = 0;
  virtual HRESULT SetDescription(const WCHAR* pwszDescription) = 0;
  virtual HRESULT GetStreamCount(DWORD* pcStreams) = 0;
  virtual HRESULT GetStream(DWORD dwStreamIndex, IWMStreamConfig** ppConfig) = 0;
  virtual HRESULT GetStreamByNumber(WORD wStreamNum, IWMStreamConfig** ppConfig) = 0;
  virtual HRESULT RemoveStream(IWMStreamConfig* pConfig) = 0;
  virtual HRESULT RemoveStreamByNumber(WORD wStreamNum) = 0;
  virtual HRESULT AddStream(IWMStreamConfig* pConfig) = 0;
  virtual HRESULT ReconfigStream(IWMStreamConfig* pConfig) = 0;
  virtual HRESULT CreateNewStream(REFGUID guidStreamType, IWMStreamConfig** ppConfig) = 0;
  virtual HRESULT GetMutualExclusionCount(DWORD* pcME) = 0;
  virtual HRESULT GetMutualExclusion(DWORD dwMEIndex, IUnknown** ppME) = 0;
  virtual HRESULT RemoveMutualExclusion(IUnknown* pME) = 0;
  virtual HRESULT AddMutualExclusion(IUnknown* pME) = 0;
  virtual HRESULT CreateNewMutualExclusion(IUnknown** ppME) = 0;
};

struct IWMProfileManager : IUnknown {
  virtual HRESULT CreateEmptyProfile(WMT_VERSION dwVersion, IWMProfile** ppProfile) = 0;
  virtual HRESULT LoadProfileByID(REFGUID guidProfile, IWMProfile** ppProfile) = 0;
  virtual HRESULT LoadProfileByData(const WCHAR* pwszProfile, IWMProfile** ppProfile) = 0;
  virtual HRESULT SaveProfile(IWMProfile* pIWMProfile, WCHAR* pwszProfile, DWORD* pdwLength) = 0;
  virtual HRESULT GetSystemProfileCount(DWORD* pcProfiles) = 0;
  virtual HRESULT LoadSystemProfile(DWORD dwProfileIndex, IWMProfile** ppProfile) = 0;
};

struct IWMProfileManager2 : IWMProfileManager {
  virtual HRESULT GetSystemProfileVersion(WMT_VERSION* pdwVersion) = 0;
  virtual HRESULT SetSystemProfileVersion(WMT_VERSION dwVersion) = 0;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

HRESULT WMCreateProfileManager(IWMProfileManager** ppProfileManager);

namespace dshow {

// What WMCreateProfileManager calls to make a manager (a counted reference in *manager); an empty
// function removes it.
using ProfileManagerFactory = std::function<HRESULT(IWMProfileManager** manager)>;
void setProfileManagerFactory(ProfileManagerFactory factory);

}  // namespace dshow
