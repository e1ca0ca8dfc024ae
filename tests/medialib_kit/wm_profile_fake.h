// A scriptable Windows Media profile manager and ASF writer for the recording tests:
//   FakeWmProfileManager  installed behind WMCreateProfileManager while it lives; answers a set
//                         number of system profiles, each with stream 1 a 320 x 240 video stream
//                         whose media type, VBR property, quality and reconfiguration it records;
//                         any step can be scripted to fail
//   FakeAsfWriter         "Video" and "Audio" inputs, IFileSinkFilter and IConfigAsfWriter2; it
//                         rejects the profiles a test names and records the one it took and the
//                         parameters it was given
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/dshow/asf_writer_config.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/formats.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/standard_classes.h"
#include "tests/dshow_kit/ref.h"
#include "tests/medialib_kit/fake_input_pin.h"

namespace medialibkit {

// What a profile's video stream ended as.
struct WmVideoStreamState {
  VIDEOINFOHEADER video{};
  DWORD quality = 0;
  bool vbrWritten = false;
  BOOL vbr = TRUE;
  bool reconfigured = false;
};

class FakeWmProfile;

class FakeWmProfileManager {
 public:
  explicit FakeWmProfileManager(DWORD profileCount);
  ~FakeWmProfileManager();
  FakeWmProfileManager(const FakeWmProfileManager&) = delete;
  FakeWmProfileManager& operator=(const FakeWmProfileManager&) = delete;

  // Step names: "create", "version", "count", "load".
  void fail(const std::string& step, HRESULT hr);
  HRESULT failure(const std::string& step) const;
  // The version the library asked for, and the profiles loaded, by index.
  DWORD version() const { return version_; }
  std::vector<DWORD> loaded() const;
  DWORD profileCount() const { return count_; }
  void noteVersion(DWORD v) { version_ = v; }
  void noteLoaded(DWORD index);

 private:
  DWORD count_;
  std::atomic<DWORD> version_{0};
  mutable std::mutex mu_;
  std::map<std::string, HRESULT> failures_;
  std::vector<DWORD> loaded_;
};

// The index of a profile the manager handed out (for an IWMProfile of this kit), and its stream.
DWORD profileIndexOf(IWMProfile* profile);
WmVideoStreamState profileVideoState(IWMProfile* profile);

class FakeAsfWriter final : public CBaseFilter, public IFileSinkFilter, public IConfigAsfWriter2 {
 public:
  static dshowkit::Ref<FakeAsfWriter> create(std::set<DWORD> rejectedProfiles);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;

  HRESULT SetFileName(LPCOLESTR name, const AM_MEDIA_TYPE*) override;
  HRESULT GetCurFile(LPOLESTR*, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }

  HRESULT ConfigureFilterUsingProfileId(DWORD) override { return E_NOTIMPL; }
  HRESULT GetCurrentProfileId(DWORD*) override { return E_NOTIMPL; }
  HRESULT ConfigureFilterUsingProfileGuid(REFGUID) override { return E_NOTIMPL; }
  HRESULT GetCurrentProfileGuid(GUID*) override { return E_NOTIMPL; }
  HRESULT ConfigureFilterUsingProfile(IWMProfile* profile) override;
  HRESULT GetCurrentProfile(IWMProfile**) override { return E_NOTIMPL; }
  HRESULT StreamNumFromPin(IPin*, WORD*) override { return E_NOTIMPL; }
  HRESULT SetParam(DWORD param, DWORD value1, DWORD value2) override;
  HRESULT GetParam(DWORD, DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT ResetMultiPassState() override { return S_OK; }

  // The profiles offered in order, the index taken (0xFFFFFFFF none) with its stream as it was
  // then, the parameters set in order, the file name.
  std::vector<DWORD> offered() const;
  DWORD taken() const;
  WmVideoStreamState takenStream() const;
  std::vector<std::array<DWORD, 3>> params() const;
  std::u16string fileName() const;

 private:
  explicit FakeAsfWriter(std::set<DWORD> rejected);

  CCritSec lock_;
  FakeInputPin video_;
  FakeInputPin audio_;
  std::set<DWORD> rejected_;
  mutable std::mutex mu_;
  std::vector<DWORD> offered_;
  DWORD taken_ = 0xFFFFFFFF;
  WmVideoStreamState takenStream_{};
  std::vector<std::array<DWORD, 3>> params_;
  std::u16string fileName_;
};

}  // namespace medialibkit
