// The menu window: channel-list, scan, EPG, tools, schedule-list, recorded-file and data-broadcast
// pages beside the main window. The frame (docking, tabs, page flags, the bottom bar and its
// routing), the list views every list page shares and the data-broadcast page live here; the rows
// of each page come with the page's own stage, and until then those operations say they were called.
#include "viewer/forms/Unit11.h"

#include <QImage>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/message.h"
#include "platform/ui/monitor.h"
#include "platform/win32/codepage.h"
#include "viewer/core/captions_bml.h"
#include "viewer/core/control_state.h"
#include "viewer/core/devices.h"
#include "viewer/core/graph.h"
#include "viewer/core/language.h"
#include "viewer/core/lists.h"
#include "viewer/core/osd_indicators.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/text_fit.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit10.h"
#include "viewer/forms/Unit2.h"
#include "viewer/forms/Unit7.h"
#include "viewer/forms/tabs/ChannelTabs.h"

// The one menu window, null until it is created. Nothing in this file assigns it, and the handlers
// below work through `this` instead.
TForm11* Form11 = nullptr;

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles and flags

// A bottom-bar button with its own artwork. Its normal picture starts without kVisible, because
// UpdateInfoMainButtons decides which buttons the current page has. The 413 top and 26 height
// match the composed buttons, so both kinds sit on one line.
#define DTV_TRIPLET(name, left, w) \
  DTV_PICTURE_BUTTON(name, name, "_P", nullptr, left, 413, w, 26, 0, kPlain, kHand, kPlain, 0, kPlain)
// A button whose caption depends on the language, so the table can give it neither a picture nor a
// final size. Left 200 and width 20 are placeholders: buildBottomBar composes the pictures, and
// UpdateInfoMainButtons sets Left each time it lays out the bar. The hand cursor belongs to `_M`,
// which is the picture that receives presses and clicks.
#define DTV_COMPOSED(name)                                                                \
  {u"" name "_N", Class::Image, nullptr, 200, 413, 20, 26, nullptr, 0, kPlain},           \
  {u"" name "_M", Class::Image, nullptr, 200, 413, 20, 26, nullptr, kHand, kPlain},       \
  {u"" name "_P", Class::Image, nullptr, 200, 413, 20, 26, nullptr, 0, kPlain}
// A page tab. Its third picture is `_S`, the selected state, where buttons have `_P` for pressed;
// showPageOnly keeps exactly one of the six page tabs' `_S` pictures visible. `picture` is a
// separate argument from `name`, so a tab can take artwork stored under another name.
#define DTV_TAB(name, left, w, h, picture, flagsN, flagsS) \
  DTV_PICTURE_BUTTON(name, picture, "_S", nullptr, left, 31, w, h, flagsN, kPlain, kHand, kPlain, flagsS, kPlain)
// A channel-list tab: normal, mouse-over and pressed pictures (the set-up places them by network).
#define DTV_CHANNEL_TAB(name, left, w, flagsN) \
  DTV_PICTURE_BUTTON(name, name, "_P", u"Panel_Page1_CHList", left, 127, w, 21, flagsN, kPlain, kHand, kPlain, 0, kPlain)
// A list view inside its page: clipping panel, background, selection bar, arrows and pads.
#define DTV_LIST_PARTS(stem, page, panel, x, y, h, upTop, padTop)                                              \
  {u"" stem "_Scroll_Up", Class::Image, u"" page, 245, upTop, 17, 20, "Image_ListView_Scroll_Up", 0, kPlain},     \
  {u"" stem "_Scroll_Down", Class::Image, u"" page, 245, 323, 17, 20, "Image_ListView_Scroll_Down", 0, kPlain},   \
  {u"" stem "_Scroll_Pad", Class::Image, u"" page, 245, padTop, 16, 17, "Image_ListView_Scroll_Pad", 0, kPlain},  \
  {u"" stem "_Scroll_Pad_M", Class::Image, u"" page, 245, padTop, 16, 17, "Image_ListView_Scroll_Pad_M", 0, kPlain}, \
  {u"" panel, Class::Panel, u"" page, x, y, 236, h, nullptr, kVisible, kPlain},                                    \
  {u"" stem "_Main", Class::Image, u"" panel, 0, 0, 236, h, nullptr, kVisible, kHoverReset}

// The window's controls. A parent is given by name and its row stands above those of its children,
// so keep that order when adding a row. Order also matters among siblings, since later ones draw
// over earlier ones. Some controls share a place on purpose: the channel-list and scan tabs both
// sit at left 6, and channel tabs 3 and 4 both at 177, with one of each pair starting hidden. The
// client area is 444 tall, so rows with a top of 500 or more are there to supply pictures and are
// not seen.
const ComponentRow kComponents[] = {
    {u"Image_Info_Background", Class::Image, nullptr, 0, 0, 280, 444, "Image_Menu_BackGround", kVisible, kPlain},
    {u"Label_Menu_Title_Bar", Class::TntLabel, nullptr, 6, 2, 251, 23, nullptr, kVisible, kPlain},
    {u"Image_Info_Close_M", Class::Image, nullptr, 260, 6, 17, 16, "Image_Info_Close_M", kHand, kPlain},
    {u"Image_Info_Close_P", Class::Image, nullptr, 260, 6, 17, 16, "Image_Info_Close_P", 0, kPlain},
    DTV_TAB("Image_ChList", 6, 53, 17, "Image_ChList", kVisible | kHand, kVisible),
    DTV_TAB("Image_Scan", 6, 53, 17, "Image_Scan", kHand, 0),
    DTV_TAB("Image_EPG", 60, 40, 18, "Image_EPG", kVisible | kHand, 0),
    DTV_TAB("Image_Tool", 101, 40, 18, "Image_Tool", kVisible | kHand, 0),
    DTV_TAB("Image_SchRec", 140, 42, 17, "Image_SchRec", kVisible | kHand, 0),
    DTV_TAB("Image_Play", 182, 41, 17, "Image_Play", kVisible | kHand, 0),
    DTV_TAB("Image_BML", 224, 50, 17, "Image_BML", kVisible | kHand | kDisabled, 0),
    {u"Image_Disable_BML_N", Class::Image, nullptr, 224, 31, 50, 17, "Image_Disable_BML_N", kVisible, kPlain},
    // The pages.
    {u"Panel_Page1_CHList", Class::Panel, nullptr, 6, 48, 268, 351, nullptr, kVisible, kPlain},
    {u"Panel_Page2_EPG", Class::Panel, nullptr, 6, 48, 268, 351, nullptr, 0, kPlain},
    {u"Panel_Page3_Tool", Class::Panel, nullptr, 6, 48, 268, 351, nullptr, 0, kPlain},
    {u"Panel_Page4_SchRec", Class::Panel, nullptr, 6, 48, 268, 351, nullptr, 0, kPlain},
    {u"Panel_Page5_RceFile", Class::Panel, nullptr, 6, 48, 268, 351, nullptr, 0, kPlain},
    {u"Panel_Page6_BML", Class::Panel, nullptr, 6, 48, 268, 351, nullptr, 0, kPlain},
    {u"Image_Page1", Class::Image, u"Panel_Page1_CHList", 0, 0, 268, 351, "Image_Page", kVisible, kHoverReset},
    {u"Image_Page2", Class::Image, u"Panel_Page2_EPG", 0, 0, 268, 351, "Image_Page", kVisible, kHoverReset},
    {u"Image_Page3", Class::Image, u"Panel_Page3_Tool", 0, 0, 268, 351, "Image_Page", kVisible, kHoverReset},
    {u"Image_Page4", Class::Image, u"Panel_Page4_SchRec", 0, 0, 268, 351, "Image_Page", kVisible, kHoverReset},
    {u"Image_Page5", Class::Image, u"Panel_Page5_RceFile", 0, 0, 268, 351, "Image_Page", kVisible, kHoverReset},
    {u"Image_Page6", Class::Image, u"Panel_Page6_BML", 0, 0, 268, 351, "Image_Page", kVisible, kHoverReset},
    // Channel-list page.
    {u"Label_Panel1_CH_Info", Class::TntLabel, u"Panel_Page1_CHList", 20, 20, 228, 85, nullptr, kVisible, kHoverReset},
    DTV_CHANNEL_TAB("Image_SelectCHListView1", 7, 85, kVisible),
    DTV_CHANNEL_TAB("Image_SelectCHListView2", 92, 85, kVisible),
    DTV_CHANNEL_TAB("Image_SelectCHListView3", 177, 85, kVisible),
    DTV_CHANNEL_TAB("Image_SelectCHListView4", 177, 85, 0),
    DTV_LIST_PARTS("Image_CHListView", "Panel_Page1_CHList", "Panel_CHListView", 9, 150, 191, 149, 169),
    // The bar lies under the rows' texts, which draw over it.
    {u"Image_CHListView_Select", Class::Image, u"Panel_CHListView", 2, 0, 232, 34, "Image_CHListView_Select", 0, kPlain},
    {u"Image_CHListView_Main_Text1", Class::Image, u"Panel_CHListView", 0, 0, 236, 191, nullptr, kVisible, kHoverReset},
    {u"Image_CHListView_Main_Text2", Class::Image, u"Panel_CHListView", 0, 0, 236, 191, nullptr, 0, kHoverReset},
    {u"Image_CHListView_Main_Text3", Class::Image, u"Panel_CHListView", 0, 0, 236, 191, nullptr, 0, kHoverReset},
    {u"Image_CHListView_Main_Text4", Class::Image, u"Panel_CHListView", 0, 0, 236, 191, nullptr, 0, kHoverReset},
    {u"Image_ProgramList_TV", Class::Image, nullptr, 0, 700, 22, 20, "Image_ProgramList_TV", 0, kPlain},
    {u"Image_ProgramList_Radio", Class::Image, nullptr, 30, 700, 22, 20, "Image_ProgramList_Radio", 0, kPlain},
    {u"Panel_Page1_CHList_SubScanPanel", Class::Panel, u"Panel_Page1_CHList", 0, 0, 268, 351, nullptr, 0, kPlain},
    // EPG page.
    {u"Label_Panel2_EPG_Info", Class::TntLabel, u"Panel_Page2_EPG", 20, 20, 228, 85, nullptr, kVisible, kHoverReset},
    {u"Label_Page2_EPG_Date", Class::TntLabel, u"Panel_Page2_EPG", 53, 116, 160, 27, nullptr, kVisible, kPlain},
    {u"Image_EPGLisrView_DateLeft_N", Class::Image, u"Panel_Page2_EPG", 33, 121, 15, 17, "Image_EPGLisrView_DateLeft_N", kVisible | kHand, kPlain},
    {u"Image_EPGLisrView_DateLeft_P", Class::Image, u"Panel_Page2_EPG", 33, 121, 15, 17, "Image_EPGLisrView_DateLeft_P", 0, kPlain},
    {u"Image_EPGLisrView_DateRight_N", Class::Image, u"Panel_Page2_EPG", 216, 121, 15, 17, "Image_EPGLisrView_DateRight_N", kVisible | kHand, kPlain},
    {u"Image_EPGLisrView_DateRight_P", Class::Image, u"Panel_Page2_EPG", 216, 121, 15, 17, "Image_EPGLisrView_DateRight_P", 0, kPlain},
    DTV_LIST_PARTS("Image_EPGListView", "Panel_Page2_EPG", "Panel_EPGListView", 8, 150, 191, 149, 169),
    // The bar lies under the rows' texts, which draw over it.
    {u"Image_EPGListView_Select", Class::Image, u"Panel_EPGListView", 2, 0, 232, 34, "Image_CHListView_Select", 0, kPlain},
    {u"Image_EPGListView_Main_Text", Class::Image, u"Panel_EPGListView", 0, 0, 236, 191, nullptr, kVisible, kHoverReset},
    // Schedule-list and recorded-file pages.
    {u"Label_Panel4_Info", Class::TntLabel, u"Panel_Page4_SchRec", 20, 20, 228, 85, nullptr, kVisible, kHoverReset},
    DTV_LIST_PARTS("Image_SchRecListView", "Panel_Page4_SchRec", "Panel_SchRecListView", 8, 116, 225, 116, 136),
    // The bar lies under the rows' texts, which draw over it.
    {u"Image_SchRecListView_Select", Class::Image, u"Panel_SchRecListView", 2, 0, 232, 34, "Image_CHListView_Select", 0, kPlain},
    {u"Image_SchRecListView_Main_Text", Class::Image, u"Panel_SchRecListView", 0, 0, 236, 225, nullptr, kVisible, kHoverReset},
    DTV_LIST_PARTS("Image_RecFileListView", "Panel_Page5_RceFile", "Panel_RecFileListView", 8, 116, 225, 116, 136),
    // The bar lies under the rows' texts, which draw over it.
    {u"Image_RecFileListView_Select", Class::Image, u"Panel_RecFileListView", 2, 0, 232, 54, "Image_RecFileListView_Select", 0, kPlain},
    {u"Image_RecFileListView_Main_Text", Class::Image, u"Panel_RecFileListView", 0, 0, 236, 225, nullptr, kVisible, kHoverReset},
    // Data-broadcast page: the browser draws into Panel_BML, scrolled inside its viewport.
    {u"Panel_BML_BackGround", Class::Panel, u"Panel_Page6_BML", 5, 6, 240, 340, nullptr, kVisible, kPlain},
    {u"Panel_BML", Class::Panel, u"Panel_BML_BackGround", 0, 0, 240, 480, nullptr, kVisible, kPlain},
    {u"Image_BML_Scroll_Pad", Class::Image, u"Panel_Page6_BML", 246, 24, 16, 17, "Image_BML_Scroll_Pad", 0, kPlain},
    {u"Image_BML_Scroll_Pad_M", Class::Image, u"Panel_Page6_BML", 246, 24, 16, 17, "Image_BML_Scroll_Pad_M", kDisabled, kPlain},
    // The bottom bar (composed buttons get their pictures at construction).
    DTV_TRIPLET("Image_Info_Main_DownButton", 8, 47),
    DTV_TRIPLET("Image_Info_Main_UpButton", 57, 47),
    DTV_COMPOSED("Image_Info_Main_ScanButton"),
    DTV_COMPOSED("Image_Info_Main_Ch_List_Button"),
    DTV_COMPOSED("Image_Info_Main_ResetButton"),
    DTV_COMPOSED("Image_EPG_Inc_To_SchREC_Button"),
    DTV_COMPOSED("Image_Info_Main_SlectButton"),
    DTV_COMPOSED("Image_Info_Main_BackButton"),
    DTV_COMPOSED("Image_Info_Main_DeleteButton"),
    DTV_COMPOSED("Image_Info_Main_OpenFileButton"),
    DTV_COMPOSED("Image_Info_Main_EditButton"),
    DTV_COMPOSED("Image_Info_Main_IncreaseButton"),
    // Picture sources, outside the client area.
    {u"Image_Button_N_L", Class::Image, nullptr, 0, 500, 15, 26, "Image_Button_N_L", 0, kPlain},
    {u"Image_Button_N_M", Class::Image, nullptr, 0, 500, 10, 26, "Image_Button_N_M", 0, kPlain},
    {u"Image_Button_N_R", Class::Image, nullptr, 0, 500, 15, 26, "Image_Button_N_R", 0, kPlain},
    {u"Image_Button_M_L", Class::Image, nullptr, 0, 500, 15, 26, "Image_Button_M_L", 0, kPlain},
    {u"Image_Button_M_M", Class::Image, nullptr, 0, 500, 10, 26, "Image_Button_M_M", 0, kPlain},
    {u"Image_Button_M_R", Class::Image, nullptr, 0, 500, 15, 26, "Image_Button_M_R", 0, kPlain},
    {u"Image_Button_P_L", Class::Image, nullptr, 0, 500, 15, 26, "Image_Button_P_L", 0, kPlain},
    {u"Image_Button_P_M", Class::Image, nullptr, 0, 500, 10, 26, "Image_Button_P_M", 0, kPlain},
    {u"Image_Button_P_R", Class::Image, nullptr, 0, 500, 15, 26, "Image_Button_P_R", 0, kPlain},
    {u"Image_ListView_Tile", Class::Image, nullptr, 0, 600, 236, 195, "Image_ListView_Tile", 0, kPlain},
    {u"Image_Record", Class::Image, nullptr, 60, 700, 21, 22, "Image_Record", 0, kPlain},
    {u"Image_Clock", Class::Image, nullptr, 90, 700, 25, 25, "Image_Clock", 0, kPlain},
    {u"Image_RecFileListView_Tile", Class::Image, nullptr, 0, 600, 236, 295, "Image_RecFileListView_Tile", 0, kPlain},
    {u"Timer1", Class::Timer, nullptr, 0, 0, 0, 0, nullptr, 0, kPlain},
};

#undef DTV_TRIPLET
#undef DTV_COMPOSED
#undef DTV_TAB
#undef DTV_CHANNEL_TAB
#undef DTV_LIST_PARTS

// Caption colours indexed by state: normal, mouse-over, pressed. A TColor holds blue in its high
// byte and red in its low one, so 0xF5F1EE is red EE, green F1, blue F5. The index must agree with
// the `_N`, `_M`, `_P` order of `pictures` in buildBottomBar.
constexpr TColor kButtonTextColors[3] = {0xF5F1EE, 0xFFFFFF, 0xAE917D};
// MeasureText takes the width before the height and DrawButtonCaption the height before the width.
// Both are plain WORDs, so the compiler will not notice if they are swapped.
constexpr WORD kButtonTextHeight = 14, kButtonTextWidth = 7;

// The composed buttons, with their caption's language line and buffer.
struct ComposedButton {
  // The control name without its state; `_N`, `_M` or `_P` is appended to reach the pictures.
  const char16_t* stem;
  // The line of the language file that holds the caption.
  viewer::TextLine line;
  // The capacity handed to LanguageLine with the line number.
  std::size_t units;
};
// Each stem here needs a matching DTV_COMPOSED entry in the component table, and a place in
// kRightGroup, or the button is never given a position in the bar. The order within this table
// does not matter.
constexpr ComposedButton kComposedButtons[] = {
    {u"Image_Info_Main_Ch_List_Button", 131, 512}, {u"Image_Info_Main_ScanButton", 25, 512},
    {u"Image_EPG_Inc_To_SchREC_Button", 152, 512}, {u"Image_Info_Main_EditButton", 128, 512},
    {u"Image_Info_Main_SlectButton", 100, 30},     {u"Image_Info_Main_IncreaseButton", 127, 30},
    {u"Image_Info_Main_DeleteButton", 129, 512},   {u"Image_Info_Main_OpenFileButton", 16, 30},
    {u"Image_Info_Main_ResetButton", 350, 512},    {u"Image_Info_Main_BackButton", 351, 512},
};

// The right group of the bottom bar, in the order it is packed from the right edge.
const char16_t* const kRightGroup[] = {
    u"Image_Info_Main_ScanButton",     u"Image_Info_Main_Ch_List_Button", u"Image_Info_Main_ResetButton",
    u"Image_EPG_Inc_To_SchREC_Button", u"Image_Info_Main_SlectButton",    u"Image_Info_Main_BackButton",
    u"Image_Info_Main_DeleteButton",   u"Image_Info_Main_OpenFileButton", u"Image_Info_Main_EditButton",
    u"Image_Info_Main_IncreaseButton"};

// Tabs by page.
const char16_t* const kTabStems[6] = {u"Image_ChList", u"Image_EPG", u"Image_Tool", u"Image_SchRec", u"Image_Play",
                                      u"Image_BML"};
// The index is the page number used all through this file: 0 channel list, 1 EPG, 2 tools, 3
// schedules, 4 recorded files, 5 data broadcast. kTabStems has the same order, and the switches in
// PlaceBesideMainWindow, showPageOnly, UpdateInfoMainButtons and ListKeyDown rely on these
// numbers, so a page cannot be moved in one table alone.
const char16_t* const kPagePanels[6] = {u"Panel_Page1_CHList", u"Panel_Page2_EPG", u"Panel_Page3_Tool",
                                        u"Panel_Page4_SchRec", u"Panel_Page5_RceFile", u"Panel_Page6_BML"};

// The mouse-over pictures the hover reset hides, each with the control it stays for.
const HoverPair kHoverPairs[] = {
    {u"Image_Info_Close_M", u"Image_Info_Close_M"},
    {u"Image_Tool_SetupPathButton_M", u"Image_Tool_SetupPathButton_N"},
    {u"Image_ChList_M", u"Image_ChList_N"},
    {u"Image_Scan_M", u"Image_Scan_N"},
    {u"Image_EPG_M", u"Image_EPG_N"},
    {u"Image_Tool_M", u"Image_Tool_N"},
    {u"Image_SchRec_M", u"Image_SchRec_N"},
    {u"Image_Play_M", u"Image_Play_N"},
    {u"Image_BML_M", u"Image_BML_N"},
    {u"Image_SelectCHListView1_M", u"Image_SelectCHListView1_N"},
    {u"Image_SelectCHListView2_M", u"Image_SelectCHListView2_N"},
    {u"Image_SelectCHListView3_M", u"Image_SelectCHListView3_N"},
    {u"Image_SelectCHListView4_M", u"Image_SelectCHListView4_N"},
    {u"Image_CHListView_Scroll_Pad_M", u"Image_CHListView_Scroll_Pad"},
    {u"Image_EPGListView_Scroll_Pad_M", u"Image_EPGListView_Scroll_Pad"},
    {u"Image_SchRecListView_Scroll_Pad_M", u"Image_SchRecListView_Scroll_Pad"},
    {u"Image_RecFileListView_Scroll_Pad_M", u"Image_RecFileListView_Scroll_Pad"},
    {u"Image_Info_Main_DownButton_M", u"Image_Info_Main_DownButton_N"},
    {u"Image_Info_Main_UpButton_M", u"Image_Info_Main_UpButton_N"},
    {u"Image_Info_Main_ScanButton_M", u"Image_Info_Main_ScanButton_N"},
    {u"Image_Info_Main_Ch_List_Button_M", u"Image_Info_Main_Ch_List_Button_N"},
    {u"Image_Info_Main_BackButton_M", u"Image_Info_Main_BackButton_N"},
    {u"Image_Info_Main_DeleteButton_M", u"Image_Info_Main_DeleteButton_N"},
    {u"Image_Info_Main_EditButton_M", u"Image_Info_Main_EditButton_N"},
    {u"Image_Info_Main_IncreaseButton_M", u"Image_Info_Main_IncreaseButton_N"},
    {u"Image_Info_Main_ResetButton_M", u"Image_Info_Main_ResetButton_N"},
    {u"Image_Info_Main_SlectButton_M", u"Image_Info_Main_SlectButton_N"},
    {u"Image_Info_Main_OpenFileButton_M", u"Image_Info_Main_OpenFileButton_N"},
    {u"Image_EPG_Inc_To_SchREC_Button_M", u"Image_EPG_Inc_To_SchREC_Button_N"},
    {u"Image_AutoScan_Button_M", u"Image_AutoScan_Button_N"},
    {u"Image_MenulScan_Button_M", u"Image_MenulScan_Button_N"},
    {u"Image_RangeScan_Button_M", u"Image_RangeScan_Button_N"},
    {u"Image_Scan_StartScan_M", u"Image_Scan_StartScan_N"},
    {u"Image_Scan_StopScan_M", u"Image_Scan_StopScan_N"},
};

// The list views' constants, in MenuList order.
const forms::ListViewDesign kListDesigns[4] = {
    {39, 255, 191, 169, 306, 307, 137, 137, 32},
    {39, 100, 191, 169, 306, 307, 136, 137, 0},
    {39, 255, 225, 136, 306, 307, 170, 171, 0},
    {59, 255, 225, 136, 307, 307, 171, 171, 32},
};
// Indexed by MenuList, like kListDesigns and lists_. The control names of a list are made from its
// stem, as in stem + `_Scroll_Pad`, so the names in the component table have to follow the same
// pattern.
const char16_t* const kListStems[4] = {u"Image_CHListView", u"Image_EPGListView", u"Image_SchRecListView",
                                       u"Image_RecFileListView"};
// The text pictures' transparent key.
constexpr QRgb kListKey = 0xFFFEFEFE;

// The data-broadcast content: 480 pixels in a 340-pixel viewport; the pad travels 24 to 310.
constexpr int kBmlContent = 480, kBmlViewport = 340, kBmlPadTop = 24, kBmlPadBottom = 310, kBmlPadTravel = 286;

// The font name as bytes in the language's code page, the form MeasureText and DrawButtonCaption
// are given. The length -1 makes the conversion include the terminator, and offering 127 of the
// 128 zeroed bytes keeps the last one zero, so the result ends inside the buffer.
std::string languageFace() {
  char face[128] = {};
  WideCharToMultiByte(viewer::LanguageCodePage, 0, viewer::LanguageFontName.c_str(), -1, face, 127, nullptr, nullptr);
  return face;
}


}  // namespace

// The order of the steps matters. All the build calls come before the members are bound, because
// binding looks controls up by name. The bottom bar and the lists come after that, since they work
// on pictures the table has created, and the wiring follows. The list states and the scan page are
// set up last, when every control they may touch exists.
TForm11::TForm11(TComponent* owner) : TForm(u"TForm11", owner) {
  Skin = new forms::FormBuilder(this, "TForm11");
  // Controls whose row carries kHoverReset share this one handler: moving the mouse over them
  // clears the mouse-over pictures that other controls left showing.
  Skin->hoverReset = [this](TControl* over) { HideHoverImagesExcept(over); };
  SetBounds(0, 0, 280, 444);
  DoubleBuffered = true;
  Skin->build(kComponents);
  buildToolsPage();
  buildRecordFilePage();
  buildScanPage();
// Expands to one assignment for each entry of DTV_TFORM11_COMPONENTS, for example `Panel_BML =
// Skin->get<TPanel>(u"Panel_BML")` for a TPanel entry. `u"" #Name` turns the member's name into a
// UTF-16 literal, so a member and its control must be spelled alike. Controls without a member are
// reached through Skin by name.
#define DTV_BIND_COMPONENT(Class, Name) Name = Skin->get<Class>(u"" #Name);
  DTV_TFORM11_COMPONENTS(DTV_BIND_COMPONENT)
#undef DTV_BIND_COMPONENT
  // Its panels, group boxes and text controls in the language font and character set.
  forms::setLanguageFonts(Skin, forms::kAlsoPanels | forms::kAlsoGroupBoxes | forms::kAlsoCharset);

  // A mouse-over picture and the language line of its hint.
  struct Hint {
    const char16_t* name;
    viewer::TextLine line;
  };
  // The hints belong to the mouse-over pictures because those lie on top, under the pointer, once
  // a hover has begun; a hint on the normal picture would be covered. The composed buttons get
  // theirs in buildBottomBar, from their captions.
  for (const Hint& h : {Hint{u"Image_ChList_M", 131}, Hint{u"Image_EPG_M", 27}, Hint{u"Image_Tool_M", 17},
                        Hint{u"Image_SchRec_M", 141}, Hint{u"Image_Play_M", 346}, Hint{u"Image_BML_M", 347},
                        Hint{u"Image_Info_Main_UpButton_M", 348}, Hint{u"Image_Info_Main_DownButton_M", 349},
                        Hint{u"Image_Info_Close_M", 175}, Hint{u"Image_Scan_M", 25}}) {
    Skin->image(h.name)->Hint = forms::LanguageLine(h.line, forms::kHintCapacity);
    Skin->image(h.name)->ShowHint = true;
  }
  Label_Menu_Title_Bar->Font->Color = clWhite;
  Label_Menu_Title_Bar->Font->Style = TFontStyles() << fsBold;

  buildBottomBar();
  buildLists();
  wireTabs();
  wireChannelList();
  wireBottomBar();
  wireDataBroadcastPage();
  wireToolsPage();
  wireRecordFilePage();
  wireSchedulePage();
  wireEPGPage();

  Image_Info_Background->OnMouseMove = [this](TObject* s, TShiftState shift, int x, int y) {
    Image_Info_BackgroundMouseMove(s, shift, x, y);
  };
  // The background and the title label both act as a title bar, since the window is moved by its
  // skin. The background starts a drag with the left button, the label with any button.
  Image_Info_Background->OnMouseDown = [this](TObject*, TMouseButton button, TShiftState, int, int) {
    if (button == mbLeft) Skin->startDrag();
  };
  Label_Menu_Title_Bar->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int, int) { Skin->startDrag(); };
  // Runs before the menu window is dragged and raises the main window, so that the two come
  // forward together. A hidden main window is left alone.
  Skin->beforeDrag = [] {
    if (Form1 && Form1->GetVisible()) Form1->BringToFront();
  };
  // The pressed picture follows the button down and up, while the closing itself hangs on OnClick.
  Image_Info_Close_M->OnMouseDown = [this](TObject*, TMouseButton button, TShiftState, int, int) {
    if (button == mbLeft) Image_Info_Close_P->Visible = true;
  };
  Image_Info_Close_M->OnMouseUp = [this](TObject*, TMouseButton button, TShiftState, int, int) {
    if (button == mbLeft) Image_Info_Close_P->Visible = false;
  };
  Image_Info_Close_M->OnClick = [this](TObject* s) { Image_Info_Close_MClick(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  OnPaint = [this](TObject* s) { FormPaint(s); };
  OnKeyDown = [this](TObject*, WORD& key, TShiftState) { ListKeyDown(key); };

  // The timer repeats a list's arrow while it is held down. It stays off until ArrowPress starts
  // it, and ArrowRelease stops it again.
  Timer1->Enabled = false;
  Timer1->Interval = 333;
  Timer1->OnTimer = [this](TObject* s) { Timer1Timer(s); };
  InitialListStates();
  SetupScanPage();
}

TForm11::~TForm11() = default;

// Collects the nine pieces that button backgrounds are made of. The first index is the state (N,
// M, P) and the second the part (left, middle, right), so slices[2][0] is Image_Button_P_L. The
// state index is the one ComposeButtonImages and kButtonTextColors use.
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

// Makes the pictures of the caption buttons. Each caption is measured first, because the
// background is composed for that text width; the caption is then drawn centred on it, once per
// state in that state's colour. At the end all bar buttons, including Up and Down with their
// ready-made artwork, get the same transparency and top. It has to run before the first
// UpdateInfoMainButtons, whose packing uses the composed widths.
void TForm11::buildBottomBar() {
  const std::string face = languageFace();
  // A memory device context serves just for measuring. It is shared by all the captions and must
  // be released after the loop.
  HDC measure = CreateCompatibleDC(nullptr);
  for (const ComposedButton& b : kComposedButtons) {
    const UnicodeString text = forms::LanguageLine(b.line, b.units);
    WORD w = 0, h = 0;
    viewer::MeasureText(measure, face.c_str(), kButtonTextWidth, kButtonTextHeight, text.c_str(), &w, &h);
    const std::u16string stem = b.stem;
    TImage* pictures[3] = {Skin->image(stem + u"_N"), Skin->image(stem + u"_M"), Skin->image(stem + u"_P")};
    for (int state = 0; state < 3; ++state) {
      TImage* picture = pictures[state];
      ComposeButtonImages(this, picture, w, state);
      // Centres the caption using the composed picture's real size, which is larger than the text
      // by its end pieces. A picture 70 wide with a caption 40 wide gives x = (70 - 40) / 2 = 15.
      const int x = (picture->GetWidth() - w) / 2;
      const int y = (picture->Picture->Height() - h) / 2;
      forms::DrawButtonCaption(picture, kButtonTextColors[state], x, y, kButtonTextHeight, kButtonTextWidth, face,
                               text);
    }
    // The hint repeats the caption and sits on the mouse-over picture, which covers the normal one
    // during a hover.
    pictures[1]->Hint = text;
    pictures[1]->ShowHint = true;
  }
  DeleteDC(measure);
  for (const char16_t* stem : {u"Image_Info_Main_UpButton", u"Image_Info_Main_DownButton",
                               u"Image_Info_Main_ScanButton", u"Image_Info_Main_Ch_List_Button",
                               u"Image_Info_Main_ResetButton", u"Image_EPG_Inc_To_SchREC_Button",
                               u"Image_Info_Main_SlectButton", u"Image_Info_Main_BackButton",
                               u"Image_Info_Main_DeleteButton", u"Image_Info_Main_OpenFileButton",
                               u"Image_Info_Main_EditButton", u"Image_Info_Main_IncreaseButton"})
    for (const char16_t* state : {u"_N", u"_M", u"_P"}) {
      // Black is the key colour of the bar's artwork, so the window's background shows through
      // around the button shapes. All three states get the same settings; if one differed, the
      // button would change its look or jump as it is pointed at.
      TImage* picture = Skin->image(std::u16string(stem) + state);
      picture->Transparent = true;
      picture->Picture->Bitmap->TransparentColor = clBlack;
      picture->Top = 413;
    }
}

// Creates the four list views and connects their controls. Each view works on controls the
// component table already made, is owned by lists_, and is held as a plain pointer by the
// handlers, so lists_ must keep the views for as long as those controls can raise events.
void TForm11::buildLists() {
  for (int i = 0; i < 4; ++i) {
    const std::u16string stem = kListStems[i];
    std::vector<TImage*> texts;
    // The channel list has four text pictures, numbered 1 to 4, in one panel; the other lists have
    // one without a number. That is why helpers that ask for `_Main_Text` cannot serve the channel
    // list.
    if (i == 0) {
      for (const char16_t* n : {u"1", u"2", u"3", u"4"}) texts.push_back(Skin->image(stem + u"_Main_Text" + n));
    } else {
      texts.push_back(Skin->image(stem + u"_Main_Text"));
    }
    // The height is passed as a function and not as a value, because at this point the lists have
    // no rows yet. For channels it also depends on which tab is displayed, so the record is looked
    // up at each call, and a kind without a record counts as height 0.
    std::function<int()> height;
    switch (static_cast<MenuList>(i)) {
      case MenuList::Channels:
        height = [] {
          const ChannelTabRecord* tab = forms::tabs::TabOfKind(DisplayedChannelTabKind);
          return tab ? static_cast<int>(tab->ListHeight) : 0;
        };
        break;
      case MenuList::EPG: height = [] { return static_cast<int>(EPGListState.ListHeight); }; break;
      case MenuList::Schedules: height = [] { return static_cast<int>(ScheduleListState.ListHeight); }; break;
      case MenuList::RecordFiles: height = [] { return static_cast<int>(RecordFileListState.ListHeight); }; break;
    }
    lists_[i] = std::make_unique<forms::MenuListView>(kListDesigns[i], Skin->image(stem + u"_Main"), texts,
                                                      Skin->image(stem + u"_Select"), Skin->image(stem + u"_Scroll_Pad"),
                                                      Skin->image(stem + u"_Scroll_Pad_M"), height);
    forms::MenuListView* list = lists_[i].get();
    // Recorded files have taller rows than the other three lists, 59 against 39, and so take their
    // own tile.
    list->setTile(Skin->image(i == 3 ? u"Image_RecFileListView_Tile" : u"Image_ListView_Tile")->Picture->Bitmap);
    list->reserveRows(0);
    for (TImage* pad : {list->pad(), list->padOver()}) {
      pad->Transparent = true;
      // The pads are keyed on near-white, 0xFEFEFE, unlike the bar's buttons, which are keyed on
      // black. Pure white in the artwork therefore stays visible.
      pad->Picture->Bitmap->TransparentColor = 0xFEFEFE;
    }
    const MenuList which = static_cast<MenuList>(i);
    // Two pictures make up the scroll pad. The plain one reacts to the pointer arriving, and the
    // mouse-over one takes the press, the drag and the release, so a drag can start once the hover
    // has brought it up.
    list->pad()->OnMouseMove = [this, list](TObject* s, TShiftState, int, int) {
      HideHoverImagesExcept(s);
      list->padHover();
    };
    list->padOver()->OnMouseDown = [list](TObject*, TMouseButton button, TShiftState, int, int y) {
      if (button == mbLeft) list->padPress(y);
    };
    list->padOver()->OnMouseMove = [list](TObject*, TShiftState, int, int y) { list->padMove(y); };
    list->padOver()->OnMouseUp = [list](TObject*, TMouseButton button, TShiftState, int, int) {
      if (button == mbLeft) list->padRelease();
    };
    // The wheel over the list scrolls it, three steps a notch.
    if (auto* panel = dynamic_cast<TCustomWindow*>(Skin->image(stem + u"_Main")->GetParent()))
      panel->OnMouseWheel = [list](TObject*, TShiftState, int delta, TPoint, bool& handled) {
        // Marks the notch as dealt with, so that it is not passed on to another handler.
        handled = true;
        // The sign of delta gives the direction and wheelSteps the number of steps. Positive means
        // the wheel turned away from the user, which moves the list up. The `i` here is the loop's
        // own; the list index outside is not captured.
        for (int i = 0; i < forms::wheelSteps(delta, 3); ++i) delta > 0 ? list->StepListUp() : list->StepListDown();
      };
    // Both arrows run through ArrowPress and ArrowRelease, told apart by the captured list and
    // direction. Those are captured by value, as the loop variables are gone when a press comes.
    for (bool down : {true, false}) {
      TImage* arrow = Skin->image(stem + (down ? u"_Scroll_Down" : u"_Scroll_Up"));
      arrow->OnMouseDown = [this, which, down](TObject*, TMouseButton b, TShiftState, int, int) {
        ArrowPress(which, down, b);
      };
      arrow->OnMouseUp = [this, which, down](TObject*, TMouseButton b, TShiftState, int, int) {
        ArrowRelease(which, down, b);
      };
    }
  }
}

// Gives the six page tabs their hover and press behaviour. Pointing at a normal picture shows the
// mouse-over one on top, and that one receives the press. A press switches to the page at once,
// except on the channel-list tab, where it moves the tab pictures and the later click changes the
// page. The selected picture has no press handler here, so pressing the current tab does nothing.
void TForm11::wireTabs() {
  for (int page = 0; page < 6; ++page) {
    const std::u16string stem = kTabStems[page];
    TImage* n = Skin->image(stem + u"_N");
    TImage* m = Skin->image(stem + u"_M");
    n->OnMouseMove = [this, n, m](TObject*, TShiftState, int, int) {
      HideHoverImagesExcept(n);
      m->Visible = true;
    };
    Skin->image(stem + u"_S")->OnMouseMove = [this](TObject* s, TShiftState, int, int) { HideHoverImagesExcept(s); };
    // The schedule and recorded-file tabs switch on any button, the others on the left one; the
    // channel-list tab switches its pictures on the press and its page on the click.
    const bool anyButton = page == 3 || page == 4;
    m->OnMouseDown = [this, page, anyButton](TObject*, TMouseButton button, TShiftState, int, int) {
      if (!anyButton && button != mbLeft) return;
      if (page == 0) {
        // The -1 selects the channel-list tab without showing its page. If the mouse is released
        // elsewhere and no click follows, the previous page and its flags stay as they were.
        showPageOnly(-1);
        return;
      }
      SwitchToPage(page);
    };
    if (page == 0) m->OnClick = [this](TObject* s) { Image_ChList_MClick(s); };
  }
  // The scan tab stands outside kTabStems because scanning is a panel inside the channel-list page
  // and not a page with its own number. Here it gets its hover behaviour and nothing more.
  TImage* scanN = Skin->image(u"Image_Scan_N");
  scanN->OnMouseMove = [this, scanN](TObject*, TShiftState, int, int) {
    HideHoverImagesExcept(scanN);
    Skin->image(u"Image_Scan_M")->Visible = true;
  };
}

WORD EPGDayOffset = 0;
DWORD AntennaPowerOn = 0;
DWORD PlayingOpenedFile = 0;

void TForm11::InitialListStates() { forms::tabs::ResetAll(); }

// Lookups over the channel-tab records.
DWORD TForm11::GetCurrentChannelTabKind() { return GetChannelTabKind(viewer::GetDigitalTVCurrentLogicalChannelNumber()); }
DWORD TForm11::GetChannelTabKind(WORD logicalChannel) { return forms::tabs::KindOfChannel(logicalChannel); }
WORD TForm11::GetChannelRowIndex(WORD logicalChannel) { return forms::tabs::RowOfChannel(logicalChannel); }
WORD TForm11::GetTabChannelCount(DWORD kind) { return forms::tabs::ChannelCountOfKind(kind); }
WORD TForm11::GetActiveTabChannel(WORD row) { return forms::tabs::ActiveTabChannel(row); }



// ---- frame

void TForm11::FormShow(TObject*) { PlaceBesideMainWindow(); }

// Clears the flags that say which page is on view, since nothing is on view once the window
// closes. The panels keep their Visible state, and that is how PlaceBesideMainWindow knows on the
// next showing which page to mark again.
void TForm11::FormClose(TObject*, TCloseAction&) {
  ChannelListPageVisible = 0;
  ScanPanelVisible = 0;
  EPGListState.PageVisible = 0;
  ToolsPageVisible = 0;
  ScheduleListState.PageVisible = 0;
  RecordFileListState.PageVisible = 0;
  BMLPageVisible = 0;
}

void TForm11::PlaceBesideMainWindow() {
  // Left of the main window, but never left of the leftmost monitor (nor, as a second viewer's
  // windows open, of where the first viewer's menu window stands there).
  int m = 0;
  // With one monitor the left limit stays 0; with more it drops to the smallest left edge found,
  // which is negative when a monitor stands left of the primary one. Take the main window at 100
  // and this window's 280 width, so x = -180. On a single monitor 0 > -180, so the menu goes to 0
  // and the main window is pushed to 280. With a second monitor at -1920 the menu fits at -180 and
  // the main window stays put.
  const std::vector<ui::Display> monitors = ui::displays();
  if (monitors.size() >= 2)
    for (const ui::Display& d : monitors) m = std::min<int>(m, d.rect.left);
  // The offset counts for one placement. The exchange resets it to 0, so later showings use the
  // plain monitor edge again.
  m += std::exchange(OpeningOffset, 0);
  if (Form1) {
    const int x = Form1->GetLeft() - GetWidth();
    if (m > x) {
      Left = m;
      Form1->Left = m + GetWidth();
    } else {
      Left = x;
    }
    Top = Form1->GetTop();
  }
  // The flag of the page that shows (the last one shown before a close).
  for (int page = 0; page < 6; ++page) {
    // The first visible panel decides, and the loop stops there. This restores the flag FormClose
    // cleared; the scan panel's flag is raised as well when that panel covers the channel list.
    if (!Skin->get<TControl>(kPagePanels[page])->GetVisible()) continue;
    switch (page) {
      case 0:
        ChannelListPageVisible = 1;
        if (Panel_Page1_CHList_SubScanPanel->GetVisible()) ScanPanelVisible = 1;
        break;
      case 1: EPGListState.PageVisible = 1; break;
      case 2: ToolsPageVisible = 1; break;
      case 3: ScheduleListState.PageVisible = 1; break;
      case 4: RecordFileListState.PageVisible = 1; break;
      case 5: BMLPageVisible = 1; break;
    }
    break;
  }
  UpdateInfoMainButtons();
}

// Hides the mouse-over pictures except the one that belongs to Sender. Sender is compared with the
// normal control of each pair, so a handler passes its `_N` picture to keep the matching `_M`.
// Passing null, or a control that is no pair's normal one, hides them all. Handlers call it before
// showing their own picture, which keeps two buttons from looking hovered together when the
// pointer jumps between them.
void TForm11::HideHoverImagesExcept(TObject* Sender) {
  for (const HoverPair& pair : kHoverPairs) {
    TImage* over = Skin->image(pair.over);
    // A name that yields no picture is skipped, as is a picture already hidden.
    if (over == nullptr || !over->GetVisible()) continue;
    if (Sender != nullptr && Sender == Skin->find(pair.normal)) continue;
    over->Visible = false;
  }
}

// The close button has no normal picture in the table, only mouse-over and pressed ones, so no
// control lies there to notice the pointer. The background watches the corner itself, X from 258
// to 275 and Y from 6 to 21. The reset comes first, which is also what hides the close picture
// when the pointer leaves that area.
void TForm11::Image_Info_BackgroundMouseMove(TObject* Sender, TShiftState, int X, int Y) {
  HideHoverImagesExcept(Sender);
  if (X >= 258 && X <= 275 && Y >= 6 && Y <= 21 && Image_Info_Close_M->GetEnabled())
    Image_Info_Close_M->Visible = true;
}

// Closing with the button also tells the main window: its two guide indicators change from On to
// Off for live viewing and for playback. The close goes ahead even when there is no main window.
void TForm11::Image_Info_Close_MClick(TObject*) {
  Close();
  if (!Form1) return;
  Form1->Image_Live_Guid_On_N->Visible = false;
  Form1->Image_Play_Guid_On_N->Visible = false;
  Form1->Image_Live_Guid_Off_N->Visible = true;
  Form1->Image_Play_Guid_Off_N->Visible = true;
}

// The page's panel shown and its tab selected; `page` -1 only moves the channel-list tab's
// pictures (its press), the page itself comes with its click.
void TForm11::showPageOnly(int page) {
  // A press of the channel-list tab (-1) uses tab 0 for the pictures, then returns before the
  // panels and flags are touched.
  const int tab = page < 0 ? 0 : page;
  Skin->image(std::u16string(kTabStems[tab]) + u"_M")->Visible = false;
  for (int t = 0; t < 6; ++t) Skin->image(std::u16string(kTabStems[t]) + u"_S")->Visible = t == tab;
  // The scan tab is not part of kTabStems, so the loop above does not reach its selected picture
  // and it has to be hidden separately.
  Skin->image(u"Image_Scan_S")->Visible = false;
  if (page < 0) return;
  for (int p = 0; p < 6; ++p) Skin->get<TControl>(kPagePanels[p])->Visible = p == page;
  // Exactly one of the six flags ends up set, in step with the panel made visible just above.
  // Other code reads the flags and not the panels, so the two must change together.
  ChannelListPageVisible = page == 0;
  EPGListState.PageVisible = page == 1;
  ToolsPageVisible = page == 2;
  ScheduleListState.PageVisible = page == 3;
  RecordFileListState.PageVisible = page == 4;
  BMLPageVisible = page == 5;
}

// The full page change: panels and tab, then the page's own content, then the bottom bar. The bar
// comes after showPageOnly because UpdateInfoMainButtons finds the page by looking for the visible
// panel. Page 5 returns early, so the channel information of the main window is not refreshed for
// it.
void TForm11::SwitchToPage(int page) {
  showPageOnly(page);
  if (page == 5) {
    Panel_BML->FullRepaint = true;
    // The browser is asked to draw only while the source is live.
    if (viewer::GetCurrentQuillonSource() == viewer::kSourceLive) refreshBrowser();
    UpdateInfoMainButtons();
    return;
  }
  // The tools page is filled each time it is opened, before the bar is updated.
  if (page == 2) FillToolsPage();
  UpdateInfoMainButtons();
  if (Form1) Form1->ShowChannelInformation();
}

void TForm11::Image_ChList_MClick(TObject*) { SwitchToPage(0); }

// For network type 11 the EPG page loses its date label and both day arrows. For other types
// nothing is changed, and this method does not bring the controls back.
void TForm11::CheckNetworkTypeButtons() {
  if (viewer::QLN_CheckDigitalTVNetworkType() != 11) return;
  Label_Page2_EPG_Date->Visible = false;
  Image_EPGLisrView_DateRight_N->Visible = false;
  Image_EPGLisrView_DateLeft_N->Visible = false;
}

// ---- bottom bar

void TForm11::UpdateInfoMainButtons() {
  // Works in three stages: find the visible page, show the buttons that page allows, then position
  // what is visible. If no panel is visible, page stays -1 and the choice of buttons is skipped,
  // but the positions are still computed.
  int page = -1;
  for (int p = 0; p < 6 && page < 0; ++p)
    if (Skin->get<TControl>(kPagePanels[p])->GetVisible()) page = p;
  const auto button = [this](const char16_t* stem, const char16_t* state) {
    return Skin->image(std::u16string(stem) + state);
  };
  if (page >= 0) {
    std::vector<const char16_t*> shown;
    switch (page) {
      case 0:
        // One slot toggles between two buttons: with the scan panel open it leads back to the
        // channel list, otherwise to scanning.
        shown.push_back(Panel_Page1_CHList_SubScanPanel->GetVisible() ? u"Image_Info_Main_Ch_List_Button"
                                                                      : u"Image_Info_Main_ScanButton");
        break;
      case 1:
        // Booking needs a chosen event, and the selection bar being visible is the sign of one.
        // SelectedRow by itself is not tested here.
        if (Skin->image(u"Image_EPGListView_Select")->GetVisible()) shown.push_back(u"Image_EPG_Inc_To_SchREC_Button");
        break;
      case 2:
        shown = {u"Image_Info_Main_SlectButton", u"Image_Info_Main_ResetButton"};
        break;
      case 3:
        // Delete and Edit need a selected entry other than the one GetActiveScheduleIndex names.
        // EditSelectedSchedule relies on this choice by testing whether the Edit button is
        // visible.
        if (Skin->image(u"Image_SchRecListView_Select")->GetVisible() &&
            static_cast<LONG>(ScheduleListState.SelectedRow) != viewer::GetActiveScheduleIndex()) {
          shown.push_back(u"Image_Info_Main_DeleteButton");
          shown.push_back(u"Image_Info_Main_EditButton");
        }
        // A new entry can be added only when the current device is found and at least one channel
        // is known.
        if (viewer::QLN_CheckMediaDeviceDedicatedExist(0, viewer::CurrentDeviceFriendlyName,
                                                       viewer::CurrentDevicePath) == 1 &&
            viewer::GetDigitalTVTotalChannelNumber() != 0)
          shown.push_back(u"Image_Info_Main_IncreaseButton");
        break;
      case 4:
        // Opening a file needs no selection, so this button is on the page at all times. Delete
        // needs a visible selection bar and is left out for the recording that is playing.
        shown.push_back(u"Image_Info_Main_OpenFileButton");
        if (Image_RecFileListView_Select->GetVisible() &&
            static_cast<LONG>(RecordFileListState.SelectedRow) != viewer::GetPlayingRecordIndex())
          shown.push_back(u"Image_Info_Main_DeleteButton");
        break;
      case 5:
        shown = {u"Image_Info_Main_UpButton", u"Image_Info_Main_DownButton", u"Image_Info_Main_BackButton",
                 u"Image_Info_Main_SlectButton"};
        break;
    }
    // Buttons that do not belong to the page lose all three pictures, so that no mouse-over or
    // pressed picture stays behind from the previous page. The names are compared as string views,
    // by their text; comparing the pointers would depend on whether equal literals share storage.
    for (const char16_t* stem : {u"Image_Info_Main_UpButton", u"Image_Info_Main_DownButton"})
      if (std::find(shown.begin(), shown.end(), std::u16string_view(stem)) == shown.end())
        for (const char16_t* state : {u"_N", u"_M", u"_P"}) button(stem, state)->Visible = false;
    for (const char16_t* stem : kRightGroup)
      if (std::find_if(shown.begin(), shown.end(), [stem](const char16_t* s) {
            return std::u16string_view(s) == stem;
          }) == shown.end())
        for (const char16_t* state : {u"_N", u"_M", u"_P"}) button(stem, state)->Visible = false;
    // Only the normal picture is shown. The mouse-over one is left as it is, so a refresh while
    // the pointer rests on a button does not end its hover.
    for (const char16_t* stem : shown) button(stem, u"_N")->Visible = true;

    // The main window's bar: the play-file bar during file playback, or for a selected recording
    // while no live television plays (live, a selection only marks the row the double click plays).
    if (Form1) {
      // Example: with a row selected on the recorded-file page and no source playing, playFile is
      // true and the play-file bar replaces the live one. During live viewing the same selection
      // leaves the live bar in place.
      const DWORD source = viewer::GetCurrentQuillonSource();
      const bool playFile = source == viewer::kSourceFile ||
                            (page == 4 && RecordFileListState.SelectedRow != kNoRow && source != viewer::kSourceLive);
      auto* live = Form1->Skin->get<TControl>(u"Panel_Live");
      auto* playBar = Form1->Skin->get<TControl>(u"Panel_PlayFile");
      // The two bars are opposites, so Panel_Live is wrong exactly when its visibility equals
      // playFile. Visible is written just when it has to change.
      if (live && live->GetVisible() == playFile) live->Visible = !playFile;
      if (playBar && playBar->GetVisible() != playFile) playBar->Visible = playFile;
    }
  }

  // Layout: Down then Up from the left; the others packed from the right edge.
  TImage* down = button(u"Image_Info_Main_DownButton", u"_N");
  // Up follows Down when Down is shown: 8 + 47 + 2 = 57, the same left as in the component table.
  // Without Down it moves to 8. The three pictures of a button must share one Left, or the button
  // would shift when hovered.
  int x = 8;
  if (down->GetVisible()) {
    for (const char16_t* state : {u"_N", u"_M", u"_P"}) button(u"Image_Info_Main_DownButton", state)->Left = 8;
    x = 8 + down->GetWidth() + 2;
  }
  for (const char16_t* state : {u"_N", u"_M", u"_P"}) button(u"Image_Info_Main_UpButton", state)->Left = x;
  // Packs from 276, four pixels inside the 280-wide window, going left in kRightGroup order. With
  // Delete, Edit and Increase visible at widths of 60, 50 and 70, they get the lefts 216, 166 and
  // 96. A hidden button takes no room, so no gaps appear.
  x = 276;
  for (const char16_t* stem : kRightGroup) {
    TImage* n = button(stem, u"_N");
    if (!n->GetVisible()) continue;
    x -= n->GetWidth();
    for (const char16_t* state : {u"_N", u"_M", u"_P"}) button(stem, state)->Left = x;
  }
}

// Connects all twelve bar buttons in one loop, with the exceptions chosen by name, and adds the
// clicks at the end. The normal picture handles the hover, while the mouse-over picture handles
// press, release and click. An action can therefore sit in one of three places: Delete acts on the
// press, booking, Edit and Increase on the release, and the others on the click.
void TForm11::wireBottomBar() {
  const auto img = [this](const char16_t* stem, const char16_t* state) {
    return Skin->image(std::u16string(stem) + state);
  };
  for (const char16_t* stem : {u"Image_Info_Main_UpButton", u"Image_Info_Main_DownButton",
                               u"Image_Info_Main_ScanButton", u"Image_Info_Main_Ch_List_Button",
                               u"Image_Info_Main_ResetButton", u"Image_EPG_Inc_To_SchREC_Button",
                               u"Image_Info_Main_SlectButton", u"Image_Info_Main_BackButton",
                               u"Image_Info_Main_DeleteButton", u"Image_Info_Main_OpenFileButton",
                               u"Image_Info_Main_EditButton", u"Image_Info_Main_IncreaseButton"}) {
    const std::u16string name = stem;
    TImage* n = img(stem, u"_N");
    TImage* m = img(stem, u"_M");
    TImage* p = img(stem, u"_P");
    // Delete and the to-schedule button also clear their pressed picture when pointed at again, so
    // one left over from an earlier press cannot cover the new hover.
    const bool hidesPressed = name == u"Image_Info_Main_DeleteButton" || name == u"Image_EPG_Inc_To_SchREC_Button";
    n->OnMouseMove = [this, n, m, p, hidesPressed](TObject*, TShiftState, int, int) {
      HideHoverImagesExcept(n);
      m->Visible = true;
      if (hidesPressed) p->Visible = false;
    };
    forms::pressThroughToOver(n, [m] { return m; });
    // Press: Up and Back leave the mouse-over picture; Delete deletes; the to-schedule button takes
    // any mouse button.
    const bool keepsOver = name == u"Image_Info_Main_UpButton" || name == u"Image_Info_Main_BackButton";
    const bool anyButton = name == u"Image_EPG_Inc_To_SchREC_Button";
    if (name == u"Image_Info_Main_DeleteButton") {
      m->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
        Image_Info_Main_DeleteButton_MMouseDown(s, b, sh, x, y);
      };
    } else {
      // `m`, `p` and the two flags are captured by value because they belong to one pass of the
      // loop. Hiding the mouse-over picture lets the pressed one be seen.
      m->OnMouseDown = [m, p, keepsOver, anyButton](TObject*, TMouseButton button, TShiftState, int, int) {
        if (!anyButton && button != mbLeft) return;
        if (!keepsOver) m->Visible = false;
        p->Visible = true;
      };
    }
    // Release: hides the pressed picture, then what the button does on release.
    const bool refreshes = name == u"Image_Info_Main_UpButton" || name == u"Image_Info_Main_DownButton" ||
                           name == u"Image_Info_Main_SlectButton" || name == u"Image_Info_Main_OpenFileButton";
    // The three buttons with an action here return after it, as each deals with the bar itself or
    // through the method it calls. For the four in `refreshes` the action hangs on OnClick, and
    // the release just brings the bar up to date.
    m->OnMouseUp = [this, name, p, refreshes, anyButton](TObject*, TMouseButton button, TShiftState, int, int) {
      if (!anyButton && button != mbLeft) return;
      if (name == u"Image_EPG_Inc_To_SchREC_Button") {
        BookSelectedEvent();
        p->Visible = false;
        return;
      }
      p->Visible = false;
      if (name == u"Image_Info_Main_EditButton") {
        EditSelectedSchedule();
        return;
      }
      if (name == u"Image_Info_Main_IncreaseButton") {
        // Works only while the schedule page is visible and the schedule window exists; the bar is
        // refreshed in either case.
        if (Panel_Page4_SchRec->GetVisible() && Form7) Form7->ShowToAdd();
        UpdateInfoMainButtons();
        return;
      }
      if (refreshes) UpdateInfoMainButtons();
    };
  }
  // Clicks.
  img(u"Image_Info_Main_UpButton", u"_M")->OnClick = [this](TObject*) {
    // Scrolling goes to the browser only while its page is visible.
    if (Panel_Page6_BML->GetVisible()) viewer::ScrollUpBML();
  };
  img(u"Image_Info_Main_DownButton", u"_M")->OnClick = [this](TObject*) {
    if (Panel_Page6_BML->GetVisible()) viewer::ScorllDownBML();
  };
  img(u"Image_Info_Main_SlectButton", u"_M")->OnClick = [this](TObject* s) { Image_Info_Main_SlectButton_MClick(s); };
  img(u"Image_Info_Main_BackButton", u"_M")->OnClick = [](TObject*) { viewer::ReturnToPreviousBML(); };
  img(u"Image_Info_Main_ResetButton", u"_M")->OnClick = [this](TObject* s) { Image_Info_Main_ResetButton_MClick(s); };
  img(u"Image_Info_Main_ScanButton", u"_M")->OnClick = [this](TObject* s) { Image_Info_Main_ScanButton_MClick(s); };
  img(u"Image_Info_Main_Ch_List_Button", u"_M")->OnClick = [this](TObject* s) { Image_Info_Main_Ch_List_Button_MClick(s); };
  img(u"Image_Info_Main_OpenFileButton", u"_M")->OnClick = [this](TObject* s) { Image_Info_Main_OpenFileButton_MClick(s); };
}

// Delete works from the press, on whichever of the two pages is visible: a schedule entry or a
// recorded file. The reset is given the `_M` picture, which is no pair's normal control, so the
// button's own mouse-over picture goes too. With the normal one hidden as well, the pressed
// picture stands alone until the bar is refreshed.
void TForm11::Image_Info_Main_DeleteButton_MMouseDown(TObject* Sender, TMouseButton Button, TShiftState, int, int) {
  if (Button != mbLeft) return;
  HideHoverImagesExcept(Sender);
  Skin->image(u"Image_Info_Main_DeleteButton_N")->Visible = false;
  Skin->image(u"Image_Info_Main_DeleteButton_P")->Visible = true;
  if (Panel_Page4_SchRec->GetVisible()) {
    // The entry the viewer was started for is no longer waited for.
    if (viewer::StartedByScheduleMonitor &&
        static_cast<LONG>(ScheduleListState.SelectedRow) == viewer::ApplicationPreparingScheduleRecordItem) {
      // The flag is cleared together with its on-screen message, and before the entry is deleted,
      // while SelectedRow still names it.
      viewer::StartedByScheduleMonitor = 0;
      viewer::ClearSchedulePreparingOSD();
    }
    DeleteScheduleItem(ScheduleListState.SelectedRow);
    return;
  }
  if (Panel_Page5_RceFile->GetVisible()) deleteSelectedRecording();
}

// Asks first and deletes only on a yes. AskDeletePlayingFile returns at once, so the loop keeps
// handling messages until the box closes; without that the box could not be drawn or answered.
// Other handlers may run meanwhile, and SelectedRow is read after the answer, so it means the row
// selected at that moment. Without the question window nothing is deleted.
void TForm11::deleteSelectedRecording() {
  if (!Form10) return;
  Form10->AskDeletePlayingFile();
  while (QuestionBoxShowing != 0 && !Application->Terminated) Application->ProcessMessages();
  if (Application->Terminated) return;  // the viewer is closing: nothing is deleted
  if (Question4Answer != 1) {
    // Nothing deleted: the bar shows its Delete button again.
    UpdateInfoMainButtons();
    return;
  }
  // Playback has to be taken down before the file is deleted, because a running filter graph would
  // still hold the file open. Status 2 takes the graph down whichever row is selected; with any
  // other status this happens only when the selected row is the one playing.
  if (viewer::GetCurrentQuillonSource() == viewer::kSourceFile) {
    const DWORD status = viewer::GetCurrentQuillonStatus();
    if (status == 2) {
      viewer::DestructDirectShowFilterGraphic();
    } else if (static_cast<LONG>(RecordFileListState.SelectedRow) == viewer::GetPlayingRecordIndex()) {
      viewer::DestructDirectShowFilterGraphic();
      // The time bar, its pointer and the time label describe a playback that no longer exists, so
      // they are hidden in the main window and in the full-screen menu. A control that is not
      // found is skipped.
      if (Form1)
        for (const char16_t* name : {u"Image_TimeBar_M", u"Image_PlayFile_TimeBar_Pointer_N",
                                     u"Image_PlayFile_TimeBar_Pointer_M", u"Label_Video_Time"})
          if (auto* c = Form1->Skin->get<TControl>(name)) c->Visible = false;
      if (Form2)
        for (const char16_t* name : {u"Image_FullScreenPlayFileMenu_TimeBar", u"Image_FullScreenPlayFileMenu_Pointer_N",
                                     u"Image_FullScreenPlayFileMenu_Pointer_M", u"Label_FullScreenPlayFileMenu_Time"})
          if (auto* c = Form2->Skin->get<TControl>(name)) c->Visible = false;
    }
  }
  // The list is changed first, then the bar, whose Delete button depends on the selection that
  // remains, and last the main window's information.
  DeleteRecordFile(RecordFileListState.SelectedRow);
  UpdateInfoMainButtons();
  if (Form1) Form1->ShowChannelInformation();
}

// ---- list views

void TForm11::BlackenRowText(TImage* text, WORD row) {
  // A text picture belongs to one list, so the search ends at the first match and passes the job
  // to that list. A picture no list knows is ignored.
  for (auto& list : lists_)
    for (TImage* t : list->texts())
      if (t == text) return list->recolourRow(text, row, clBlack);
}

// The lists' pictures are drawn on, recoloured and cleared at both densities (forms::drawRowText,
// forms::recolourRect, TCanvas::Draw of the icons), which tells the bitmap of the change: showing
// it is repainting it. A touch (forms::TouchImage) would say the pixels changed behind the bitmap's
// back and drop its 2x text, leaving a dense screen the 1x rows doubled.
void TForm11::TouchListImage(TImage* image) { image->Invalidate(); }

// The set-up shared by the pages with a single text picture. The page's own handler is passed as a
// member pointer and called on this window. Do not use it for MenuList::Channels, whose text
// pictures are numbered, so `_Main_Text` does not name one of them. The information label is
// returned for the page to keep.
TTntLabel* TForm11::wireListPage(MenuList list, const char16_t* info,
                                 void (TForm11::*mouseDown)(TObject*, TMouseButton, TShiftState, int, int)) {
  const std::u16string stem = kListStems[static_cast<int>(list)];
  Skin->image(stem + u"_Main_Text")->OnMouseDown = [this, mouseDown](TObject* s, TMouseButton b, TShiftState sh,
                                                                     int x, int y) { (this->*mouseDown)(s, b, sh, x, y); };
  auto* label = Skin->get<TTntLabel>(info);
  label->WordWrap = true;
  label->Caption = u"";
  // Light text on the page's dark art.
  label->Font->Color = clWhite;
  return label;
}

// Empties a list and puts its view back at the top. SelectedRow is not changed here, so a caller
// that needs no selection has to reset it itself. Like wireListPage it expects a list with a
// single `_Main_Text` picture.
void TForm11::clearListRows(MenuList list, MenuListState& state) {
  forms::MenuListView& view = List(list);
  const std::u16string stem = kListStems[static_cast<int>(list)];
  TImage* text = Skin->image(stem + u"_Main_Text");
  // Filling with the key colour makes the whole text picture transparent. It is done at both
  // densities, or old rows would remain on a dense screen. An empty bitmap has nothing to fill.
  if (!text->Picture->Bitmap->Empty())
    text->Picture->Bitmap->editAtBothDensities([](QImage& image, int) { image.fill(kListKey); });
  state.ListHeight = 0;
  state.RowCount = 0;
  // The text and the main picture move together as the list scrolls, so both return to 0 along
  // with the pads. Otherwise the next rows could start out of view.
  text->Top = 0;
  Skin->image(stem + u"_Main")->Top = 0;
  view.pad()->Top = view.design().padTop;
  view.padOver()->Top = view.design().padTop;
  for (const char16_t* name : {u"_Scroll_Up", u"_Scroll_Down", u"_Scroll_Pad", u"_Scroll_Pad_M", u"_Select"})
    Skin->image(stem + name)->Visible = false;
}

// Brings the totals up to date after a row is drawn. `row` is the zero-based index of the newest
// row, so rows must be added in order, because the count is simply row + 1.
void TForm11::listRowAppended(MenuList list, MenuListState& state, WORD row) {
  forms::MenuListView& view = List(list);
  const int rowHeight = view.design().rowHeight;
  // The last row counts 6 pixels less than its pitch, leaving out the gap below it. In the
  // schedule list, with a pitch of 39 and a view of 225, five rows give 39 * 4 + 33 = 189 and fit,
  // while six give 228 and bring up the pad and both arrows.
  state.ListHeight = static_cast<WORD>(rowHeight * row + rowHeight - 6);
  state.RowCount = static_cast<WORD>(row + 1);
  view.pad()->Top = view.design().padTop;
  view.padOver()->Top = view.design().padTop;
  view.PlaceScrollPad();
  if (state.ListHeight > view.design().panelHeight) {
    const std::u16string stem = kListStems[static_cast<int>(list)];
    view.pad()->Visible = true;
    Skin->image(stem + u"_Scroll_Up")->Visible = true;
    Skin->image(stem + u"_Scroll_Down")->Visible = true;
  }
}

// Turns a y position in the text picture into a row, or -1 when there is none. The 2 added makes
// each row begin two pixels early: with a pitch of 39, y = 36 is row 0 and y = 37 is row 1.
// Negative values are refused first, since division rounds toward zero and would turn -5 into row
// 0. An empty list gives -1 for every y.
int TForm11::listRowAt(MenuList list, const MenuListState& state, int y) {
  if (y < 0) return -1;
  const int row = (y + 2) / List(list).design().rowHeight;
  return row > static_cast<int>(state.RowCount) - 1 ? -1 : row;
}

// Keyboard control of the list on the visible page. It first settles the list, its row count and
// its selection, then treats Enter as a double click and the other keys as moves. A key that is
// used is set to 0 so that nothing else acts on it; unknown keys, and keys on a page without a
// list, are left untouched.
void TForm11::ListKeyDown(WORD& key) {
  constexpr WORD kPageUp = 33, kPageDown = 34, kEnd = 35, kHome = 36, kUp = 38, kDown = 40;
  int page = -1;
  for (int p = 0; p < 6 && page < 0; ++p)
    if (Skin->get<TControl>(kPagePanels[p])->GetVisible()) page = p;
  MenuList list = MenuList::Channels;
  int rows = 0;
  WORD selected = kNoRow;
  switch (page) {
    case 0: {
      // The keyboard moves within the displayed tab. A selection made in another tab does not
      // count here, so the first Down goes to row 0. While the scan panel covers the list, keys
      // are not used.
      const int shown = forms::tabs::IndexOfKind(DisplayedChannelTabKind);
      if (Panel_Page1_CHList_SubScanPanel->GetVisible() || shown < 0) return;
      list = MenuList::Channels;
      rows = ChannelTabs[shown].RowCount;
      if (SelectedChannelTabKind == DisplayedChannelTabKind) selected = ChannelTabs[shown].SelectedRow;
      break;
    }
    case 1:
      list = MenuList::EPG;
      rows = EPGListState.RowCount;
      // A row counts as selected only while its bar is visible, since SelectedRow can keep an
      // older value.
      if (Skin->image(u"Image_EPGListView_Select")->GetVisible()) selected = EPGListState.SelectedRow;
      break;
    case 3:
      list = MenuList::Schedules;
      rows = ScheduleListState.RowCount;
      if (Skin->image(u"Image_SchRecListView_Select")->GetVisible()) selected = ScheduleListState.SelectedRow;
      break;
    case 4:
      list = MenuList::RecordFiles;
      rows = RecordFileListState.RowCount;
      if (Image_RecFileListView_Select->GetVisible()) selected = RecordFileListState.SelectedRow;
      break;
    default:
      return;
  }
  if (rows == 0) return;
  // A selection beyond the end, as can remain when a list has become shorter, is treated as none.
  if (selected != kNoRow && selected >= rows) selected = kNoRow;

  if (key == forms::kEnterKey) {
    key = 0;
    if (selected == kNoRow) return;
    // What a double click on the row does.
    switch (list) {
      case MenuList::Channels: ChooseChannelRow(selected); break;
      case MenuList::EPG: BookSelectedEvent(); break;
      case MenuList::Schedules: EditSelectedSchedule(); break;
      case MenuList::RecordFiles: PlayRecordFileRow(selected); break;
    }
    return;
  }

  // The rows a page of the view shows whole.
  const forms::ListViewDesign& design = List(list).design();
  // Whole rows in one view: 191 / 39 = 4 for channels and 225 / 59 = 3 for recorded files. The
  // lower limit of 1 keeps Page Up and Page Down moving even if a row were taller than its view.
  const int perView = std::max(1, design.panelHeight / design.rowHeight);
  // No selection counts as -1, so Down gives row 0 without a special case, and Up is held at 0.
  // Page Down needs its own test, because -1 + 4 would skip to row 3.
  const int at = selected == kNoRow ? -1 : selected;
  int row;
  switch (key) {
    case kUp: row = std::max(0, at - 1); break;
    case kDown: row = at + 1; break;
    case kHome: row = 0; break;
    case kEnd: row = rows - 1; break;
    case kPageUp: row = std::max(0, at - perView); break;
    case kPageDown: row = at < 0 ? 0 : at + perView; break;
    default: return;
  }
  key = 0;
  // Limits Down and Page Down to the last row: from row 8 of 10, a page of 4 gives 12, which
  // becomes 9. At either end the row is then unchanged and nothing is redrawn, though the key
  // still counts as used.
  row = std::min(row, rows - 1);
  if (row == at) return;
  switch (list) {
    case MenuList::Channels:
      SelectChannelRow(static_cast<WORD>(row));
      break;
    case MenuList::EPG:
      ShowEPGEventDetail(static_cast<WORD>(row));
      UpdateInfoMainButtons();
      break;
    case MenuList::Schedules:
      ShowScheduleDetail(static_cast<WORD>(row));
      List(list).ShowRow(row);
      UpdateInfoMainButtons();
      break;
    case MenuList::RecordFiles:
      SelectRecordFileRow(static_cast<WORD>(row));
      break;
  }
}

// Shared by the to-schedule button and the Enter key, so it checks for a selected event itself.
// The booking is shown in the list only if SaveScheduleRecord reports 1.
void TForm11::BookSelectedEvent() {
  if (!Skin->image(u"Image_EPGListView_Select")->GetVisible()) return;
  if (Form7 && Form7->SaveScheduleRecord(1) == 1) ShowEPGBooking();
}

// The Edit button's visibility serves as permission. Enter and double clicks thus follow the same
// rule as the button, and the entry UpdateInfoMainButtons leaves out cannot be edited by another
// route.
void TForm11::EditSelectedSchedule() {
  if (Panel_Page4_SchRec->GetVisible() && Form7 && Skin->image(u"Image_Info_Main_EditButton_N")->GetVisible())
    Form7->ShowToEdit();
  UpdateInfoMainButtons();
}

// Steps the list once right away, then lets the timer repeat the step while the button is held.
void TForm11::ArrowPress(MenuList list, bool down, TMouseButton button) {
  if (button != mbLeft) return;
  forms::MenuListView& view = List(list);
  if (down)
    view.StepListDown();
  else
    view.StepListUp();
  // Each list has two flags, down at the even index and up at the odd one. The up arrow of the
  // schedule list, MenuList index 2, is 2 * 2 + 1 = 5, which Timer1Timer turns back into list 5 /
  // 2 = 2 and, being odd, the upward direction.
  ArrowRepeatFlags[static_cast<int>(list) * 2 + (down ? 0 : 1)] = 1;
  Timer1->Interval = 333;
  Timer1->Enabled = true;
}

void TForm11::ArrowRelease(MenuList list, bool down, TMouseButton button) {
  // The channel-list arrows release on any button, the others on the left one.
  if (list != MenuList::Channels && button != mbLeft) return;
  // Must clear the same index ArrowPress set; a flag left behind would scroll that list again the
  // next time the timer runs.
  ArrowRepeatFlags[static_cast<int>(list) * 2 + (down ? 0 : 1)] = 0;
  Timer1->Enabled = false;
}

// Every 333 ms, about three times a second, repeats the step of the arrow being held. Only the
// first raised flag is served on each tick, so two lists do not scroll at once.
void TForm11::Timer1Timer(TObject*) {
  for (int i = 0; i < 8; ++i) {
    if (!ArrowRepeatFlags[i]) continue;
    forms::MenuListView& view = *lists_[i / 2];
    if (i % 2 == 0)
      view.StepListDown();
    else
      view.StepListUp();
    return;
  }
}

// ---- data-broadcast page

void TForm11::wireDataBroadcastPage() {
  Panel_BML->Color = clBlack;
  Panel_BML->FullRepaint = false;
  for (TImage* pad : {Image_BML_Scroll_Pad, Image_BML_Scroll_Pad_M}) {
    pad->Transparent = true;
    pad->Picture->Bitmap->TransparentColor = 0xFEFEFE;
  }
  Panel_BML->OnMouseMove = [this](TObject* s, TShiftState sh, int x, int y) { Panel_BMLMouseMove(s, sh, x, y); };
  Panel_BML->OnMouseUp = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
    Panel_BMLMouseUp(s, b, sh, x, y);
  };
  Image_BML_Scroll_Pad->OnMouseMove = [this](TObject* s, TShiftState sh, int x, int y) {
    Image_BML_Scroll_PadMouseMove(s, sh, x, y);
  };
  // As with the lists, the plain pad reacts to the hover and hands over to the mouse-over pad,
  // which handles the drag.
  Image_BML_Scroll_Pad_M->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
    Image_BML_Scroll_Pad_MMouseDown(s, b, sh, x, y);
  };
  Image_BML_Scroll_Pad_M->OnMouseMove = [this](TObject* s, TShiftState sh, int x, int y) {
    Image_BML_Scroll_Pad_MMouseMove(s, sh, x, y);
  };
  Image_BML_Scroll_Pad_M->OnMouseUp = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
    Image_BML_Scroll_Pad_MMouseUp(s, b, sh, x, y);
  };
}

// Has the browser draw into Panel_BML. BeginPaint supplies the area waiting to be repainted and
// marks it as done, and EndPaint must follow every BeginPaint, after RefreshBML has finished with
// the rectangle.
void TForm11::refreshBrowser() {
  PAINTSTRUCT ps{};
  HWND panel = Panel_BML->GetHandle();
  BeginPaint(panel, &ps);
  // The browser repaints only the part of the panel this paint covers.
  viewer::RefreshBML(&ps.rcPaint);
  EndPaint(panel, &ps);
}

void TForm11::FormPaint(TObject*) {
  if (Panel_Page6_BML->GetVisible()) refreshBrowser();
}

// X and Y are relative to Panel_BML, which itself moves when scrolled. They are therefore already
// positions in the 480-tall content and need no scroll correction.
void TForm11::Panel_BMLMouseMove(TObject* Sender, TShiftState, int X, int Y) {
  HideHoverImagesExcept(Sender);
  viewer::MouseMoveBML(X, Y);
}

// The browser is told of a press when the left button is released, so one click reaches it as a
// single event at the release point.
void TForm11::Panel_BMLMouseUp(TObject*, TMouseButton Button, TShiftState, int X, int Y) {
  if (Button == mbLeft) viewer::MouseDownBML(X, Y);
}

// Swaps the plain pad for the mouse-over one, which starts out both hidden and disabled, so both
// properties have to change. This pair is not in kHoverPairs, and HideHoverImagesExcept therefore
// does not undo the swap.
void TForm11::Image_BML_Scroll_PadMouseMove(TObject* Sender, TShiftState, int, int) {
  HideHoverImagesExcept(Sender);
  Image_BML_Scroll_Pad_M->Visible = true;
  Image_BML_Scroll_Pad_M->Enabled = true;
  Image_BML_Scroll_Pad->Visible = false;
  Image_BML_Scroll_Pad->Enabled = false;
}

void TForm11::Image_BML_Scroll_Pad_MMouseDown(TObject* Sender, TMouseButton Button, TShiftState, int, int Y) {
  if (Button != mbLeft) return;
  HideHoverImagesExcept(Sender);
  // The press position is kept relative to the pad, so the point that was grabbed stays under the
  // pointer during the drag.
  bmlPadDragging_ = true;
  bmlPadPressY_ = Y;
}

void TForm11::Image_BML_Scroll_Pad_MMouseMove(TObject* Sender, TShiftState, int, int Y) {
  HideHoverImagesExcept(Sender);
  if (!bmlPadDragging_ || Y == bmlPadPressY_) return;
  // Y is measured from the pad's own top, so the difference from the press is how far the pad must
  // move. Grabbed at 5 with the pointer now at 12, the pad goes down by 7. After the move the
  // pointer is at 5 again, which the test above treats as no movement.
  int at = Image_BML_Scroll_Pad_M->GetTop() + (Y - bmlPadPressY_);
  if (at < kBmlPadTop + 1) at = kBmlPadTop;
  if (at >= kBmlPadBottom) at = kBmlPadBottom;
  // Both pads are moved, so that whichever one is visible next stands in the same place.
  Image_BML_Scroll_Pad->Top = at;
  Image_BML_Scroll_Pad_M->Top = at;
  // Maps the pad's 286 pixels of travel onto the 140 pixels of content that do not fit. With the
  // pad at 167, halfway, the result is -(140 * 143) / 286 = -70. Top is negative because the
  // content moves up behind its viewport. The next two lines pin the ends to exactly 0 and -140.
  int top = -((kBmlContent - kBmlViewport) * (at - kBmlPadTop)) / kBmlPadTravel;
  if (at == kBmlPadTop) top = 0;
  if (at == kBmlPadBottom) top = kBmlViewport - kBmlContent;
  if (Panel_BML->GetTop() != top) Panel_BML->Top = top;
  if (viewer::GetCurrentQuillonSource() == viewer::kSourceLive) refreshBrowser();
}

void TForm11::Image_BML_Scroll_Pad_MMouseUp(TObject*, TMouseButton, TShiftState, int, int) { bmlPadDragging_ = false; }

// Covers the tab with its disabled picture and stops it reacting to the mouse. If the
// data-broadcast page is open, the window moves to a page that suits the source: recorded files
// during file playback, otherwise the channel list. It uses showPageOnly and then refreshes the
// bar and the channel information itself.
void TForm11::DisableBMLTab() {
  Image_Disable_BML_N->Visible = true;
  Skin->image(u"Image_BML_N")->Enabled = false;
  if (!Panel_Page6_BML->GetVisible()) return;
  const int page = viewer::GetCurrentQuillonSource() == viewer::kSourceFile ? 4 : 0;
  showPageOnly(page);
  BMLPageVisible = 0;
  UpdateInfoMainButtons();
  if (Form1) Form1->ShowChannelInformation();
}

// Makes the tab usable again but does not return to the page DisableBMLTab may have left.
void TForm11::EnableBMLTab() {
  Image_Disable_BML_N->Visible = false;
  Skin->image(u"Image_BML_N")->Enabled = true;
}
