// The profile manager behind WMCreateProfileManager: the process's installed factory when there
// is one, else the built-in manager over the table of system profiles below. A system profile has
// two streams, the sound (stream number 1, position 0) and the picture (stream number 2, position
// 1); each stream configuration answers its media type, the picture's quality and key-frame
// spacing, and a property vault. GetStream hands out a copy; ReconfigStream takes a changed copy
// back into the profile by its stream number.
#include "platform/dshow/wm_profile.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/formats.h"
#include "platform/win32/status.h"

namespace {

// Serves ready-made recording profiles through reference-counted COM objects.
// WMCreateProfileManager picks a manager, the manager turns a table row into a profile holding two
// stream states, and the profile wraps a copy of a state in a configuration object for each
// request. Edits to that object stay private until ReconfigStream stores them, so the order is
// get, change, reconfigure. The factory and each profile's stream list have their own mutex; the
// other state carries no lock. Every object starts with one reference, which belongs to whoever
// receives the pointer.
std::mutex g_factoryMu;
// Read and written under g_factoryMu; while it is empty the built-in manager is used.
dshow::ProfileManagerFactory g_factory;

// One system profile: picture size and rate, bit rates, picture quality.
struct SystemProfileRow {
  // Points to a string literal, so the row needs no ownership; SystemProfile makes its own copy.
  const char16_t* name;
  LONG width, height;
  // Divisor in videoStream, so a row must not hold 0.
  DWORD framesPerSecond;
  // Bits per second. The rate in a row's name is the sum of the two: 20'000 + 8'000 gives the 28
  // kbit/s of the first row.
  DWORD videoBitRate, audioBitRate;
  DWORD audioRate;
  WORD audioChannels;
  // On the 0 to 100 scale that StreamConfig::SetQuality enforces.
  DWORD quality;
};

// The system profiles, by index: from dial-up sizes to full-resolution local recordings.
constexpr auto kSystemProfiles = std::to_array<SystemProfileRow>({
    {u"Video 160x120 15 fps, 28 kbit/s", 160, 120, 15, 20'000, 8'000, 8000, 1, 50},
    {u"Video 160x120 15 fps, 43 kbit/s", 160, 120, 15, 33'000, 10'000, 11025, 1, 50},
    {u"Video 176x144 15 fps, 56 kbit/s", 176, 144, 15, 40'000, 16'000, 16000, 1, 60},
    {u"Video 176x144 15 fps, 100 kbit/s", 176, 144, 15, 84'000, 16'000, 16000, 1, 60},
    {u"Video 240x180 15 fps, 150 kbit/s", 240, 180, 15, 118'000, 32'000, 22050, 2, 60},
    {u"Video 240x180 30 fps, 200 kbit/s", 240, 180, 30, 168'000, 32'000, 22050, 2, 65},
    {u"Video 320x240 15 fps, 250 kbit/s", 320, 240, 15, 218'000, 32'000, 32000, 2, 65},
    {u"Video 320x240 30 fps, 300 kbit/s", 320, 240, 30, 268'000, 32'000, 32000, 2, 70},
    {u"Video 320x240 30 fps, 400 kbit/s", 320, 240, 30, 336'000, 64'000, 44100, 2, 70},
    {u"Video 320x240 30 fps, 500 kbit/s", 320, 240, 30, 436'000, 64'000, 44100, 2, 75},
    {u"Video 320x240 30 fps, 700 kbit/s", 320, 240, 30, 636'000, 64'000, 44100, 2, 75},
    {u"Video 352x288 25 fps, 750 kbit/s", 352, 288, 25, 686'000, 64'000, 44100, 2, 75},
    {u"Video 352x288 30 fps, 1 Mbit/s", 352, 288, 30, 936'000, 64'000, 48000, 2, 75},
    {u"Video 480x360 30 fps, 1 Mbit/s", 480, 360, 30, 936'000, 64'000, 48000, 2, 75},
    {u"Video 480x360 30 fps, 1.5 Mbit/s", 480, 360, 30, 1'372'000, 128'000, 48000, 2, 80},
    {u"Video 512x384 30 fps, 1.5 Mbit/s", 512, 384, 30, 1'372'000, 128'000, 48000, 2, 80},
    {u"Video 512x384 30 fps, 2 Mbit/s", 512, 384, 30, 1'872'000, 128'000, 48000, 2, 80},
    {u"Video 640x360 30 fps, 1.5 Mbit/s", 640, 360, 30, 1'372'000, 128'000, 48000, 2, 80},
    {u"Video 640x360 30 fps, 2 Mbit/s", 640, 360, 30, 1'872'000, 128'000, 48000, 2, 80},
    {u"Video 640x480 30 fps, 2 Mbit/s", 640, 480, 30, 1'872'000, 128'000, 48000, 2, 80},
    {u"Video 640x480 30 fps, 3 Mbit/s", 640, 480, 30, 2'872'000, 128'000, 48000, 2, 85},
    {u"Video 720x480 30 fps, 3 Mbit/s", 720, 480, 30, 2'872'000, 128'000, 48000, 2, 85},
    {u"Video 720x480 30 fps, 4 Mbit/s", 720, 480, 30, 3'808'000, 192'000, 48000, 2, 85},
    {u"Video 720x576 25 fps, 4 Mbit/s", 720, 576, 25, 3'808'000, 192'000, 48000, 2, 85},
    {u"Video 640x480 30 fps, 1 Mbit/s", 640, 480, 30, 872'000, 128'000, 48000, 2, 75},
    {u"Video 640x480 30 fps, 1.5 Mbit/s", 640, 480, 30, 1'372'000, 128'000, 48000, 2, 80},
    {u"Video 640x480 30 fps, 2.5 Mbit/s", 640, 480, 30, 2'372'000, 128'000, 48000, 2, 85},
});

// Media times count units of 100 ns, ten million to the second.
constexpr REFERENCE_TIME kUnitsPerSecond = 10'000'000;

// Counter embedded in each COM class here. The owner passes its own concrete type, so the delete
// runs the right destructor although the interfaces declare no virtual one.
template <typename Self>
struct RefCount {
  // Starts at 1, so the pointer from new can be handed out without a further AddRef.
  std::atomic<ULONG> refs{1};
  ULONG add() { return ++refs; }
  ULONG release(Self* self) {
    // The result of the decrement is kept in a local for two reasons: another thread may change
    // the counter right afterwards, and after the delete this counter no longer exists, since it
    // is a member of the deleted object.
    const ULONG left = --refs;
    if (left == 0) delete self;
    return left;
  }
};

// What a stream configuration holds.
struct StreamState {
  // Set once by videoStream or audioStream; no interface method changes it, and it decides which
  // interfaces the configuration answers.
  GUID type = GUID_NULL;
  WORD number = 0;
  std::u16string name;
  std::u16string connection;
  DWORD bitRate = 0;
  // In milliseconds, so both streams start with a 3-second window.
  DWORD bufferWindow = 3000;
  // Its length is fixed when the stream is built; SetMediaType overwrites the bytes but never
  // resizes it.
  std::vector<BYTE> format;  // VIDEOINFOHEADER or WAVEFORMATEX
  GUID subtype = GUID_NULL;
  GUID formatType = GUID_NULL;
  DWORD quality = 0;
  // In 100 ns units.
  LONGLONG keySpacing = 0;
  struct Property {
    WMT_ATTR_DATATYPE type;
    std::vector<BYTE> value;
  };
  // Ordered by name, which gives GetPropertyByIndex its order; adding a property can shift the
  // indexes of those after it.
  std::map<std::u16string, Property> properties;
};

// One object with three interface bases, each carrying its own IUnknown. The single AddRef and
// Release override all of them, so a reference taken through one interface may be released through
// another.
class StreamConfig final : public IWMStreamConfig, public IWMVideoMediaProps, public IWMPropertyVault {
 public:
  explicit StreamConfig(StreamState state) : state_(std::move(state)) {}
  // Lets ReconfigStream read the edited state; the reference is valid only while the configuration
  // lives.
  const StreamState& state() const { return state_; }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // IUnknown is answered through the IWMStreamConfig base every time, because COM compares
    // IUnknown pointers to decide whether two interfaces belong to one object. Further down,
    // IWMMediaProps is available on both streams, but IWMVideoMediaProps only on the picture.
    if (riid == IID_IUnknown || riid == IID_IWMStreamConfig) {
      *ppv = static_cast<IWMStreamConfig*>(this);
    } else if (riid == IID_IWMMediaProps || (riid == IID_IWMVideoMediaProps && state_.type == MEDIATYPE_Video)) {
      *ppv = static_cast<IWMVideoMediaProps*>(this);
    } else if (riid == IID_IWMPropertyVault) {
      *ppv = static_cast<IWMPropertyVault*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.add(); }
  ULONG Release() override { return refs_.release(this); }

  // The comma expression stores the value and then yields S_OK; the one-line getters below use the
  // same pattern, with E_POINTER for a null output.
  HRESULT GetStreamType(GUID* type) override { return type ? (*type = state_.type, S_OK) : E_POINTER; }
  HRESULT GetStreamNumber(WORD* n) override { return n ? (*n = state_.number, S_OK) : E_POINTER; }
  // Accepts 1 to 63. ReconfigStream finds its target by number and type, so a picture renumbered
  // from 2 to 5 no longer matches and is refused there.
  HRESULT SetStreamNumber(WORD n) override { return n == 0 || n > 63 ? E_INVALIDARG : (state_.number = n, S_OK); }
  HRESULT GetStreamName(WCHAR* name, WORD* length) override { return text(state_.name, name, length); }
  HRESULT SetStreamName(WCHAR* name) override { return name ? (state_.name = name, S_OK) : E_POINTER; }
  HRESULT GetConnectionName(WCHAR* name, WORD* length) override { return text(state_.connection, name, length); }
  HRESULT SetConnectionName(WCHAR* name) override { return name ? (state_.connection = name, S_OK) : E_POINTER; }
  HRESULT GetBitrate(DWORD* rate) override { return rate ? (*rate = state_.bitRate, S_OK) : E_POINTER; }
  // Changes only this field; the rate written inside the format block stays as it was until
  // SetMediaType replaces the block.
  HRESULT SetBitrate(DWORD rate) override { return state_.bitRate = rate, S_OK; }
  HRESULT GetBufferWindow(DWORD* ms) override { return ms ? (*ms = state_.bufferWindow, S_OK) : E_POINTER; }
  HRESULT SetBufferWindow(DWORD ms) override { return state_.bufferWindow = ms, S_OK; }

  HRESULT GetType(GUID* type) override { return GetStreamType(type); }
  // Meant to be called twice: first with a null type to learn the size, then with a buffer of at
  // least that size. A buffer that is too small gets the needed size back along with the error.
  HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) override {
    if (size == nullptr) return E_POINTER;
    const DWORD needed = static_cast<DWORD>(sizeof(WM_MEDIA_TYPE) + state_.format.size());
    if (type == nullptr) return *size = needed, S_OK;
    if (*size < needed) return *size = needed, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    *type = WM_MEDIA_TYPE{};
    type->majortype = state_.type;
    type->subtype = state_.subtype;
    type->bFixedSizeSamples = state_.type == MEDIATYPE_Audio;
    type->bTemporalCompression = state_.type == MEDIATYPE_Video;
    type->formattype = state_.formatType;
    type->cbFormat = static_cast<ULONG>(state_.format.size());
    // The format block sits in the caller's buffer right behind the record, so it is not freed
    // separately, and the pointer goes stale if the buffer is copied or moved.
    type->pbFormat = reinterpret_cast<BYTE*>(type) + sizeof(WM_MEDIA_TYPE);
    std::memcpy(type->pbFormat, state_.format.data(), state_.format.size());
    *size = needed;
    return S_OK;
  }
  HRESULT SetMediaType(WM_MEDIA_TYPE* type) override {
    if (type == nullptr) return E_POINTER;
    // The major type and format type cannot be changed, and the block must be at least as long as
    // the stored one. A longer block is accepted, but only the stored length is copied, which
    // keeps the size reported by GetMediaType constant.
    if (type->majortype != state_.type || type->formattype != state_.formatType || type->pbFormat == nullptr ||
        type->cbFormat < state_.format.size())
      return E_INVALIDARG;
    state_.subtype = type->subtype;
    std::memcpy(state_.format.data(), type->pbFormat, state_.format.size());
    return S_OK;
  }
  HRESULT GetMaxKeyFrameSpacing(LONGLONG* t) override { return t ? (*t = state_.keySpacing, S_OK) : E_POINTER; }
  // Negative spacing is refused; 0 is accepted.
  HRESULT SetMaxKeyFrameSpacing(LONGLONG t) override { return t < 0 ? E_INVALIDARG : (state_.keySpacing = t, S_OK); }
  HRESULT GetQuality(DWORD* q) override { return q ? (*q = state_.quality, S_OK) : E_POINTER; }
  HRESULT SetQuality(DWORD q) override { return q > 100 ? E_INVALIDARG : (state_.quality = q, S_OK); }

  HRESULT GetPropertyCount(DWORD* n) override {
    return n ? (*n = static_cast<DWORD>(state_.properties.size()), S_OK) : E_POINTER;
  }
  // With a null value only the type and size are reported. An unknown name gives E_INVALIDARG.
  HRESULT GetPropertyByName(const WCHAR* name, WMT_ATTR_DATATYPE* type, BYTE* value, DWORD* size) override {
    if (name == nullptr || type == nullptr || size == nullptr) return E_POINTER;
    const auto it = state_.properties.find(name);
    if (it == state_.properties.end()) return E_INVALIDARG;
    return copyValue(it->second, type, value, size);
  }
  // Adds the property or replaces both type and value of an existing one. Null data is allowed
  // only with size 0, which stores an empty value.
  HRESULT SetProperty(const WCHAR* name, WMT_ATTR_DATATYPE type, BYTE* value, DWORD size) override {
    if (name == nullptr || (value == nullptr && size != 0)) return E_POINTER;
    // The BOOL length is the only one checked; values of other types are stored with whatever size
    // the caller gives.
    if (type == WMT_TYPE_BOOL && size != sizeof(BOOL)) return E_INVALIDARG;
    state_.properties[name] = {type, std::vector<BYTE>(value, value + size)};
    return S_OK;
  }
  // Name and value each follow the size-query protocol, so passing null for both returns the two
  // lengths in one call. The name is handled first: if only the value buffer is too small, the
  // name has already been written when the error returns.
  HRESULT GetPropertyByIndex(DWORD index, WCHAR* name, DWORD* nameLength, WMT_ATTR_DATATYPE* type, BYTE* value,
                             DWORD* size) override {
    if (nameLength == nullptr || type == nullptr || size == nullptr) return E_POINTER;
    if (index >= state_.properties.size()) return E_INVALIDARG;
    auto it = state_.properties.begin();
    std::advance(it, index);
    // In characters, including the terminator; c_str() supplies that terminator in the copy below.
    const DWORD needed = static_cast<DWORD>(it->first.size() + 1);
    if (name != nullptr) {
      if (*nameLength < needed) return *nameLength = needed, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
      std::copy(it->first.c_str(), it->first.c_str() + needed, name);
    }
    *nameLength = needed;
    return copyValue(it->second, type, value, size);
  }
  HRESULT CopyPropertiesFrom(IWMPropertyVault* other) override {
    // Needs access to the other object's map, so it accepts only vaults of this class; a null
    // pointer or another implementation ends in E_INVALIDARG.
    auto* from = dynamic_cast<StreamConfig*>(other);
    if (from == nullptr) return E_INVALIDARG;
    // Replaces the whole set: properties that exist only here are lost, not merged.
    state_.properties = from->state_.properties;
    return S_OK;
  }
  HRESULT Clear() override { return state_.properties.clear(), S_OK; }

 private:
  static HRESULT text(const std::u16string& s, WCHAR* out, WORD* length) {
    if (length == nullptr) return E_POINTER;
    // The interface reports lengths as WORD, so the count is capped at 65,535. A 70,000-character
    // name is returned as its first 65,534 characters plus terminator.
    const WORD needed = static_cast<WORD>(std::min<std::size_t>(s.size() + 1, 0xFFFF));
    if (out != nullptr) {
      if (*length < needed) return *length = needed, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
      std::copy(s.c_str(), s.c_str() + needed - 1, out);
      // Written separately because a name cut by the cap has no terminator at that position.
      out[needed - 1] = 0;
    }
    *length = needed;
    return S_OK;
  }
  // Shared end of both property getters. The type is set before the size check, so it is valid
  // even when the buffer proves too small.
  static HRESULT copyValue(const StreamState::Property& p, WMT_ATTR_DATATYPE* type, BYTE* value, DWORD* size) {
    *type = p.type;
    const DWORD needed = static_cast<DWORD>(p.value.size());
    if (value != nullptr) {
      if (*size < needed) return *size = needed, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
      std::memcpy(value, p.value.data(), needed);
    }
    *size = needed;
    return S_OK;
  }

  // This object's own copy, with no lock around it; callers sharing a configuration between
  // threads must serialize their calls.
  StreamState state_;
  RefCount<StreamConfig> refs_;
};

StreamState videoStream(const SystemProfileRow& row) {
  StreamState s;
  s.type = MEDIATYPE_Video;
  s.number = 2;
  s.name = u"Video Stream";
  s.connection = u"Video";
  s.bitRate = row.videoBitRate;
  s.subtype = GUID_NULL;
  s.formatType = FORMAT_VideoInfo;
  s.quality = row.quality;
  // 8 x 10,000,000 = 80,000,000 units, at most 8 seconds between key frames.
  s.keySpacing = 8 * kUnitsPerSecond;
  // Zeroed first, so the fields not set below, such as biCompression and biSizeImage, are 0.
  VIDEOINFOHEADER v{};
  v.rcSource = {0, 0, row.width, row.height};
  v.rcTarget = v.rcSource;
  v.dwBitRate = row.videoBitRate;
  // Integer division drops the remainder: 15 fps gives 666,666 units and 30 fps 333,333, while 25
  // fps gives exactly 400,000.
  v.AvgTimePerFrame = kUnitsPerSecond / row.framesPerSecond;
  v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  v.bmiHeader.biWidth = row.width;
  v.bmiHeader.biHeight = row.height;
  v.bmiHeader.biPlanes = 1;
  v.bmiHeader.biBitCount = 24;
  s.format.resize(sizeof v);
  std::memcpy(s.format.data(), &v, sizeof v);
  // Stored as a full BOOL, the size SetProperty demands, so the picture's vault begins with one
  // entry, variable bit rate off.
  BOOL vbr = FALSE;
  s.properties[g_wszVBREnabled] = {WMT_TYPE_BOOL, std::vector<BYTE>(reinterpret_cast<BYTE*>(&vbr),
                                                                     reinterpret_cast<BYTE*>(&vbr) + sizeof vbr)};
  return s;
}

// Subtype, quality, key-frame spacing and properties keep their StreamState defaults, so the
// sound's vault starts empty.
StreamState audioStream(const SystemProfileRow& row) {
  StreamState s;
  s.type = MEDIATYPE_Audio;
  s.number = 1;
  s.name = u"Audio Stream";
  s.connection = u"Audio";
  s.bitRate = row.audioBitRate;
  s.formatType = FORMAT_WaveFormatEx;
  // Zeroed, so cbSize stays 0: no codec-specific bytes follow the header.
  WAVEFORMATEX w{};
  w.wFormatTag = 0x0161;  // Windows Media Audio 2
  w.nChannels = row.audioChannels;
  w.nSamplesPerSec = row.audioRate;
  // Bits to bytes: 8'000 bit/s becomes 1,000 bytes per second, 128'000 becomes 16,000.
  w.nAvgBytesPerSec = row.audioBitRate / 8;
  w.nBlockAlign = 1;
  w.wBitsPerSample = 16;
  s.format.resize(sizeof w);
  std::memcpy(s.format.data(), &w, sizeof w);
  return s;
}

// A profile whose set of streams is fixed at construction. Streams can be read and reconfigured,
// but the methods that add, create or remove them return E_NOTIMPL.
class SystemProfile final : public IWMProfile {
 public:
  explicit SystemProfile(const SystemProfileRow& row, WMT_VERSION version)
      : name_(row.name), version_(version), streams_{audioStream(row), videoStream(row)} {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IWMProfile) return E_NOINTERFACE;
    *ppv = static_cast<IWMProfile*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.add(); }
  ULONG Release() override { return refs_.release(this); }

  HRESULT GetVersion(WMT_VERSION* v) override { return v ? (*v = version_, S_OK) : E_POINTER; }
  // Names and descriptions are accessed without mu_, which protects only streams_.
  HRESULT GetName(WCHAR* name, DWORD* length) override { return text(name_, name, length); }
  HRESULT SetName(const WCHAR* name) override { return name ? (name_ = name, S_OK) : E_POINTER; }
  HRESULT GetDescription(WCHAR* text_, DWORD* length) override { return text(description_, text_, length); }
  HRESULT SetDescription(const WCHAR* d) override { return d ? (description_ = d, S_OK) : E_POINTER; }
  HRESULT GetStreamCount(DWORD* n) override { return n ? (*n = static_cast<DWORD>(streams_.size()), S_OK) : E_POINTER; }
  HRESULT GetStream(DWORD index, IWMStreamConfig** config) override {
    if (config == nullptr) return E_POINTER;
    *config = nullptr;
    // Held while the state is copied, so a concurrent ReconfigStream cannot change it halfway
    // through.
    std::lock_guard<std::mutex> lock(mu_);
    if (index >= streams_.size()) return E_INVALIDARG;
    *config = new StreamConfig(streams_[index]);
    return S_OK;
  }
  // Takes the stream number, not the position: GetStreamByNumber(2) and GetStream(1) both give the
  // picture, while GetStreamByNumber(1) gives the sound.
  HRESULT GetStreamByNumber(WORD number, IWMStreamConfig** config) override {
    if (config == nullptr) return E_POINTER;
    *config = nullptr;
    std::lock_guard<std::mutex> lock(mu_);
    for (const StreamState& s : streams_) {
      if (s.number == number) {
        *config = new StreamConfig(s);
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }
  HRESULT RemoveStream(IWMStreamConfig*) override { return E_NOTIMPL; }
  HRESULT RemoveStreamByNumber(WORD) override { return E_NOTIMPL; }
  HRESULT AddStream(IWMStreamConfig*) override { return E_NOTIMPL; }
  HRESULT ReconfigStream(IWMStreamConfig* config) override {
    // Reads the state directly from the concrete class, so only configurations made by this code
    // are accepted; null also fails the cast.
    auto* changed = dynamic_cast<StreamConfig*>(config);
    if (changed == nullptr) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mu_);
    for (StreamState& s : streams_) {
      // Both number and type must match, so a sound configuration cannot overwrite the picture.
      if (s.number == changed->state().number && s.type == changed->state().type) {
        // Replaces everything, including name, format and properties. The configuration remains a
        // separate copy, and later edits to it need another call.
        s = changed->state();
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }
  HRESULT CreateNewStream(REFGUID, IWMStreamConfig**) override { return E_NOTIMPL; }
  HRESULT GetMutualExclusionCount(DWORD* n) override { return n ? (*n = 0, S_OK) : E_POINTER; }
  // Matches the count of 0 above: no index can be valid.
  HRESULT GetMutualExclusion(DWORD, IUnknown**) override { return E_INVALIDARG; }
  HRESULT RemoveMutualExclusion(IUnknown*) override { return E_NOTIMPL; }
  HRESULT AddMutualExclusion(IUnknown*) override { return E_NOTIMPL; }
  HRESULT CreateNewMutualExclusion(IUnknown**) override { return E_NOTIMPL; }

 private:
  // Same protocol as StreamConfig::text, but with a DWORD length, so no cap is needed. An unset
  // description reports length 1, the terminator alone.
  static HRESULT text(const std::u16string& s, WCHAR* out, DWORD* length) {
    if (length == nullptr) return E_POINTER;
    const DWORD needed = static_cast<DWORD>(s.size() + 1);
    if (out != nullptr) {
      if (*length < needed) return *length = needed, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
      std::copy(s.c_str(), s.c_str() + needed, out);
    }
    *length = needed;
    return S_OK;
  }

  std::u16string name_;
  std::u16string description_;
  WMT_VERSION version_;
  std::mutex mu_;
  // Guarded by mu_. Sound comes first, as the constructor lists it, and that order is the index
  // GetStream uses.
  std::vector<StreamState> streams_;
  RefCount<SystemProfile> refs_;
};

// Stateless apart from the version; unsupported ways of making or saving a profile return
// E_NOTIMPL.
class SystemProfileManager final : public IWMProfileManager2 {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IWMProfileManager && riid != IID_IWMProfileManager2) return E_NOINTERFACE;
    *ppv = static_cast<IWMProfileManager2*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.add(); }
  ULONG Release() override { return refs_.release(this); }

  HRESULT CreateEmptyProfile(WMT_VERSION, IWMProfile**) override { return E_NOTIMPL; }
  HRESULT LoadProfileByID(REFGUID, IWMProfile**) override { return E_NOTIMPL; }
  HRESULT LoadProfileByData(const WCHAR*, IWMProfile**) override { return E_NOTIMPL; }
  HRESULT SaveProfile(IWMProfile*, WCHAR*, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetSystemProfileCount(DWORD* n) override {
    return n ? (*n = static_cast<DWORD>(kSystemProfiles.size()), S_OK) : E_POINTER;
  }
  // The index is the row's place in kSystemProfiles, 0 to 26, so inserting or reordering rows
  // changes what callers get. Each call builds an independent profile, and reconfiguring one
  // leaves the table and other profiles alone.
  HRESULT LoadSystemProfile(DWORD index, IWMProfile** profile) override {
    if (profile == nullptr) return E_POINTER;
    *profile = nullptr;
    if (index >= kSystemProfiles.size()) return E_INVALIDARG;
    *profile = new SystemProfile(kSystemProfiles[index], version_);
    return S_OK;
  }
  HRESULT GetSystemProfileVersion(WMT_VERSION* v) override { return v ? (*v = version_, S_OK) : E_POINTER; }
  // Accepts only the four known versions. The value is stamped on profiles loaded afterwards; it
  // does not affect those already loaded or which rows are offered.
  HRESULT SetSystemProfileVersion(WMT_VERSION v) override {
    if (v != WMT_VER_4_0 && v != WMT_VER_7_0 && v != WMT_VER_8_0 && v != WMT_VER_9_0) return E_INVALIDARG;
    version_ = v;
    return S_OK;
  }

 private:
  WMT_VERSION version_ = WMT_VER_8_0;
  RefCount<SystemProfileManager> refs_;
};

}  // namespace

HRESULT WMCreateProfileManager(IWMProfileManager** ppProfileManager) {
  if (ppProfileManager == nullptr) return E_POINTER;
  *ppProfileManager = nullptr;
  dshow::ProfileManagerFactory factory;
  {
    // Only the copy is made under the lock. The factory runs after it is released, because a
    // factory that itself called setProfileManagerFactory would otherwise block on the same
    // non-recursive mutex.
    std::lock_guard<std::mutex> lock(g_factoryMu);
    factory = g_factory;
  }
  // An installed factory has the final word: its result is returned as is, with no fallback to the
  // built-in manager if it fails.
  if (factory) return factory(ppProfileManager);
  *ppProfileManager = new SystemProfileManager;
  return S_OK;
}

namespace dshow {

// Affects later WMCreateProfileManager calls only; managers already handed out keep working as
// they were.
void setProfileManagerFactory(ProfileManagerFactory factory) {
  std::lock_guard<std::mutex> lock(g_factoryMu);
  g_factory = std::move(factory);
}

}  // namespace dshow
