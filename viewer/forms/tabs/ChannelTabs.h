// The menu window's channel-tab records and list states as data: the records themselves (declared
// in Unit11.h), their resets and the lookups over them. The menu window and the windows' stand-in
// for the core's tests (tests/viewer_kit) both keep their tabs through these, so the two agree.
#pragma once

#include "viewer/forms/Unit11.h"

namespace forms::tabs {

// The first tab whose Kind is `kind` (never for kind 6); -1 for none.
int IndexOfKind(DWORD kind);
// The tab of a channel kind, the first match winning: kind 5 takes the single list of other
// networks, else it shares the kind-4 tab; nullptr for none.
ChannelTabRecord* TabOfKind(DWORD kind);
// The tab and row of a logical channel; false for channel 0 or one in no tab.
bool FindChannel(WORD logicalChannel, int* tabIndex, int* row);

// Empties a tab's rows and selection; its Kind stays.
void ResetTab(ChannelTabRecord& tab);
void ResetList(MenuListState& state);
// Every tab unused and empty, both tab kinds none, every page's list empty and every page flag 0.
void ResetAll();
// Empties every tab (kinds kept).
void ClearRows();

// Counts a row into the tab of `kind`: 0 when there is no such tab or it holds its 255 rows.
BYTE CountRow(DWORD kind);
// Marks `row` selected in the tab of SelectedChannelTabKind.
void SelectRow(WORD row);

// Kind 6 / row 0xFFFF when the channel is in no tab.
DWORD KindOfChannel(WORD logicalChannel);
WORD RowOfChannel(WORD logicalChannel);
// Filled channel slots of the first tab of `kind` (0 when none).
WORD ChannelCountOfKind(DWORD kind);
// The logical channel at `row` of the tab of SelectedChannelTabKind; 0 when none.
WORD ActiveTabChannel(WORD row);

// The caption of a tab of `kind` in the current language: the segments' words of its file (フルセグ,
// ワンセグ and 3セグ in Japanese), the satellite networks' names. With the menu window's channel
// list (Unit11Channels.cpp): it reads the language lines.
UnicodeString Caption(DWORD kind);

}  // namespace forms::tabs
