// The schedule editor: its four channel tables (one per group of channel kinds) are filled by the
// core as the channel list loads.
#pragma once

#include "viewer/forms/FormComponents.h"

#define DTV_TFORM7_COMPONENTS(X)

class TForm7 : public TForm {
 public:
  explicit TForm7(TComponent* owner);

  // Empties the four 100-entry channel tables.
  void ClearScheduleChannelTables();
  // Adds a logical channel to table 0 to 3 unless it is there; at most 100 per table.
  void AddScheduleChannel(WORD table, WORD logicalChannel);
};

extern TForm7* Form7;

// 1 while the editor is shown.
extern DWORD ScheduleEditorShowing;
