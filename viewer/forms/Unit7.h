// The schedule editor: its four channel tables (one per group of channel kinds) are filled by the
// core as the channel list loads.
#pragma once

#include "viewer/forms/FormComponents.h"

#define DTV_TFORM7_COMPONENTS(X)

class TForm7 : public TForm {
 public:
  explicit TForm7(TComponent* owner);
  // Every component of the window by name (the table in Unit7.cpp), with the skin\'s wiring.
  forms::FormBuilder* Skin = nullptr;

  // Empties the four 100-entry channel tables.
  void ClearScheduleChannelTables();
  // Adds a logical channel to table 0 to 3 unless it is there; at most 100 per table.
  void AddScheduleChannel(WORD table, WORD logicalChannel);
};

extern TForm7* Form7;

// The four channel tables: logical channels in the order they were added.
inline constexpr WORD kScheduleChannelsPerTable = 100;
extern WORD ScheduleChannelTables[4][kScheduleChannelsPerTable];
extern WORD ScheduleChannelCounts[4];

// 1 while the editor is shown.
extern DWORD ScheduleEditorShowing;
