// The schedule editor: its four channel tables (one per group of channel kinds) are filled by the core as the channel list loads.
// Its components are one table in the order of the design; the window's own behaviour comes with
// the stage that builds it, and until then its operations say they were called.
#include "viewer/forms/Unit7.h"

#include <algorithm>
#include "viewer/forms/FormTable.h"

TForm7* Form7 = nullptr;

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles and flags

const ComponentRow kComponents[] = {
    {u"Image_SchRec_BackGround", Class::Image, nullptr, 0, 0, 420, 230, "Image_SchRec_BackGround", kVisible, kDragAny},
    {u"Image_SchRec_Close_M", Class::Image, nullptr, 391, 11, 17, 16, "Image_SchRec_Close_M", kHand, kOver},
    {u"Image_SchRec_Close_P", Class::Image, nullptr, 391, 11, 17, 16, "Image_SchRec_Close_P", 0, kPressed},
    {u"Image_SchRec_Select_N", Class::Image, nullptr, 330, 190, 63, 24, "Image_SchRec_Select_N", kHand, kNormal},
    {u"Image_SchRec_Select_M", Class::Image, nullptr, 330, 190, 63, 24, "Image_SchRec_Select_M", kHand, kOver},
    {u"Image_SchRec_Select_P", Class::Image, nullptr, 330, 190, 63, 24, "Image_SchRec_Select_P", 0, kPressed},
};

}  // namespace

TForm7::TForm7(TComponent* owner) : TForm(u"TForm7", owner) {
  Skin = new forms::FormBuilder(this, "TForm7");
  Skin->hoverReset = [this](TControl* over) { forms::hideHoverPicturesExcept(Skin, over); };
  Skin->action = [](const std::u16string& name) {
    forms::logOperation("TForm7::" + std::string(name.begin(), name.end()) + "Click");
  };
  SetBounds(0, 0, 420, 230);
  Skin->build(kComponents);
#define DTV_BIND_COMPONENT(Class, Name) Name = Skin->get<Class>(u"" #Name);
  DTV_TFORM7_COMPONENTS(DTV_BIND_COMPONENT)
#undef DTV_BIND_COMPONENT
  forms::setLanguageFonts(Skin);
  Position = poScreenCenter;
}

DWORD ScheduleEditorShowing = 0;
WORD ScheduleChannelTables[4][kScheduleChannelsPerTable] = {};
WORD ScheduleChannelCounts[4] = {};

void TForm7::ClearScheduleChannelTables() {
  for (auto& table : ScheduleChannelTables) std::fill(std::begin(table), std::end(table), 0);
  std::fill(std::begin(ScheduleChannelCounts), std::end(ScheduleChannelCounts), 0);
}

void TForm7::AddScheduleChannel(WORD table, WORD logicalChannel) {
  if (table > 3) return;
  WORD& count = ScheduleChannelCounts[table];
  WORD* channels = ScheduleChannelTables[table];
  if (count >= kScheduleChannelsPerTable || std::find(channels, channels + count, logicalChannel) != channels + count)
    return;
  channels[count++] = logicalChannel;
}
