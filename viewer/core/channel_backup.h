// The user's channels kept aside while a scan rebuilds them: the channel files of the device data
// folder (the channel list, the transport list, each transport's program file and the schedules,
// which name channels by number), read into memory before the scan clears them, and written back
// when the scan is stopped or finds nothing, with the lists and the channel views filled from them
// again and the channel that was current current again.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/win32/types.h"

namespace viewer {

class ChannelBackup {
 public:
  // Reads the channel files the store has open now. Nothing is kept when the list holds no
  // channel: there is nothing to lose then.
  void Take();
  // Whether there is a list to put back.
  bool Held() const { return held_; }
  // The scan's files go and the kept ones come back; the channel list, the schedules, the channel
  // views and their tabs are loaded from them, and the channel current before the scan is current
  // again (the caller plays it). Nothing when nothing is held. 1 when every file was written back.
  DWORD Restore();
  void Drop();

 private:
  struct KeptFile {
    std::u16string path;
    std::vector<BYTE> bytes;
  };
  bool held_ = false;
  std::vector<KeptFile> files_;
};

}  // namespace viewer
