// The schedule editor: adds a scheduled recording or edits one (repeat type, network group,
// channel, start and end), and stores schedules for the EPG page too. Its four channel tables (one
// per group of channel kinds) are filled by the core as the channel list loads.
#pragma once

#include <vector>

#include "viewer/core/data_store_records.h"
#include "viewer/forms/FormComponents.h"

#define DTV_TFORM7_COMPONENTS(X)                         \
  X(TImage, Image_SchRec_BackGround)                     \
  X(TTntLabel, Label_SchRec_BackGround_Title_Bar_INC)    \
  X(TTntLabel, Label_SchRec_BackGround_Title_Bar_Edit)   \
  X(TTntLabel, Label_SchRec_Type)                        \
  X(TTntComboBox, ComboBox_SchRec_Type)                  \
  X(TTntLabel, Label_NetworkType)                        \
  X(TTntComboBox, ComboBox_NetworkType)                  \
  X(TTntLabel, Label_SchRec_Channel)                     \
  X(TTntComboBox, ComboBox_SchRec_Channel)               \
  X(TTntLabel, Label_SchRec_Start)                       \
  X(TDateTimePicker, DateTimePicker_SchRecStartDate)     \
  X(TDateTimePicker, DateTimePicker_SchRecStartTime)     \
  X(TTntLabel, Label_SchRec_End)                         \
  X(TDateTimePicker, DateTimePicker_SchRec_EndDate)      \
  X(TDateTimePicker, DateTimePicker_SchRecEndTime)       \
  X(TImage, Image_SchRec_Select_M)                       \
  X(TTntLabel, Label_SchRec_Select)                      \
  X(TTntLabel, Label_SchRec_NoWake)                      \
  X(TImage, Image_SchRec_Close_M)                        \
  X(TImage, Image_SchRec_Close_P)

class TForm7 : public TForm {
 public:
  explicit TForm7(TComponent* owner);
  // Every component of the window by name (the table in Unit7.cpp), with the skin\'s wiring.
  forms::FormBuilder* Skin = nullptr;

  DTV_TFORM7_COMPONENTS(DTV_FORM_COMPONENT_MEMBER)

  // The openers: the add or the edit title, then the window shows (the edit reads the schedule
  // page's selected row).
  void ShowToAdd();
  void ShowToEdit();
  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);

  // Empties the four 100-entry channel tables.
  void ClearScheduleChannelTables();
  // Adds a logical channel to table 0 to 3 unless it is there; at most 100 per table.
  void AddScheduleChannel(WORD table, WORD logicalChannel);
  // The first slot holding the channel, scanning the tables position by position; 0xFFFF (and
  // *group untouched) when none does.
  WORD FindScheduleChannel(WORD logicalChannel, DWORD* group);
  // Refills the channel box with the channels of table `group` whose kind belongs to it.
  void FillChannelComboBox(DWORD group);

  void ComboBox_NetworkTypeChange(TObject* Sender);
  void ComboBox_SchRec_TypeChange(TObject* Sender);
  void Image_SchRec_BackGroundMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
  void Label_SchRec_SelectClick(TObject* Sender);

  // Stores a schedule under ScheduleEditLock: source 0 from the window's fields, 1 once-only from
  // the EPG page's selected event on the current channel. 1 when it was added; 0 after a warning,
  // an illegal-time or overlap message, or (source 1) silently when no event is selected.
  BYTE SaveScheduleRecord(BYTE source);

 private:
  bool editing() const;
  void selectChannel(WORD logicalChannel);
  // The list position of the schedule the edit window was opened for, or -1 when it is gone.
  LONG editedScheduleIndex() const;
  // The logical channel of each channel-box item.
  std::vector<WORD> channelItems_;
  // The schedule the edit window was opened for: its row then, and what identifies it.
  LONG editedRow_ = -1;
  viewer::SCHEDULE_LIST_INFO edited_{};
  // The list position a successful edit save replaces.
  LONG replacedIndex_ = -1;
};

extern TForm7* Form7;

// The four channel tables: logical channels in the order they were added.
inline constexpr WORD kScheduleChannelsPerTable = 100;
extern WORD ScheduleChannelTables[4][kScheduleChannelsPerTable];
extern WORD ScheduleChannelCounts[4];
// The group each item of the network box stands for, in item order; 4 where there is no item.
extern DWORD ScheduleNetworkKinds[4];

// 1 while the editor is shown.
extern DWORD ScheduleEditorShowing;
