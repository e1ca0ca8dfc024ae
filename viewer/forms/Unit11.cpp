// The menu window: channel-list, scan, EPG, tools, schedule-list, recorded-file and data-broadcast pages.
// Its components are one table in the order of the design; the window's own behaviour comes with
// the stage that builds it, and until then its operations say they were called.
#include "viewer/forms/Unit11.h"

#include <algorithm>

#include "viewer/core/control_state.h"
#include "viewer/core/program_store.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/tabs/ChannelTabs.h"

TForm11* Form11 = nullptr;

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles and flags

const ComponentRow kComponents[] = {
    {u"Image_Menu_BackGround", Class::Image, nullptr, 0, 0, 280, 444, "Image_Menu_BackGround", kVisible, kDragAny},
    {u"Label_Menu_Title_Bar", Class::TntLabel, nullptr, 10, 4, 251, 19, nullptr, kVisible, kDragAny},
    {u"Image_ChList_N", Class::Image, nullptr, 6, 30, 40, 18, "Image_ChList_N", kVisible | kHand, kNormal},
    {u"Image_ChList_M", Class::Image, nullptr, 6, 30, 40, 18, "Image_ChList_M", kHand, kOver},
    {u"Image_ChList_S", Class::Image, nullptr, 6, 30, 40, 18, "Image_ChList_S", 0, kPlain},
    {u"Image_Scan_N", Class::Image, nullptr, 44, 30, 40, 18, "Image_Scan_N", kVisible | kHand, kNormal},
    {u"Image_Scan_M", Class::Image, nullptr, 44, 30, 40, 18, "Image_Scan_M", kHand, kOver},
    {u"Image_Scan_S", Class::Image, nullptr, 44, 30, 40, 18, "Image_Scan_S", 0, kPlain},
    {u"Image_EPG_N", Class::Image, nullptr, 82, 30, 40, 18, "Image_EPG_N", kVisible | kHand, kNormal},
    {u"Image_EPG_M", Class::Image, nullptr, 82, 30, 40, 18, "Image_EPG_M", kHand, kOver},
    {u"Image_EPG_S", Class::Image, nullptr, 82, 30, 40, 18, "Image_EPG_S", 0, kPlain},
    {u"Image_SchRec_N", Class::Image, nullptr, 120, 30, 40, 18, "Image_SchRec_N", kVisible | kHand, kNormal},
    {u"Image_SchRec_M", Class::Image, nullptr, 120, 30, 40, 18, "Image_SchRec_M", kHand, kOver},
    {u"Image_SchRec_S", Class::Image, nullptr, 120, 30, 40, 18, "Image_SchRec_S", 0, kPlain},
    {u"Image_Play_N", Class::Image, nullptr, 158, 30, 40, 18, "Image_Play_N", kVisible | kHand, kNormal},
    {u"Image_Play_M", Class::Image, nullptr, 158, 30, 40, 18, "Image_Play_M", kHand, kOver},
    {u"Image_Play_S", Class::Image, nullptr, 158, 30, 40, 18, "Image_Play_S", 0, kPlain},
    {u"Image_Tool_N", Class::Image, nullptr, 196, 30, 40, 18, "Image_Tool_N", kVisible | kHand, kNormal},
    {u"Image_Tool_M", Class::Image, nullptr, 196, 30, 40, 18, "Image_Tool_M", kHand, kOver},
    {u"Image_Tool_S", Class::Image, nullptr, 196, 30, 40, 18, "Image_Tool_S", 0, kPlain},
    {u"Image_BML_N", Class::Image, nullptr, 234, 30, 40, 18, "Image_BML_N", kVisible | kHand, kNormal},
    {u"Image_BML_M", Class::Image, nullptr, 234, 30, 40, 18, "Image_BML_M", kHand, kOver},
    {u"Image_BML_S", Class::Image, nullptr, 234, 30, 40, 18, "Image_BML_S", 0, kPlain},
    {u"Panel_Page1_CHList", Class::Panel, nullptr, 6, 48, 268, 351, nullptr, 0, kPlain},
    {u"Panel_Page1_CHList_SubScanPanel", Class::Panel, nullptr, 6, 48, 268, 351, nullptr, 0, kPlain},
    {u"Panel_Page2_EPG", Class::Panel, nullptr, 6, 48, 268, 351, nullptr, 0, kPlain},
    {u"Panel_Page3_SchRec", Class::Panel, nullptr, 6, 48, 268, 351, nullptr, 0, kPlain},
    {u"Panel_Page4_RecFile", Class::Panel, nullptr, 6, 48, 268, 351, nullptr, 0, kPlain},
    {u"Panel_Page5_Tools", Class::Panel, nullptr, 6, 48, 268, 351, nullptr, 0, kPlain},
    {u"Panel_BML", Class::Panel, nullptr, 6, 48, 268, 351, nullptr, 0, kPlain},
    {u"Label_Available_channel_Count", Class::TntLabel, u"Panel_Page1_CHList_SubScanPanel", 10, 300, 100, 16, nullptr, kVisible, kPlain},
    {u"Image_SelectCHListView1_P", Class::Image, u"Panel_Page1_CHList", 4, 2, 60, 16, "Image_SelectCHListView1_P", 0, kPlain},
    {u"Image_SelectCHListView2_P", Class::Image, u"Panel_Page1_CHList", 66, 2, 60, 16, "Image_SelectCHListView2_P", 0, kPlain},
    {u"Image_SelectCHListView3_P", Class::Image, u"Panel_Page1_CHList", 128, 2, 60, 16, "Image_SelectCHListView3_P", 0, kPlain},
    {u"Image_SelectCHListView4_P", Class::Image, u"Panel_Page1_CHList", 190, 2, 60, 16, "Image_SelectCHListView4_P", 0, kPlain},
    {u"Image_CHListView_Select", Class::Image, u"Panel_Page1_CHList", 16, 30, 232, 34, "Image_CHListView_Select", 0, kPlain},
    {u"Image_RecFileListView_Select", Class::Image, u"Panel_Page4_RecFile", 16, 30, 232, 54, "Image_RecFileListView_Select", 0, kPlain},
    {u"Label_Page2_EPG_Date", Class::TntLabel, u"Panel_Page2_EPG", 40, 4, 180, 18, nullptr, kVisible, kPlain},
    {u"Image_EPGLisrView_DateLeft_N", Class::Image, u"Panel_Page2_EPG", 10, 2, 17, 20, "Image_EPGLisrView_DateLeft_N", kHand, kNormal},
    {u"Image_EPGLisrView_DateLeft_M", Class::Image, u"Panel_Page2_EPG", 10, 2, 17, 20, "Image_EPGLisrView_DateLeft_M", kHand, kOver},
    {u"Image_EPGLisrView_DateLeft_P", Class::Image, u"Panel_Page2_EPG", 10, 2, 17, 20, "Image_EPGLisrView_DateLeft_P", 0, kPressed},
    {u"Image_EPGLisrView_DateRight_N", Class::Image, u"Panel_Page2_EPG", 240, 2, 17, 20, "Image_EPGLisrView_DateRight_N", kHand, kNormal},
    {u"Image_EPGLisrView_DateRight_M", Class::Image, u"Panel_Page2_EPG", 240, 2, 17, 20, "Image_EPGLisrView_DateRight_M", kHand, kOver},
    {u"Image_EPGLisrView_DateRight_P", Class::Image, u"Panel_Page2_EPG", 240, 2, 17, 20, "Image_EPGLisrView_DateRight_P", 0, kPressed},
    {u"Image_BML_Scroll_Pad", Class::Image, u"Panel_BML", 250, 24, 16, 17, "Image_BML_Scroll_Pad", 0, kPlain},
    {u"GroupBox_AntennaPower", Class::GroupBox, u"Panel_Page5_Tools", 10, 200, 248, 40, nullptr, kVisible, kPlain},
    {u"RadioButton_AntennaPower_On", Class::RadioButton, u"GroupBox_AntennaPower", 10, 16, 100, 18, nullptr, kVisible, kPlain},
    {u"RadioButton_AntennaPower_Off", Class::RadioButton, u"GroupBox_AntennaPower", 120, 16, 100, 18, nullptr, kVisible, kPlain},
    {u"TrackBar_Balance", Class::TrackBar, u"Panel_Page5_Tools", 90, 10, 170, 24, nullptr, kVisible, kPlain},
    {u"TrackBar_Brightness", Class::TrackBar, u"Panel_Page5_Tools", 90, 40, 170, 24, nullptr, kVisible, kPlain},
    {u"TrackBar_Contrast", Class::TrackBar, u"Panel_Page5_Tools", 90, 70, 170, 24, nullptr, kVisible, kPlain},
    {u"TrackBar_Hue", Class::TrackBar, u"Panel_Page5_Tools", 90, 100, 170, 24, nullptr, kVisible, kPlain},
    {u"TrackBar_Saturation", Class::TrackBar, u"Panel_Page5_Tools", 90, 130, 170, 24, nullptr, kVisible, kPlain},
    {u"ComboBox_VideoDecoderOption", Class::ComboBox, u"Panel_Page5_Tools", 90, 160, 170, 22, nullptr, kVisible, kPlain},
    {u"GroupBox_Voice", Class::GroupBox, u"Panel_Page5_Tools", 10, 250, 248, 40, nullptr, kVisible, kPlain},
    {u"RadioButton_Main", Class::RadioButton, u"GroupBox_Voice", 10, 16, 75, 18, nullptr, kVisible, kPlain},
    {u"RadioButton_Main_Sub", Class::RadioButton, u"GroupBox_Voice", 90, 16, 75, 18, nullptr, kVisible, kPlain},
    {u"RadioButton_Sub", Class::RadioButton, u"GroupBox_Voice", 170, 16, 75, 18, nullptr, kVisible, kPlain},
    {u"Image_Button_N_L", Class::Image, nullptr, 0, 500, 15, 26, "Image_Button_N_L", 0, kPlain},
    {u"Image_Button_N_M", Class::Image, nullptr, 0, 500, 10, 26, "Image_Button_N_M", 0, kPlain},
    {u"Image_Button_N_R", Class::Image, nullptr, 0, 500, 15, 26, "Image_Button_N_R", 0, kPlain},
    {u"Image_Button_M_L", Class::Image, nullptr, 0, 500, 15, 26, "Image_Button_M_L", 0, kPlain},
    {u"Image_Button_M_M", Class::Image, nullptr, 0, 500, 10, 26, "Image_Button_M_M", 0, kPlain},
    {u"Image_Button_M_R", Class::Image, nullptr, 0, 500, 15, 26, "Image_Button_M_R", 0, kPlain},
    {u"Image_Button_P_L", Class::Image, nullptr, 0, 500, 15, 26, "Image_Button_P_L", 0, kPlain},
    {u"Image_Button_P_M", Class::Image, nullptr, 0, 500, 10, 26, "Image_Button_P_M", 0, kPlain},
    {u"Image_Button_P_R", Class::Image, nullptr, 0, 500, 15, 26, "Image_Button_P_R", 0, kPlain},
};

}  // namespace

TForm11::TForm11(TComponent* owner) : TForm(u"TForm11", owner) {
  Skin = new forms::FormBuilder(this, "TForm11");
  Skin->hoverReset = [this](TControl* over) { forms::hideHoverPicturesExcept(Skin, over); };
  Skin->action = [](const std::u16string& name) {
    forms::logOperation("TForm11::" + std::string(name.begin(), name.end()) + "Click");
  };
  SetBounds(0, 0, 280, 444);
  Skin->build(kComponents);
#define DTV_BIND_COMPONENT(Class, Name) Name = Skin->get<Class>(u"" #Name);
  DTV_TFORM11_COMPONENTS(DTV_BIND_COMPONENT)
#undef DTV_BIND_COMPONENT
  forms::setLanguageFonts(Skin);
  InitialListStates();
}

WORD EPGDayOffset = 0;
DWORD AntennaPowerOn = 1;
DWORD PlayingOpenedFile = 0;

namespace {

void pending(const char* op) { forms::logOperation(std::string("TForm11::") + op); }

}  // namespace

void TForm11::InitialListStates() { forms::tabs::ResetAll(); }

// Lookups over the channel-tab records.
DWORD TForm11::GetCurrentChannelTabKind() { return GetChannelTabKind(viewer::GetDigitalTVCurrentLogicalChannelNumber()); }
DWORD TForm11::GetChannelTabKind(WORD logicalChannel) { return forms::tabs::KindOfChannel(logicalChannel); }
WORD TForm11::GetChannelRowIndex(WORD logicalChannel) { return forms::tabs::RowOfChannel(logicalChannel); }
WORD TForm11::GetTabChannelCount(DWORD kind) { return forms::tabs::ChannelCountOfKind(kind); }
WORD TForm11::GetActiveTabChannel(WORD row) { return forms::tabs::ActiveTabChannel(row); }
void TForm11::HideEPGSelection() { pending("HideEPGSelection"); }

void TForm11::ClearChannelList() {
  pending("ClearChannelList");
  forms::tabs::ClearRows();
}
// Counts the rows of the tab until the rows are drawn; a tab holds 255.
BYTE TForm11::AppendChannelRow(BYTE, const UnicodeString&, DWORD kind, const UnicodeString&) {
  pending("AppendChannelRow");
  return forms::tabs::CountRow(kind);
}
void TForm11::SelectChannelRow(WORD row) {
  pending("SelectChannelRow");
  forms::tabs::SelectRow(row);
}
void TForm11::ClearScheduleList() {
  pending("ClearScheduleList");
  forms::tabs::ResetList(ScheduleListState);
}
void TForm11::AppendScheduleRow(const UnicodeString&, const UnicodeString&, const UnicodeString&) {
  pending("AppendScheduleRow");
  ++ScheduleListState.RowCount;
}
void TForm11::AppendRecordFileRow(WORD, const UnicodeString&, const UnicodeString&, const UnicodeString&,
                                  const UnicodeString&, const UnicodeString&) {
  pending("AppendRecordFileRow");
  ++RecordFileListState.RowCount;
}
void TForm11::ClearEPGList() {
  pending("ClearEPGList");
  forms::tabs::ResetList(EPGListState);
  EPGListState.SelectedEventIndex = 65535;
}
void TForm11::ShowChannelListPanel() {
  pending("ShowChannelListPanel");
  ScanPanelVisible = 0;
}

void TForm11::PlaceBesideMainWindow() { pending("PlaceBesideMainWindow"); }
void TForm11::UpdateInfoMainButtons() { pending("UpdateInfoMainButtons"); }
void TForm11::Image_ChList_MClick(TObject*) { pending("Image_ChList_MClick"); }
void TForm11::Image_Info_Main_ScanButton_MClick(TObject*) { pending("Image_Info_Main_ScanButton_MClick"); }
void TForm11::Image_Info_Main_ResetButton_MClick(TObject*) { pending("Image_Info_Main_ResetButton_MClick"); }
void TForm11::UpdateScanProgress(DWORD) { pending("UpdateScanProgress"); }
void TForm11::SetScanProgress(DWORD) { pending("SetScanProgress"); }
void TForm11::SetupChannelListTabs() { pending("SetupChannelListTabs"); }
void TForm11::DrawChannelRowText(WORD, const UnicodeString&, const UnicodeString&) { pending("DrawChannelRowText"); }
void TForm11::UnhighlightChannelRow() { pending("UnhighlightChannelRow"); }
void TForm11::HighlightChannelRow(WORD, WORD, BYTE) { pending("HighlightChannelRow"); }
void TForm11::ClearChannelSelection() { pending("ClearChannelSelection"); }
void TForm11::ShowTabOfKind(DWORD) { pending("ShowTabOfKind"); }
void TForm11::SelectChannelListTab(WORD) { pending("SelectChannelListTab"); }
void TForm11::ClearScheduleStateIcon(WORD) { pending("ClearScheduleStateIcon"); }
void TForm11::DrawScheduleStateIcon(WORD, DWORD) { pending("DrawScheduleStateIcon"); }
void TForm11::DeleteScheduleItem(WORD) { pending("DeleteScheduleItem"); }
void TForm11::ShiftScheduleItemDays(WORD, WORD) { pending("ShiftScheduleItemDays"); }
void TForm11::HighlightRecordFileRow(WORD, BYTE) { pending("HighlightRecordFileRow"); }
void TForm11::ClearRecordFileStateIcon(WORD) { pending("ClearRecordFileStateIcon"); }
void TForm11::DrawRecordFileStateIcon(WORD, DWORD) { pending("DrawRecordFileStateIcon"); }
void TForm11::LoadEPGEventsForDay(const EPG_PROGRAM_INFO*) { pending("LoadEPGEventsForDay"); }
void TForm11::DrawEPGRowText(WORD, const UnicodeString&, const UnicodeString&, const UnicodeString&) {
  pending("DrawEPGRowText");
}
void TForm11::ShowEPGDate(const SYSTEMTIME&) { pending("ShowEPGDate"); }
void TForm11::CheckNetworkTypeButtons() { pending("CheckNetworkTypeButtons"); }
void TForm11::EnableBMLTab() { pending("EnableBMLTab"); }
void TForm11::DisableBMLTab() { pending("DisableBMLTab"); }

forms::ButtonSlices TForm11::buttonSlices() const {
  forms::ButtonSlices s{};
  const char16_t* states[] = {u"N", u"M", u"P"};
  const char16_t* parts[] = {u"L", u"M", u"R"};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      s.slices[i][j] = Skin->image(std::u16string(u"Image_Button_") + states[i] + u"_" + parts[j]);
  return s;
}

void TForm11::ComposeButtonImages(TForm*, TImage* target, WORD textWidth, int state) {
  forms::ComposeButtonImages(buttonSlices(), target, textWidth, state);
}
