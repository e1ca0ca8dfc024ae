/*
 * Holds the tab records, list states and page flags as globals and answers lookups over them with
 * linear scans, where the first match wins. A tab is reached through its Kind, so CountRow and
 * SelectRow have no effect until a tab carries the wanted kind. ResetAll drops the kinds too,
 * while ClearRows keeps them so that the same tabs can be counted again.
 */
#include "viewer/forms/tabs/ChannelTabs.h"

#include <algorithm>

ChannelTabRecord ChannelTabs[kChannelTabCount];
DWORD DisplayedChannelTabKind = kChannelKindNone;
DWORD SelectedChannelTabKind = kChannelKindNone;
EPGMenuListState EPGListState;
MenuListState ScheduleListState;
MenuListState RecordFileListState;
BYTE ChannelListPageVisible = 0;
BYTE ToolsPageVisible = 0;
BYTE BMLPageVisible = 0;
BYTE ScanPanelVisible = 0;

namespace forms::tabs {

int IndexOfKind(DWORD kind) {
  if (kind == kChannelKindNone) return -1;
  for (int t = 0; t < kChannelTabCount; ++t)
    if (ChannelTabs[t].Kind == kind) return t;
  return -1;
}

// Kind 5 falls back to the kind-4 tab only when no tab has kind 5 itself.
ChannelTabRecord* TabOfKind(DWORD kind) {
  int t = IndexOfKind(kind);
  if (t < 0 && kind == 5) t = IndexOfKind(4);
  return t < 0 ? nullptr : &ChannelTabs[t];
}

// Channel 0 is refused because ResetTab fills empty slots with 0, so it would match the first free
// slot. On false the outputs stay untouched.
bool FindChannel(WORD logicalChannel, int* tabIndex, int* row) {
  if (logicalChannel == 0) return false;
  for (int t = 0; t < kChannelTabCount; ++t)
    for (int s = 0; s < kChannelTabRows; ++s)
      if (ChannelTabs[t].Channels[s] == logicalChannel) {
        *tabIndex = t;
        *row = s;
        return true;
      }
  return false;
}

void ResetTab(ChannelTabRecord& tab) {
  tab.ListHeight = 0;
  tab.RowCount = 0;
  tab.SelectedRow = kNoRow;
  tab.OverlayListHeight = 0;
  tab.OverlayRowCount = 0;
  tab.Reserved = 0xFFFF;
  std::fill(std::begin(tab.Channels), std::end(tab.Channels), 0);
  tab.ChannelCount = 0;
}

void ResetList(MenuListState& state) {
  state.PageVisible = 0;
  state.ListHeight = 0;
  state.RowCount = 0;
  state.SelectedRow = kNoRow;
}

void ResetAll() {
  DisplayedChannelTabKind = kChannelKindNone;
  SelectedChannelTabKind = kChannelKindNone;
  for (ChannelTabRecord& tab : ChannelTabs) {
    tab.Kind = kChannelKindNone;
    ResetTab(tab);
  }
  ResetList(EPGListState);
  EPGListState.SelectedEventIndex = 65535;
  ResetList(ScheduleListState);
  ResetList(RecordFileListState);
  ChannelListPageVisible = 0;
  ToolsPageVisible = 0;
  BMLPageVisible = 0;
  ScanPanelVisible = 0;
}

void ClearRows() {
  for (ChannelTabRecord& tab : ChannelTabs) ResetTab(tab);
}

// Updates only the row count and height, not Channels or ChannelCount. Rows take 39 pixels less 6
// at the end: 1 row gives 33, 2 give 72.
BYTE CountRow(DWORD kind) {
  ChannelTabRecord* tab = TabOfKind(kind);
  if (tab == nullptr || tab->RowCount >= kChannelTabRows) return 0;
  ++tab->RowCount;
  tab->ListHeight = tab->RowCount * 39u - 6u;
  return 1;
}

void SelectRow(WORD row) {
  if (ChannelTabRecord* tab = TabOfKind(SelectedChannelTabKind)) tab->SelectedRow = row;
}

DWORD KindOfChannel(WORD logicalChannel) {
  int t = 0, s = 0;
  return FindChannel(logicalChannel, &t, &s) ? ChannelTabs[t].Kind : kChannelKindNone;
}

WORD RowOfChannel(WORD logicalChannel) {
  int t = 0, s = 0;
  return FindChannel(logicalChannel, &t, &s) ? static_cast<WORD>(s) : kNoRow;
}

WORD ChannelCountOfKind(DWORD kind) {
  for (const ChannelTabRecord& tab : ChannelTabs)
    if (tab.Kind == kind) return tab.ChannelCount;
  return 0;
}

// Compares kinds exactly, without TabOfKind's kind-5 fallback; a row past the slots gives 0.
WORD ActiveTabChannel(WORD row) {
  for (const ChannelTabRecord& tab : ChannelTabs)
    if (tab.Kind == SelectedChannelTabKind) return row < kChannelTabSlots ? tab.Channels[row] : 0;
  return 0;
}

}  // namespace forms::tabs
