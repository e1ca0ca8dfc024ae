// The main window: a borderless picture frame around a 16:9 video panel, the information panel at
// the bottom left and the live or play-file control bar at the bottom right. Its components are
// one table in the order of the design; the relayout keeps the video at 16:9 as the window is
// resized from its bottom-right corner.
#include "viewer/forms/Unit1.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include "filters/netprovider/iorrelnetworkprovider.h"
#include "medialib/quillon.h"
#include "platform/ui/message.h"
#include "viewer/core/broadcast_text.h"
#include "viewer/core/data_store_records.h"
#include "viewer/core/devices.h"
#include "viewer/core/language.h"
#include "viewer/core/porting_text.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/timers.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/SkinText.h"
#include "viewer/forms/Unit2.h"
#include "viewer/forms/Unit10.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit4.h"
#include "viewer/forms/core_services.h"

TForm1* Form1 = nullptr;

// While this is 1, VideoShowsPicture passes over its test for a stopped or scanning source.
DWORD MainWindowMode = 1;
DWORD FullScreenMode = 0;
DWORD WindowedVideoMode = 0;
// Set to 1 by the click on the subtitle-off picture and back to 0 by the click on the subtitle-on
// picture. LayoutVideoPanel reads it to decide whether to touch the subtitle panel.
DWORD CaptionsOn = 0;
HWND CurrentVideoWindow = nullptr;
// Layouts since the video window was last repositioned. LayoutMainWindow counts it up and resets
// it.
DWORD MainRelayoutCount = 0;
DWORD PointerDragging = 0;
LONGLONG PlayFileDurationSeconds = 0;
DWORD PowerSuspended = 0;
DWORD PowerResumed = 1;
DWORD VoiceSelection = 1;
DWORD ApplicationClosing = 0;

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles and flags

// The smallest size the user can drag the window to, handed to Windows in WM_GETMINMAXINFO.
constexpr int kMinimumWidth = 636;
constexpr int kMinimumHeight = 255;
// Applied to the client area in the constructor, after the larger design size has served for
// building the components.
constexpr int kInitialWidth = 636;
constexpr int kInitialHeight = 444;
// Side of the square in the bottom-right corner, in pixels, that WndProc reports as a sizing grip.
// The window has no border of its own to take hold of.
constexpr int kResizeCorner = 20;
// The optional buttons of both bars are packed from this right edge, this far apart.
constexpr int kBarRightEdge = 304;
// Pixels left free between two neighbouring button groups when ArrangeControlBarButtons packs
// them.
constexpr int kBarButtonGap = 3;
// Must follow the Image_TimeBar rows of the table: left 10 plus width 139 gives 149. The
// constructor aligns the play time's right edge to it.
constexpr int kTimeBarRight = 10 + 139;  // the play-file time bar's right end in its panel
constexpr const char16_t* kBadgeFigureFace = forms::kLatinFace;  // the stream badges' values, a recording's dates

// Names of the panels that serve as parents in the table. They must match the panels' own rows,
// which stand before the rows of their children. The layout code looks up the panels by the same
// names.
constexpr const char16_t* kLive = u"Panel_Live";
constexpr const char16_t* kPlay = u"Panel_PlayFile";
constexpr const char16_t* kTitle = u"Panel_Title_Control";
constexpr const char16_t* kInfo = u"Panel_Information";
constexpr const char16_t* kLogo = u"Panel_BigLogo";

// A skinned button: its normal, mouse-over and pressed pictures at one place.
#define DTV_BUTTON(base, parent, l, t, w, h, pic, nFlags, nRole, mRole, mFlags) \
  DTV_PICTURE_BUTTON(base, pic, "_P", parent, l, t, w, h, nFlags, nRole, mFlags, mRole, 0, kPressed)
// The usual button of a bar: hidden until a control-panel function offers it.
#define DTV_BAR_BUTTON(base, parent, l, t, w, h) DTV_BUTTON(base, parent, l, t, w, h, base, kHand, kNormal, kOver, kHand)
// One without handlers (mosaic, teletext, the English voice sources).
#define DTV_IDLE_BUTTON(base, parent, l, t, w, h, pic) DTV_BUTTON(base, parent, l, t, w, h, pic, 0, kPlain, kPlain, 0)

// The main window's components in the order of the design; later rows lie above earlier ones.
const ComponentRow kComponents[] = {
    {u"Image_MainBackGround_Top", Class::Image, nullptr, 0, 0, 636, 3, "Image_MainBackGround_Top", kVisible | kStretch, kDragLeft},
    {u"Image_MainBackGround_Left", Class::Image, nullptr, 0, 3, 3, 504, "Image_MainBackGround_Left", kVisible | kStretch, kHoverReset},
    {u"Image_MainBackGround_Right", Class::Image, nullptr, 633, 3, 3, 504, "Image_MainBackGround_Right", kVisible | kStretch, kHoverReset},
    {u"Image_MainBackGround_Bottom", Class::Image, nullptr, 0, 507, 636, 3, "Image_MainBackGround_Bottom", kVisible | kStretch, kHoverReset},
    {u"Image_MainBackGround_Title", Class::Image, nullptr, 3, 3, 630, 37, "Image_MainBackGround_Title", kVisible | kStretch, kDragLeft},
    {u"Image_MainBackGround", Class::Image, nullptr, 3, 40, 630, 467, "Image_MainBackGround", kVisible | kStretch, kDragAny},
    // Picture sources that never show themselves.
    {u"Image_Solvane_BigLogo", Class::Image, nullptr, 0, 0, 240, 135, "Image_Solvane_BigLogo", 0, kPlain},
    {u"Image_VREN_BigLogo", Class::Image, nullptr, 0, 0, 240, 135, "Image_VREN_BigLogo", 0, kPlain},
    {u"Image_Vormik_BigLogo", Class::Image, nullptr, 0, 0, 240, 135, "Image_Vormik_BigLogo", 0, kPlain},
    {u"Image_YRZ_BigLogo", Class::Image, nullptr, 0, 0, 240, 135, "Image_YRZ_BigLogo", 0, kPlain},
    {u"Image_Zym_BigLogo", Class::Image, nullptr, 0, 0, 240, 135, "Image_Zym_BigLogo", 0, kPlain},
    DTV_IDLE_BUTTON("Image_SelectVoiceButton_Main_ENG", nullptr, 0, 0, 46, 31, "Image_SelectVoiceButton_Main_ENG"),
    DTV_IDLE_BUTTON("Image_SelectVoiceButton_Sub_ENG", nullptr, 0, 0, 46, 31, "Image_SelectVoiceButton_Sub_ENG"),
    DTV_IDLE_BUTTON("Image_SelectVoiceButton_M_S_ENG", nullptr, 0, 0, 46, 31, "Image_SelectVoiceButton_M_S_ENG"),
    // The title, the signal level and the status icons.
    {u"Label_Main_Title_Bar", Class::TntLabel, nullptr, 60, 10, 429, 23, nullptr, kVisible, kDragAny},
    {u"Image_TV_SignalLevel0", Class::Image, nullptr, 12, 7, 39, 25, "Image_TV_SignalLevel0", 0, kDragAny},
    {u"Image_TV_SignalLevel1", Class::Image, nullptr, 12, 7, 39, 25, "Image_TV_SignalLevel1", 0, kDragAny},
    {u"Image_TV_SignalLevel2", Class::Image, nullptr, 12, 7, 39, 25, "Image_TV_SignalLevel2", 0, kDragAny},
    {u"Image_TV_SignalLevel3", Class::Image, nullptr, 12, 7, 39, 25, "Image_TV_SignalLevel3", 0, kDragAny},
    {u"Image_TV_SignalLevel4", Class::Image, nullptr, 12, 7, 39, 25, "Image_TV_SignalLevel4", 0, kDragAny},
    {u"Image_TV_SignalLevel5", Class::Image, nullptr, 12, 7, 39, 25, "Image_TV_SignalLevel5", 0, kDragAny},
    {u"Image_Clock", Class::Image, nullptr, 400, 12, 20, 20, "Image_Clock", 0, kPlain},
    {u"Image_Record", Class::Image, nullptr, 422, 12, 20, 20, "Image_Record", 0, kPlain},
    {u"Image_Play", Class::Image, nullptr, 782, 8, 20, 23, "Image_Play", 0, kDragLeft},
    {u"Image_TS", Class::Image, nullptr, 466, 12, 20, 20, "Image_TS", 0, kPlain},
    // The title buttons.
    {u"Panel_Title_Control", Class::Panel, nullptr, 494, 8, 126, 29, nullptr, kVisible, kPlain},
    {u"Image_Title_Control_Background", Class::Image, kTitle, 0, 0, 126, 29, "Image_Title_Control_Background", kVisible, kHoverReset},
    DTV_BUTTON("Image_Help", kTitle, 3, 2, 17, 24, "Image_Help", kVisible | kHand, kNormal, kOverChecked, kHand),
    DTV_BUTTON("Image_MinFrame", kTitle, 22, 2, 16, 24, "Image_MinFrame", kVisible | kHand, kNormal, kOverChecked, kHand),
    DTV_BUTTON("Image_ModeChange", kTitle, 40, 2, 18, 24, "Image_ModeChange", kVisible | kHand, kNormal, kOverChecked, kHand),
    DTV_BUTTON("Image_MaxFrame", kTitle, 60, 2, 18, 24, "Image_MaxFrame", kVisible | kHand, kNormal, kOverChecked, kHand),
    DTV_BUTTON("Image_Close", kTitle, 80, 2, 42, 24, "Image_Close", kVisible | kHand, kNormal, kOverChecked, kHand),
    // The video area: the video and caption panels, and the logo cover with the no-signal pictures.
    {u"Panel_Video_Main_Panel", Class::Panel, nullptr, 6, 51, 315, 255, nullptr, kVisible, kDragAny},
    {u"Panel_Subtitle_Main_Panel", Class::Panel, nullptr, 6, 312, 315, 81, nullptr, 0, kPlain},
    {u"Panel_BigLogo", Class::Panel, nullptr, 6, 51, 315, 255, nullptr, 0, kPlain},
    {u"Image_BigLogo", Class::Image, kLogo, 0, 0, 315, 255, nullptr, kVisible, kDragAny},
    {u"Image_Lose_Signal_Japanese", Class::Image, kLogo, 61, 110, 212, 52, "Image_Lose_Signal_Japanese", 0, kPlain},
    {u"Image_Lose_Signal_ENG", Class::Image, kLogo, 61, 110, 212, 52, "Image_Lose_Signal_ENG", 0, kPlain},
    {u"Image_Lose_Signal_Portuguese", Class::Image, kLogo, 61, 110, 212, 52, "Image_Lose_Signal_Portuguese", 0, kPlain},
    {u"Panel_RemoteControl_DisplayInputChannelNumber", Class::Panel, nullptr, 15, 55, 80, 30, nullptr, 0, kPlain},
    {u"Image_RemoteControl_BackGround", Class::Image, u"Panel_RemoteControl_DisplayInputChannelNumber", 0, 0, 80, 30, "Image_RemoteControl_BackGround", kVisible, kPlain},
    {u"Label_RemoteControl_DisplayInputChannelNumber", Class::TntLabel, u"Panel_RemoteControl_DisplayInputChannelNumber", 0, 5, 80, 20, nullptr, kVisible, kPlain},
    // The information panel.
    {u"Panel_Information", Class::Panel, nullptr, 5, 410, 307, 94, nullptr, kVisible, kPlain},
    {u"Image_Infor_BackGround_Left", Class::Image, kInfo, 0, 0, 3, 94, "Image_Infor_BackGround_Left", kVisible | kStretch, kHoverReset},
    {u"Image_Infor_BackGround", Class::Image, kInfo, 3, 0, 301, 94, "Image_Infor_BackGround", kVisible | kStretch, kHoverReset},
    {u"Image_Infor_BackGroun_Right", Class::Image, kInfo, 304, 0, 3, 94, "Image_Infor_BackGroun_Right", kVisible | kStretch, kHoverReset},
    {u"Image_Info_Video", Class::Image, kInfo, 6, 6, 67, 13, "Image_Info_Video", 0, kHoverReset},
    {u"Image_Info_Audio", Class::Image, kInfo, 83, 6, 67, 13, "Image_Info_Audio", 0, kHoverReset},
    {u"Image_Info_CC", Class::Image, kInfo, 158, 6, 67, 13, "Image_Info_CC", 0, kHoverReset},
    {u"Image_Info_TTX", Class::Image, kInfo, 233, 6, 67, 13, "Image_Info_TTX", 0, kHoverReset},
    {u"Label_VideoCountNumber", Class::TntLabel, kInfo, 52, 6, 20, 13, nullptr, 0, kHoverReset},
    {u"Label_AudioCountNumber", Class::TntLabel, kInfo, 124, 6, 24, 13, nullptr, 0, kHoverReset},
    {u"Label_CCCountNumber", Class::TntLabel, kInfo, 197, 6, 20, 13, nullptr, 0, kHoverReset},
    {u"Label_TTXCountNumber", Class::TntLabel, kInfo, 272, 6, 20, 13, nullptr, 0, kHoverReset},
    {u"Label_StartDateTime", Class::TntLabel, kInfo, 10, 8, 148, 13, nullptr, kVisible, kHoverReset},
    {u"Label_StopDateTime", Class::TntLabel, kInfo, 161, 8, 148, 13, nullptr, kVisible, kHoverReset},
    {u"Label_MessageOrFileNameOrChAndServiceName", Class::TntLabel, kInfo, 10, 40, 290, 19, nullptr, kVisible, kHoverReset},
    {u"Label_EPG", Class::TntLabel, kInfo, 10, 61, 290, 30, nullptr, kVisible, kHoverReset},
    {u"Label_EPGText", Class::TntLabel, kInfo, 10, 30, 290, 58, nullptr, kVisible, kHoverReset},
    {u"Label_Info_EPGList", Class::TntLabel, kInfo, 18, 10, 280, 75, nullptr, 0, kHoverReset},
    // The live control bar.
    {u"Panel_Live", Class::Panel, nullptr, 316, 411, 313, 94, nullptr, kVisible, kPlain},
    {u"Image_Live_BackGround", Class::Image, kLive, 0, 0, 313, 94, "Image_Live_BackGround", kVisible, kHoverReset},
    {u"Label_LiveSelect", Class::TntLabel, kLive, 7, 8, 110, 20, nullptr, 0, kHoverReset},
    DTV_BUTTON("Image_Live_ChUp", kLive, 7, 38, 47, 47, "Image_Live_ChUp", kHand, kNormal, kOverChecked, kHand | kOverMoves),
    DTV_BUTTON("Image_Live_ChDown", kLive, 56, 38, 47, 47, "Image_Live_ChDown", kHand, kNormal, kOverChecked, kHand | kOverMoves),
    DTV_BUTTON("Image_Live_Record", kLive, 105, 38, 47, 47, "Image_Live_Record", kHand, kNormal, kOverAnyUp, kHand | kOverMoves),
    {u"Image_Live_Record_PN", Class::Image, kLive, 105, 38, 47, 47, "Image_Live_Record_PN", kHand | kDisabled, kNormal},
    {u"Image_Live_Record_PM", Class::Image, kLive, 105, 38, 47, 47, "Image_Live_Record_PM", kHand, kOverAnyUp},
    {u"Image_Live_Record_PP", Class::Image, kLive, 105, 38, 47, 47, "Image_Live_Record_PP", 0, kPressed},
    DTV_IDLE_BUTTON("Image_Live_Mosaic_Off", kLive, 126, 8, 30, 31, "Image_Live_Mosaic_Off"),
    DTV_IDLE_BUTTON("Image_Live_Mosaic_On", kLive, 126, 8, 30, 31, "Image_Live_Mosaic_On"),
    DTV_BAR_BUTTON("Image_Live_MTS", kLive, 192, 8, 46, 31),
    DTV_IDLE_BUTTON("Image_Live_TTX", kLive, 241, 8, 46, 31, "Image_Live_TTX"),
    DTV_BAR_BUTTON("Image_Live_SubTitle_Off", kLive, 241, 8, 30, 31),
    DTV_BAR_BUTTON("Image_Live_SubTitle_On", kLive, 241, 8, 30, 31),
    DTV_BAR_BUTTON("Image_Live_Capture", kLive, 274, 8, 30, 31),
    DTV_BAR_BUTTON("Image_Live_Guid_Off", kLive, 266, 42, 36, 25),
    DTV_BAR_BUTTON("Image_Live_Guid_On", kLive, 266, 42, 36, 25),
    DTV_BUTTON("Image_SelectVoiceButton_M_S_JAP", kLive, 192, 8, 46, 31, "Image_SelectVoiceButton_M_S_JAP", kHand, kNormal, kOver, kHand),
    DTV_BUTTON("Image_SelectVoiceButton_Main_JAP", kLive, 192, 8, 46, 31, "Image_SelectVoiceButton_Main_JAP", kHand, kNormal, kOver, kHand),
    DTV_BUTTON("Image_SelectVoiceButton_Sub_JAP", kLive, 192, 8, 46, 31, "Image_SelectVoiceButton_Sub_JAP", kHand, kNormal, kOver, kHand),
    {u"Image_Live_Volume_N", Class::Image, kLive, 202, 67, 22, 22, "Image_Live_Volume_N", kHand, kNormal},
    {u"Image_Live_Volume_M", Class::Image, kLive, 202, 67, 22, 22, "Image_Live_Volume_M", kHand, kOver},
    {u"Image_Live_VolumeMute_N", Class::Image, kLive, 202, 67, 22, 22, "Image_Live_VolumeMute_N", kHand, kNormal},
    {u"Image_Live_VolumeMute_M", Class::Image, kLive, 202, 67, 22, 22, "Image_Live_VolumeMute_M", kHand, kOver},
    // The groove under the fill takes no mouse: clicks beyond the fill reach the bar's background.
    {u"Image_Live_VolumeTrack", Class::Image, kLive, 226, 75, 80, 6, "Image_Live_VolumeTrack", kVisible | kDisabled, kPlain},
    {u"Image_Live_VolumeBar", Class::Image, kLive, 226, 75, 80, 6, "Image_Live_VolumeBar", kVisible | kStretch, kHoverReset},
    {u"Image_VolumeBar_Pad_N", Class::Image, kLive, 267, 71, 15, 15, "Image_VolumeBar_Pad_N", kVisible | kHand, kNormal},
    {u"Image_VolumeBar_Pad_P", Class::Image, kLive, 267, 71, 15, 15, "Image_VolumeBar_Pad_P", kHand, kPlain},
    // The play-file control bar, moved onto the live bar's place at construction.
    {u"Panel_PlayFile", Class::Panel, nullptr, 322, 515, 313, 94, nullptr, kVisible, kPlain},
    {u"Image_PlayFile_BackGround", Class::Image, kPlay, 0, 0, 313, 94, "Image_PlayFile_BackGround", kVisible, kHoverReset},
    {u"Label_PlayFileSelect", Class::TntLabel, kPlay, 7, 8, 110, 20, nullptr, 0, kHoverReset},
    DTV_BUTTON("Image_PlayFile_Backward", kPlay, 7, 38, 47, 47, "Image_PlayFile_Backward", kHand, kNormal, kOverChecked, kHand),
    DTV_BUTTON("Image_PlayFile_Play", kPlay, 56, 38, 47, 47, "Image_PlayFile_Play", kHand, kNormal, kOverChecked, kHand),
    DTV_BUTTON("Image_PlayFile_Pause", kPlay, 56, 38, 47, 47, "Image_PlayFile_Pause", kHand, kNormal, kOver, kHand),
    DTV_BUTTON("Image_PlayFile_Stop", kPlay, 105, 38, 47, 47, "Image_PlayFile_Stop", kHand, kNormal, kOverChecked, kHand),
    DTV_BUTTON("Image_PlayFile_Forward", kPlay, 154, 38, 47, 47, "Image_PlayFile_Forward", kHand, kNormal, kOverChecked, kHand),
    // Back to live television, where Stop was, once a recording is stopped.
    DTV_BUTTON("Image_PlayFile_Live", kPlay, 105, 38, 47, 47, "Image_PlayFile_Live", kHand, kNormal, kOverChecked, kHand),
    {u"Image_TimeBar_N", Class::Image, kPlay, 10, 12, 139, 6, "Image_TimeBar_N", kVisible | kDisabled, kPlain},
    {u"Image_TimeBar_M", Class::Image, kPlay, 10, 12, 139, 6, "Image_TimeBar_M", kVisible | kStretch, kHoverReset},
    {u"Image_PlayFile_TimeBar_Pointer_N", Class::Image, kPlay, 10, 10, 15, 15, "Image_PlayFile_TimeBar_Pointer_N", kVisible | kHand, kNormal},
    {u"Image_PlayFile_TimeBar_Pointer_M", Class::Image, kPlay, 10, 10, 15, 15, "Image_PlayFile_TimeBar_Pointer_M", kHand, kPlain},
    {u"Label_Video_Time", Class::TntLabel, kPlay, 108, 26, 60, 13, nullptr, kVisible, kHoverReset},
    DTV_BAR_BUTTON("Image_PlayFile_CM", kPlay, 152, 8, 37, 31),
    DTV_BAR_BUTTON("Image_PlayFile_MTS", kPlay, 192, 8, 46, 31),
    DTV_IDLE_BUTTON("Image_PlayFile_TTX", kPlay, 241, 8, 46, 31, "Image_PlayFile_TTX"),
    DTV_BAR_BUTTON("Image_PlayFile_SubTitle_Off", kPlay, 241, 8, 30, 31),
    DTV_BAR_BUTTON("Image_PlayFile_SubTitle_On", kPlay, 241, 8, 30, 31),
    DTV_BAR_BUTTON("Image_PlayFile_Capture", kPlay, 274, 8, 30, 31),
    DTV_BAR_BUTTON("Image_Play_Guid_Off", kPlay, 266, 42, 36, 25),
    DTV_BAR_BUTTON("Image_Play_Guid_On", kPlay, 266, 42, 36, 25),
    DTV_BUTTON("Image_PlayFile_SelectVoiceButton_M_S_JAP", kPlay, 192, 8, 46, 31, "Image_SelectVoiceButton_M_S_JAP", kHand, kNormal, kOver, kHand),
    DTV_BUTTON("Image_PlayFile_SelectVoiceButton_Main_JAP", kPlay, 192, 8, 46, 31, "Image_SelectVoiceButton_Main_JAP", kHand, kNormal, kOver, kHand),
    DTV_BUTTON("Image_PlayFile_SelectVoiceButton_Sub_JAP", kPlay, 192, 8, 46, 31, "Image_SelectVoiceButton_Sub_JAP", kHand, kNormal, kOver, kHand),
    {u"Image_PlayFile_Volume_N", Class::Image, kPlay, 202, 67, 20, 20, "Image_PlayFile_Volume_N", kHand, kNormal},
    {u"Image_PlayFile_Volume_M", Class::Image, kPlay, 202, 67, 20, 20, "Image_PlayFile_Volume_M", kHand, kOver},
    {u"Image_PlayFile_VolumeMute_N", Class::Image, kPlay, 202, 67, 22, 22, "Image_PlayFile_VolumeMute_N", kHand, kNormal},
    {u"Image_PlayFile_VolumeMute_M", Class::Image, kPlay, 202, 67, 22, 22, "Image_PlayFile_VolumeMute_M", kHand, kOver},
    {u"Image_PlayFile_VolumeTrack", Class::Image, kPlay, 226, 75, 80, 6, "Image_PlayFile_VolumeTrack", kVisible | kDisabled, kPlain},
    {u"Image_PlayFile_VolumeBar", Class::Image, kPlay, 226, 75, 80, 6, "Image_PlayFile_VolumeBar", kVisible | kStretch, kHoverReset},
    {u"Image_PlayFile_VolumeBar_Pad_N", Class::Image, kPlay, 267, 71, 15, 15, "Image_PlayFile_VolumeBar_Pad_N", kVisible | kHand, kNormal},
    {u"Image_PlayFile_VolumeBar_Pad_M", Class::Image, kPlay, 267, 71, 15, 15, "Image_PlayFile_VolumeBar_Pad_P", kHand, kPlain},
    {u"Timer1", Class::Timer, nullptr, 0, 0, 0, 0, nullptr, 0, kPlain},
};

#undef DTV_BUTTON
#undef DTV_BAR_BUTTON
#undef DTV_IDLE_BUTTON

// The hover reset's pairs: a mouse-over picture, and the normal picture for which it stays.
const HoverPair kHoverPairs[] = {
    {u"Image_Help_M", u"Image_Help_N"},
    {u"Image_MinFrame_M", u"Image_MinFrame_N"},
    {u"Image_MaxFrame_M", u"Image_MaxFrame_N"},
    {u"Image_ModeChange_M", u"Image_ModeChange_N"},
    {u"Image_Close_M", u"Image_Close_N"},
    {u"Image_Live_ChUp_M", u"Image_Live_ChUp_N"},
    {u"Image_Live_ChDown_M", u"Image_Live_ChDown_N"},
    {u"Image_Live_Record_M", u"Image_Live_Record_N"},
    {u"Image_Live_MTS_M", u"Image_Live_MTS_N"},
    {u"Image_Live_SubTitle_On_M", u"Image_Live_SubTitle_On_N"},
    {u"Image_Live_SubTitle_Off_M", u"Image_Live_SubTitle_Off_N"},
    {u"Image_Live_Guid_Off_M", u"Image_Live_Guid_Off_N"},
    {u"Image_Live_Guid_On_M", u"Image_Live_Guid_On_N"},
    {u"Image_Live_Capture_M", u"Image_Live_Capture_N"},
    {u"Image_Live_Volume_M", u"Image_Live_Volume_N"},
    {u"Image_Live_VolumeMute_M", u"Image_Live_VolumeMute_N"},
    {u"Image_Live_Record_PM", u"Image_Live_Record_PN"},
    {u"Image_VolumeBar_Pad_P", u"Image_VolumeBar_Pad_N"},
    {u"Image_SelectVoiceButton_M_S_JAP_M", u"Image_SelectVoiceButton_M_S_JAP_N"},
    {u"Image_SelectVoiceButton_Main_JAP_M", u"Image_SelectVoiceButton_Main_JAP_N"},
    {u"Image_SelectVoiceButton_Sub_JAP_M", u"Image_SelectVoiceButton_Sub_JAP_N"},
    {u"Image_Play_Guid_Off_M", u"Image_Play_Guid_Off_N"},
    {u"Image_Play_Guid_On_M", u"Image_Play_Guid_On_N"},
    {u"Image_PlayFile_Backward_M", u"Image_PlayFile_Backward_N"},
    {u"Image_PlayFile_Stop_M", u"Image_PlayFile_Stop_N"},
    {u"Image_PlayFile_Forward_M", u"Image_PlayFile_Forward_N"},
    {u"Image_PlayFile_Live_M", u"Image_PlayFile_Live_N"},
    {u"Image_PlayFile_Play_M", u"Image_PlayFile_Play_N"},
    {u"Image_PlayFile_Pause_M", u"Image_PlayFile_Pause_N"},
    {u"Image_PlayFile_MTS_M", u"Image_PlayFile_MTS_N"},
    {u"Image_PlayFile_SubTitle_On_M", u"Image_PlayFile_SubTitle_On_N"},
    {u"Image_PlayFile_SubTitle_Off_M", u"Image_PlayFile_SubTitle_Off_N"},
    {u"Image_PlayFile_Capture_M", u"Image_PlayFile_Capture_N"},
    {u"Image_PlayFile_CM_M", u"Image_PlayFile_CM_N"},
    {u"Image_PlayFile_Volume_M", u"Image_PlayFile_Volume_N"},
    {u"Image_PlayFile_VolumeMute_M", u"Image_PlayFile_VolumeMute_N"},
    {u"Image_PlayFile_VolumeBar_Pad_M", u"Image_PlayFile_VolumeBar_Pad_N"},
    {u"Image_PlayFile_TimeBar_Pointer_M", u"Image_PlayFile_TimeBar_Pointer_N"},
    {u"Image_PlayFile_SelectVoiceButton_M_S_JAP_M", u"Image_PlayFile_SelectVoiceButton_M_S_JAP_N"},
    {u"Image_PlayFile_SelectVoiceButton_Main_JAP_M", u"Image_PlayFile_SelectVoiceButton_Main_JAP_N"},
    {u"Image_PlayFile_SelectVoiceButton_Sub_JAP_M", u"Image_PlayFile_SelectVoiceButton_Sub_JAP_N"},
};

// Hints of the mouse-over pictures and the two mode labels: a language line, or "%s : %s" of two.
constexpr HintRow kHints[] = {
    {u"Image_Help_M", 750, 0},
    {u"Image_MinFrame_M", 33, 0},
    {u"Image_MaxFrame_M", 344, 0},
    {u"Image_Close_M", 175, 0},
    {u"Image_Live_MTS_M", 118, 0},
    {u"Image_PlayFile_MTS_M", 325, 0},
    {u"Image_Live_SubTitle_Off_M", 966, 0},
    {u"Image_PlayFile_SubTitle_Off_M", 966, 0},
    {u"Image_Live_SubTitle_On_M", 967, 0},
    {u"Image_PlayFile_SubTitle_On_M", 967, 0},
    {u"Image_Live_Guid_Off_M", 1412, 0},
    {u"Image_Live_Guid_On_M", 1412, 0},
    {u"Image_Play_Guid_Off_M", 1412, 0},
    {u"Image_Play_Guid_On_M", 1412, 0},
    {u"Image_Live_VolumeMute_M", 1420, 0},
    {u"Image_PlayFile_VolumeMute_M", 1420, 0},
    {u"Image_ModeChange_M", 1422, 0},
    {u"Image_Live_Capture_M", 114, 0},
    {u"Image_PlayFile_Capture_M", 114, 0},
    {u"Image_PlayFile_CM_M", 352, 0},
    {u"Image_Live_ChUp_M", 22, 0},
    {u"Image_Live_ChDown_M", 21, 0},
    {u"Image_Live_Record_M", 113, 0},
    {u"Image_Live_Record_PM", 110, 0},
    {u"Image_PlayFile_Pause_M", 110, 0},
    {u"Image_PlayFile_Stop_M", 110, 0},
    {u"Image_PlayFile_Play_M", 108, 0},
    {u"Image_PlayFile_Backward_M", 116, 0},
    {u"Image_PlayFile_Forward_M", 115, 0},
    {u"Image_PlayFile_Live_M", 1530, 0},
    {u"Image_Live_Volume_M", 23, 0},
    {u"Image_PlayFile_Volume_M", 23, 0},
    {u"Label_LiveSelect", 342, 0},
    {u"Label_PlayFileSelect", 346, 0},
    {u"Image_SelectVoiceButton_Main_JAP_M", 325, 326},
    {u"Image_PlayFile_SelectVoiceButton_Main_JAP_M", 325, 326},
    {u"Image_SelectVoiceButton_Sub_JAP_M", 325, 327},
    {u"Image_PlayFile_SelectVoiceButton_Sub_JAP_M", 325, 327},
    {u"Image_SelectVoiceButton_M_S_JAP_M", 325, 328},
    {u"Image_PlayFile_SelectVoiceButton_M_S_JAP_M", 325, 328},
};

// The optional buttons of the bars, packed right to left in this order; a group takes room only
// when one of its test pictures is visible.
const ButtonGroup kLiveGroups[] = {
    {{u"Image_Live_Mosaic_On_N", u"Image_Live_Mosaic_On_M", u"Image_Live_Mosaic_On_P", u"Image_Live_Mosaic_Off_N",
      u"Image_Live_Mosaic_Off_M", u"Image_Live_Mosaic_Off_P"},
     {u"Image_Live_Mosaic_On_N", u"Image_Live_Mosaic_Off_N"}},
    {{u"Image_Live_Capture_N", u"Image_Live_Capture_M", u"Image_Live_Capture_P"}, {u"Image_Live_Capture_N"}},
    {{u"Image_Live_TTX_N", u"Image_Live_TTX_M", u"Image_Live_TTX_P"}, {u"Image_Live_TTX_N"}},
    {{u"Image_Live_SubTitle_On_N", u"Image_Live_SubTitle_On_M", u"Image_Live_SubTitle_On_P", u"Image_Live_SubTitle_Off_N",
      u"Image_Live_SubTitle_Off_M", u"Image_Live_SubTitle_Off_P"},
     {u"Image_Live_SubTitle_On_N", u"Image_Live_SubTitle_Off_N"}},
    {{u"Image_Live_MTS_N", u"Image_Live_MTS_M", u"Image_Live_MTS_P"}, {u"Image_Live_MTS_N"}},
    {{u"Image_SelectVoiceButton_Main_JAP_N", u"Image_SelectVoiceButton_Main_JAP_M", u"Image_SelectVoiceButton_Main_JAP_P",
      u"Image_SelectVoiceButton_M_S_JAP_N", u"Image_SelectVoiceButton_M_S_JAP_M", u"Image_SelectVoiceButton_M_S_JAP_P",
      u"Image_SelectVoiceButton_Sub_JAP_N", u"Image_SelectVoiceButton_Sub_JAP_M", u"Image_SelectVoiceButton_Sub_JAP_P"},
     {u"Image_SelectVoiceButton_Main_JAP_N", u"Image_SelectVoiceButton_M_S_JAP_N", u"Image_SelectVoiceButton_Sub_JAP_N"}},
};
// Packed from the same right edge as the live groups. Pictures that take turns at one place, such
// as subtitle on and off, form one group, so a change between them leaves the neighbours where
// they are. The test list holds normal pictures only; a mouse-over or pressed picture by itself
// keeps no room.
const ButtonGroup kPlayFileGroups[] = {
    {{u"Image_PlayFile_Capture_N", u"Image_PlayFile_Capture_M", u"Image_PlayFile_Capture_P"}, {u"Image_PlayFile_Capture_N"}},
    {{u"Image_PlayFile_TTX_N", u"Image_PlayFile_TTX_M", u"Image_PlayFile_TTX_P"}, {u"Image_PlayFile_TTX_N"}},
    {{u"Image_PlayFile_SubTitle_On_N", u"Image_PlayFile_SubTitle_On_M", u"Image_PlayFile_SubTitle_On_P",
      u"Image_PlayFile_SubTitle_Off_N", u"Image_PlayFile_SubTitle_Off_M", u"Image_PlayFile_SubTitle_Off_P"},
     {u"Image_PlayFile_SubTitle_On_N", u"Image_PlayFile_SubTitle_Off_N"}},
    {{u"Image_PlayFile_MTS_N", u"Image_PlayFile_MTS_M", u"Image_PlayFile_MTS_P"}, {u"Image_PlayFile_MTS_N"}},
    {{u"Image_PlayFile_SelectVoiceButton_Main_JAP_N", u"Image_PlayFile_SelectVoiceButton_Main_JAP_M",
      u"Image_PlayFile_SelectVoiceButton_Main_JAP_P", u"Image_PlayFile_SelectVoiceButton_M_S_JAP_N",
      u"Image_PlayFile_SelectVoiceButton_M_S_JAP_M", u"Image_PlayFile_SelectVoiceButton_M_S_JAP_P",
      u"Image_PlayFile_SelectVoiceButton_Sub_JAP_N", u"Image_PlayFile_SelectVoiceButton_Sub_JAP_M",
      u"Image_PlayFile_SelectVoiceButton_Sub_JAP_P"},
     {u"Image_PlayFile_SelectVoiceButton_Main_JAP_N", u"Image_PlayFile_SelectVoiceButton_M_S_JAP_N",
      u"Image_PlayFile_SelectVoiceButton_Sub_JAP_N"}},
    {{u"Image_PlayFile_CM_N", u"Image_PlayFile_CM_M", u"Image_PlayFile_CM_P"}, {u"Image_PlayFile_CM_N"}},
};

// Clicks of the mouse-over pictures: the window's handler for each.
struct ClickRow {
  // Compared by text with the name runAction receives, so it must equal the component's name in
  // the table, with its state suffix.
  const char16_t* over;
  void (TForm1::*handler)(TObject*);
};
// The subtitle and capture pictures of the play-file bar share the handlers of the live bar,
// because those handlers act on both bars or on neither. The volume pictures have a handler per
// bar. A picture without a row here does nothing when runAction gets its name.
const ClickRow kClicks[] = {
    {u"Image_Help_M", &TForm1::Image_Help_MClick},
    {u"Image_MinFrame_M", &TForm1::Image_MinFrame_MClick},
    {u"Image_MaxFrame_M", &TForm1::Image_MaxFrame_MClick},
    {u"Image_ModeChange_M", &TForm1::Image_ModeChange_MClick},
    {u"Image_Close_M", &TForm1::Image_Close_MClick},
    {u"Image_Live_ChUp_M", &TForm1::Image_Live_ChUp_MClick},
    {u"Image_Live_ChDown_M", &TForm1::Image_Live_ChDown_MClick},
    {u"Image_Live_Record_M", &TForm1::Image_Live_Record_MClick},
    {u"Image_Live_Record_PM", &TForm1::Image_Live_Record_PMClick},
    {u"Image_PlayFile_Play_M", &TForm1::Image_PlayFile_Play_MClick},
    {u"Image_PlayFile_Pause_M", &TForm1::Image_PlayFile_Pause_MClick},
    {u"Image_PlayFile_Stop_M", &TForm1::Image_PlayFile_Stop_MClick},
    {u"Image_PlayFile_Live_M", &TForm1::Image_PlayFile_Live_MClick},
    {u"Image_PlayFile_Backward_M", &TForm1::Image_PlayFile_Backward_MClick},
    {u"Image_PlayFile_Forward_M", &TForm1::Image_PlayFile_Forward_MClick},
    {u"Image_PlayFile_CM_M", &TForm1::Image_PlayFile_CM_MClick},
    {u"Image_Live_MTS_M", &TForm1::Image_Live_MTS_MClick},
    {u"Image_Live_SubTitle_Off_M", &TForm1::Image_Live_SubTitle_Off_MClick},
    {u"Image_PlayFile_SubTitle_Off_M", &TForm1::Image_Live_SubTitle_Off_MClick},
    {u"Image_Live_SubTitle_On_M", &TForm1::Image_Live_SubTitle_On_MClick},
    {u"Image_PlayFile_SubTitle_On_M", &TForm1::Image_Live_SubTitle_On_MClick},
    {u"Image_Live_Capture_M", &TForm1::Image_Live_Capture_MClick},
    {u"Image_PlayFile_Capture_M", &TForm1::Image_Live_Capture_MClick},
    {u"Image_Live_Volume_M", &TForm1::Image_Live_Volume_MClick},
    {u"Image_PlayFile_Volume_M", &TForm1::Image_PlayFile_Volume_MClick},
    {u"Image_Live_VolumeMute_M", &TForm1::Image_Live_VolumeMute_MClick},
    {u"Image_PlayFile_VolumeMute_M", &TForm1::Image_PlayFile_VolumeMute_MClick},
    // The guide acts on its release (below); its click does nothing more.
    {u"Image_Live_Guid_Off_M", &TForm1::GuideClick},
    {u"Image_Live_Guid_On_M", &TForm1::GuideClick},
    {u"Image_Play_Guid_Off_M", &TForm1::GuideClick},
    {u"Image_Play_Guid_On_M", &TForm1::GuideClick},
};

}  // namespace

namespace {

// A stream badge whose word the language file has: the line, and where the word ends (the count's
// label lies right of it).
struct BadgeWord {
  // Also the source of the design's word: relabelBadge takes what follows the second underscore,
  // so the name has to keep the form Image_Info_Word.
  const char16_t* badge;
  viewer::TextLine line;
  // Counted in 1x pixels from the badge's left edge; relabelBadge multiplies it by the density.
  int column;
};
// The columns come from the table: the video count label at 52 less its badge at 6 gives 46, the
// audio label at 124 less its badge at 83 gives 41. Moving a badge or its label there means
// changing the number here, or the word runs under the count.
constexpr BadgeWord kBadgeWords[] = {{u"Image_Info_Video", 1440, 46}, {u"Image_Info_Audio", 325, 41}};

// Writes the language's word (in capitals, as the design's English words) into the badge's word
// place when it is not the design's word: the face under the word drawn again from the column of
// pixels just inside its left rim, then the word in the face's brightest colour, as large as fits.
void relabelBadge(TImage* badge, const BadgeWord& word) {
  // Both words are put in capitals before they are compared, so a difference in case alone does
  // not cause a redraw.
  const QString text = QString::fromStdU16String(forms::LanguageLine(word.line)).toUpper();
  TBitmap* picture = badge->Picture->Bitmap;
  // Without a language line or a loaded picture the badge keeps the word drawn in the skin.
  if (text.isEmpty() || picture->Empty()) return;
  // Takes the name from its third part on: Image_Info_Video gives VIDEO. When the language has the
  // same word, the skin's own lettering is left untouched.
  const QString designWord = QString::fromUtf16(word.badge).section(u'_', 2).toUpper();
  if (text == designWord) return;
  const QString face = QString::fromStdU16String(viewer::LanguageFontName);
  picture->editAtBothDensities([&](QImage& pixels, int scale) {
    // The word's area runs from 3 pixels inside the left rim to one pixel before the count's
    // column, both scaled. For a video badge 67 pixels wide that is 3 to 45 at 1x, and 6 to 90 in
    // a 2x picture of 134 pixels.
    const int height = pixels.height(), edge = 3 * scale, end = std::min(pixels.width(), word.column * scale) - scale;
    // A picture too narrow for a word area is left as it is; the loops and the text rectangle
    // below rely on end lying beyond edge.
    if (end <= edge + scale) return;
    // The ink is looked up before the background is painted over, because that step wipes out the
    // very pixels it is read from. The search starts from a pixel at mid-height and keeps the one
    // with the highest grey value.
    QRgb ink = pixels.pixel(edge, height / 2);
    for (int y = 0; y < height; ++y)
      for (int x = edge; x < end; ++x)
        if (qGray(pixels.pixel(x, y)) > qGray(ink)) ink = pixels.pixel(x, y);
    // Each row is filled with its own colour from the edge column, so a shading from top to bottom
    // survives. The fill starts one pixel to the right, which leaves the sampled column itself
    // unchanged.
    for (int y = 0; y < height; ++y) {
      const QRgb ground = pixels.pixel(edge, y);
      for (int x = edge + 1; x < end; ++x) pixels.setPixel(x, y, ground);
    }
    QPainter p(&pixels);
    QFont font(face.isEmpty() ? QStringLiteral("DejaVu Sans") : face);
    font.setBold(true);
    // Starts at 72 per cent of the height and shrinks by one pixel until the word fits. A 13-pixel
    // badge starts at 9 and tries 9, 8, 7 and 6; if none fits, size ends at 5 and is used without
    // being measured, so a very long word can still be clipped.
    int size = std::max(6 * scale, height * 72 / 100);
    for (; size > 5 * scale; --size) {
      font.setPixelSize(size);
      if (QFontMetricsF(font).horizontalAdvance(text) <= end - edge - scale) break;
    }
    // Needed when the loop runs out: the last decrement happened after the last setPixelSize, so
    // the font would otherwise still have the size that failed.
    font.setPixelSize(size);
    p.setFont(font);
    p.setPen(QColor(ink));
    p.drawText(QRect(edge, 0, end - edge, height), Qt::AlignCenter, text);
  });
  badge->Invalidate();
}

}  // namespace

// Builds the window in a fixed order: the builder creates the table's components, the members are
// bound to them by name, and only then are handlers, fonts and positions set through those
// members. The first layout comes after the volume pads and bars have their places. The label
// fonts and colours of step 8 come after the general language fonts, which would otherwise replace
// them.
TForm1::TForm1(TComponent* owner) : TForm(u"TForm1", owner) {
  Skin = new forms::FormBuilder(this, "TForm1");
  // The cast gives null for a control that is not an image, and then no mouse-over picture is
  // spared.
  Skin->hoverReset = [this](TControl* over) { HideHoverImagesExcept(dynamic_cast<TImage*>(over)); };
  Skin->action = [this](const std::u16string& name) { runAction(name); };
  // Brings a visible Form11 to the front before this window is dragged. The pointer is tested at
  // the time of the drag, since Form11 may not exist when this window is constructed.
  Skin->beforeDrag = [] {
    if (Form11 && Form11->GetVisible()) Form11->BringToFront();
  };
  // The size during construction. Step 6 replaces it with the initial client size before the first
  // layout.
  SetBounds(0, 0, 925, 669);
  Skin->build(kComponents);
// Gives each member in the DTV_TFORM1_COMPONENTS list the component of the same name. The empty
// u"" joined to the stringized name makes a char16_t literal, so Image_Clock would become
// u"Image_Clock". A member and its row in the table must therefore be renamed together.
#define DTV_BIND_COMPONENT(Class, Name) Name = Skin->get<Class>(u"" #Name);
  DTV_TFORM1_COMPONENTS(DTV_BIND_COMPONENT)
#undef DTV_BIND_COMPONENT
  OnPaint = [this](TObject* sender) { FormPaint(sender); };
  // The channel keys of a television program: Page Up and + the channel up button, Page Down and -
  // the channel down button, while the live bar offers them.
  OnKeyDown = [this](TObject*, WORD& key, TShiftState) {
    // Page Up and plus count as up, Page Down and minus as down. Other keys return at once with
    // `key` unchanged, so later handling still sees them.
    const bool up = key == forms::kPageUpKey || key == forms::kPlusKey;
    const bool down = key == forms::kPageDownKey || key == forms::kMinusKey;
    if (!up && !down) return;
    // The keys work only for a live source with no channel scan running. Stepping during a scan
    // would tune the device away from under it.
    if (viewer::GetCurrentQuillonSource() != viewer::kSourceLive || viewer::GetCurrentChannelScanStatus() != 0) return;
    TImage* button = up ? Image_Live_ChUp_N : Image_Live_ChDown_N;
    // The normal picture's state tells whether the live bar offers the button. If it is hidden or
    // disabled, the key passes on unused.
    if (!button->Showing() || !button->GetEnabled()) return;
    // Zero marks the key as handled, as usual for a VCL key event. It is set before the step
    // because the step may open a question.
    key = 0;
    // Goes through the click handlers, so a key press meets the same single-channel test and
    // recording question as the mouse.
    up ? Image_Live_ChUp_MClick(nullptr) : Image_Live_ChDown_MClick(nullptr);
  };

  // 1. The language font on the panels and text controls.
  DoubleBuffered = true;
  forms::setLanguageFonts(Skin, forms::kAlsoPanels);
  // The stream badges in the user's language where its file has their words.
  for (const BadgeWord& word : kBadgeWords) relabelBadge(Skin->image(word.badge), word);
  // 2. The brand's logo on the cover.
  TImage* bigLogo = Skin->image(u"Image_BigLogo");
  // The cover shows a copy of the picture source, which itself stays hidden. LayoutVideoPanel
  // later stretches the cover's bounds to the video area while the logo stays centred in it.
  bigLogo->Picture->Assign(Skin->image(u"Image_Solvane_BigLogo")->Picture);
  bigLogo->Center = true;
  Skin->get<TPanel>(u"Panel_BigLogo")->SetColor(clBlack);
  Panel_Video_Main_Panel->SetColor(clBlack);
  Panel_Subtitle_Main_Panel->SetColor(clBlack);
  Skin->get<TPanel>(u"Panel_RemoteControl_DisplayInputChannelNumber")->SetColor(0x2D2D2D);
  // The video panel double-clicks and drags like the other drag surfaces.
  Panel_Video_Main_Panel->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int, int) {
    // The drag starts first, then the waiting messages are handled before the press returns.
    // Handlers may run inside that call, so nothing after it should count on unchanged state.
    Skin->startDrag();
    Application->ProcessMessages();
  };
  // Null spares no picture, so a button left highlighted goes back to normal once the pointer is
  // over the video.
  Panel_Video_Main_Panel->OnMouseMove = [this](TObject*, TShiftState, int, int) { HideHoverImagesExcept(nullptr); };
  Panel_Video_Main_Panel->OnDblClick = [this](TObject* s) { Panel_Video_Main_PanelDblClick(s); };
  bigLogo->OnDblClick = [this](TObject* s) { Image_BigLogoDblClick(s); };
  // The pause button shows its pressed picture over the mouse-over one.
  Skin->image(u"Image_PlayFile_Pause_M")->OnMouseDown = [this](TObject*, TMouseButton b, TShiftState, int, int) {
    if (b == mbLeft) Skin->image(u"Image_PlayFile_Pause_P")->Visible = true;
  };
  // The play-file bar's background drags the window outside the volume row.
  Skin->image(u"Image_PlayFile_BackGround")->OnMouseDown = [this](TObject*, TMouseButton b, TShiftState, int x, int y) {
    if (b != mbLeft) return;
    // The volume handler gets the press first, and its result decides: a press it accepts adjusts
    // the volume, one it declines starts a window drag. Without the test, setting the volume would
    // also move the window.
    if (!Image_PlayFile_BackGroundMouseDown(b, x, y)) Skin->startDrag();
  };
  // The time bar's pointer drags to seek.
  Image_PlayFile_TimeBar_Pointer_M->OnMouseDown = [this](TObject*, TMouseButton b, TShiftState, int x, int) {
    TimeBarPointerDown(b, x);
  };
  Image_PlayFile_TimeBar_Pointer_M->OnMouseMove = [this](TObject*, TShiftState, int x, int) { TimeBarPointerMove(x); };
  Image_PlayFile_TimeBar_Pointer_M->OnMouseUp = [this](TObject*, TMouseButton, TShiftState, int, int) {
    TimeBarPointerUp();
  };
  Skin->image(u"Image_Live_BackGround")->OnMouseDown = [this](TObject*, TMouseButton b, TShiftState, int x, int y) {
    Image_Live_BackGroundMouseDown(b, x, y);
  };
  // The guide buttons swap their triplets on the release of the left button.
  for (const char16_t* off : {u"Image_Live_Guid_Off_M", u"Image_Play_Guid_Off_M"})
    Skin->image(off)->OnMouseUp = [this](TObject*, TMouseButton b, TShiftState, int, int) {
      // Other mouse buttons are ignored. The click rows for these pictures lead to GuideClick, so
      // the guide is not toggled twice by one press.
      if (b == mbLeft) GuideOn();
    };
  for (const char16_t* on : {u"Image_Live_Guid_On_M", u"Image_Play_Guid_On_M"})
    Skin->image(on)->OnMouseUp = [this](TObject*, TMouseButton b, TShiftState, int, int) {
      if (b == mbLeft) GuideOff();
    };

  // 3. Hints from the language lines, in buffers of 50 characters.
  forms::applyHints(Skin, kHints);

  // 4. The volume pads and bars, the play-file bar on the live bar's place, the empty time bar.
  TImage* livePadP = Skin->image(u"Image_VolumeBar_Pad_P");
  // Both pictures of the live pad must share one position, since they replace each other in place
  // while the pad is used.
  livePadP->Left = 251;
  Image_VolumeBar_Pad_N->Left = 251;
  // The table creates this picture with kDisabled, so it has to be enabled here to take the mouse
  // once a recording shows it.
  Image_Live_Record_PN->Enabled = true;
  Image_PlayFile_VolumeBar_Pad_N->Left = 261;
  TImage* playPadM = Skin->image(u"Image_PlayFile_VolumeBar_Pad_M");
  // The pad keeps its table position of 267, so the fill is 42 wide and its end at 268 lies under
  // the pad, which is drawn above it.
  Image_PlayFile_VolumeBar->Width = playPadM->GetLeft() - 225;
  Image_PlayFile_VolumeBar_Pad_N->Left = playPadM->GetLeft();
  TPanel* live = Skin->get<TPanel>(kLive);
  TPanel* play = Skin->get<TPanel>(kPlay);
  // Both bars use one place, so the play-file bar starts hidden and takes over the live bar's top.
  // LayoutMainWindow gives it the left edge as well.
  play->Visible = false;
  play->Top = live->GetTop();
  // An empty fill with both pointer pictures at its left end, at 10, stands for the start of a
  // recording.
  Image_TimeBar_M->Width = 0;
  Image_PlayFile_TimeBar_Pointer_M->Left = Image_TimeBar_M->GetLeft();
  Image_PlayFile_TimeBar_Pointer_N->Left = Image_TimeBar_M->GetLeft();
  // The fill reaches from the bar's left edge at 226 to the pad: 251 - 226 gives 25 pixels.
  Image_Live_VolumeBar->Width = livePadP->GetLeft() - 226;
  Image_VolumeBar_Pad_N->Left = livePadP->GetLeft();
  wireVolumeAndVoice();

  // 5. No signal level yet; the status icons keyed on pure red.
  for (TImage* level : {Image_TV_SignalLevel0, Image_TV_SignalLevel1, Image_TV_SignalLevel2, Image_TV_SignalLevel3,
                        Image_TV_SignalLevel4, Image_TV_SignalLevel5})
    level->Visible = false;
  for (const char16_t* icon : {u"Image_Clock", u"Image_Record", u"Image_Play", u"Image_TS"}) {
    TImage* img = Skin->image(icon);
    img->Picture->Bitmap->TransparentColor = clRed;
    img->Transparent = true;
  }

  // 6. The window's first size and layout.
  MainWindowMode = 1;
  // The client size has to be set before the layout, which places everything from the window's
  // current width and height.
  ClientHeight = kInitialHeight;
  ClientWidth = kInitialWidth;
  // Force 1 makes the layout run although the window may not be visible yet. With 0 it would
  // return at once for a hidden window and leave the components at their design positions.
  LayoutMainWindow(1);
  Panel_Subtitle_Main_Panel->Visible = false;
  ShowChannelInformation();
  LayoutVideoPanel();
  Panel_Video_Main_Panel->Invalidate();

  // 7. The voice buttons in English unless the language is Japanese.
  if (viewer::LanguageCode != 4) {
    // Nine pictures, three voices by three states, are copied over the Japanese ones of both bars.
    // For Main and _N, Image_SelectVoiceButton_Main_ENG_N goes into
    // Image_SelectVoiceButton_Main_JAP_N and Image_PlayFile_SelectVoiceButton_Main_JAP_N. The
    // components keep their JAP names, so the hover pairs, hints and button groups work the same
    // in both cases.
    for (const char* voice : {"Main", "Sub", "M_S"})
      for (const char* state : {"_N", "_M", "_P"}) {
        const std::string tail = std::string(voice) + "_ENG" + state;
        const std::u16string from = u"Image_SelectVoiceButton_" + std::u16string(tail.begin(), tail.end());
        std::string jap = std::string(voice) + "_JAP" + state;
        const std::u16string japTail(jap.begin(), jap.end());
        const TPicture* source = Skin->image(from)->Picture;
        Skin->image(u"Image_SelectVoiceButton_" + japTail)->Picture->Assign(source);
        Skin->image(u"Image_PlayFile_SelectVoiceButton_" + japTail)->Picture->Assign(source);
      }
  }

  // 8. The four information labels in the language's character set, at 10 points.
  for (TLabel* label : {static_cast<TLabel*>(Label_MessageOrFileNameOrChAndServiceName), static_cast<TLabel*>(Label_EPG),
                        static_cast<TLabel*>(Label_EPGText), Skin->get<TLabel>(u"Label_Info_EPGList")}) {
    label->Font->Charset = viewer::LanguageCharset;
    // Without a language font name the label keeps the face it already has.
    if (!viewer::LanguageFontName.empty()) label->Font->Name = viewer::LanguageFontName;
    label->Font->Size = 10;
  }
  // TColor holds blue in the high byte: 0xF5F1EE is red EE, green F1 and blue F5.
  Label_Main_Title_Bar->Font->Color = 0xF5F1EE;
  Label_Main_Title_Bar->Font->Size = 10;
  Label_Main_Title_Bar->Layout = tlCenter;
  for (TLabel* label : {static_cast<TLabel*>(Label_MessageOrFileNameOrChAndServiceName), static_cast<TLabel*>(Label_EPG),
                        static_cast<TLabel*>(Label_EPGText), static_cast<TLabel*>(Label_StartDateTime),
                        static_cast<TLabel*>(Label_StopDateTime), static_cast<TLabel*>(Label_Video_Time)})
    label->Font->Color = 0xD8D0C9;
  // The stream flags' values in the badges' free right part, in the badges' light ink. The badges'
  // words are Latin letters drawn in the skin, and their figures are in the Latin face in every
  // language, which sets them in the badges' middle: a CJK face's tall ascent pushed them half
  // below the badges, and its slash ran into the badge's rim.
  for (TLabel* label : {static_cast<TLabel*>(Label_VideoCountNumber), static_cast<TLabel*>(Label_AudioCountNumber),
                        static_cast<TLabel*>(Label_CCCountNumber), static_cast<TLabel*>(Label_TTXCountNumber)}) {
    // Set after setLanguageFonts, which puts the language face on the text controls; the other
    // order would undo the Latin face chosen here.
    label->Font->Color = 0xF5F1EE;
    label->Font->Name = kBadgeFigureFace;
  }
  // A recording's start and end are figures too, on 13-pixel lines a CJK face overflows.
  Label_StartDateTime->Font->Name = kBadgeFigureFace;
  Label_StopDateTime->Font->Name = kBadgeFigureFace;
  // The play time ends where the time bar ends, clear of the commercial-skip button beside it
  // whatever the font's digit width.
  Label_Video_Time->Alignment = taRightJustify;
  // With the table's width of 60 the label moves from 108 to 89 and ends at 149. Right alignment
  // then lets a longer time grow to the left, away from the button at 152.
  Label_Video_Time->SetBounds(kTimeBarRight - Label_Video_Time->GetWidth(), Label_Video_Time->GetTop(),
                              Label_Video_Time->GetWidth(), Label_Video_Time->GetHeight());
}

// Sizing and the minimum size are handled here and then passed on to TForm. A hit in the sizing
// corner and the power events return early, so the base class does not see them.
void TForm1::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_SIZE:
      // With force 0 a size change of a hidden window causes no layout.
      LayoutMainWindow(0);
      break;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(m.LParam);
      info->ptMinTrackSize = POINT{kMinimumWidth, kMinimumHeight};
      break;
    }
    case WM_NCHITTEST: {
      // Screen coordinates, signed: a window on a monitor left of or above the primary one.
      const int x = static_cast<SHORT>(LOWORD(m.LParam));
      const int y = static_cast<SHORT>(HIWORD(m.LParam));
      RECT r{};
      GetWindowRect(GetHandle(), &r);
      // Answering HTBOTTOMRIGHT makes Windows run its own sizing loop for the borderless window,
      // with the matching cursor. The early return keeps the base class from replacing the result.
      if (x >= r.right - kResizeCorner && y >= r.bottom - kResizeCorner) {
        m.Result = HTBOTTOMRIGHT;
        return;
      }
      // A hit test for a point outside the window means the pointer has left, so no button may
      // stay highlighted.
      if (x < r.left || x > r.right || y < r.top || y > r.bottom) HideHoverImagesExcept(nullptr);
      break;
    }
    case WM_POWERBROADCAST:
      // The handler gets the message by reference and is responsible for its Result, because the
      // return skips TForm's handling.
      HandleDevicePowerBroadcastManagementEvent(m);
      return;
    default:
      break;
  }
  TForm::WndProc(m);
}

// Puts the hover pairs back to normal except the one whose normal picture is given; null spares
// none. The waiting messages are handled at the end so that the change shows at once, which means
// other handlers can run before this returns.
void TForm1::HideHoverImagesExcept(TImage* normal) {
  forms::hideHoverPairsExcept(Skin, kHoverPairs, normal);
  Application->ProcessMessages();
}

// Looks the name up in kClicks and calls the first matching handler with the component as sender.
// The sender is null if the component cannot be found, so handlers must not rely on it.
void TForm1::runAction(const std::u16string& overName) {
  for (const ClickRow& row : kClicks)
    if (overName == row.over) {
      (this->*row.handler)(Skin->find(overName) ? dynamic_cast<TObject*>(Skin->find(overName)) : nullptr);
      return;
    }
  // The rest act elsewhere (the voice pictures on their release) or not at all (the play-file
  // bar's audio-stream picture).
}

// Places the window's parts from its current size, from the outside in: frame and title, then the
// control bars, then the information panel beside them, and last the video in the space that is
// left. The order matters because later parts read the positions of earlier ones.
void TForm1::LayoutMainWindow(int force) {
  if (!GetVisible() && force == 0) return;
  const int w = GetWidth();
  const int h = GetHeight();
  TImage* left = Skin->image(u"Image_MainBackGround_Left");
  TImage* right = Skin->image(u"Image_MainBackGround_Right");
  TImage* top = Skin->image(u"Image_MainBackGround_Top");
  TImage* bottom = Skin->image(u"Image_MainBackGround_Bottom");
  TImage* title = Skin->image(u"Image_MainBackGround_Title");
  left->Height = h;
  right->Height = h;
  // The right strip hangs on the window's right edge; at a width of 636 and 3 pixels of its own it
  // stands at 633.
  right->Left = w - right->GetWidth();
  top->Width = w;
  bottom->Width = w;
  bottom->Top = h - bottom->GetHeight();
  // The title and the background fill what the frame leaves. A window of 636 by 444 gives both a
  // width of 630, and the background a height of 444 - 3 - 3 - 37 = 401.
  title->Width = top->GetWidth() - right->GetWidth() - left->GetWidth();
  Image_MainBackGround->Width = title->GetWidth();
  Image_MainBackGround->Height = h - top->GetHeight() - bottom->GetHeight() - title->GetHeight();
  // The title buttons' panel is 126 wide, so this leaves 10 pixels to the right of it: left 500 in
  // a window 636 wide.
  Skin->get<TPanel>(kTitle)->Left = w - 136;

  TPanel* info = Skin->get<TPanel>(kInfo);
  const int infoWidth = info->GetWidth();
  for (TLabel* label : {Skin->get<TLabel>(u"Label_Info_EPGList"), static_cast<TLabel*>(Label_EPG),
                        static_cast<TLabel*>(Label_MessageOrFileNameOrChAndServiceName)})
    label->Width = infoWidth - label->GetLeft() - 8;
  Label_EPGText->Width = infoWidth - Label_EPGText->GetLeft() - 10;
  info->Invalidate();

  TPanel* live = Skin->get<TPanel>(kLive);
  TPanel* play = Skin->get<TPanel>(kPlay);
  // Anchored to the bottom-right corner. In a window of 636 by 444 the bar of 313 by 94 goes to
  // left 316 and top 345.
  live->SetBounds(w - live->GetWidth() - 7, h - live->GetHeight() - 5, live->GetWidth(), live->GetHeight());
  // The hidden bar is moved along too, so that switching between live and file needs no new
  // layout.
  play->SetBounds(live->GetLeft(), live->GetTop(), play->GetWidth(), play->GetHeight());
  // Takes the width between its own left edge and 5 pixels before the bar: with the bar at 316 and
  // the panel at 5 that is 306. It has to follow the bars' placement.
  info->SetBounds(info->GetLeft(), play->GetTop(), play->GetLeft() - info->GetLeft() - 5, info->GetHeight());

  TImage* infoLeft = Skin->image(u"Image_Infor_BackGround_Left");
  TImage* infoRight = Skin->image(u"Image_Infor_BackGroun_Right");
  // The middle part stretches between the two rims: for a panel 306 wide it gets 300 and the right
  // rim goes to 303.
  Skin->image(u"Image_Infor_BackGround")->Width = info->GetWidth() - infoRight->GetWidth() - infoLeft->GetWidth();
  infoRight->Left = info->GetWidth() - infoRight->GetWidth();

  // Has to come after the information panel is placed, because the height left for the video is
  // measured down to that panel's top.
  LayoutVideoPanel();

  // During a drag of the corner the layout runs many times, and the video window follows on each
  // eleventh run: the count must pass 10 and then starts again at 0.
  if (++MainRelayoutCount > 10) {
    UpdateVideoWindowPosition();
    MainRelayoutCount = 0;
  }
  // Shows the new layout at once. A waiting WM_SIZE can start another layout inside this call, so
  // it has to stay the last step.
  Application->ProcessMessages();
}

// Fits the largest 16:9 area between the title and the information panel, centres it, and gives
// the video panel and the logo cover the same bounds. The signal pictures and the channel number
// are placed from the same result.
void TForm1::LayoutVideoPanel() {
  // Hidden while it is moved and shown again further down, so the intermediate states do not
  // appear.
  Panel_Video_Main_Panel->Visible = false;
  if (CaptionsOn == 1) Panel_Subtitle_Main_Panel->Visible = false;
  TImage* title = Skin->image(u"Image_MainBackGround_Title");
  TPanel* info = Skin->get<TPanel>(kInfo);
  const int titleBottom = title->GetTop() + title->GetHeight();
  const int top0 = titleBottom + 6;
  // The 22 pixels are a margin of 6 below the title and 16 above the information panel. With the
  // title ending at 40 and the panel at 345, 283 remain.
  const int available = info->GetTop() - titleBottom - 22;
  // Leaves 6 pixels on either side; the same 6 returns in `left` below.
  const int across = GetWidth() - 12;
  const int h = across * 9 / 16;
  int width, height;
  // In a window of 636 by 444 the full width of 624 would need a height of 351, but 283 are
  // available, so the height decides and the width becomes 283 * 16 / 9 = 503. In a window 100
  // pixels taller 383 are available, and the full 624 by 351 is used.
  if (available < h) {
    height = available;
    width = available * 16 / 9;
  } else {
    width = across;
    height = h;
  }
  // Centres in the direction with room to spare. The 503 wide video goes to left 60 + 6 = 66 and
  // top 46; the 624 by 351 one to left 6 and top 16 + 46 = 62.
  const int left = (across - width) / 2 + 6;
  const int top = (available - height) / 2 + top0;
  Panel_Video_Main_Panel->SetBounds(left, top, width, height);
  Panel_BigLogo->SetBounds(left, top, width, height);
  Skin->image(u"Image_BigLogo")->SetBounds(0, 0, width, height);
  // The three language pictures have the same size in the table, so one position serves them all.
  // It is relative to the cover, not to the window: a video area of 503 by 283 gives left 145 and
  // top 115.
  const int signalLeft = width / 2 - Image_Lose_Signal_Japanese->GetWidth() / 2;
  const int signalTop = height / 2 - Image_Lose_Signal_Japanese->GetHeight() / 2;
  for (TImage* img : {Image_Lose_Signal_Japanese, Image_Lose_Signal_ENG, Image_Lose_Signal_Portuguese}) {
    img->Left = signalLeft;
    img->Top = signalTop;
  }
  Panel_Video_Main_Panel->Visible = true;
  if (CaptionsOn == 1) Panel_Subtitle_Main_Panel->Visible = false;
  Panel_Video_Main_Panel->Invalidate();
  Panel_Subtitle_Main_Panel->Invalidate();
  TPanel* number = Skin->get<TPanel>(u"Panel_RemoteControl_DisplayInputChannelNumber");
  // Keeps the entered channel number 5 pixels inside the video's top-left corner. Its panel lies
  // on the window itself, so the video's own offset has to be added.
  number->Top = top + 5;
  number->Left = left + 5;
}

// Closes the gaps left by buttons that are not offered. It works from the visibility at the time
// of the call, so it must run after a control panel function has shown or hidden buttons.
void TForm1::ArrangeControlBarButtons() {
  forms::packButtonGroups(Skin, kLiveGroups, kBarRightEdge, kBarButtonGap);
  forms::packButtonGroups(Skin, kPlayFileGroups, kBarRightEdge, kBarButtonGap);
  // A volume bar's groove comes and goes with its pad: no bare groove where the bar is not offered.
  Skin->image(u"Image_Live_VolumeTrack")->Visible = Image_VolumeBar_Pad_N->GetVisible();
  Skin->image(u"Image_PlayFile_VolumeTrack")->Visible = Image_PlayFile_VolumeBar_Pad_N->GetVisible();
}

// Chooses the control bar from what is open and playing. With the guide page of Form11 visible, a
// playing file or a selected recording brings the play-file bar, and otherwise the bars are reset.
// With that page closed, a running live source brings the live bar and everything else the one
// without a graph.
void TForm1::RefreshControlPanels() {
  const DWORD source = viewer::GetCurrentQuillonSource();
  // Null when Form11 or its builder does not exist yet; the test below then takes the branch for a
  // closed page.
  TPanel* epgPage = Form11 && Form11->Skin ? Form11->Skin->get<TPanel>(u"Panel_Page2_EPG") : nullptr;
  if (Form11 && Form11->GetVisible() && epgPage && epgPage->GetVisible()) {
    if (source == viewer::kSourceFile) {
      if (viewer::GetCurrentSystemConstructFlag())
        viewer::SetPlayFileControlPanel();
      else
        viewer::ResetControlPanels();
    } else if (RecordFileListState.SelectedRow != kNoRow) {
      viewer::SetPlayFileControlPanel();
    } else {
      viewer::ResetControlPanels();
    }
  } else if (source == viewer::kSourceLive && viewer::GetCurrentSystemConstructFlag()) {
    viewer::SetLiveTVControlPanel();
  } else {
    viewer::SetNoGraphControlPanel();
  }
  // Runs after the choice above and can itself set the play-file or live panel, so the bar may
  // change once more here.
  ShowChannelInformation();
}

// Brings the volume pictures, the play-file fill and the live pad into line with the play-file
// pad, whose position is the source of the volume here. Callers move that pad first. The
// full-screen window's mute picture follows when Form2 exists.
void TForm1::SyncPlayFileVolumeBar() {
  TImage* padM = Skin->image(u"Image_PlayFile_VolumeBar_Pad_M");
  TImage* fullScreenMute = Form2 ? Form2->Image_FullScreenLiveMenu_VolumeMute_N : nullptr;
  if (viewer::GetCurrentQuillonSource() != viewer::kSourceFile) {
    // The play-file volume pictures belong to a playing file; for another source they are taken
    // away, the full-screen mute picture with them.
    Image_PlayFile_Volume_N->Visible = false;
    Image_PlayFile_VolumeMute_N->Visible = false;
    if (fullScreenMute) fullScreenMute->Visible = false;
  } else if (padM->GetLeft() == Image_PlayFile_VolumeBar->GetLeft()) {
    // The pad resting on the bar's left end means a volume of zero, which is shown as muted.
    Image_PlayFile_VolumeMute_N->Visible = true;
    if (fullScreenMute) fullScreenMute->Visible = true;
  } else {
    Image_PlayFile_Volume_N->Visible = true;
    Image_PlayFile_VolumeMute_N->Visible = false;
    if (fullScreenMute) fullScreenMute->Visible = false;
  }
  Image_PlayFile_VolumeBar->Width = padM->GetLeft() - Image_PlayFile_VolumeBar->GetLeft();
  Image_PlayFile_VolumeBar_Pad_N->Left = padM->GetLeft();
  // Carries the pad's offset within its bar over to the live bar. With the pad at 267 and both
  // bars at 226, the offset of 41 puts the live pad at 267 too; if one bar were moved, the offset
  // would still be right.
  const int livePad = padM->GetLeft() - Image_PlayFile_VolumeBar->GetLeft() + Image_Live_VolumeBar->GetLeft();
  Image_VolumeBar_Pad_N->Left = livePad;
  Skin->image(u"Image_VolumeBar_Pad_P")->Left = livePad;
  // Comes last because the pads must be in their final places before the position is applied.
  ApplyVolumeBarPosition();
}

// Repaints the video when the window is painted, provided that a graph exists, a message is
// waiting for the video panel and there is a picture to show.
void TForm1::FormPaint(TObject*) {
  if (viewer::GetCurrentSystemConstructFlag() == 0) return;
  const HWND video = Panel_Video_Main_Panel->GetHandle();
  MSG pending{};
  // PM_NOREMOVE leaves the message in the queue for its normal handling; it is only looked at as a
  // sign that the panel has something to do.
  if (!PeekMessageW(&pending, video, 0, 0, PM_NOREMOVE)) return;
  if (VideoShowsPicture()) viewer::RepaintVideoWindow(video);
}

// Tells whether the video area has a picture worth repainting. A stopped source or a running scan
// rules it out unless MainWindowMode is 1. A live source must also have a video stream and a
// locked tuner, while a file needs nothing further.
bool VideoShowsPicture() {
  if ((viewer::GetCurrentQuillonStatus() == viewer::kStopped || viewer::GetCurrentChannelScanStatus() != 0) &&
      MainWindowMode != 1)
    return false;
  if (viewer::GetCurrentQuillonSource() == viewer::kSourceLive) {
    // 0xFFFF means that the programme has no video stream, as on a radio service.
    // ShowChannelInformation reads the value the same way for its video count.
    if (viewer::GetCurrentProgramVideoPID() == 0xFFFF) return false;
    TuningChannelStatus status{};
    // A status that cannot be read counts as no picture, just like a tuner without lock.
    if (!viewer::QLN_DTVObtainChannelStatus(&status) || status.DemodulatorLock == 0) return false;
  }
  return true;
}

void TForm1::DrawTextAt(HDC dc, WORD x, WORD height, WORD width, const char* faceName, WORD count, LPCWSTR text,
                        WORD y) {
  ::DrawTextOnCanvas(dc, x, height, width, faceName, count, text, y);
}

void TForm1::Image_Help_MClick(TObject*) {
  if (!Form4) return;
  Form4->Show();
  Form4->BringToFront();
}

// The main window itself: the application's first form is the device window, long hidden.
void TForm1::Image_MinFrame_MClick(TObject*) { ShowWindow(GetHandle(), SW_MINIMIZE); }


// ---- channel and programme information

namespace {

constexpr std::size_t kTextUnits = 511;  // the 512-character buffers, terminator excluded
constexpr viewer::TextLine kLineDeviceAbsent = 138;

// The ISDB network-type sets the conversions and the digit blanking test.
enum class IsdbSet { A, B, C };

// The sets are nested: B is A without 11 and 12, and C keeps just 13 and 17 of B. A type added to
// a smaller set should therefore be added to the larger ones too.
bool inSet(DWORD type, IsdbSet set) {
  switch (set) {
    case IsdbSet::A: return type == 9 || type == 11 || type == 12 || type == 13 || type == 14 || type == 15 || type == 17;
    case IsdbSet::B: return type == 9 || type == 13 || type == 14 || type == 15 || type == 17;
    case IsdbSet::C: return type == 13 || type == 17;
  }
  return false;
}

// Set A asks the device; sets B and C the device while live, the played file's type while a file
// plays, and hold for no other source.
bool isdbHolds(IsdbSet set) {
  // Set A is answered before the source is looked at, so it can hold while nothing plays.
  if (set == IsdbSet::A) return inSet(viewer::QLN_CheckDigitalTVNetworkType(), set);
  const DWORD source = viewer::GetCurrentQuillonSource();
  if (source == viewer::kSourceLive) return inSet(viewer::QLN_CheckDigitalTVNetworkType(), set);
  if (source == viewer::kSourceFile) return inSet(viewer::PlayFileNetworkType, set);
  return false;
}

void cut(std::u16string& text) {
  if (text.size() > kTextUnits) text.resize(kTextUnits);
}

// A broadcast text: the library's ARIB decoder when the set's condition holds and the location is
// Japan, else the core's conversion. At most 511 characters.
std::u16string convertText(const BYTE* bytes, DWORD length, IsdbSet set) {
  // No bytes give an empty text, which callers treat like a missing name.
  if (bytes == nullptr || length == 0) return {};
  // The core's conversion takes a 16-bit count; longer texts are cut before they are read.
  const WORD count = static_cast<WORD>(std::min<DWORD>(length, 0xFFFF));
  std::u16string text;
  if (isdbHolds(set) && viewer::IsdbtLocation == 1) {
    WCHAR* converted = nullptr;
    DWORD byteCount = 0;
    // The library reports its length in bytes, two for each UTF-16 unit, so 40 bytes are 20
    // characters. The limit is applied while copying, so no more than 511 units are read from its
    // buffer.
    if (viewer::QLN_ConvertStringJIS2Unicode(bytes, count, &converted, &byteCount) && converted)
      text.assign(converted, std::min<std::size_t>(byteCount / 2, kTextUnits));
    // Hands the library's buffer back after the text has been copied out of it. It runs on the
    // failed path as well, where `converted` may still be null from its initial value.
    viewer::QLN_ReleaseConvertedStringBuffer(&converted);
  } else {
    // Both buffers start zeroed and have two places more than the input has bytes. The result is
    // then read as a terminated string, so the conversion must leave a zero at its end.
    std::vector<BYTE> scratch(count + 2u);
    std::vector<WCHAR> out(count + 2u);
    viewer::ConvertString(bytes, count, scratch.data(), out.data());
    text.assign(out.data());
  }
  // The library's text is taken over by length and may hold a zero inside; what follows it is
  // dropped so that it does not reach a caption.
  const std::size_t end = text.find(u'\0');
  if (end != std::u16string::npos) text.resize(end);
  cut(text);
  return text;
}

// For short patterns with plain ASCII text: the characters are widened one by one, and output
// beyond 31 characters is cut off by snprintf. A second value that the pattern does not use is
// ignored.
std::u16string format(const char* pattern, int a, int b = 0) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, pattern, a, b);
  return std::u16string(buffer, buffer + std::strlen(buffer));
}

// "CH %d %s", "CH %d.%d %s" or "CH %d %s" by the number, its kind and the logical channel.
std::u16string channelText(WORD virtualChannel, bool singleNumber, WORD logicalChannel, const std::u16string& name) {
  // The number's high byte is the major and its low byte the minor part: 0x0501 gives "CH 5.1", or
  // "CH 1281" when singleNumber is set. A virtual channel of 0 means there is none, and the
  // logical channel is shown instead.
  std::u16string text;
  if (virtualChannel != 0 && singleNumber)
    text = format("CH %d", virtualChannel);
  else if (virtualChannel != 0)
    text = format("CH %d.%d", virtualChannel >> 8, virtualChannel & 0xFF);
  else
    text = format("CH %d", logicalChannel);
  if (!name.empty()) text += u" " + name;
  cut(text);
  return text;
}

// Gives the date with slashes and the time with colons, joined by a space. Month, day and the time
// parts are narrowed to bytes, so they must already be in their normal ranges;
// AddProgrammeDuration sees to that for programme ends.
std::u16string dateTimeText(WORD year, int month, int day, int hour, int minute, int second) {
  const viewer::BroadcastDate date{year, static_cast<BYTE>(month), static_cast<BYTE>(day)};
  WCHAR dateText[16] = {};
  viewer::FormatDateDigits(&date, 16, dateText, u'/');
  const BYTE time[3] = {static_cast<BYTE>(hour), static_cast<BYTE>(minute), static_cast<BYTE>(second)};
  WCHAR timeText[16] = {};
  viewer::FormatTimeDigits(time, 16, timeText, u':');
  return std::u16string(dateText) + u" " + timeText;
}

// The tuner is not there for the user to plug in: not while the notice of the lost picture is up,
// which tells that the picture comes back by itself once the device service has restarted, nor
// while the devices are being powered up again after a resume.
bool deviceAbsent() {
  // The two notices are tested first, so the device is not queried while one of these states
  // holds.
  return !viewer::PictureLostNoticeUp() && !viewer::WakingDevicesBack() &&
         viewer::QLN_CheckMediaDeviceDedicatedExist(0, viewer::CurrentDeviceFriendlyName, viewer::CurrentDevicePath) == 0;
}

// ShowChannelInformation sets the same places again and again; the comparison saves a move and a
// repaint when nothing has changed.
void placeLabel(TControl* label, int top, int height) {
  if (label->GetTop() != top || label->GetHeight() != height) label->SetBounds(label->GetLeft(), top, label->GetWidth(), height);
}
void placeTop(TControl* label, int top) {
  if (label->GetTop() != top) label->Top = top;
}

// An empty hint is also switched off, so that no empty hint box can appear.
void setCaptionAndHint(TLabel* label, const std::u16string& caption, const std::u16string& hint) {
  label->Caption = caption;
  label->Hint = hint;
  label->ShowHint = !hint.empty();
}

// Returns a pointer into the shared ChannelTabs table, not a copy, or null when no tab has the
// kind. Callers have to test for null.
ChannelTabRecord* tabWithKind(DWORD kind) {
  for (ChannelTabRecord& tab : ChannelTabs)
    if (tab.Kind == kind) return &tab;
  return nullptr;
}

}  // namespace

// End of a programme: the start plus its duration, carried field by field. A day beyond the
// month (also a start day out of range, from a broadcast table) carries into the next month.
SYSTEMTIME AddProgrammeDuration(const SYSTEMTIME& start, int hours, int minutes, int seconds) {
  // Indexed by month number from 1; the entry at 0 is a filler.
  static constexpr int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Calculated in int, because the sums can leave the normal ranges before they are carried. Start
  // 31 December 23:30 plus 1 hour 45 minutes gives hour 24 and minute 75, carried to hour 25 and
  // minute 15, then to day 32 and hour 1, and finally to 1 January 01:15 of the next year.
  int second = start.wSecond + seconds, minute = start.wMinute + minutes, hour = start.wHour + hours;
  int day = start.wDay, month = start.wMonth, year = start.wYear;
  minute += second / 60;
  second %= 60;
  hour += minute / 60;
  minute %= 60;
  day += hour / 24;
  hour %= 24;
  // Takes one month off the day per turn. The limit of 64 turns makes sure the loop ends whatever
  // day value the broadcast delivers.
  for (int guard = 0; guard < 64; ++guard) {
    // Brings a month out of range back before it is used as an index: 14 becomes February of the
    // next year. Month 0 comes out of the remainder as 0 and is raised to January of the same
    // year.
    if (month < 1 || month > 12) {
      year += (month - 1) / 12;
      month = (month - 1) % 12 + 1;
      if (month < 1) month = 1;
    }
    // A year divisible by four counts as a leap year, which agrees with the calendar from 1901 to
    // 2099.
    const int length = month == 2 && year % 4 == 0 ? 29 : kDays[month];
    if (day <= length) break;
    day -= length;
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
  // Fields not written below, such as the milliseconds and the day of the week, stay as they were
  // in the start time.
  SYSTEMTIME end = start;
  end.wYear = static_cast<WORD>(year);
  end.wMonth = static_cast<WORD>(month);
  end.wDay = static_cast<WORD>(day);
  end.wHour = static_cast<WORD>(hour);
  end.wMinute = static_cast<WORD>(minute);
  end.wSecond = static_cast<WORD>(second);
  return end;
}

DWORD TForm1::FitTextToCanvas(const UnicodeString& text, TLabel* canvasOf, int capacity, UnicodeString* out, int maxWidth) {
  return forms::FitTextToLabel(text, canvasOf, capacity, out, maxWidth);
}

// Fills the information panel, and the full-screen labels when Form2 exists, from one of two
// sources. In recording mode the texts come from the selected entry of the record list. Otherwise
// they come from the row selected in the displayed channel tab and from the programme now on air.
// Several paths return early, each after clearing or leaving the labels that have no data.
void TForm1::ShowChannelInformation() {
  TLabel* channel = Label_MessageOrFileNameOrChAndServiceName;
  TLabel* fullScreenChannel = Form2 ? Form2->Skin->get<TLabel>(u"Label_FullScreenLiveMenu_ChAndServiceName") : nullptr;
  TLabel* fullScreenTitle = Form2 ? static_cast<TLabel*>(Form2->Label_FullScreen_EPG) : nullptr;
  const DWORD source = viewer::GetCurrentQuillonSource();
  // A recorded file selected on its page takes the bar only while no live picture plays: a single
  // click selects, the double click plays it.
  const bool recordingMode = (RecordFileListState.PageVisible && RecordFileListState.SelectedRow != kNoRow &&
                              source != viewer::kSourceLive) ||
                             source == viewer::kSourceFile;
  if (recordingMode) {
    // With no recording selected there is nothing to describe, so only the device notice is shown
    // or cleared. An opened file that is playing passes this test, although it need not have a row
    // in the list.
    if ((RecordFileListState.RowCount == 0 || RecordFileListState.SelectedRow == kNoRow) && PlayingOpenedFile == 0) {
      if (deviceAbsent()) {
        channel->Caption = forms::LanguageLine(kLineDeviceAbsent);
        channel->Visible = true;
      } else {
        channel->Caption = u"";
        channel->Visible = false;
      }
      channel->Invalidate();
      return;
    }
    viewer::SetPlayFileControlPanel();
    // The record is initialised before the list fills it, and if the list has no such item the
    // labels keep what they show.
    viewer::RECORD_LIST_INFO record;
    viewer::InitialRecordListInfo(&record);
    if (!viewer::GetRecordListItem(RecordFileListState.SelectedRow, &record)) return;
    // Worked out once for the digit blanking below. convertText makes its own test for each text
    // it converts.
    const bool isdbB = isdbHolds(IsdbSet::B);
    if (record.EventNameLength != 0) {
      const std::u16string title = convertText(record.pEventName, record.EventNameLength, IsdbSet::A);
      setCaptionAndHint(Label_EPG, title, title);
      if (fullScreenTitle) fullScreenTitle->Caption = title;
    } else {
      setCaptionAndHint(Label_EPG, u"", u"");
    }
    // The dates take the badges' line when no badges show (a recording selected while nothing
    // plays); while a file plays the badges stay, and the dates and the title sit below them as
    // they do for live television.
    const bool badges = Image_Info_Video->GetVisible() || Image_Info_Audio->GetVisible() ||
                        Image_Info_CC->GetVisible() || Image_Info_TTX->GetVisible();
    // With badges showing, the title sits at 61 with a height of 30 and the dates at 25. Without
    // them the dates move up to 8 and the title takes 58 pixels from 30 on.
    placeLabel(Label_EPG, badges ? 61 : 30, badges ? 30 : 58);
    placeTop(Label_StartDateTime, badges ? 25 : 8);
    placeTop(Label_StopDateTime, badges ? 25 : 8);
    std::u16string service;
    if (record.ServiceNameLength != 0) {
      service = convertText(record.pServiceName, record.ServiceNameLength, IsdbSet::B);
      // Digits are blanked for Japan when set B holds, and only for network kinds up to 2. Kind 1
      // also gets the one-segment suffix, which is added afterwards so that the blanking cannot
      // touch it.
      if (viewer::IsdbtLocation == 1 && isdbB && record.NetworkKind <= 2) viewer::blankDigits(service);
      if (record.NetworkKind == 1) viewer::appendOneSegmentSuffix(service);
    }
    // Kinds 3 and 4 number their channels with one figure; the others use the two-part form of
    // channelText.
    const std::u16string text = channelText(record.VirtualChannel, record.NetworkKind == 3 || record.NetworkKind == 4,
                                            record.LogicalChannel, service);
    channel->Caption = text;
    if (fullScreenChannel) fullScreenChannel->Caption = text;
    Label_StopDateTime->Caption = dateTimeText(record.End.wYear, record.End.wMonth, record.End.wDay, record.End.wHour,
                                               record.End.wMinute, record.End.wSecond);
    Label_StartDateTime->Caption = dateTimeText(record.Start.wYear, record.Start.wMonth, record.Start.wDay,
                                                record.Start.wHour, record.Start.wMinute, record.Start.wSecond);
    // The captions hold converted copies by now, so the buffers the record received from the list
    // can go.
    viewer::freeRecordInfoBuffers(&record);
    // The caption is set but the label stays hidden while a recording is described; the live part
    // below makes it visible again.
    channel->Visible = false;
    return;
  }

  // Live mode.
  const ChannelTabRecord* shown = tabWithKind(DisplayedChannelTabKind);
  // Covers a missing tab, an empty tab and a tab without selection alike: the texts are cleared,
  // and the device notice is shown if the tuner is absent and no opened file is playing.
  if (shown == nullptr || shown->RowCount == 0 || shown->SelectedRow == kNoRow) {
    if (deviceAbsent()) {
      if (PlayingOpenedFile == 0) {
        channel->Caption = forms::LanguageLine(kLineDeviceAbsent);
        channel->Visible = true;
      }
    } else {
      channel->Caption = u"";
    }
    setCaptionAndHint(Label_EPG, u"", u"");
    Label_EPGText->Caption = u"";
    Label_StopDateTime->Caption = u"";
    Label_StartDateTime->Caption = u"";
    // Makes the emptied labels repaint, then leaves before the selected row is used below.
    for (TControl* c : {static_cast<TControl*>(Label_AudioCountNumber), static_cast<TControl*>(Label_CCCountNumber),
                        static_cast<TControl*>(channel), static_cast<TControl*>(Label_EPG),
                        static_cast<TControl*>(Label_EPGText), static_cast<TControl*>(Label_StopDateTime),
                        static_cast<TControl*>(Label_StartDateTime)})
      c->Invalidate();
    return;
  }
  // The panel function runs first and the loop after it, so the badges, their counts and the
  // channel label end up visible whatever the function did with them.
  if (source == viewer::kSourceLive) viewer::SetLiveTVControlPanel();
  for (TControl* c : {static_cast<TControl*>(Image_Info_Video), static_cast<TControl*>(Image_Info_Audio),
                      static_cast<TControl*>(Image_Info_CC), static_cast<TControl*>(Image_Info_TTX),
                      static_cast<TControl*>(Label_VideoCountNumber), static_cast<TControl*>(Label_AudioCountNumber),
                      static_cast<TControl*>(Label_CCCountNumber), static_cast<TControl*>(Label_TTXCountNumber),
                      static_cast<TControl*>(channel)})
    c->Visible = true;

  // Logical channels count from 1 and 0 stands for none, while the program list counts from 0.
  const WORD logical = Form11 ? Form11->GetActiveTabChannel(shown->SelectedRow) : 0;
  DWORD frequency = 0, tsid = 0, kind = 0;
  MPEG2_PROGRAM_INFO program;
  viewer::InitialMPEG2ProgramInfo(&program);
  // The test for 0 must come first: 0 - 1u would wrap to a huge index. Channel 5 reads entry 4. If
  // there is no entry, the counts show 0 and the channel name is emptied.
  if (logical == 0 || !viewer::GetProgramListItem(logical - 1u, &frequency, &tsid, &kind, &program)) {
    for (TLabel* flag : {static_cast<TLabel*>(Label_VideoCountNumber), static_cast<TLabel*>(Label_AudioCountNumber),
                         static_cast<TLabel*>(Label_CCCountNumber), static_cast<TLabel*>(Label_TTXCountNumber)})
      flag->Caption = u"0";
    channel->Caption = u"";
  } else {
    // The index counts from 0, so the first of two audio streams shows as 1/2.
    Label_AudioCountNumber->Caption =
        format("%d/%d", viewer::GetCurrentProgramAudioIndex() + 1, viewer::GetCurrentProgramAudioCount());
    Label_CCCountNumber->Caption = program.CaptionPresent ? u"1" : u"0";
    // On a network of set A the count stays 0 even when SuperimposePresent is set.
    Label_TTXCountNumber->Caption =
        inSet(viewer::QLN_CheckDigitalTVNetworkType(), IsdbSet::A) ? u"0" : (program.SuperimposePresent ? u"1" : u"0");
    Label_VideoCountNumber->Caption = program.VideoPID == 0xFFFF ? u"0" : u"1";
    std::u16string service;
    if (program.ServiceNameLength != 0) {
      service = convertText(program.pServiceName, program.ServiceNameLength, IsdbSet::B);
      // Live blanking asks for set C, narrower than the set B used for recordings above. Here the
      // one-segment suffix depends on the kind of the channel tab.
      if (viewer::IsdbtLocation == 1 && isdbHolds(IsdbSet::C)) viewer::blankDigits(service);
      if (Form11 && Form11->GetCurrentChannelTabKind() == 1) viewer::appendOneSegmentSuffix(service);
    }
    const DWORD currentKind = viewer::GetCurrentNetworkType();
    const std::u16string text = channelText(program.VirtualChannelNumber, currentKind == 3 || currentKind == 4,
                                            viewer::GetDigitalTVCurrentLogicalChannelNumber(), service);
    UnicodeString fitted;
    // Leaves 5 pixels of the label free. The dots are added after the measuring, and the hint
    // keeps the full text so that a shortened name can still be read.
    const DWORD shortened = FitTextToCanvas(text, channel, 512, &fitted, channel->GetWidth() - 5);
    channel->Caption = shortened ? fitted + u"..." : fitted;
    channel->Hint = text;
    channel->ShowHint = true;
    if (fullScreenChannel) fullScreenChannel->Caption = channel->GetCaption();
    // `service` is a converted copy, so the buffers the list entry brought along are no longer
    // needed.
    viewer::freeProgramInfoBuffers(&program);
  }

  // The badges show in live mode, so the dates go to the line below them, undoing the move to 8
  // that a recording may have made.
  placeTop(Label_StartDateTime, 25);
  placeTop(Label_StopDateTime, 25);
  EPG_PROGRAM_INFO event;
  viewer::InitialEPGProgramInfo(&event);
  // Without a present event the name of the channel stays, but title, dates and text are emptied
  // so that nothing remains from the previous channel.
  if (!viewer::GetEPGListPresentItem(&event)) {
    setCaptionAndHint(Label_EPG, u"", u"");
    if (fullScreenTitle) fullScreenTitle->Caption = u"";
    Label_StopDateTime->Caption = u"";
    Label_StartDateTime->Caption = u"";
    Label_EPGText->Caption = u"";
    Label_EPGText->ShowHint = false;
    return;
  }
  // The event carries a start and a duration; the end shown in the stop label is worked out from
  // them.
  SYSTEMTIME start{};
  start.wYear = event.StartYear;
  start.wMonth = event.StartMonth;
  start.wDay = event.StartDay;
  start.wHour = event.StartHour;
  start.wMinute = event.StartMinute;
  start.wSecond = event.StartSecond;
  const SYSTEMTIME end = AddProgrammeDuration(start, event.DurationHour, event.DurationMinute, event.DurationSecond);
  if (event.EventNameLength != 0) {
    const std::u16string title = convertText(event.pEventName, event.EventNameLength, IsdbSet::A);
    UnicodeString fitted;
    // Measured on the channel label's canvas, which has the same face and size of 10 points as the
    // title's label. The limit is twice the label's width less 140: a width of 290 allows 440
    // pixels.
    const DWORD shortened = FitTextToCanvas(title, channel, 512, &fitted, channel->GetWidth() * 2 - 140);
    setCaptionAndHint(Label_EPG, shortened ? fitted + u"..." : fitted, title);
    if (fullScreenTitle) {
      // The full-screen label has its own width, so the title is fitted again from the full text
      // and not from the shortened one. This `cut` is a local flag and hides the helper function
      // of that name.
      const DWORD cut = FitTextToCanvas(title, channel, 512, &fitted, fullScreenTitle->GetWidth());
      fullScreenTitle->Caption = cut ? fitted + u"..." : fitted;
    }
  } else {
    setCaptionAndHint(Label_EPG, u"", u"");
    if (fullScreenTitle) fullScreenTitle->Caption = u"";
  }
  // Restores the title's place below the badges after a recording may have used the taller one.
  placeLabel(Label_EPG, 61, 30);
  Label_StartDateTime->Caption =
      dateTimeText(start.wYear, start.wMonth, start.wDay, start.wHour, start.wMinute, start.wSecond);
  Label_StopDateTime->Caption = dateTimeText(end.wYear, end.wMonth, end.wDay, end.wHour, end.wMinute, end.wSecond);
  Label_EPGText->Caption = u"";
  Label_EPGText->ShowHint = false;
  // After a successful call both buffers belong to this function. The title has been converted
  // into its own string by now, and the early return above is taken only when no event was
  // delivered.
  delete[] event.pEventName;
  delete[] event.pEventText;
}

// Moves the selection by one row in the current tab and tunes to the channel found there. A value
// of 1 for `up` means the next row, further down the list, and 0 the previous one. The list is
// brought up to date before the tuning call.
void TForm1::StepChannelInList(BYTE up) {
  if (!Form11) return;
  const DWORD kind = Form11->GetCurrentChannelTabKind();
  const WORD count = Form11->GetTabChannelCount(kind);
  WORD row = Form11->GetChannelRowIndex(viewer::GetDigitalTVCurrentLogicalChannelNumber());
  if (row == kNoRow) {
    // The current channel in no tab: next goes to the first row of the selected tab; previous
    // has no row to go to and changes nothing.
    if (up != 1) return;
    row = 0;
  } else if (count == 0) {
    return;  // a tab without channels: no row inside it
  } else if (up == 1) {
    // Wraps round at both ends: in a tab of 5 channels the row after 4 is 0, and the row before 0
    // is 4. The test for an empty tab above keeps count - 1 from going below zero.
    row = row == count - 1 ? 0 : static_cast<WORD>(row + 1);
  } else if (up == 0) {
    row = row == 0 ? static_cast<WORD>(count - 1) : static_cast<WORD>(row - 1);
  }
  // A row without a channel gives 0. Leaving here, before the highlights are cleared, keeps the
  // present selection as it is.
  const WORD target = Form11->GetActiveTabChannel(row);
  if (target == 0) return;
  // The old marks are removed while their tab is still shown; after ShowTabOfKind the lists may
  // belong to another tab.
  Form11->UnhighlightChannelRow();
  Form11->ClearChannelSelection();
  Form11->HideEPGSelection();
  if (kind != DisplayedChannelTabKind) Form11->ShowTabOfKind(kind);
  // Has to be up to date before the next ShowChannelInformation, which looks up its tab by this
  // kind.
  DisplayedChannelTabKind = SelectedChannelTabKind;
  Form11->SelectChannelRow(row);
  viewer::SetChannelWithCheck(target);
}

// The row of program-list entry `channel` (logical channel channel + 1) in the channel tabs.
WORD TForm1::FindChannelRowIndex(WORD channel) {
  if (!Form11) return kNoRow;
  return Form11->GetChannelRowIndex(static_cast<WORD>(channel + 1));
}

// ---- the live control bar

DWORD AskRecordingSwitchChannel() { return forms::askQuestion(&TForm10::AskRecordingSwitchChannel, Question2Answer); }

// The common path of the channel buttons and keys. After the step the information panel is
// refreshed and then the audio selection, since both depend on the new channel.
void TForm1::stepChannel(BYTE direction) {
  if (!Form11) return;
  const DWORD kind = Form11->GetCurrentChannelTabKind();
  // With one channel or none there is nowhere to go, so the user is not bothered with the question
  // that follows.
  if (Form11->GetTabChannelCount(kind) <= 1) return;
  // Changing the channel would disturb a running recording. An answer of 0 keeps the present
  // channel.
  if (viewer::GetCurrentRecordStatus() == 1 && AskRecordingSwitchChannel() == 0) return;
  StepChannelInList(direction);
  ShowChannelInformation();
  UpdateAudioSelection();
}

// Channel up is the previous row of the tab, channel down the next.
void TForm1::Image_Live_ChUp_MClick(TObject*) { stepChannel(0); }
void TForm1::Image_Live_ChDown_MClick(TObject*) { stepChannel(1); }

void TForm1::Image_Live_Record_MClick(TObject*) {
  // Shows the recording picture before the start, so the button reacts at once; ShowRecordButtons
  // afterwards sets the pictures to what really happened.
  Image_Live_Record_PN->Enabled = true;
  Image_Live_Record_PN->Visible = true;
  Skin->image(u"Image_Live_Record_M")->Visible = false;
  Skin->image(u"Image_Live_Record_P")->Visible = false;
  viewer::StartRecord();
  // A Record refused (a folder that cannot be written, the library) leaves the buttons idle.
  viewer::ShowRecordButtons();
}

DWORD AskStopBookedRecording() { return forms::askQuestion(&TForm10::AskStopBookedRecording, Question5Answer); }

// Stops a running recording, then returns the button to its idle picture. When nothing records,
// only the pictures are put right.
void TForm1::Image_Live_Record_PMClick(TObject*) {
  if (viewer::GetCurrentRecordStatus() == 1) {
    // A booked recording ends its booking with it: the user agrees first, or it records on.
    if (viewer::GetActiveScheduleIndex() != -1 && AskStopBookedRecording() == 0) return;
    // An index of -1 means no booking is active. The recording is stopped first and the booking
    // closed after it.
    viewer::StopRecord();
    viewer::FinishActiveSchedule();
  }
  Image_Live_Record_PN->Visible = false;
  Skin->image(u"Image_Live_Record_PM")->Visible = false;
  Image_Live_Record_N->Visible = true;
}

void TForm1::Image_Live_MTS_MClick(TObject*) { viewer::SwitchToNextAudioStream(); }
void TForm1::Image_Live_Capture_MClick(TObject*) { viewer::Capture(); }

// Sets the subtitle pictures of both bars and of the full-screen menu together, so a change made
// in one place shows in the others. Exactly one of the on and off pictures is visible per bar.
void TForm1::showCaptionPictures(bool on) {
  Skin->image(u"Image_PlayFile_SubTitle_On_N")->Visible = on;
  Skin->image(u"Image_PlayFile_SubTitle_Off_N")->Visible = !on;
  Image_Live_SubTitle_On_N->Visible = on;
  Image_Live_SubTitle_Off_N->Visible = !on;
  if (Form2) {
    // The on picture is looked up by name and may be missing, unlike the off picture, which is a
    // bound member.
    if (TImage* ccOn = Form2->Skin->image(u"Image_FullScreenLiveMenu_CC_On_N")) ccOn->Visible = on;
    Form2->Image_FullScreenLiveMenu_CC_Off_N->Visible = !on;
  }
}

// The pictures show the present state, not the action: a click on the off picture turns captions
// on, with display mode 0.
void TForm1::Image_Live_SubTitle_Off_MClick(TObject*) {
  CaptionsOn = 1;
  viewer::QLN_SetTextStreamDisplayMode(0);
  showCaptionPictures(true);
}

// The counterpart: a click on the on picture turns captions off with display mode 2. The video
// window is then positioned anew, which turning them on does not do.
void TForm1::Image_Live_SubTitle_On_MClick(TObject*) {
  CaptionsOn = 0;
  viewer::QLN_SetTextStreamDisplayMode(2);
  UpdateVideoWindowPosition();
  showCaptionPictures(false);
}

// Swaps the guide pictures on both bars, so they agree when the bar changes, and opens Form11. The
// pressed pictures are hidden too, since the release that leads here ends the press. A window that
// is already open is left alone.
void TForm1::GuideOn() {
  Skin->image(u"Image_Live_Guid_Off_P")->Visible = false;
  Skin->image(u"Image_Play_Guid_Off_P")->Visible = false;
  Image_Live_Guid_Off_N->Visible = false;
  Image_Live_Guid_On_N->Visible = true;
  Image_Play_Guid_Off_N->Visible = false;
  Image_Play_Guid_On_N->Visible = true;
  if (Form11 && !Form11->GetVisible()) Form11->Show();
}

// The reverse of GuideOn: the off pictures return on both bars, and Form11 is closed if it is
// visible. Pictures and window have to change together, or the button would show the wrong state.
void TForm1::GuideOff() {
  Skin->image(u"Image_Live_Guid_On_P")->Visible = false;
  Skin->image(u"Image_Play_Guid_On_P")->Visible = false;
  Image_Live_Guid_On_N->Visible = false;
  Image_Live_Guid_Off_N->Visible = true;
  Image_Play_Guid_On_N->Visible = false;
  Image_Play_Guid_Off_N->Visible = true;
  if (Form11 && Form11->GetVisible()) Form11->Close();
}
