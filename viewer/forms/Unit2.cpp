// The full-screen window: the video over the whole screen, the live and play-file menus at its top and the channel-list overlay at its right.
// Its components are one table in the order of the design; the window's own behaviour comes with
// the stage that builds it, and until then its operations say they were called.
#include "viewer/forms/Unit2.h"

#include "viewer/forms/Unit11.h"
#include "viewer/forms/FormTable.h"

TForm2* Form2 = nullptr;

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles and flags

const ComponentRow kComponents[] = {
    {u"Panel_BigLogo", Class::Panel, nullptr, 0, 0, 1024, 768, nullptr, 0, kPlain},
    {u"Image_Lose_Signal_Japanese", Class::Image, u"Panel_BigLogo", 406, 358, 212, 52, "Image_Lose_Signal_Japanese", 0, kPlain},
    {u"Image_Lose_Signal_ENG", Class::Image, u"Panel_BigLogo", 406, 358, 212, 52, "Image_Lose_Signal_ENG", 0, kPlain},
    {u"Image_Lose_Signal_Portuguese", Class::Image, u"Panel_BigLogo", 406, 358, 212, 52, "Image_Lose_Signal_Portuguese", 0, kPlain},
    {u"Panel_Subtitle", Class::Panel, nullptr, 0, 672, 1024, 96, nullptr, 0, kPlain},
    {u"Panel_FullScreenLiveMenu", Class::Panel, nullptr, 0, 0, 1024, 94, nullptr, 0, kPlain},
    {u"Image_FullScreen_Back", Class::Image, u"Panel_FullScreenLiveMenu", 0, 0, 1024, 94, "Image_FullScreen_Back", kVisible | kStretch, kHoverReset},
    {u"Image_FullScreen_TV_SignalLevel0", Class::Image, u"Panel_FullScreenLiveMenu", 12, 7, 39, 25, "Image_FullScreen_TV_SignalLevel0", 0, kPlain},
    {u"Image_FullScreen_TV_SignalLevel1", Class::Image, u"Panel_FullScreenLiveMenu", 12, 7, 39, 25, "Image_FullScreen_TV_SignalLevel1", 0, kPlain},
    {u"Image_FullScreen_TV_SignalLevel2", Class::Image, u"Panel_FullScreenLiveMenu", 12, 7, 39, 25, "Image_FullScreen_TV_SignalLevel2", 0, kPlain},
    {u"Image_FullScreen_TV_SignalLevel3", Class::Image, u"Panel_FullScreenLiveMenu", 12, 7, 39, 25, "Image_FullScreen_TV_SignalLevel3", 0, kPlain},
    {u"Image_FullScreen_TV_SignalLevel4", Class::Image, u"Panel_FullScreenLiveMenu", 12, 7, 39, 25, "Image_FullScreen_TV_SignalLevel4", 0, kPlain},
    {u"Image_FullScreen_TV_SignalLevel5", Class::Image, u"Panel_FullScreenLiveMenu", 12, 7, 39, 25, "Image_FullScreen_TV_SignalLevel5", 0, kPlain},
    {u"Label_FullScreen_EPG", Class::TntLabel, u"Panel_FullScreenLiveMenu", 60, 10, 500, 20, nullptr, kVisible, kHoverReset},
    {u"Label_FullScreenLiveMenu_ChAndServiceName", Class::TntLabel, u"Panel_FullScreenLiveMenu", 60, 34, 300, 20, nullptr, kVisible, kHoverReset},
    {u"Image_FullScreenLiveMenu_Record_N", Class::Image, u"Panel_FullScreenLiveMenu", 400, 38, 47, 47, "Image_FullScreenLiveMenu_Record_N", kHand, kNormal},
    {u"Image_FullScreenLiveMenu_Record_M", Class::Image, u"Panel_FullScreenLiveMenu", 400, 38, 47, 47, "Image_FullScreenLiveMenu_Record_M", kHand, kOver},
    {u"Image_FullScreenLiveMenu_Record_P", Class::Image, u"Panel_FullScreenLiveMenu", 400, 38, 47, 47, "Image_FullScreenLiveMenu_Record_P", 0, kPressed},
    {u"Image_FullScreenLiveMenu_Record_PN", Class::Image, u"Panel_FullScreenLiveMenu", 400, 38, 47, 47, "Image_FullScreenLiveMenu_Record_PN", kHand, kPlain},
    {u"Image_FullScreenLiveMenu_CAP_N", Class::Image, u"Panel_FullScreenLiveMenu", 830, 8, 30, 31, "Image_FullScreenLiveMenu_CAP_N", kHand, kNormal},
    {u"Image_FullScreenLiveMenu_CAP_M", Class::Image, u"Panel_FullScreenLiveMenu", 830, 8, 30, 31, "Image_FullScreenLiveMenu_CAP_M", kHand, kOver},
    {u"Image_FullScreenLiveMenu_CAP_P", Class::Image, u"Panel_FullScreenLiveMenu", 830, 8, 30, 31, "Image_FullScreenLiveMenu_CAP_P", 0, kPressed},
    {u"Image_FullScreenLiveMenu_MTS_N", Class::Image, u"Panel_FullScreenLiveMenu", 734, 8, 46, 31, "Image_FullScreenLiveMenu_MTS_N", kHand, kNormal},
    {u"Image_FullScreenLiveMenu_MTS_M", Class::Image, u"Panel_FullScreenLiveMenu", 734, 8, 46, 31, "Image_FullScreenLiveMenu_MTS_M", kHand, kOver},
    {u"Image_FullScreenLiveMenu_MTS_P", Class::Image, u"Panel_FullScreenLiveMenu", 734, 8, 46, 31, "Image_FullScreenLiveMenu_MTS_P", 0, kPressed},
    {u"Image_FullScreenLiveMenu_TTX_N", Class::Image, u"Panel_FullScreenLiveMenu", 678, 8, 46, 31, "Image_FullScreenLiveMenu_TTX_N", kHand, kNormal},
    {u"Image_FullScreenLiveMenu_TTX_M", Class::Image, u"Panel_FullScreenLiveMenu", 678, 8, 46, 31, "Image_FullScreenLiveMenu_TTX_M", kHand, kOver},
    {u"Image_FullScreenLiveMenu_TTX_P", Class::Image, u"Panel_FullScreenLiveMenu", 678, 8, 46, 31, "Image_FullScreenLiveMenu_TTX_P", 0, kPressed},
    {u"Image_FullScreenLiveMenu_CC_Off_N", Class::Image, u"Panel_FullScreenLiveMenu", 790, 8, 30, 31, "Image_FullScreenLiveMenu_CC_Off_N", kHand, kNormal},
    {u"Image_FullScreenLiveMenu_CC_Off_M", Class::Image, u"Panel_FullScreenLiveMenu", 790, 8, 30, 31, "Image_FullScreenLiveMenu_CC_Off_M", kHand, kOver},
    {u"Image_FullScreenLiveMenu_CC_Off_P", Class::Image, u"Panel_FullScreenLiveMenu", 790, 8, 30, 31, "Image_FullScreenLiveMenu_CC_Off_P", 0, kPressed},
    {u"Image_FullScreenLiveMenu_CC_On_N", Class::Image, u"Panel_FullScreenLiveMenu", 790, 8, 30, 31, "Image_FullScreenLiveMenu_CC_On_N", kHand, kNormal},
    {u"Image_FullScreenLiveMenu_CC_On_M", Class::Image, u"Panel_FullScreenLiveMenu", 790, 8, 30, 31, "Image_FullScreenLiveMenu_CC_On_M", kHand, kOver},
    {u"Image_FullScreenLiveMenu_CC_On_P", Class::Image, u"Panel_FullScreenLiveMenu", 790, 8, 30, 31, "Image_FullScreenLiveMenu_CC_On_P", 0, kPressed},
    {u"Image_FullScreenLiveMenu_Volume_N", Class::Image, u"Panel_FullScreenLiveMenu", 600, 60, 22, 22, "Image_FullScreenLiveMenu_Volume_N", kHand, kNormal},
    {u"Image_FullScreenLiveMenu_Volume_M", Class::Image, u"Panel_FullScreenLiveMenu", 600, 60, 22, 22, "Image_FullScreenLiveMenu_Volume_M", kHand, kOver},
    {u"Image_FullScreenLiveMenu_Volume_P", Class::Image, u"Panel_FullScreenLiveMenu", 600, 60, 22, 22, "Image_FullScreenLiveMenu_Volume_P", 0, kPressed},
    {u"Image_FullScreenLiveMenu_VolumeMute_N", Class::Image, u"Panel_FullScreenLiveMenu", 600, 60, 22, 22, "Image_FullScreenLiveMenu_VolumeMute_N", kHand, kNormal},
    {u"Image_FullScreenLiveMenu_VolumeMute_M", Class::Image, u"Panel_FullScreenLiveMenu", 600, 60, 22, 22, "Image_FullScreenLiveMenu_VolumeMute_M", kHand, kOver},
    {u"Image_FullScreenLiveMenu_VolumeMute_P", Class::Image, u"Panel_FullScreenLiveMenu", 600, 60, 22, 22, "Image_FullScreenLiveMenu_VolumeMute_P", 0, kPressed},
    {u"Image_FullScreenLiveMenu_VolumeBar", Class::Image, u"Panel_FullScreenLiveMenu", 626, 68, 60, 6, "Image_FullScreenLiveMenu_VolumeBar", kVisible | kStretch, kHoverReset},
    {u"Image_FullScreenLiveMenu_VolumeBar_Pad_N", Class::Image, u"Panel_FullScreenLiveMenu", 680, 64, 15, 15, "Image_FullScreenLiveMenu_VolumeBar_Pad_N", kVisible | kHand, kNormal},
    {u"Image_FullScreen_SelectVoiceButton_Main_JAP_N", Class::Image, u"Panel_FullScreenLiveMenu", 700, 8, 46, 31, "Image_FullScreen_SelectVoiceButton_Main_JAP_N", kHand, kNormal},
    {u"Image_FullScreen_SelectVoiceButton_Main_JAP_M", Class::Image, u"Panel_FullScreenLiveMenu", 700, 8, 46, 31, "Image_FullScreen_SelectVoiceButton_Main_JAP_M", kHand, kOver},
    {u"Image_FullScreen_SelectVoiceButton_Main_JAP_P", Class::Image, u"Panel_FullScreenLiveMenu", 700, 8, 46, 31, "Image_FullScreen_SelectVoiceButton_Main_JAP_P", 0, kPressed},
    {u"Image_FullScreen_SelectVoiceButton_Sub_JAP_N", Class::Image, u"Panel_FullScreenLiveMenu", 700, 8, 46, 31, "Image_FullScreen_SelectVoiceButton_Sub_JAP_N", kHand, kNormal},
    {u"Image_FullScreen_SelectVoiceButton_Sub_JAP_M", Class::Image, u"Panel_FullScreenLiveMenu", 700, 8, 46, 31, "Image_FullScreen_SelectVoiceButton_Sub_JAP_M", kHand, kOver},
    {u"Image_FullScreen_SelectVoiceButton_Sub_JAP_P", Class::Image, u"Panel_FullScreenLiveMenu", 700, 8, 46, 31, "Image_FullScreen_SelectVoiceButton_Sub_JAP_P", 0, kPressed},
    {u"Image_FullScreen_SelectVoiceButton_M_S_JAP_N", Class::Image, u"Panel_FullScreenLiveMenu", 700, 8, 46, 31, "Image_FullScreen_SelectVoiceButton_M_S_JAP_N", kHand, kNormal},
    {u"Image_FullScreen_SelectVoiceButton_M_S_JAP_M", Class::Image, u"Panel_FullScreenLiveMenu", 700, 8, 46, 31, "Image_FullScreen_SelectVoiceButton_M_S_JAP_M", kHand, kOver},
    {u"Image_FullScreen_SelectVoiceButton_M_S_JAP_P", Class::Image, u"Panel_FullScreenLiveMenu", 700, 8, 46, 31, "Image_FullScreen_SelectVoiceButton_M_S_JAP_P", 0, kPressed},
    {u"Image_FullScreenPlayFileMenu_Backward_N", Class::Image, u"Panel_FullScreenLiveMenu", 7, 38, 47, 47, "Image_FullScreenPlayFileMenu_Backward_N", kHand, kNormal},
    {u"Image_FullScreenPlayFileMenu_Backward_M", Class::Image, u"Panel_FullScreenLiveMenu", 7, 38, 47, 47, "Image_FullScreenPlayFileMenu_Backward_M", kHand, kOver},
    {u"Image_FullScreenPlayFileMenu_Backward_P", Class::Image, u"Panel_FullScreenLiveMenu", 7, 38, 47, 47, "Image_FullScreenPlayFileMenu_Backward_P", 0, kPressed},
    {u"Image_FullScreenPlayFileMenu_Play_N", Class::Image, u"Panel_FullScreenLiveMenu", 56, 38, 47, 47, "Image_FullScreenPlayFileMenu_Play_N", kHand, kNormal},
    {u"Image_FullScreenPlayFileMenu_Play_M", Class::Image, u"Panel_FullScreenLiveMenu", 56, 38, 47, 47, "Image_FullScreenPlayFileMenu_Play_M", kHand, kOver},
    {u"Image_FullScreenPlayFileMenu_Play_P", Class::Image, u"Panel_FullScreenLiveMenu", 56, 38, 47, 47, "Image_FullScreenPlayFileMenu_Play_P", 0, kPressed},
    {u"Image_FullScreenPlayFileMenu_Pause_N", Class::Image, u"Panel_FullScreenLiveMenu", 56, 38, 47, 47, "Image_FullScreenPlayFileMenu_Pause_N", kHand, kNormal},
    {u"Image_FullScreenPlayFileMenu_Pause_M", Class::Image, u"Panel_FullScreenLiveMenu", 56, 38, 47, 47, "Image_FullScreenPlayFileMenu_Pause_M", kHand, kOver},
    {u"Image_FullScreenPlayFileMenu_Pause_P", Class::Image, u"Panel_FullScreenLiveMenu", 56, 38, 47, 47, "Image_FullScreenPlayFileMenu_Pause_P", 0, kPressed},
    {u"Image_FullScreenPlayFileMenu_Stop_N", Class::Image, u"Panel_FullScreenLiveMenu", 105, 38, 47, 47, "Image_FullScreenPlayFileMenu_Stop_N", kHand, kNormal},
    {u"Image_FullScreenPlayFileMenu_Stop_M", Class::Image, u"Panel_FullScreenLiveMenu", 105, 38, 47, 47, "Image_FullScreenPlayFileMenu_Stop_M", kHand, kOver},
    {u"Image_FullScreenPlayFileMenu_Stop_P", Class::Image, u"Panel_FullScreenLiveMenu", 105, 38, 47, 47, "Image_FullScreenPlayFileMenu_Stop_P", 0, kPressed},
    {u"Image_FullScreenPlayFileMenu_Forward_N", Class::Image, u"Panel_FullScreenLiveMenu", 154, 38, 47, 47, "Image_FullScreenPlayFileMenu_Forward_N", kHand, kNormal},
    {u"Image_FullScreenPlayFileMenu_Forward_M", Class::Image, u"Panel_FullScreenLiveMenu", 154, 38, 47, 47, "Image_FullScreenPlayFileMenu_Forward_M", kHand, kOver},
    {u"Image_FullScreenPlayFileMenu_Forward_P", Class::Image, u"Panel_FullScreenLiveMenu", 154, 38, 47, 47, "Image_FullScreenPlayFileMenu_Forward_P", 0, kPressed},
    {u"Image_FullScreenPlayFileMenu_CM_N", Class::Image, u"Panel_FullScreenLiveMenu", 210, 8, 37, 31, "Image_FullScreenPlayFileMenu_CM_N", kHand, kNormal},
    {u"Image_FullScreenPlayFileMenu_CM_M", Class::Image, u"Panel_FullScreenLiveMenu", 210, 8, 37, 31, "Image_FullScreenPlayFileMenu_CM_M", kHand, kOver},
    {u"Image_FullScreenPlayFileMenu_CM_P", Class::Image, u"Panel_FullScreenLiveMenu", 210, 8, 37, 31, "Image_FullScreenPlayFileMenu_CM_P", 0, kPressed},
    {u"Image_FullScreenPlayFileMenu_TimeBar", Class::Image, u"Panel_FullScreenLiveMenu", 10, 12, 139, 6, "Image_FullScreenPlayFileMenu_TimeBar", kStretch, kHoverReset},
    {u"Image_FullScreenPlayFileMenu_Pointer_N", Class::Image, u"Panel_FullScreenLiveMenu", 10, 10, 15, 15, "Image_FullScreenPlayFileMenu_Pointer_N", kHand, kNormal},
    {u"Image_FullScreenPlayFileMenu_Pointer_M", Class::Image, u"Panel_FullScreenLiveMenu", 10, 10, 15, 15, "Image_FullScreenPlayFileMenu_Pointer_M", kHand, kPlain},
    {u"Label_FullScreenPlayFileMenu_Time", Class::TntLabel, u"Panel_FullScreenLiveMenu", 160, 26, 60, 13, nullptr, 0, kHoverReset},
    {u"Panel_FullScreenChList", Class::Panel, nullptr, 1612, 94, 308, 325, nullptr, 0, kPlain},
    {u"Image_FullScreen_ChList", Class::Image, u"Panel_FullScreenChList", 0, 0, 308, 325, "Image_FullScreen_ChList", kVisible, kHoverReset},
};

}  // namespace

TForm2::TForm2(TComponent* owner) : TForm(u"TForm2", owner) {
  Skin = new forms::FormBuilder(this, "TForm2");
  Skin->hoverReset = [this](TControl* over) { forms::hideHoverPicturesExcept(Skin, over); };
  Skin->action = [](const std::u16string& name) {
    forms::logOperation("TForm2::" + std::string(name.begin(), name.end()) + "Click");
  };
  SetBounds(0, 0, 1024, 768);
  Skin->build(kComponents);
#define DTV_BIND_COMPONENT(Class, Name) Name = Skin->get<Class>(u"" #Name);
  DTV_TFORM2_COMPONENTS(DTV_BIND_COMPONENT)
#undef DTV_BIND_COMPONENT
  forms::setLanguageFonts(Skin);
}

void TForm2::ArrangeFullScreenMenuButtons() { forms::logOperation("TForm2::ArrangeFullScreenMenuButtons"); }

void TForm2::ClearChannelList() {
  forms::logOperation("TForm2::ClearChannelList");
  for (ChannelTabRecord& tab : ChannelTabs) {
    tab.OverlayRowCount = 0;
    tab.OverlayListHeight = 0;
  }
}

// Counts the overlay's rows of the tab of `kind`; the rows are drawn once the overlay is built.
// The overlay has the four ISDB tabs only: channels of other networks (kind 5) are not in it.
BYTE TForm2::AppendChannelRow(BYTE, const UnicodeString&, DWORD kind, const UnicodeString&) {
  forms::logOperation("TForm2::AppendChannelRow");
  if (kind > 4) return 0;
  for (ChannelTabRecord& tab : ChannelTabs)
    if (tab.Kind == kind) {
      if (tab.OverlayRowCount >= kChannelTabRows) return 0;
      ++tab.OverlayRowCount;
      tab.OverlayListHeight = static_cast<WORD>(tab.OverlayRowCount * 27);
      return 1;
    }
  return 0;
}
