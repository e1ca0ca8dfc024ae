// The built-in Windows Media profile manager: the system profile table by index, each profile's
// sound and picture streams, and a changed stream taken back into its profile only by
// ReconfigStream.
#include <gtest/gtest.h>

#include <vector>

#include "platform/dshow/com_ptr.h"
#include "platform/dshow/formats.h"
#include "platform/dshow/wm_profile.h"
#include "platform/win32/status.h"

namespace {

using dshow::ComPtr;

// Loads system profiles through the manager's interfaces and checks what they hold and when a
// change to one sticks. pictureOf fetches stream 1 afresh from the profile on each call, so it
// shows the profile's own state and not that of a stream object the test has edited. It returns
// the header by value because the format block lives in a buffer that ends with the call.
VIDEOINFOHEADER pictureOf(IWMProfile* profile) {
  ComPtr<IWMStreamConfig> stream;
  EXPECT_EQ(profile->GetStream(1, stream.put()), S_OK);
  auto props = dshow::queryInterface<IWMMediaProps>(stream.get(), IID_IWMMediaProps);
  DWORD size = 0;
  EXPECT_EQ(props->GetMediaType(nullptr, &size), S_OK);
  std::vector<BYTE> buffer(size);
  auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
  EXPECT_EQ(props->GetMediaType(type, &size), S_OK);
  EXPECT_EQ(type->formattype, FORMAT_VideoInfo);
  return *reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
}

TEST(SystemProfiles, EachIndexLoadsSoundThenPictureAndOnlyReconfigStreamChangesTheProfile) {
  ComPtr<IWMProfileManager> manager;
  ASSERT_EQ(WMCreateProfileManager(manager.put()), S_OK);
  auto manager2 = dshow::queryInterface<IWMProfileManager2>(manager.get(), IID_IWMProfileManager2);
  ASSERT_TRUE(manager2);
  ASSERT_EQ(manager2->SetSystemProfileVersion(WMT_VER_8_0), S_OK);
  DWORD count = 0;
  ASSERT_EQ(manager2->GetSystemProfileCount(&count), S_OK);
  // Indexes run from 0 to count - 1. Index 26 is loaded further down, so at least 27 profiles are
  // needed, and count itself is the first index to be refused.
  ASSERT_GT(count, 26u);
  ComPtr<IWMProfile> none;
  EXPECT_EQ(manager2->LoadSystemProfile(count, none.put()), E_INVALIDARG);
  EXPECT_FALSE(none);

  for (DWORD index = 0; index < count; ++index) {
    SCOPED_TRACE(index);
    ComPtr<IWMProfile> profile;
    ASSERT_EQ(manager2->LoadSystemProfile(index, profile.put()), S_OK);
    ComPtr<IWMStreamConfig> sound;
    ASSERT_EQ(profile->GetStream(0, sound.put()), S_OK);
    GUID type{};
    sound->GetStreamType(&type);
    EXPECT_EQ(type, MEDIATYPE_Audio);
    // The sound stream has to refuse the video interface that the picture stream grants below.
    EXPECT_FALSE(dshow::queryInterface<IWMVideoMediaProps>(sound.get(), IID_IWMVideoMediaProps));
    const VIDEOINFOHEADER picture = pictureOf(profile.get());
    EXPECT_GT(picture.bmiHeader.biWidth, 0);
    EXPECT_GT(picture.AvgTimePerFrame, 0);
  }

  ComPtr<IWMProfile> profile;
  ASSERT_EQ(manager2->LoadSystemProfile(26, profile.put()), S_OK);
  ComPtr<IWMStreamConfig> stream;
  ASSERT_EQ(profile->GetStream(1, stream.put()), S_OK);
  auto props = dshow::queryInterface<IWMVideoMediaProps>(stream.get(), IID_IWMVideoMediaProps);
  ASSERT_TRUE(props);
  DWORD size = 0;
  ASSERT_EQ(props->GetMediaType(nullptr, &size), S_OK);
  std::vector<BYTE> buffer(size);
  auto* mt = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
  // One byte short has to be refused. The call gets a variable of its own, so size keeps the full
  // length for the next call.
  DWORD tooSmall = size - 1;
  EXPECT_EQ(props->GetMediaType(mt, &tooSmall), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_EQ(props->GetMediaType(mt, &size), S_OK);
  auto* video = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
  video->bmiHeader.biWidth = 600;
  video->bmiHeader.biHeight = 400;
  ASSERT_EQ(props->SetMediaType(mt), S_OK);
  // 101 is just past the top of the quality scale, which ends at 100.
  EXPECT_EQ(props->SetQuality(101), E_INVALIDARG);
  ASSERT_EQ(props->SetQuality(85), S_OK);
  // The edit lives in the stream object alone, so a fresh read still gives the 640 the profile
  // came with. Only after ReconfigStream do the reads give 600 and 400.
  EXPECT_EQ(pictureOf(profile.get()).bmiHeader.biWidth, 640) << "not before ReconfigStream";
  ASSERT_EQ(profile->ReconfigStream(stream.get()), S_OK);
  EXPECT_EQ(pictureOf(profile.get()).bmiHeader.biWidth, 600);
  EXPECT_EQ(pictureOf(profile.get()).bmiHeader.biHeight, 400);
}

}  // namespace
