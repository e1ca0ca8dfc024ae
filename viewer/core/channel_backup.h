// The user's channels kept aside while a scan rebuilds them: the channel files of the device data
// folder (the channel list, the transport list, each transport's program file and the schedules,
// which name channels by number) are copied into its "ChannelsKept" folder before the scan
// touches them, and stay there until the scan has ended with channels of its own on the disk.
// A scan that is stopped or finds nothing renames them back, with the lists and the channel views
// filled from them again and the channel that was current current again; a scan that never ended
// (the viewer killed, the power gone) is undone in the same way at the next start.
//
// On the disk: each copy is written under a passing name and renamed once whole; the folder's
// "Kept.lst" (the names of the copies, one a line) is written last in the same way, and says that
// the copies are whole and are the user's list. It is the first thing removed once the scan's list
// stands, and the last once the copies are back.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/types.h"

namespace viewer {

class ChannelBackup {
 public:
  // Copies the channel files the store has open now. Nothing is kept when the list holds no
  // channel: there is nothing to lose then. false when the copies could not all be made, with
  // what failed in `why` (words for the user) and nothing left aside; the scan must not start.
  bool Take(std::u16string* why);
  // Whether there is a list to put back.
  bool Held() const { return held_; }
  // The scan's files go and the kept ones are renamed back; the channel list, the schedules, the
  // channel views and their tabs are loaded from them, and the channel current before the scan is
  // current again (the caller plays it). Nothing when nothing is held. 1 when every file is back;
  // 0 otherwise, with what failed in `why`: the copies not put back stay aside, and the next
  // start tries again.
  DWORD Restore(std::u16string* why);
  // The scan's list stands: the store's files are put on the disk, then the copies go. false, with
  // the copies still held (for Restore, or the next start), when the scan's files are not known to
  // be on the disk: a write or the flush of the store was refused.
  bool Drop();

 private:
  bool held_ = false;
  std::vector<std::u16string> names_;
};

// At a start, before the store opens the channel files: the copies of a scan that never ended are
// put back, over whatever that scan left (its transport files go). 1 when nothing was aside or
// everything is back; 0 with what failed in `why` (the copies left stay for the next start).
DWORD UndoUnfinishedScan(std::u16string* why);

// Whether copies of the user's list wait to be put back (a restore that failed).
bool ChannelsKeptAside();

// Each copy of `names` still in the kept folder renamed over its channel file; once all are back,
// the folder goes. Empty when all are back, else the words for the user on what is not (the
// copies not put back stay). ChannelBackup::Restore and UndoUnfinishedScan share it.
std::u16string PutBackKeptChannelFiles(const std::vector<std::u16string>& names);

}  // namespace viewer
