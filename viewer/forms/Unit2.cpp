// The full-screen window: the video over the whole monitor, the menu strip along its top edge
// (live or file-playback controls, the channel and programme texts, volume) and the channel-list
// overlay at its right (Unit2Overlay.cpp). Every control acts through the main window's handlers
// and keeps the main window's pictures in step, so that the main window is right when full screen
// is left. The strip and the overlay are laid out on the work area of the monitor the window is
// on, whichever monitor that is.
#include "viewer/forms/Unit2.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/ui/monitor.h"
#include "platform/ui/system.h"
#include "viewer/core/control_state.h"
#include "viewer/core/graph.h"
#include "viewer/core/language.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/osd_indicators.h"
#include "viewer/core/playback.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/recording.h"
#include "viewer/core/system_init.h"
#include "viewer/core/timers.h"
#include "filters/netprovider/iorrelnetworkprovider.h"
#include "medialib/quillon.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/VoicePictures.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit10.h"
#include "viewer/forms/Unit11.h"

// Builds the full-screen window from tables and turns its events into calls on the main window.
// FormShow lays the strip out, then ShowLiveMenu or ShowPlayFileMenu fills it after enterStrip has
// cleared what the other mode left. A clicked picture's name goes through runAction to its row in
// kClicks. Volume changes, by drag, wheel or mute, end in applyVolumePad, which moves this pad and
// the main live pad together. PointerPress, PointerMove and PointerRelease seek in a file. The
// handlers rely on Form1 existing, and liveMenuActive_ and playFileMenuActive_ tell which main bar
// to keep in step.
TForm2* Form2 = nullptr;

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles and flags

// The children's places in the table count from their panel's corner, so moving the strip moves
// its buttons with it.
constexpr const char16_t* kStrip = u"Panel_FullScreenLiveMenu";
constexpr const char16_t* kLogo = u"Panel_BigLogo";

// A strip button: normal, mouse-over and pressed pictures at one place.
#define DTV_BUTTON(base, l, t, w, h, overRole) \
  DTV_PICTURE_BUTTON(base, base, "_P", kStrip, l, t, w, h, kHand, kNormal, kHand, overRole, 0, kPressed)
// The same three pictures with no hand cursor and no hover or pressed role: they can be shown and
// packed, but the pointer does not change them.
#define DTV_IDLE(base, l, t, w, h) \
  DTV_PICTURE_BUTTON(base, base, "_P", kStrip, l, t, w, h, 0, kPlain, 0, kPlain, 0, kPlain)

// The window's components in the order of the design; later rows lie above earlier ones. The
// overlay's rows follow in Unit2Overlay.cpp.
const ComponentRow kComponents[] = {
    {u"Panel_BigLogo", Class::Panel, nullptr, 0, 0, 626, 434, nullptr, 0, kPlain},
    {u"Image_BigLogo", Class::Image, kLogo, 0, 0, 626, 434, nullptr, kVisible, kPlain},
    {u"Image_Lose_Signal_Japanese", Class::Image, kLogo, 207, 191, 212, 52, "Image_Lose_Signal_Japanese", 0, kPlain},
    {u"Image_Lose_Signal_ENG", Class::Image, kLogo, 207, 191, 212, 52, "Image_Lose_Signal_ENG", 0, kPlain},
    {u"Image_Lose_Signal_Portuguese", Class::Image, kLogo, 207, 191, 212, 52, "Image_Lose_Signal_Portuguese", 0, kPlain},
    {u"Panel_Subtitle", Class::Panel, nullptr, 0, 380, 626, 54, nullptr, 0, kPlain},
    // The strip.
    {u"Panel_FullScreenLiveMenu", Class::Panel, nullptr, 0, 0, 626, 94, nullptr, 0, kPlain},
    {u"Image_FullScreenLiveMenu_Background", Class::Image, kStrip, 0, 0, 626, 94, "Image_FullScreen_Back", kVisible | kStretch, kHoverReset},
    {u"Image_FullScreenLiveMenu_Gray", Class::Image, kStrip, 0, 0, 155, 94, "Image_FullScreenLiveMenu_Gray", 0, kHoverReset},
    {u"Image_FullScreenPlayFileMenu_Gray", Class::Image, kStrip, 0, 0, 202, 94, "Image_FullScreenPlayFileMenu_Gray", 0, kHoverReset},
    {u"Label_FullScreenLiveMenu_ChAndServiceName", Class::TntLabel, kStrip, 133, 9, 428, 20, nullptr, kVisible, kHoverReset},
    {u"Label_FullScreen_EPG", Class::TntLabel, kStrip, 208, 55, 428, 20, nullptr, kVisible, kHoverReset},
    {u"Image_FullScreen_TV_SignalLevel0", Class::Image, kStrip, 180, 19, 39, 25, "Image_FullScreen_TV_SignalLevel0", 0, kPlain},
    {u"Image_FullScreen_TV_SignalLevel1", Class::Image, kStrip, 180, 19, 39, 25, "Image_FullScreen_TV_SignalLevel1", 0, kPlain},
    {u"Image_FullScreen_TV_SignalLevel2", Class::Image, kStrip, 180, 19, 39, 25, "Image_FullScreen_TV_SignalLevel2", 0, kPlain},
    {u"Image_FullScreen_TV_SignalLevel3", Class::Image, kStrip, 180, 19, 39, 25, "Image_FullScreen_TV_SignalLevel3", 0, kPlain},
    {u"Image_FullScreen_TV_SignalLevel4", Class::Image, kStrip, 180, 19, 39, 25, "Image_FullScreen_TV_SignalLevel4", 0, kPlain},
    {u"Image_FullScreen_TV_SignalLevel5", Class::Image, kStrip, 180, 19, 39, 25, "Image_FullScreen_TV_SignalLevel5", 0, kPlain},
    // The lock lights: part of the design, never shown by this window.
    {u"Image_LockLight_Red", Class::Image, kStrip, 205, 12, 20, 20, "Image_LockLight_Red", 0, kPlain},
    {u"Image_LockLight_Green", Class::Image, kStrip, 183, 12, 20, 20, "Image_LockLight_Green", 0, kPlain},
    {u"Image_LockLight_Black", Class::Image, kStrip, 183, 57, 20, 20, "Image_LockLight_Black", 0, kPlain},
    // Live buttons.
    DTV_BUTTON("Image_FullScreenLiveMenu_ChUp", 7, 38, 47, 47, kOver),
    DTV_BUTTON("Image_FullScreenLiveMenu_ChDown", 56, 38, 47, 47, kOver),
    DTV_BUTTON("Image_FullScreenLiveMenu_Record", 106, 38, 47, 47, kOver),
    {u"Image_FullScreenLiveMenu_Record_PN", Class::Image, kStrip, 106, 38, 47, 47, "Image_FullScreenLiveMenu_Record_PN", kHand, kNormal},
    {u"Image_FullScreenLiveMenu_Record_PM", Class::Image, kStrip, 106, 38, 47, 47, "Image_FullScreenLiveMenu_Record_PM", kHand, kOver},
    {u"Image_FullScreenLiveMenu_Record_PP", Class::Image, kStrip, 106, 38, 47, 47, "Image_FullScreenLiveMenu_Record_PP", 0, kPressed},
    // Playback buttons (Play and Pause share a place), the time bar and its pointer.
    DTV_BUTTON("Image_FullScreenPlayFileMenu_Backward", 7, 38, 47, 47, kOver),
    DTV_BUTTON("Image_FullScreenPlayFileMenu_Play", 56, 38, 47, 47, kOver),
    DTV_BUTTON("Image_FullScreenPlayFileMenu_Pause", 56, 38, 47, 47, kOver),
    DTV_BUTTON("Image_FullScreenPlayFileMenu_Stop", 105, 38, 47, 47, kOver),
    DTV_BUTTON("Image_FullScreenPlayFileMenu_Forward", 154, 38, 47, 47, kOver),
    DTV_BUTTON("Image_FullScreenPlayFileMenu_Live", 105, 38, 47, 47, kOver),
    {u"Image_FullScreenPlayFileMenu_TimeBar_N", Class::Image, kStrip, 242, 22, 139, 6, "Image_FullScreenPlayFileMenu_TimeBar_N", 0, kHoverReset},
    {u"Image_FullScreenPlayFileMenu_TimeBar", Class::Image, kStrip, 242, 22, 0, 6, "Image_FullScreenPlayFileMenu_TimeBar", kStretch, kHoverReset},
    {u"Image_FullScreenPlayFileMenu_Pointer_N", Class::Image, kStrip, 242, 18, 15, 15, "Image_FullScreenPlayFileMenu_Pointer_N", kHand, kNormal},
    {u"Image_FullScreenPlayFileMenu_Pointer_M", Class::Image, kStrip, 242, 18, 15, 15, "Image_FullScreenPlayFileMenu_Pointer_M", kHand, kPlain},
    {u"Label_FullScreenPlayFileMenu_Time", Class::TntLabel, kStrip, 331, 33, 60, 14, nullptr, 0, kHoverReset},
    // Volume: placed by the layout under the right-hand groups.
    {u"Image_FullScreenLiveMenu_Volume_N", Class::Image, kStrip, 600, 67, 22, 22, "Image_FullScreenLiveMenu_Volume_N", kHand, kNormal},
    {u"Image_FullScreenLiveMenu_Volume_M", Class::Image, kStrip, 600, 67, 22, 22, "Image_FullScreenLiveMenu_Volume_M", kHand, kPlain},
    {u"Image_FullScreenLiveMenu_VolumeMute_N", Class::Image, kStrip, 600, 67, 22, 22, "Image_FullScreenLiveMenu_VolumeMute_N", kHand, kNormal},
    {u"Image_FullScreenLiveMenu_VolumeMute_M", Class::Image, kStrip, 600, 67, 22, 22, "Image_FullScreenLiveMenu_VolumeMute_M", kHand, kPlain},
    {u"Image_FullScreenLiveMenu_VolumeBar_Background", Class::Image, kStrip, 627, 75, 80, 6, "Image_FullScreenLiveMenu_VolumeBar_Background", kVisible, kHoverReset},
    {u"Image_FullScreenLiveMenu_VolumeBar", Class::Image, kStrip, 627, 75, 60, 6, "Image_FullScreenLiveMenu_VolumeBar", kVisible | kStretch, kHoverReset},
    {u"Image_FullScreenLiveMenu_VolumeBar_Pad_N", Class::Image, kStrip, 687, 71, 15, 15, "Image_FullScreenLiveMenu_VolumeBar_Pad_N", kVisible | kHand, kPlain},
    {u"Image_FullScreenLiveMenu_VolumeBar_Pad_P", Class::Image, kStrip, 687, 71, 15, 15, "Image_FullScreenLiveMenu_VolumeBar_Pad_M", kHand, kPlain},
    // The right-hand groups, placed right to left by the arrangement.
    DTV_IDLE("Image_FullScreen_Mosaic_On", 900, 8, 30, 31),
    DTV_IDLE("Image_FullScreen_Mosaic_Off", 900, 8, 30, 31),
    DTV_BUTTON("Image_FullScreenLiveMenu_CAP", 830, 8, 30, 31, kOver),
    DTV_BUTTON("Image_FullScreenLiveMenu_TTX", 678, 8, 46, 31, kOver),
    DTV_BUTTON("Image_FullScreenLiveMenu_CC_Off", 790, 8, 30, 31, kOver),
    DTV_BUTTON("Image_FullScreenLiveMenu_CC_On", 790, 8, 30, 31, kOver),
    DTV_BUTTON("Image_FullScreenLiveMenu_MTS", 734, 8, 46, 31, kOver),
    DTV_BUTTON("Image_FullScreen_SelectVoiceButton_Main_JAP", 700, 8, 46, 31, kOver),
    DTV_BUTTON("Image_FullScreen_SelectVoiceButton_Sub_JAP", 700, 8, 46, 31, kOver),
    DTV_BUTTON("Image_FullScreen_SelectVoiceButton_M_S_JAP", 700, 8, 46, 31, kOver),
    DTV_BUTTON("Image_FullScreenPlayFileMenu_CM", 650, 8, 37, 31, kOver),
    DTV_IDLE("Image_FullScreenLiveChannel", 600, 8, 46, 31),
    {u"Label_FullScreenLiveChannel", Class::TntLabel, kStrip, 600, 19, 46, 15, nullptr, 0, kPlain},
    // The remote control's displays: laid out, never shown.
    {u"Panel_RemoteControl_Volume", Class::Panel, nullptr, 120, 222, 80, 30, nullptr, 0, kPlain},
    {u"Panel_RemoteControl_DisplayInputChannelNumber", Class::Panel, nullptr, 15, 104, 80, 30, nullptr, 0, kPlain},
    // The channel-list overlay; its children are made with it (Unit2Overlay.cpp).
    {u"Panel_FullScreenChList", Class::Panel, nullptr, 318, 94, 308, 325, nullptr, 0, kPlain},
    {u"Timer1", Class::Timer, nullptr, 0, 0, 0, 0, nullptr, 0, kPlain},
};

#undef DTV_BUTTON
#undef DTV_IDLE

// The hover reset's pairs: a mouse-over picture, and the picture for which it stays.
const HoverPair kHoverPairs[] = {
    {u"Image_FullScreenLiveMenu_ChUp_M", u"Image_FullScreenLiveMenu_ChUp_N"},
    {u"Image_FullScreenLiveMenu_ChDown_M", u"Image_FullScreenLiveMenu_ChDown_N"},
    {u"Image_FullScreenLiveMenu_Record_M", u"Image_FullScreenLiveMenu_Record_N"},
    {u"Image_FullScreenLiveMenu_MTS_M", u"Image_FullScreenLiveMenu_MTS_N"},
    {u"Image_FullScreenLiveMenu_TTX_M", u"Image_FullScreenLiveMenu_TTX_N"},
    {u"Image_FullScreenLiveMenu_CAP_M", u"Image_FullScreenLiveMenu_CAP_N"},
    {u"Image_FullScreenLiveMenu_CC_On_M", u"Image_FullScreenLiveMenu_CC_On_N"},
    {u"Image_FullScreenLiveMenu_CC_Off_M", u"Image_FullScreenLiveMenu_CC_Off_N"},
    {u"Image_FullScreenLiveMenu_Volume_M", u"Image_FullScreenLiveMenu_Volume_N"},
    {u"Image_FullScreenLiveMenu_VolumeMute_M", u"Image_FullScreenLiveMenu_VolumeMute_N"},
    {u"Image_FullScreenLiveMenu_Record_PM", u"Image_FullScreenLiveMenu_Record_PN"},
    {u"Image_FullScreenLiveMenu_VolumeBar_Pad_P", u"Image_FullScreenLiveMenu_VolumeBar_Pad_N"},
    {u"Image_FullScreenPlayFileMenu_Play_M", u"Image_FullScreenPlayFileMenu_Play_N"},
    {u"Image_FullScreenPlayFileMenu_Pause_M", u"Image_FullScreenPlayFileMenu_Pause_N"},
    {u"Image_FullScreenPlayFileMenu_Forward_M", u"Image_FullScreenPlayFileMenu_Forward_N"},
    {u"Image_FullScreenPlayFileMenu_Stop_M", u"Image_FullScreenPlayFileMenu_Stop_N"},
    {u"Image_FullScreenPlayFileMenu_Backward_M", u"Image_FullScreenPlayFileMenu_Backward_N"},
    {u"Image_FullScreenPlayFileMenu_Live_M", u"Image_FullScreenPlayFileMenu_Live_N"},
    {u"Image_FullScreenPlayFileMenu_Pointer_M", u"Image_FullScreenPlayFileMenu_Pointer_N"},
    {u"Image_FullScreenPlayFileMenu_CM_M", u"Image_FullScreenPlayFileMenu_CM_N"},
    {u"Image_FullScreen_SelectVoiceButton_M_S_JAP_M", u"Image_FullScreen_SelectVoiceButton_M_S_JAP_N"},
    {u"Image_FullScreen_SelectVoiceButton_Main_JAP_M", u"Image_FullScreen_SelectVoiceButton_Main_JAP_N"},
    {u"Image_FullScreen_SelectVoiceButton_Sub_JAP_M", u"Image_FullScreen_SelectVoiceButton_Sub_JAP_N"},
    {u"Image_FullScreenLiveChannel_M", u"Image_FullScreenLiveChannel_N"},
    // The overlay's.
    {u"Image_FullScreen_ChList_Scroll_Up_M", u"Image_FullScreen_ChList_Scroll_Up_N"},
    {u"Image_FullScreen_ChList_Scroll_Down_M", u"Image_FullScreen_ChList_Scroll_Down_N"},
    {u"Image_FullScreen_ChList_Scroll_Pad_M", u"Image_FullScreen_ChList_Scroll_Pad_N"},
    {u"Image_FullScreen_SelectCHListView1_M", u"Image_FullScreen_SelectCHListView1_N"},
    {u"Image_FullScreen_SelectCHListView2_M", u"Image_FullScreen_SelectCHListView2_N"},
    {u"Image_FullScreen_SelectCHListView3_M", u"Image_FullScreen_SelectCHListView3_N"},
    {u"Image_FullScreen_SelectCHListView4_M", u"Image_FullScreen_SelectCHListView4_N"},
    {u"Image_FullScreen_ChlList_Close_M", u"Image_FullScreen_ChlList_Close_M"},
};

// Hints: a language line, or "%s : %s" of two.
constexpr HintRow kHints[] = {
    {u"Image_FullScreenLiveMenu_ChUp_M", 22, 0},
    {u"Image_FullScreenLiveMenu_ChDown_M", 21, 0},
    {u"Image_FullScreenLiveMenu_Record_M", 113, 0},
    {u"Image_FullScreenLiveMenu_Record_PM", 110, 0},
    {u"Image_FullScreenLiveMenu_MTS_M", 118, 0},
    {u"Image_FullScreenLiveMenu_CAP_M", 114, 0},
    {u"Image_FullScreenLiveMenu_CC_Off_M", 966, 0},
    {u"Image_FullScreenLiveMenu_CC_On_M", 967, 0},
    {u"Image_FullScreenLiveMenu_Volume_M", 23, 0},
    {u"Image_FullScreenLiveMenu_VolumeMute_M", 1420, 0},
    {u"Image_FullScreen_ChList_Scroll_Up_M", 348, 0},
    {u"Image_FullScreen_ChList_Scroll_Down_M", 349, 0},
    {u"Image_FullScreenPlayFileMenu_Play_M", 108, 0},
    {u"Image_FullScreenPlayFileMenu_Pause_M", 110, 0},
    {u"Image_FullScreenPlayFileMenu_Stop_M", 110, 0},
    {u"Image_FullScreenPlayFileMenu_Backward_M", 116, 0},
    {u"Image_FullScreenPlayFileMenu_Forward_M", 115, 0},
    {u"Image_FullScreenPlayFileMenu_Live_M", 1530, 0},
    {u"Image_FullScreenPlayFileMenu_CM_M", 352, 0},
    {u"Image_FullScreen_SelectVoiceButton_Main_JAP_M", 325, 326},
    {u"Image_FullScreen_SelectVoiceButton_Sub_JAP_M", 325, 327},
    {u"Image_FullScreen_SelectVoiceButton_M_S_JAP_M", 325, 328},
    {u"Label_FullScreenLiveChannel", 976, 0},
    {u"Image_FullScreen_ChlList_Close_M", 175, 0},
};

// The right-hand groups of the strip, packed right to left in this order.
const ButtonGroup kStripGroups[] = {
    {{u"Image_FullScreen_Mosaic_On_N", u"Image_FullScreen_Mosaic_On_M", u"Image_FullScreen_Mosaic_On_P",
      u"Image_FullScreen_Mosaic_Off_N", u"Image_FullScreen_Mosaic_Off_M", u"Image_FullScreen_Mosaic_Off_P"},
     {u"Image_FullScreen_Mosaic_On_N", u"Image_FullScreen_Mosaic_Off_N"}},
    {{u"Image_FullScreenLiveMenu_CAP_N", u"Image_FullScreenLiveMenu_CAP_M", u"Image_FullScreenLiveMenu_CAP_P"},
     {u"Image_FullScreenLiveMenu_CAP_N"}},
    {{u"Image_FullScreenLiveMenu_TTX_N", u"Image_FullScreenLiveMenu_TTX_M", u"Image_FullScreenLiveMenu_TTX_P"},
     {u"Image_FullScreenLiveMenu_TTX_N"}},
    {{u"Image_FullScreenLiveMenu_CC_On_N", u"Image_FullScreenLiveMenu_CC_On_M", u"Image_FullScreenLiveMenu_CC_On_P",
      u"Image_FullScreenLiveMenu_CC_Off_N", u"Image_FullScreenLiveMenu_CC_Off_M", u"Image_FullScreenLiveMenu_CC_Off_P"},
     {u"Image_FullScreenLiveMenu_CC_Off_N", u"Image_FullScreenLiveMenu_CC_On_N"}},
    {{u"Image_FullScreenLiveMenu_MTS_N", u"Image_FullScreenLiveMenu_MTS_M", u"Image_FullScreenLiveMenu_MTS_P"},
     {u"Image_FullScreenLiveMenu_MTS_N"}},
    {{u"Image_FullScreen_SelectVoiceButton_Main_JAP_N", u"Image_FullScreen_SelectVoiceButton_Main_JAP_M",
      u"Image_FullScreen_SelectVoiceButton_Main_JAP_P", u"Image_FullScreen_SelectVoiceButton_Sub_JAP_N",
      u"Image_FullScreen_SelectVoiceButton_Sub_JAP_M", u"Image_FullScreen_SelectVoiceButton_Sub_JAP_P",
      u"Image_FullScreen_SelectVoiceButton_M_S_JAP_N", u"Image_FullScreen_SelectVoiceButton_M_S_JAP_M",
      u"Image_FullScreen_SelectVoiceButton_M_S_JAP_P"},
     {u"Image_FullScreen_SelectVoiceButton_Main_JAP_N", u"Image_FullScreen_SelectVoiceButton_M_S_JAP_N",
      u"Image_FullScreen_SelectVoiceButton_Sub_JAP_N"}},
    {{u"Image_FullScreenPlayFileMenu_CM_N", u"Image_FullScreenPlayFileMenu_CM_M", u"Image_FullScreenPlayFileMenu_CM_P"},
     {u"Image_FullScreenPlayFileMenu_CM_N"}},
    {{u"Image_FullScreenLiveChannel_N", u"Image_FullScreenLiveChannel_M", u"Image_FullScreenLiveChannel_P",
      u"Label_FullScreenLiveChannel"},
     {u"Image_FullScreenLiveChannel_N"}},
};
// Which strip each control of the strip belongs to. A mode shows its own controls and none of the
// other's, whatever the strip showed before: a button row stands for its _N, _M and _P pictures.
enum StripModes : unsigned { kLiveStrip = 1, kFileStrip = 2, kBothStrips = kLiveStrip | kFileStrip };
// A control is a plain one, a button (the name stands for its _N, _M and _P pictures), or a
// picture of the moment (a mouse-over or pressed picture, never left shown by a change of mode).
enum class Kind { Plain, Button, Moment };
// For a Button the name is the stem without _N, _M or _P; for the other kinds it is the full
// component name. modes is a set of bits, so one row can belong to both strips.
struct StripControl {
  const char16_t* name;
  unsigned modes;
  Kind kind;
};
// enterStrip walks this table, so a strip control with no row here is not touched by a change of
// mode. The volume bar's background is left out and stays visible in both strips; the Mosaic
// pictures and the lock lights are left out too.
const StripControl kStripControls[] = {
    {u"Image_FullScreenLiveMenu_Gray", kLiveStrip, Kind::Plain},
    {u"Image_FullScreenLiveMenu_ChUp", kLiveStrip, Kind::Button},
    {u"Image_FullScreenLiveMenu_ChDown", kLiveStrip, Kind::Button},
    {u"Image_FullScreenLiveMenu_Record", kLiveStrip, Kind::Button},
    {u"Image_FullScreenLiveMenu_Record_PN", kLiveStrip, Kind::Plain},
    {u"Image_FullScreenLiveMenu_Record_PM", kLiveStrip, Kind::Moment},
    {u"Image_FullScreenLiveMenu_Record_PP", kLiveStrip, Kind::Moment},
    {u"Image_FullScreenLiveMenu_MTS", kLiveStrip, Kind::Button},
    {u"Image_FullScreenLiveMenu_TTX", kLiveStrip, Kind::Button},
    {u"Image_FullScreenLiveChannel", kLiveStrip, Kind::Button},
    {u"Label_FullScreenLiveChannel", kLiveStrip, Kind::Plain},
    {u"Image_FullScreen_TV_SignalLevel0", kLiveStrip, Kind::Plain},
    {u"Image_FullScreen_TV_SignalLevel1", kLiveStrip, Kind::Plain},
    {u"Image_FullScreen_TV_SignalLevel2", kLiveStrip, Kind::Plain},
    {u"Image_FullScreen_TV_SignalLevel3", kLiveStrip, Kind::Plain},
    {u"Image_FullScreen_TV_SignalLevel4", kLiveStrip, Kind::Plain},
    {u"Image_FullScreen_TV_SignalLevel5", kLiveStrip, Kind::Plain},
    {u"Image_FullScreenPlayFileMenu_Gray", kFileStrip, Kind::Plain},
    {u"Image_FullScreenPlayFileMenu_Backward", kFileStrip, Kind::Button},
    {u"Image_FullScreenPlayFileMenu_Play", kFileStrip, Kind::Button},
    {u"Image_FullScreenPlayFileMenu_Pause", kFileStrip, Kind::Button},
    {u"Image_FullScreenPlayFileMenu_Stop", kFileStrip, Kind::Button},
    {u"Image_FullScreenPlayFileMenu_Forward", kFileStrip, Kind::Button},
    {u"Image_FullScreenPlayFileMenu_Live", kFileStrip, Kind::Button},
    {u"Image_FullScreenPlayFileMenu_CM", kFileStrip, Kind::Button},
    {u"Image_FullScreenPlayFileMenu_TimeBar_N", kFileStrip, Kind::Plain},
    {u"Image_FullScreenPlayFileMenu_TimeBar", kFileStrip, Kind::Plain},
    {u"Image_FullScreenPlayFileMenu_Pointer_N", kFileStrip, Kind::Plain},
    {u"Image_FullScreenPlayFileMenu_Pointer_M", kFileStrip, Kind::Moment},
    {u"Label_FullScreenPlayFileMenu_Time", kFileStrip, Kind::Plain},
    {u"Image_FullScreenLiveMenu_CAP", kBothStrips, Kind::Button},
    {u"Image_FullScreenLiveMenu_CC_Off", kBothStrips, Kind::Button},
    {u"Image_FullScreenLiveMenu_CC_On", kBothStrips, Kind::Button},
    {u"Image_FullScreen_SelectVoiceButton_Main_JAP", kBothStrips, Kind::Button},
    {u"Image_FullScreen_SelectVoiceButton_Sub_JAP", kBothStrips, Kind::Button},
    {u"Image_FullScreen_SelectVoiceButton_M_S_JAP", kBothStrips, Kind::Button},
    {u"Image_FullScreenLiveMenu_Volume_N", kBothStrips, Kind::Plain},
    {u"Image_FullScreenLiveMenu_Volume_M", kBothStrips, Kind::Moment},
    {u"Image_FullScreenLiveMenu_VolumeMute_N", kBothStrips, Kind::Plain},
    {u"Image_FullScreenLiveMenu_VolumeMute_M", kBothStrips, Kind::Moment},
    {u"Image_FullScreenLiveMenu_VolumeBar", kBothStrips, Kind::Plain},
    {u"Image_FullScreenLiveMenu_VolumeBar_Pad_N", kBothStrips, Kind::Plain},
    {u"Image_FullScreenLiveMenu_VolumeBar_Pad_P", kBothStrips, Kind::Moment},
};

// The groups end this far left of the work area's right edge, this far apart.
constexpr int kStripRightMargin = 60;
// The audio button's group in kStripGroups, which the volume group lies under.
constexpr std::size_t kStripAudioGroup = 4;
constexpr int kStripGap = 10;
// The strip shows while the pointer is in the window's rows 0 to 72.
constexpr int kStripHotRows = 72;
// The time bar's pointer snaps to the end from this fill width on.
constexpr int kPointerSnap = 125;

// Clicks of the mouse-over pictures.
struct ClickRow {
  // The name of the mouse-over picture, as that is the one under the pointer when the click comes.
  const char16_t* over;
  // A plain function pointer: the lambdas below capture nothing, so the form comes as the
  // argument. Those that call Form1 need the main window to exist.
  void (*handler)(TForm2*);
};
const ClickRow kClicks[] = {
    {u"Image_FullScreenLiveMenu_ChUp_M", [](TForm2* f) { f->Image_FullScreenLiveMenu_ChUp_MClick(nullptr); }},
    {u"Image_FullScreenLiveMenu_ChDown_M", [](TForm2* f) { f->Image_FullScreenLiveMenu_ChDown_MClick(nullptr); }},
    {u"Image_FullScreenLiveMenu_Record_M",
     [](TForm2* f) {
       // The pictures change before the main window's handler runs, so whatever that handler sets
       // on this window afterwards stands.
       f->Image_FullScreenLiveMenu_Record_PN->Visible = true;
       f->Skin->image(u"Image_FullScreenLiveMenu_Record_M")->Visible = false;
       f->Skin->image(u"Image_FullScreenLiveMenu_Record_P")->Visible = false;
       Form1->Image_Live_Record_MClick(nullptr);
     }},
    {u"Image_FullScreenLiveMenu_Record_PM",
     [](TForm2* f) {
       f->Image_FullScreenLiveMenu_Record_PN->Visible = false;
       f->Skin->image(u"Image_FullScreenLiveMenu_Record_PM")->Visible = false;
       f->Image_FullScreenLiveMenu_Record_N->Visible = true;
       Form1->Image_Live_Record_PMClick(nullptr);
     }},
    {u"Image_FullScreenLiveMenu_MTS_M", [](TForm2*) { viewer::SwitchToNextAudioStream(); }},
    {u"Image_FullScreenLiveMenu_CAP_M", [](TForm2*) { viewer::Capture(); }},
    {u"Image_FullScreenLiveMenu_CC_Off_M", [](TForm2* f) { f->Image_FullScreenLiveMenu_CC_Off_MClick(nullptr); }},
    {u"Image_FullScreenLiveMenu_CC_On_M", [](TForm2* f) { f->Image_FullScreenLiveMenu_CC_On_MClick(nullptr); }},
    // Teletext shows its hover and pressed pictures only.
    {u"Image_FullScreenLiveMenu_TTX_M", [](TForm2*) {}},
    {u"Image_FullScreenPlayFileMenu_Play_M", [](TForm2*) { Form1->Image_PlayFile_Play_MClick(nullptr); }},
    {u"Image_FullScreenPlayFileMenu_Pause_M", [](TForm2*) { Form1->Image_PlayFile_Pause_MClick(nullptr); }},
    {u"Image_FullScreenPlayFileMenu_Stop_M", [](TForm2* f) { f->Image_FullScreenPlayFileMenu_Stop_MClick(nullptr); }},
    {u"Image_FullScreenPlayFileMenu_Live_M", [](TForm2*) { Form1->Image_PlayFile_Live_MClick(nullptr); }},
    {u"Image_FullScreenPlayFileMenu_Backward_M", [](TForm2*) { viewer::StepPlayFileSpeed(0); }},
    {u"Image_FullScreenPlayFileMenu_Forward_M", [](TForm2*) { viewer::StepPlayFileSpeed(1); }},
    {u"Image_FullScreenPlayFileMenu_CM_M", [](TForm2*) { Form1->Image_PlayFile_CM_MClick(nullptr); }},
    // The voice pictures act on the release.
    {u"Image_FullScreen_SelectVoiceButton_Main_JAP_M", [](TForm2*) {}},
    {u"Image_FullScreen_SelectVoiceButton_Sub_JAP_M", [](TForm2*) {}},
    {u"Image_FullScreen_SelectVoiceButton_M_S_JAP_M", [](TForm2*) {}},
};

using forms::kLiveVoice;
using forms::kNextVoice;
using forms::kPlayFileVoice;
using forms::kVoiceRadios;
using forms::show;
// Indexed by the same voice numbers, 0 to 2, as kNextVoice and the two bars' tables, so one number
// names the same voice in each.
const auto& kVoice = forms::kFullScreenVoice;

}  // namespace

// Scales this bar's 60 pixels to the main bar's 70. Adding half the divisor rounds to the nearest
// pixel instead of down: 31 gives (2170 + 30) / 60 = 36, and 30 gives 35. The clamp first keeps
// the result within 0 to 70.
int MainPadOffsetOfFullScreen(int offset) {
  offset = std::clamp(offset, 0, kFullScreenPadTravel);
  return (offset * kVolumePadTravel + kFullScreenPadTravel / 2) / kFullScreenPadTravel;
}

// The way back, also rounded to the nearest: 35 gives (2100 + 35) / 70 = 30. Several main offsets
// can share one offset here, as 3 and 4 both give 3, so going there and back may move the main pad
// by a pixel.
int FullScreenPadOffsetOfMain(int offset) {
  offset = std::clamp(offset, 0, kVolumePadTravel);
  return (offset * kFullScreenPadTravel + kVolumePadTravel / 2) / kVolumePadTravel;
}

// The steps depend on each other: the components exist after the two builds, the members after the
// binding, and the layout, the wiring and the event handlers use those members. The layout done
// here is for the window's first size; FormShow does it again for the size then in force.
TForm2::TForm2(TComponent* owner) : TForm(u"TForm2", owner) {
  Skin = new forms::FormBuilder(this, "TForm2");
  Skin->hoverReset = [this](TControl* over) { HideHoverImagesExcept(over); };
  Skin->action = [this](const std::u16string& name) { runAction(name); };
  SetColor(clBlack);
  // 626 x 434 at the primary screen's centre until the media library maximises it.
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // Half of what the window leaves free goes on each side: a work area of 1920 by 1040 gives the
  // corner 647, 303.
  SetBounds((work.right - work.left - 626) / 2, (work.bottom - work.top - 434) / 2, 626, 434);
  Skin->build(kComponents);
  // Fills Panel_FullScreenChList, which is a row of kComponents, so the table has to be built
  // first.
  buildOverlay();
// Turns a member's name into the text it is looked up by, so the header's list must spell the
// names as the tables do.
#define DTV_BIND_COMPONENT(Class, Name) Name = Skin->get<Class>(u"" #Name);
  DTV_TFORM2_COMPONENTS(DTV_BIND_COMPONENT)
#undef DTV_BIND_COMPONENT

  // 1. Fonts; every panel double-buffered with the window.
  DoubleBuffered = true;
  forms::setLanguageFonts(Skin, forms::kAlsoPanels);
  for (TPanel* panel : {Panel_BigLogo, Panel_Subtitle, Panel_FullScreenLiveMenu, Panel_FullScreenChList})
    panel->SetColor(clBlack);
  // 2.
  FullScreenMode = 0;
  // 3-5. The brand's logo, and the no-signal pictures centred in the work area.
  const RECT area = workArea();
  // The row of Image_BigLogo names no picture, so the cover stays plain black when the main window
  // or its logo is missing.
  if (Form1 && Form1->Skin)
    if (TImage* brand = Form1->Skin->image(u"Image_Solvane_BigLogo")) Image_BigLogo->Picture->Assign(brand->Picture);
  Image_BigLogo->Center = true;
  // One height and width serve for the three pictures, which share the size 212 by 52 in the
  // table. In a work area of 1920 by 1040 they go to 854, 494.
  for (TImage* img : {Image_Lose_Signal_Japanese, Image_Lose_Signal_ENG, Image_Lose_Signal_Portuguese}) {
    img->Top = (area.bottom - Image_Lose_Signal_Japanese->GetHeight()) / 2;
    img->Left = (area.right - Image_Lose_Signal_Japanese->GetWidth()) / 2;
  }
  // 6. The main window's English voice pictures outside Japanese.
  if (viewer::LanguageCode != 4 && Form1 && Form1->Skin) {
    // Nine pictures are copied, three states of three voices, as
    // Image_SelectVoiceButton_Main_ENG_N onto Image_FullScreen_SelectVoiceButton_Main_JAP_N. The
    // components keep their _JAP names, so the rest of the code uses one set of names whatever the
    // language.
    for (const char* voice : {"Main", "Sub", "M_S"})
      for (const char* state : {"_N", "_M", "_P"}) {
        const std::string from = std::string("Image_SelectVoiceButton_") + voice + "_ENG" + state;
        const std::string to = std::string("Image_FullScreen_SelectVoiceButton_") + voice + "_JAP" + state;
        TImage* source = Form1->Skin->image(std::u16string(from.begin(), from.end()));
        TImage* target = Skin->image(std::u16string(to.begin(), to.end()));
        if (source && target) target->Picture->Assign(source->Picture);
      }
  }
  // 7. The strip, then the overlay's place.
  LayoutFullScreenMenus();
  PlaceChannelListOverlay();
  // 8. The two texts of the strip.
  for (TLabel* label : {static_cast<TLabel*>(Label_FullScreen_EPG), static_cast<TLabel*>(Label_FullScreenLiveMenu_ChAndServiceName)}) {
    label->Font->Charset = viewer::LanguageCharset;
    if (!viewer::LanguageFontName.empty()) label->Font->Name = viewer::LanguageFontName;
    label->Font->Size = 12;
    label->Font->Style = TFontStyles() << fsBold;
    label->Alignment = taCenter;
    // As tall as the face's line: a CJK face's line is taller than the design's 20 pixels, and its
    // descenders fell below the label.
    label->Height = forms::lineHeightOf(label);
  }
  Label_FullScreenLiveMenu_ChAndServiceName->Font->Color = clWhite;
  Label_FullScreen_EPG->Font->Color = forms::kLabelButtonGrey;
  // The colour's bytes run blue, green, red, so this is a light grey with red C9, green D0 and
  // blue D8.
  Label_FullScreenPlayFileMenu_Time->Font->Color = 0xD8D0C9;
  Label_FullScreenPlayFileMenu_Time->Caption = u"00:00:00";
  Label_FullScreenLiveChannel->Caption = u"CH";
  Label_FullScreenLiveChannel->Alignment = taCenter;
  Label_FullScreenLiveChannel->Font->Color = forms::kLabelButtonGrey;
  Label_FullScreenLiveChannel->Font->Style = TFontStyles() << fsBold;
  // 9. Hints.
  forms::applyHints(Skin, kHints);
  wireStrip();
  wireOverlay();
  // 10. The overlay empty and hidden.
  ClearChannelList();
  Panel_FullScreenChList->Visible = false;

  OnShow = [this](TObject* s) { FormShow(s); };
  OnPaint = [this](TObject* s) { FormPaint(s); };
  OnDblClick = [this](TObject* s) { FormDblClick(s); };
  // Escape leaves full screen, as the double click does.
  OnKeyDown = [this](TObject* s, WORD& key, TShiftState) {
    // Outside full-screen mode 1 the key is left for others to handle; here it is set to 0, which
    // marks it as used.
    if (key != forms::kEscapeKey || FullScreenMode != 1) return;
    key = 0;
    FormDblClick(s);
  };
  OnMouseMove = [this](TObject* s, TShiftState shift, int x, int y) { FormMouseMove(s, shift, x, y); };
  // The strip keeps the window's width when the window is maximised.
  OnResize = [this](TObject*) {
    // Only the strip's width and the logo cover follow here. The button groups are packed again by
    // LayoutFullScreenMenus or the menus, not by a resize.
    Panel_FullScreenLiveMenu->Width = GetWidth();
    Image_FullScreenLiveMenu_Background->Width = GetWidth();
    Panel_BigLogo->SetBounds(0, 0, ClientWidth, ClientHeight);
    Image_BigLogo->SetBounds(0, 0, ClientWidth, ClientHeight);
  };
}

// Gives the work area in the window's own coordinates, by taking the monitor's origin off it. A
// second monitor from x 1920 to 3840 with a taskbar at the bottom gives {0, 0, 1920, 1040} rather
// than {1920, 0, 3840, 1040}, so right and bottom can serve as places in the window.
RECT TForm2::workArea() const {
  // The window is maximised on its monitor, so the monitor's origin is the window's.
  MONITORINFO info{};
  // GetMonitorInfoW fails unless the structure's size is filled in.
  info.cbSize = sizeof(info);
  HMONITOR monitor = MonitorFromWindow(GetHandle(), MONITOR_DEFAULTTOPRIMARY);
  if (!monitor || !GetMonitorInfoW(monitor, &info)) {
    RECT r{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
    return r;
  }
  const RECT& w = info.rcWork;
  const RECT& m = info.rcMonitor;
  return RECT{w.left - m.left, w.top - m.top, w.right - m.left, w.bottom - m.top};
}

void TForm2::HideHoverImagesExcept(TControl* normal) {
  forms::hideHoverPairsExcept(Skin, kHoverPairs, normal);
}

// Searches kClicks from the top and stops at the first match. A picture with no row has no effect
// here; one that acts in another way may have an empty handler as its row.
void TForm2::runAction(const std::u16string& overName) {
  for (const ClickRow& row : kClicks)
    if (overName == row.over) {
      row.handler(this);
      return;
    }
  // The rest act elsewhere (the voice pictures on their release).
}

// Hooks what a plain click through runAction cannot express: moves, drags, releases and the wheel.
// It captures this and component pointers, so it runs after the members are bound, and the
// components must outlive the handlers.
void TForm2::wireStrip() {
  // Moving over the video, or the logo cover, shows or hides the strip.
  for (TControl* surface : {static_cast<TControl*>(Panel_BigLogo), static_cast<TControl*>(Image_BigLogo)}) {
    // Both fill the window from its origin: their points are the window's.
    surface->OnMouseMove = [this](TObject* s, TShiftState shift, int x, int y) { FormMouseMove(s, shift, x, y); };
    // The cover lies over the window and takes the mouse events itself, so a double click has to
    // be passed on to leave full screen.
    surface->OnDblClick = [this](TObject* s) { FormDblClick(s); };
  }

  // The voice pictures act on the release of the left button.
  for (DWORD voice = 0; voice < 3; ++voice) {
    TImage* over = Skin->image(std::u16string(kVoice[voice]) + u"_M");
    // voice is captured by value, so the handler of each picture keeps its own number after the
    // loop has gone on.
    over->OnMouseUp = [this, voice](TObject*, TMouseButton b, TShiftState, int, int) {
      SelectVoiceButtonMouseUp(voice, b);
    };
  }

  // Mute and unmute: the mouse-over pictures only click.
  Skin->image(u"Image_FullScreenLiveMenu_Volume_M")->OnClick = [this](TObject* s) { Image_FullScreenLiveMenu_Volume_MClick(s); };
  // The volume and mute mouse-over pictures have the role kPlain and no row in kClicks, so their
  // clicks are hooked directly.
  Skin->image(u"Image_FullScreenLiveMenu_VolumeMute_M")->OnClick = [this](TObject* s) {
    Image_FullScreenLiveMenu_VolumeMute_MClick(s);
  };

  // The volume pad: hovering shows the grabbed picture, which drags.
  Image_FullScreenLiveMenu_VolumeBar_Pad_N->OnMouseMove = [this](TObject*, TShiftState, int, int) {
    // Clears the other mouse-over pictures first, then puts the grabbed picture over this one;
    // that picture gets the press and the drag.
    HideHoverImagesExcept(Image_FullScreenLiveMenu_VolumeBar_Pad_N);
    Image_FullScreenLiveMenu_VolumeBar_Pad_P->Visible = true;
  };
  // Its drag is the main window's, on this bar's 60 pixels, saved on the main window's scale.
  forms::WireVolumePadDrag(
      Image_FullScreenLiveMenu_VolumeBar_Pad_P, Image_FullScreenLiveMenu_VolumeBar, &volumePadDrag_,
      [this](int offset) {
        // Moves only the grabbed picture; the apply step below reads it and brings the fill, the
        // normal picture and the main window along. Offset 30 here is returned, and saved, as 35.
        Image_FullScreenLiveMenu_VolumeBar_Pad_P->Left = Image_FullScreenLiveMenu_VolumeBar->GetLeft() + offset;
        return MainPadOffsetOfFullScreen(offset);
      },
      [this] { ApplyVolumePad(VolumePadOffset()); });
  // The wheel over the volume group (its button, bar and pad) moves the pad as the main window's
  // wheel moves its own: a tenth of the main window's way a notch, up for louder.
  Panel_FullScreenLiveMenu->OnMouseWheel = [this](TObject*, TShiftState, int delta, TPoint at, bool& handled) {
    // The group reaches from the volume button to one pad width past the bar: at the table's
    // places from 600 to 627 + 80 + 15 = 722. Only the column is tested, so the wheel works at any
    // height of the strip.
    const int left = Skin->image(u"Image_FullScreenLiveMenu_Volume_N")->GetLeft();
    const int right = Image_FullScreenLiveMenu_VolumeBar_Background->GetLeft() +
                      Image_FullScreenLiveMenu_VolumeBar_Background->GetWidth() +
                      Image_FullScreenLiveMenu_VolumeBar_Pad_N->GetWidth();
    // handled stays as it was when the wheel is not for the volume or the pad is hidden.
    if (at.X < left || at.X > right || !Image_FullScreenLiveMenu_VolumeBar_Pad_N->GetVisible() || !Form1) return;
    handled = true;
    const int step = forms::wheelSteps(delta, kVolumePadTravel / 10);
    // The step is taken on the main pad's offset and only the result is converted, so rounding
    // does not build up over many notches: 35 becomes 42 with a notch of 7, which shows at 36
    // here.
    const int main = Form1->Image_VolumeBar_Pad_N->GetLeft() - Form1->Image_Live_VolumeBar->GetLeft();
    const int moved = std::clamp(main + (delta > 0 ? step : -step), 0, kVolumePadTravel);
    applyVolumePad(FullScreenPadOffsetOfMain(moved), moved);
  };

  // The time bar's pointer.
  Image_FullScreenPlayFileMenu_Pointer_M->OnMouseDown = [this](TObject*, TMouseButton b, TShiftState, int x, int) {
    PointerPress(b, x);
  };
  Image_FullScreenPlayFileMenu_Pointer_M->OnMouseMove = [this](TObject*, TShiftState, int x, int) { PointerMove(x); };
  Image_FullScreenPlayFileMenu_Pointer_M->OnMouseUp = [this](TObject*, TMouseButton, TShiftState, int, int) {
    PointerRelease();
  };

  // The channel-list button: a label over its pictures that does not move when pressed.
  TImage* channelN = Image_FullScreenLiveChannel_N;
  TImage* channelM = Skin->image(u"Image_FullScreenLiveChannel_M");
  TImage* channelP = Skin->image(u"Image_FullScreenLiveChannel_P");
  TLabel* label = Label_FullScreenLiveChannel;
  // The label covers the button's pictures and so gets the mouse events; it changes the pictures
  // in their stead.
  label->OnMouseMove = [this, channelN, channelM, channelP, label](TObject*, TShiftState, int, int) {
    HideHoverImagesExcept(channelN);
    // While the button is held down its pressed picture shows, and a small move must not put the
    // mouse-over picture back.
    if (!channelP->GetVisible()) {
      channelM->Visible = true;
      label->Font->Color = clWhite;
    }
  };
  label->OnMouseDown = [channelM, channelP, label](TObject*, TMouseButton, TShiftState, int, int) {
    channelM->Visible = false;
    channelP->Visible = true;
    label->Font->Color = forms::kLabelButtonGrey;
  };
  label->OnMouseLeave = [channelM, channelP, label](TObject*) {
    // A pointer that leaves with the button held keeps the pressed picture; the release takes it
    // away.
    if (channelP->GetVisible()) return;
    channelM->Visible = false;
    label->Font->Color = forms::kLabelButtonGrey;
  };
  label->OnMouseUp = [channelP](TObject*, TMouseButton b, TShiftState, int, int) {
    if (b == mbLeft) channelP->Visible = false;
  };
  // The label shares its click handler with the list's own close picture.
  label->OnClick = [this](TObject* s) { Image_FullScreen_ChlList_Close_MClick(s); };
}

// ---- show, layout and arrangement

void TForm2::FormShow(TObject*) {
  // Read before the menus are filled: ShowLiveMenu picks the mute or the volume picture by it.
  fullScreenMuted_ = viewer::GetEnvironmentSettingCurrentMuteStatus();
  // Hides the buttons and places the groups, so it goes before the menu that shows its own
  // controls; called later it would hide them again.
  LayoutFullScreenMenus();
  const DWORD source = viewer::GetCurrentQuillonSource();
  if (source == viewer::kSourceLive) {
    ShowLiveMenu();
    // The two flags are set as a pair; SelectVoiceButtonMouseUp changes a main bar's pictures only
    // when exactly one of them is 1.
    liveMenuActive_ = 1;
    playFileMenuActive_ = 0;
    PlaceChannelListOverlay();
    // The list starts closed, yet its rows, scroll bar and selection are brought up to date, so it
    // is ready when opened.
    Panel_FullScreenChList->Visible = false;
    MirrorMenuChannelList();
    UpdateChannelListScrollBar();
    ShowSelectedChannelRow();
  } else if (source == viewer::kSourceFile) {
    ShowPlayFileMenu();
    liveMenuActive_ = 0;
    playFileMenuActive_ = 1;
  } else {
    // Mode 0 matches no row's bits, so each control of the table is hidden.
    enterStrip(0);
    liveMenuActive_ = 0;
    playFileMenuActive_ = 0;
  }
}

// Works from the arrangement outwards: the packing fixes where the volume button stands, and the
// bar, fill and pad are then placed from it. The strip is left hidden with its mode's buttons off,
// so a menu function has to follow before it is of use.
void TForm2::LayoutFullScreenMenus() {
  const RECT area = workArea();
  // The strip spans the window (and keeps doing so when the window is maximised).
  Panel_FullScreenLiveMenu->SetBounds(0, 0, GetWidth(), Panel_FullScreenLiveMenu->GetHeight());
  Image_FullScreenLiveMenu_Background->Width = GetWidth();
  ArrangeFullScreenMenuButtons();
  Panel_FullScreenLiveMenu->Visible = false;
  // The volume group under the audio button's place (as the arrangement put it); the pad where
  // the main window's live pad is.
  const int volumeLeft = Skin->image(u"Image_FullScreenLiveMenu_Volume_N")->GetLeft();
  for (const char16_t* name : {u"Image_FullScreenLiveMenu_Volume_N", u"Image_FullScreenLiveMenu_Volume_M",
                               u"Image_FullScreenLiveMenu_VolumeMute_N", u"Image_FullScreenLiveMenu_VolumeMute_M"})
    Skin->image(name)->Left = volumeLeft;
  // The bar begins 27 pixels right of the volume button, as 627 and 600 in the table.
  const int barLeft = volumeLeft + 27;
  Image_FullScreenLiveMenu_VolumeBar->Left = barLeft;
  Image_FullScreenLiveMenu_VolumeBar_Background->Left = barLeft;
  int mainOffset = 0;
  // The main pad's offset is read from its normal picture and scaled down: 35 there puts this pad
  // 30 pixels from the bar's start. Without a main window it starts at 0.
  if (Form1) mainOffset = Form1->Image_VolumeBar_Pad_N->GetLeft() - Form1->Image_Live_VolumeBar->GetLeft();
  const int padLeft = barLeft + FullScreenPadOffsetOfMain(mainOffset);
  Image_FullScreenLiveMenu_VolumeBar_Pad_N->Left = padLeft;
  Image_FullScreenLiveMenu_VolumeBar_Pad_P->Left = padLeft;
  Image_FullScreenLiveMenu_VolumeBar->Width = padLeft - barLeft;
  // Every button hidden until a menu shows its own.
  for (const char16_t* name :
       {u"Image_FullScreenLiveChannel_N", u"Image_FullScreenLiveMenu_ChUp_N", u"Image_FullScreenLiveMenu_ChDown_N",
        u"Image_FullScreenLiveMenu_Record_N", u"Image_FullScreenLiveMenu_Record_PN",
        u"Image_FullScreenPlayFileMenu_Backward_N", u"Image_FullScreenPlayFileMenu_Pause_N",
        u"Image_FullScreenPlayFileMenu_Play_N", u"Image_FullScreenPlayFileMenu_Stop_N", u"Image_FullScreenPlayFileMenu_Live_N",
        u"Image_FullScreenPlayFileMenu_Forward_N", u"Image_FullScreenLiveMenu_Gray", u"Image_FullScreenPlayFileMenu_Gray",
        u"Label_FullScreenPlayFileMenu_Time", u"Image_FullScreenPlayFileMenu_TimeBar",
        u"Image_FullScreenPlayFileMenu_TimeBar_N", u"Image_FullScreenPlayFileMenu_Pointer_N"})
    show(Skin, name, false);
  // The two texts centred on the work area.
  const int centre = area.right / 2;
  // Both labels are centred by the width of the channel label, so they share one left edge: a
  // centre of 960 and a width of 428 give 746.
  Label_FullScreenLiveMenu_ChAndServiceName->Left = centre - Label_FullScreenLiveMenu_ChAndServiceName->GetWidth() / 2;
  Label_FullScreen_EPG->Left = centre - Label_FullScreenLiveMenu_ChAndServiceName->GetWidth() / 2;
  auto* number = Skin->get<TPanel>(u"Panel_RemoteControl_DisplayInputChannelNumber");
  number->Top = Panel_FullScreenLiveMenu->GetHeight() + 10;
  number->Left = 15;
}

void TForm2::ArrangeFullScreenMenuButtons() {
  // Packs the right-hand groups leftwards from 60 pixels inside the work area. The result has a
  // left edge for each group, in the order of kStripGroups, which is what kStripAudioGroup
  // indexes.
  const std::vector<int> lefts =
      forms::packButtonGroups(Skin, kStripGroups, workArea().right - kStripRightMargin, kStripGap);
  // The volume group stays under the audio button's place wherever the packing put it, or would
  // put it while no audio choice shows it (the group kept the place the first layout found, the
  // audio button's place in the design: away from it, or off a narrow screen's edge).
  const int delta = lefts[kStripAudioGroup] - 1 - Skin->image(u"Image_FullScreenLiveMenu_Volume_N")->GetLeft();
  // A second call with nothing changed stops here, so the group does not creep. With the audio
  // group at 734 and the button at 600, delta is 133 and the bar goes from 627 to 760.
  if (delta == 0) return;
  for (const char16_t* name :
       {u"Image_FullScreenLiveMenu_Volume_N", u"Image_FullScreenLiveMenu_Volume_M", u"Image_FullScreenLiveMenu_VolumeMute_N",
        u"Image_FullScreenLiveMenu_VolumeMute_M", u"Image_FullScreenLiveMenu_VolumeBar",
        u"Image_FullScreenLiveMenu_VolumeBar_Background", u"Image_FullScreenLiveMenu_VolumeBar_Pad_N",
        u"Image_FullScreenLiveMenu_VolumeBar_Pad_P"}) {
    // One shift for the whole group keeps the pad's distance from the bar, and with it the volume
    // that distance stands for.
    TImage* picture = Skin->image(name);
    picture->Left = picture->GetLeft() + delta;
  }
}

// Only hides; it shows nothing. The caller then turns on the normal pictures its mode needs, so
// the order is this first and the showing after.
void TForm2::enterStrip(unsigned mode) {
  for (const StripControl& control : kStripControls) {
    // A row for both strips has the value 3, so it matches either mode. On entering the file
    // strip, the channel-up button (1 & 2 = 0) loses its normal picture, while the capture button
    // (3 & 2 = 2) keeps it if it had it.
    const bool own = (control.modes & mode) != 0;
    if (control.kind != Kind::Button) {
      // A plain control of this mode keeps the state it has, whether shown or hidden.
      if (!own || control.kind == Kind::Moment) show(Skin, control.name, false);
      continue;
    }
    // A mouse-over or pressed picture belongs to the moment, never to a mode; the normal picture
    // of a control of this mode is the mode's to show.
    const std::u16string base = control.name;
    if (!own) show(Skin, base + u"_N", false);
    show(Skin, base + u"_M", false);
    show(Skin, base + u"_P", false);
  }
}

// Shows the channel controls when there are channel rows; with none it hides the caption, volume
// and teletext pictures and empties the two texts. The grey backing and the channel-list button
// show either way.
void TForm2::ShowLiveMenu() {
  enterStrip(kLiveStrip);
  if (viewer::ChannelRowCount != 0) {
    Image_FullScreenLiveMenu_ChUp_N->Visible = true;
    Image_FullScreenLiveMenu_ChDown_N->Visible = true;
    const bool recording = viewer::GetCurrentRecordStatus() == 1;
    // Exactly one of the two record pictures shows, as they lie at the same place.
    Image_FullScreenLiveMenu_Record_PN->Visible = recording;
    Image_FullScreenLiveMenu_Record_N->Visible = !recording;
    Image_FullScreenLiveMenu_CC_Off_N->Visible = true;
    Image_FullScreenLiveChannel_N->Visible = true;
    Label_FullScreenLiveMenu_ChAndServiceName->Visible = true;
    ArrangeFullScreenMenuButtons();
    // The mute state read in FormShow decides, and one of the two pictures shows; a later change
    // reaches the pictures through the volume code.
    Image_FullScreenLiveMenu_VolumeMute_N->Visible = fullScreenMuted_ != 0;
    Image_FullScreenLiveMenu_Volume_N->Visible = fullScreenMuted_ == 0;
    Image_FullScreenLiveMenu_VolumeBar_Pad_N->Visible = true;
    Image_FullScreenLiveMenu_VolumeBar->Visible = true;
  } else {
    for (TControl* c : {static_cast<TControl*>(Image_FullScreenLiveMenu_TTX_N), static_cast<TControl*>(Image_FullScreenLiveMenu_CC_Off_N),
                        static_cast<TControl*>(Image_FullScreenLiveMenu_Volume_N), static_cast<TControl*>(Image_FullScreenLiveMenu_VolumeMute_N),
                        static_cast<TControl*>(Image_FullScreenLiveMenu_VolumeBar_Pad_N), static_cast<TControl*>(Image_FullScreenLiveMenu_VolumeBar)})
      c->Visible = false;
    // The labels would otherwise keep the text of the last channel.
    Label_FullScreenLiveMenu_ChAndServiceName->Caption = u"";
    Label_FullScreen_EPG->Caption = u"";
  }
  Skin->image(u"Image_FullScreenLiveMenu_Gray")->Visible = true;
  Image_FullScreenLiveChannel_N->Visible = true;
  Label_FullScreenLiveChannel->Visible = true;
  ArrangeFullScreenMenuButtons();
}

// Copies which buttons show from the main window's play bar instead of working it out again, so
// that bar has to exist and be up to date before this runs.
void TForm2::ShowPlayFileMenu() {
  enterStrip(kFileStrip);
  Image_FullScreenLiveMenu_TTX_N->Visible = true;
  Image_FullScreenLiveMenu_TTX_N->Visible = false;
  // The main window's bar's playback buttons, as they stand.
  Image_FullScreenPlayFileMenu_Play_N->Visible = Form1->Image_PlayFile_Play_N->GetVisible();
  Image_FullScreenPlayFileMenu_Pause_N->Visible = Form1->Image_PlayFile_Pause_N->GetVisible();
  Image_FullScreenPlayFileMenu_Stop_N->Visible = Form1->Image_PlayFile_Stop_N->GetVisible();
  Image_FullScreenPlayFileMenu_Backward_N->Visible = Form1->Image_PlayFile_Backward_N->GetVisible();
  Image_FullScreenPlayFileMenu_Forward_N->Visible = Form1->Image_PlayFile_Forward_N->GetVisible();
  Image_FullScreenPlayFileMenu_Live_N->Visible = Form1->Image_PlayFile_Live_N->GetVisible();
  Skin->image(u"Image_FullScreenPlayFileMenu_Gray")->Visible = true;
  // Only the empty track is shown here; the fill, the pointer and the time keep the state they
  // have.
  Image_FullScreenPlayFileMenu_TimeBar_N->Visible = true;
  Image_FullScreenLiveMenu_Volume_N->Visible = Form1->Image_PlayFile_Volume_N->GetVisible();
  Image_FullScreenLiveMenu_VolumeMute_N->Visible = Form1->Image_PlayFile_VolumeMute_N->GetVisible();
  Image_FullScreenLiveMenu_VolumeBar_Pad_N->Visible = Form1->Image_PlayFile_VolumeBar_Pad_N->GetVisible();
  // Fill and pad go by the same source, so they appear and vanish together.
  Image_FullScreenLiveMenu_VolumeBar->Visible = Form1->Image_PlayFile_VolumeBar_Pad_N->GetVisible();
  Image_FullScreenLiveChannel_N->Visible = false;
  Label_FullScreenLiveChannel->Visible = false;
  for (TImage* level : {Image_FullScreen_TV_SignalLevel0, Image_FullScreen_TV_SignalLevel1, Image_FullScreen_TV_SignalLevel2,
                        Image_FullScreen_TV_SignalLevel3, Image_FullScreen_TV_SignalLevel4, Image_FullScreen_TV_SignalLevel5})
    level->Visible = false;
}

// ---- window events

void TForm2::FormMouseMove(TObject*, TShiftState, int X, int Y) {
  // With no source the strip keeps the state it has, shown or hidden.
  if (viewer::GetCurrentQuillonSource() == viewer::kSourceNone) return;
  // A pointer the cursor timer has hid shows again as it moves, and brings the strip with that
  // first move; a move event where it went still (the window under it changing) brings nothing.
  if (viewer::CursorShown != 1) {
    // The pointer's place is read on the screen, not taken from X and Y, which count from the
    // control that sent the event.
    POINT at{};
    GetCursorPos(&at);
    viewer::PointerMovedTo(at);
  }
  if (X >= 0 && X <= GetWidth() && Y >= 0 && Y <= kStripHotRows) {
    // PointerMovedTo may leave the pointer hidden, so the state is tested again after it; a hidden
    // pointer does not bring the strip.
    if (viewer::CursorShown == 1) Panel_FullScreenLiveMenu->Visible = true;
  } else {
    Panel_FullScreenLiveMenu->Visible = false;
  }
}

void TForm2::FormPaint(TObject*) {
  if (viewer::GetCurrentSystemConstructFlag() == 0) return;
  if (VideoShowsPicture()) viewer::RepaintVideoWindow(GetHandle());
}

// ---- strip actions

void TForm2::stepChannel(BYTE direction) {
  // The network types in the list below step through the rows of the current tab, and the count
  // comes from that tab; the others step by logical channel and use the total channel number.
  // Without Form11 the total is used for both.
  const DWORD type = viewer::QLN_CheckDigitalTVNetworkType();
  const bool tabs = type == 9 || type == 13 || type == 14 || type == 15 || type == 17;
  const DWORD count = tabs && Form11 ? Form11->GetTabChannelCount(Form11->GetCurrentChannelTabKind())
                                     : viewer::GetDigitalTVTotalChannelNumber();
  // With no channel or a single one there is nowhere to step, but the overlay's list is still
  // brought up to date below.
  if (count > 1) {
    // Asked before anything changes: the answer 0 leaves the channel, the recording and the list
    // as they are.
    if (viewer::GetCurrentRecordStatus() == 1 && AskRecordingSwitchChannel() == 0) return;
    if (tabs) {
      Form1->StepChannelInList(direction);
    } else if (direction == 0) {
      viewer::ChannelDown();  // the previous logical channel
    } else {
      viewer::ChannelUp();
    }
    // The main window's texts and audio choices belong to the channel just left until these calls
    // renew them.
    Form1->ShowChannelInformation();
    Form1->UpdateAudioSelection();
  }
  MirrorMenuChannelList();
  UpdateChannelListScrollBar();
  ShowSelectedChannelRow();
}

// Channel up is the previous row (or logical channel), channel down the next.
void TForm2::Image_FullScreenLiveMenu_ChUp_MClick(TObject*) { stepChannel(0); }
void TForm2::Image_FullScreenLiveMenu_ChDown_MClick(TObject*) { stepChannel(1); }

void TForm2::Image_FullScreenLiveMenu_CC_Off_MClick(TObject*) {
  // The off picture stands for the present state, so a click on it turns captions on. The display
  // mode is 0 for on and 2 for off, not a plain flag.
  CaptionsOn = 1;
  viewer::QLN_SetTextStreamDisplayMode(0);
  Form1->showCaptionPictures(true);
}

void TForm2::Image_FullScreenLiveMenu_CC_On_MClick(TObject*) {
  CaptionsOn = 0;
  viewer::QLN_SetTextStreamDisplayMode(2);
  Form1->showCaptionPictures(false);
}

void TForm2::SelectVoiceButtonMouseUp(DWORD shownVoice, TMouseButton Button) {
  // A release of another button is ignored, and a number above 2 would read past the voice tables.
  // The new voice is the one after the picture clicked, not after VoiceSelection.
  if (Button != mbLeft || shownVoice > 2) return;
  const DWORD next = kNextVoice[shownVoice];
  show(Skin, std::u16string(kVoice[shownVoice]) + u"_N", false);
  show(Skin, std::u16string(kVoice[shownVoice]) + u"_P", false);
  show(Skin, std::u16string(kVoice[next]) + u"_N", true);
  if (Form11 && Form11->Skin)
    if (auto* radio = Form11->Skin->get<TRadioButton>(kVoiceRadios[next])) radio->Checked = true;
  VoiceSelection = next;
  viewer::SetVoiceSelect(next, 1);
  // Stays null unless exactly one menu is active, and the main window's voice pictures are then
  // left alone. Otherwise the loop shows the chosen voice's normal picture and hides the other
  // two.
  const char16_t* const* bar = nullptr;
  if (liveMenuActive_ == 1 && playFileMenuActive_ == 0) bar = kLiveVoice;
  if (liveMenuActive_ == 0 && playFileMenuActive_ == 1) bar = kPlayFileVoice;
  if (bar)
    for (DWORD v = 0; v < 3; ++v) show(Form1->Skin, std::u16string(bar[v]) + u"_N", v == next);
}

// ---- volume

int TForm2::VolumePadOffset() const {
  // The grabbed picture is the reference even when hidden; a move of the normal picture alone
  // would not count.
  return Image_FullScreenLiveMenu_VolumeBar_Pad_P->GetLeft() - Image_FullScreenLiveMenu_VolumeBar->GetLeft();
}

void TForm2::ApplyVolumePad(int offset) { applyVolumePad(offset, MainPadOffsetOfFullScreen(offset)); }

// Takes both offsets because this bar is coarser: main offset 3 shows at 3 here, and converting
// that 3 back would give 4. A caller that knows the main offset passes it and keeps it exact.
void TForm2::applyVolumePad(int offset, int mainOffset) {
  offset = std::clamp(offset, 0, kFullScreenPadTravel);
  const int bar = Image_FullScreenLiveMenu_VolumeBar->GetLeft();
  Image_FullScreenLiveMenu_VolumeBar_Pad_P->Left = bar + offset;
  Image_FullScreenLiveMenu_VolumeMute_N->Visible = offset == 0;
  Image_FullScreenLiveMenu_VolumeBar->Width = offset;
  Image_FullScreenLiveMenu_VolumeBar_Pad_N->Left = Image_FullScreenLiveMenu_VolumeBar_Pad_P->GetLeft();
  // The main window's live pad is the master of the volume: it reads 70 pixels where this reads 60.
  const int left = Form1->Image_Live_VolumeBar->GetLeft() + std::clamp(mainOffset, 0, kVolumePadTravel);
  // Both main pictures are moved before the call, as ApplyVolumeBarPosition reads the offset from
  // the _P one and sets the volume and the fill by it.
  Form1->Image_VolumeBar_Pad_N->Left = left;
  Form1->Skin->image(u"Image_VolumeBar_Pad_P")->Left = left;
  Form1->ApplyVolumeBarPosition();
}

void TForm2::Image_FullScreenLiveMenu_Volume_MClick(TObject*) {
  Skin->image(u"Image_FullScreenLiveMenu_Volume_M")->Visible = false;
  // Saved before the pad goes to 0 and on the main scale, so a mute here can be undone from the
  // main window's bars: offset 30 is saved as 35.
  SavedVolumePadOffset = MainPadOffsetOfFullScreen(VolumePadOffset());
  ApplyVolumePad(0);
}

void TForm2::Image_FullScreenLiveMenu_VolumeMute_MClick(TObject*) {
  Skin->image(u"Image_FullScreenLiveMenu_VolumeMute_M")->Visible = false;
  // The saved offset is on the main window's scale: the main pad goes back exactly where it was.
  const int saved = static_cast<int>(std::clamp<LONGLONG>(SavedVolumePadOffset, 0, kVolumePadTravel));
  applyVolumePad(FullScreenPadOffsetOfMain(saved), saved);
}

// ---- file playback

void TForm2::Image_FullScreenPlayFileMenu_Stop_MClick(TObject*) {
  // The fill and both pointers go back to the start by hand, so the bar does not keep the position
  // playback had reached.
  Image_FullScreenPlayFileMenu_TimeBar->Width = 0;
  Image_FullScreenPlayFileMenu_Pointer_M->Left = Image_FullScreenPlayFileMenu_TimeBar->GetLeft();
  Image_FullScreenPlayFileMenu_Pointer_N->Left = Image_FullScreenPlayFileMenu_TimeBar->GetLeft();
  Image_FullScreenPlayFileMenu_Pause_N->Visible = false;
  show(Skin, u"Image_FullScreenPlayFileMenu_Pause_P", false);
  show(Skin, u"Image_FullScreenPlayFileMenu_Pause_M", false);
  Form1->Image_PlayFile_Stop_MClick(nullptr);
  // Copied after the main window's stop has run, as that is what settles which of its controls
  // still show.
  Image_FullScreenPlayFileMenu_TimeBar->Visible = Form1->Image_TimeBar_M->GetVisible();
  Label_FullScreenPlayFileMenu_Time->Visible = Form1->Label_Video_Time->GetVisible();
  Image_FullScreenPlayFileMenu_Pointer_N->Visible = Form1->Image_PlayFile_TimeBar_Pointer_N->GetVisible();
  Image_FullScreenLiveMenu_VolumeBar->Visible = Form1->Image_PlayFile_VolumeBar->GetVisible();
  Image_FullScreenLiveMenu_VolumeBar_Pad_N->Visible = Form1->Image_PlayFile_VolumeBar_Pad_N->GetVisible();
}

void TForm2::PointerPress(TMouseButton Button, int X) {
  if (Button != mbLeft) return;
  // The grabbed picture takes over for the length of the drag, so a second pointer does not stay
  // behind at the old place.
  Image_FullScreenPlayFileMenu_Pointer_N->Visible = false;
  // Counted from the pointer picture's own left edge; PointerMove measures each shift against it.
  pointerPressX_ = X;
  PointerDragging = 1;
}

void TForm2::PointerMove(int X) {
  if (!PointerDragging) return;
  TImage* fill = Image_FullScreenPlayFileMenu_TimeBar;
  TImage* pointer = Image_FullScreenPlayFileMenu_Pointer_M;
  // The old width plus the shift of the mouse: a width of 40, pressed at 5 and now at 8, gives 43.
  // The pointer moves along with the fill, so the next x counts from its new place.
  const int w = fill->GetWidth() - (pointerPressX_ - X);
  int width = w;
  // Below the start the width is 0; from 125 on it jumps to kTimeBarWidth, so the end can be
  // reached without hitting the last pixel.
  if (w <= 0)
    width = 0;
  else if (w >= kPointerSnap)
    width = kTimeBarWidth;  // the last pixels snap to the end
  fill->Width = width;
  pointer->Left = fill->GetLeft() + width;
  fill->Invalidate();
  pointer->Invalidate();
  Image_FullScreenPlayFileMenu_Pointer_N->Left = pointer->GetLeft();
  // The seek follows each move of the drag, not just the release, and goes by the snapped width.
  const LONGLONG position = TimeBarSeekTarget(PlayFileTotalTime, width);
  // The 64-bit position goes as two halves, the low one first: 0x100000005 goes as 5 and 1. The
  // cast to unsigned before the shift keeps a sign bit from being spread.
  viewer::QLN_SetPlayMediaFileTimeFormatUnitCurrentPosition(static_cast<DWORD>(position & 0xFFFFFFFF),
                                                            static_cast<DWORD>(static_cast<ULONGLONG>(position) >> 32));
  // Both belong to the place playback has just left, so they are cleared with each seek.
  viewer::PlayFileKeptPosition = 0;
  viewer::ReversePlayStep = 0;
}

void TForm2::PointerRelease() {
  TImage* pointerN = Image_FullScreenPlayFileMenu_Pointer_N;
  // The two pointers swap back at the same place, the normal one shown before the grabbed one is
  // hidden.
  pointerN->Left = Image_FullScreenPlayFileMenu_Pointer_M->GetLeft();
  pointerN->Visible = true;
  pointerN->Invalidate();
  Image_FullScreenPlayFileMenu_Pointer_M->Visible = false;
  Image_FullScreenPlayFileMenu_Pointer_M->Invalidate();
  Label_FullScreenPlayFileMenu_Time->Visible = true;
  Image_FullScreenPlayFileMenu_TimeBar->Visible = true;
  Image_FullScreenPlayFileMenu_TimeBar_N->Visible = true;
  // The drag ends on the release of whichever button, as the handler does not look at it; further
  // moves are then ignored.
  PointerDragging = 0;
}
