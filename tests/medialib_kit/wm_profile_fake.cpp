#include "tests/medialib_kit/wm_profile_fake.h"

#include <cstring>

namespace medialibkit {
// Named, not anonymous: FakeWmProfile, declared in the header, holds these.
namespace wm_profile_parts {

// A counted object of the kit; deleted at its last release.
template <typename Self>
struct Counted {
  std::atomic<ULONG> refs{1};
  ULONG addRef() { return ++refs; }
  ULONG release(Self* self) {
    const ULONG left = --refs;
    if (left == 0) delete self;
    return left;
  }
};

constexpr DWORD kProfileWidth = 320;
constexpr DWORD kProfileHeight = 240;

class FakeWmStream final : public IWMStreamConfig, public IWMVideoMediaProps, public IWMPropertyVault {
 public:
  FakeWmStream() {
    state.video.AvgTimePerFrame = 666666;
    state.video.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    state.video.bmiHeader.biWidth = kProfileWidth;
    state.video.bmiHeader.biHeight = kProfileHeight;
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IWMStreamConfig) *ppv = static_cast<IWMStreamConfig*>(this);
    else if (riid == IID_IWMMediaProps || riid == IID_IWMVideoMediaProps) *ppv = static_cast<IWMVideoMediaProps*>(this);
    else if (riid == IID_IWMPropertyVault) *ppv = static_cast<IWMPropertyVault*>(this);
    else return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return count.addRef(); }
  ULONG Release() override { return count.release(this); }

  HRESULT GetStreamType(GUID* t) override { return t ? (*t = MEDIATYPE_Video, S_OK) : E_POINTER; }
  HRESULT GetStreamNumber(WORD* n) override { return n ? (*n = 2, S_OK) : E_POINTER; }
  HRESULT SetStreamNumber(WORD) override { return E_NOTIMPL; }
  HRESULT GetStreamName(WCHAR*, WORD*) override { return E_NOTIMPL; }
  HRESULT SetStreamName(WCHAR*) override { return E_NOTIMPL; }
  HRESULT GetConnectionName(WCHAR*, WORD*) override { return E_NOTIMPL; }
  HRESULT SetConnectionName(WCHAR*) override { return E_NOTIMPL; }
  HRESULT GetBitrate(DWORD*) override { return E_NOTIMPL; }
  HRESULT SetBitrate(DWORD) override { return E_NOTIMPL; }
  HRESULT GetBufferWindow(DWORD*) override { return E_NOTIMPL; }
  HRESULT SetBufferWindow(DWORD) override { return E_NOTIMPL; }

  HRESULT GetType(GUID* t) override { return GetStreamType(t); }
  HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) override {
    if (size == nullptr) return E_POINTER;
    const DWORD needed = sizeof(WM_MEDIA_TYPE) + sizeof(VIDEOINFOHEADER);
    if (type == nullptr) return *size = needed, S_OK;
    if (*size < needed) return E_INVALIDARG;
    *type = WM_MEDIA_TYPE{};
    type->majortype = MEDIATYPE_Video;
    type->formattype = FORMAT_VideoInfo;
    type->cbFormat = sizeof(VIDEOINFOHEADER);
    type->pbFormat = reinterpret_cast<BYTE*>(type) + sizeof(WM_MEDIA_TYPE);
    std::memcpy(type->pbFormat, &state.video, sizeof(VIDEOINFOHEADER));
    *size = needed;
    return S_OK;
  }
  HRESULT SetMediaType(WM_MEDIA_TYPE* type) override {
    if (type == nullptr || type->pbFormat == nullptr || type->cbFormat < sizeof(VIDEOINFOHEADER)) return E_INVALIDARG;
    std::memcpy(&state.video, type->pbFormat, sizeof(VIDEOINFOHEADER));
    return S_OK;
  }
  HRESULT GetMaxKeyFrameSpacing(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT SetMaxKeyFrameSpacing(LONGLONG) override { return E_NOTIMPL; }
  HRESULT GetQuality(DWORD* q) override { return q ? (*q = state.quality, S_OK) : E_POINTER; }
  HRESULT SetQuality(DWORD q) override { return state.quality = q, S_OK; }

  HRESULT GetPropertyCount(DWORD*) override { return E_NOTIMPL; }
  HRESULT GetPropertyByName(const WCHAR*, WMT_ATTR_DATATYPE*, BYTE*, DWORD*) override { return E_NOTIMPL; }
  HRESULT SetProperty(const WCHAR* name, WMT_ATTR_DATATYPE type, BYTE* value, DWORD size) override {
    if (name == nullptr || std::u16string(name) != g_wszVBREnabled) return E_INVALIDARG;
    if (type != WMT_TYPE_BOOL || size != sizeof(BOOL) || value == nullptr) return E_INVALIDARG;
    state.vbrWritten = true;
    std::memcpy(&state.vbr, value, sizeof(BOOL));
    return S_OK;
  }
  HRESULT GetPropertyByIndex(DWORD, WCHAR*, DWORD*, WMT_ATTR_DATATYPE*, BYTE*, DWORD*) override { return E_NOTIMPL; }
  HRESULT CopyPropertiesFrom(IWMPropertyVault*) override { return E_NOTIMPL; }
  HRESULT Clear() override { return E_NOTIMPL; }

  WmVideoStreamState state;

 private:
  Counted<FakeWmStream> count;
};

}  // namespace wm_profile_parts

class FakeWmProfile final : public IWMProfile {
 public:
  explicit FakeWmProfile(DWORD index) : index_(index), stream_(new wm_profile_parts::FakeWmStream) {}
  ~FakeWmProfile() { stream_->Release(); }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IWMProfile) return E_NOINTERFACE;
    *ppv = static_cast<IWMProfile*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return count_.addRef(); }
  ULONG Release() override { return count_.release(this); }
  HRESULT GetVersion(WMT_VERSION* v) override { return v ? (*v = WMT_VER_8_0, S_OK) : E_POINTER; }
  HRESULT GetName(WCHAR*, DWORD*) override { return E_NOTIMPL; }
  HRESULT SetName(const WCHAR*) override { return E_NOTIMPL; }
  HRESULT GetDescription(WCHAR*, DWORD*) override { return E_NOTIMPL; }
  HRESULT SetDescription(const WCHAR*) override { return E_NOTIMPL; }
  HRESULT GetStreamCount(DWORD* n) override { return n ? (*n = 2, S_OK) : E_POINTER; }
  // Stream 0 is the sound, stream 1 the picture.
  HRESULT GetStream(DWORD index, IWMStreamConfig** config) override {
    if (config == nullptr) return E_POINTER;
    *config = nullptr;
    if (index != 1) return E_INVALIDARG;
    stream_->AddRef();
    *config = stream_;
    return S_OK;
  }
  HRESULT GetStreamByNumber(WORD, IWMStreamConfig**) override { return E_NOTIMPL; }
  HRESULT RemoveStream(IWMStreamConfig*) override { return E_NOTIMPL; }
  HRESULT RemoveStreamByNumber(WORD) override { return E_NOTIMPL; }
  HRESULT AddStream(IWMStreamConfig*) override { return E_NOTIMPL; }
  HRESULT ReconfigStream(IWMStreamConfig* config) override {
    if (config != static_cast<IWMStreamConfig*>(stream_)) return E_INVALIDARG;
    stream_->state.reconfigured = true;
    return S_OK;
  }
  HRESULT CreateNewStream(REFGUID, IWMStreamConfig**) override { return E_NOTIMPL; }
  HRESULT GetMutualExclusionCount(DWORD*) override { return E_NOTIMPL; }
  HRESULT GetMutualExclusion(DWORD, IUnknown**) override { return E_NOTIMPL; }
  HRESULT RemoveMutualExclusion(IUnknown*) override { return E_NOTIMPL; }
  HRESULT AddMutualExclusion(IUnknown*) override { return E_NOTIMPL; }
  HRESULT CreateNewMutualExclusion(IUnknown**) override { return E_NOTIMPL; }

  DWORD index() const { return index_; }
  WmVideoStreamState state() const { return stream_->state; }

 private:
  DWORD index_;
  wm_profile_parts::FakeWmStream* stream_;
  wm_profile_parts::Counted<FakeWmProfile> count_;
};

namespace {

class FakeWmManagerObject final : public IWMProfileManager2 {
 public:
  explicit FakeWmManagerObject(FakeWmProfileManager* script) : script_(script) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IWMProfileManager && riid != IID_IWMProfileManager2) return E_NOINTERFACE;
    *ppv = static_cast<IWMProfileManager2*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return count_.addRef(); }
  ULONG Release() override { return count_.release(this); }
  HRESULT CreateEmptyProfile(WMT_VERSION, IWMProfile**) override { return E_NOTIMPL; }
  HRESULT LoadProfileByID(REFGUID, IWMProfile**) override { return E_NOTIMPL; }
  HRESULT LoadProfileByData(const WCHAR*, IWMProfile**) override { return E_NOTIMPL; }
  HRESULT SaveProfile(IWMProfile*, WCHAR*, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetSystemProfileCount(DWORD* n) override {
    if (const HRESULT hr = script_->failure("count"); FAILED(hr)) return hr;
    return n ? (*n = script_->profileCount(), S_OK) : E_POINTER;
  }
  HRESULT LoadSystemProfile(DWORD index, IWMProfile** profile) override {
    if (profile == nullptr) return E_POINTER;
    *profile = nullptr;
    if (const HRESULT hr = script_->failure("load"); FAILED(hr)) return hr;
    if (index >= script_->profileCount()) return E_INVALIDARG;
    script_->noteLoaded(index);
    *profile = new FakeWmProfile(index);
    return S_OK;
  }
  HRESULT GetSystemProfileVersion(WMT_VERSION* v) override { return v ? (*v = WMT_VER_8_0, S_OK) : E_POINTER; }
  HRESULT SetSystemProfileVersion(WMT_VERSION v) override {
    if (const HRESULT hr = script_->failure("version"); FAILED(hr)) return hr;
    script_->noteVersion(v);
    return S_OK;
  }

 private:
  FakeWmProfileManager* script_;
  wm_profile_parts::Counted<FakeWmManagerObject> count_;
};

}  // namespace

FakeWmProfileManager::FakeWmProfileManager(DWORD profileCount) : count_(profileCount) {
  dshow::setProfileManagerFactory([this](IWMProfileManager** out) -> HRESULT {
    if (const HRESULT hr = failure("create"); FAILED(hr)) return hr;
    *out = new FakeWmManagerObject(this);
    return S_OK;
  });
}

FakeWmProfileManager::~FakeWmProfileManager() { dshow::setProfileManagerFactory({}); }

void FakeWmProfileManager::fail(const std::string& step, HRESULT hr) {
  std::lock_guard<std::mutex> lock(mu_);
  failures_[step] = hr;
}

HRESULT FakeWmProfileManager::failure(const std::string& step) const {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = failures_.find(step);
  return it == failures_.end() ? S_OK : it->second;
}

std::vector<DWORD> FakeWmProfileManager::loaded() const {
  std::lock_guard<std::mutex> lock(mu_);
  return loaded_;
}

void FakeWmProfileManager::noteLoaded(DWORD index) {
  std::lock_guard<std::mutex> lock(mu_);
  loaded_.push_back(index);
}

DWORD profileIndexOf(IWMProfile* profile) {
  auto* fake = dynamic_cast<FakeWmProfile*>(profile);
  return fake ? fake->index() : 0xFFFFFFFF;
}

WmVideoStreamState profileVideoState(IWMProfile* profile) {
  auto* fake = dynamic_cast<FakeWmProfile*>(profile);
  return fake ? fake->state() : WmVideoStreamState{};
}

// ---- the ASF writer

dshowkit::Ref<FakeAsfWriter> FakeAsfWriter::create(std::set<DWORD> rejectedProfiles) {
  return dshowkit::Ref<FakeAsfWriter>::share(new FakeAsfWriter(std::move(rejectedProfiles)));
}

FakeAsfWriter::FakeAsfWriter(std::set<DWORD> rejected)
    : CBaseFilter(NAME("Kit ASF writer"), nullptr, &lock_, CLSID_WMAsfWriter),
      video_(this, &lock_, u"Video", MEDIATYPE_Video),
      audio_(this, &lock_, u"Audio", MEDIATYPE_Audio),
      rejected_(std::move(rejected)) {}

HRESULT FakeAsfWriter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
  if (riid == IID_IConfigAsfWriter) return GetInterface(static_cast<IConfigAsfWriter*>(this), ppv);
  if (riid == IID_IConfigAsfWriter2) return GetInterface(static_cast<IConfigAsfWriter2*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* FakeAsfWriter::GetPin(int n) {
  if (n == 0) return &video_;
  if (n == 1) return &audio_;
  return nullptr;
}

HRESULT FakeAsfWriter::SetFileName(LPCOLESTR name, const AM_MEDIA_TYPE*) {
  if (name == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(mu_);
  fileName_ = name;
  return S_OK;
}

HRESULT FakeAsfWriter::ConfigureFilterUsingProfile(IWMProfile* profile) {
  const DWORD index = profileIndexOf(profile);
  std::lock_guard<std::mutex> lock(mu_);
  offered_.push_back(index);
  if (rejected_.count(index)) return E_FAIL;
  taken_ = index;
  takenStream_ = profileVideoState(profile);
  return S_OK;
}

HRESULT FakeAsfWriter::SetParam(DWORD param, DWORD value1, DWORD value2) {
  std::lock_guard<std::mutex> lock(mu_);
  params_.push_back({param, value1, value2});
  return S_OK;
}

std::vector<DWORD> FakeAsfWriter::offered() const {
  std::lock_guard<std::mutex> lock(mu_);
  return offered_;
}
DWORD FakeAsfWriter::taken() const {
  std::lock_guard<std::mutex> lock(mu_);
  return taken_;
}
WmVideoStreamState FakeAsfWriter::takenStream() const {
  std::lock_guard<std::mutex> lock(mu_);
  return takenStream_;
}
std::vector<std::array<DWORD, 3>> FakeAsfWriter::params() const {
  std::lock_guard<std::mutex> lock(mu_);
  return params_;
}
std::u16string FakeAsfWriter::fileName() const {
  std::lock_guard<std::mutex> lock(mu_);
  return fileName_;
}

}  // namespace medialibkit
