// The voice buttons of the main window's two bars and of the full-screen strip, shared by both
// windows: each bar's three pictures in voice order (0 main, 1 main and sub, 2 sub; stems without
// their `_N`/`_M`/`_P` state), the tools page's radio buttons in the same order, and the cycle a
// release steps through (main and sub, main, sub, main and sub).
#pragma once

#include "platform/win32/types.h"

namespace forms {

inline constexpr const char16_t* kLiveVoice[3] = {u"Image_SelectVoiceButton_Main_JAP", u"Image_SelectVoiceButton_M_S_JAP",
                                                  u"Image_SelectVoiceButton_Sub_JAP"};
inline constexpr const char16_t* kPlayFileVoice[3] = {u"Image_PlayFile_SelectVoiceButton_Main_JAP",
                                                      u"Image_PlayFile_SelectVoiceButton_M_S_JAP",
                                                      u"Image_PlayFile_SelectVoiceButton_Sub_JAP"};
inline constexpr const char16_t* kFullScreenVoice[3] = {u"Image_FullScreen_SelectVoiceButton_Main_JAP",
                                                        u"Image_FullScreen_SelectVoiceButton_M_S_JAP",
                                                        u"Image_FullScreen_SelectVoiceButton_Sub_JAP"};
inline constexpr const char16_t* kVoiceRadios[3] = {u"RadioButton_Main", u"RadioButton_Main_Sub", u"RadioButton_Sub"};
inline constexpr DWORD kNextVoice[3] = {2, 0, 1};

}  // namespace forms
