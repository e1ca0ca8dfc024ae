// FakeScanPeer: the tuner, demodulator and parser a channel scan meets, beside an active
// FakeQuillon. The demodulator locks on the frequencies on air (kHz as the tune request carries
// them: a device that adds 143 kHz to terrestrial plan frequencies is listed with the offset); a
// channel job started on a locked frequency hands out the programs of its transport (Hz and the
// TSID of the last baseband request, 0xFFFFFFFF for a terrestrial one) and finishes after
// `pollsBeforeDone` status reads, or reports a time-out, or never ends. Its log holds the tunes
// and baseband requests in order ("tune 1202920 10", "baseband 3 28860 16528"). A tune or status
// read that FakeQuillon is made to fail fails here too.
//
// One FakeScanPeer at a time; without one, the exports are FakeQuillon's own:
//   viewerkit::FakeQuillon quillon;
//   viewerkit::FakeScanPeer peer;
//   peer.onAir(473143, kAnyTsid, {program});
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/module.h"
#include "platform/win32/types.h"
#include "tests/viewer_kit/fake_quillon.h"

namespace viewerkit {

class FakeScanPeer {
 public:
  static constexpr DWORD kAnyTsid = 0xFFFFFFFF;
  enum class Ending { Done, TimeOut, Never };
  struct Transport {
    std::vector<FakeQuillon::Program> programs;
    Ending ending = Ending::Done;
  };

  FakeScanPeer();
  ~FakeScanPeer();
  FakeScanPeer(const FakeScanPeer&) = delete;
  FakeScanPeer& operator=(const FakeScanPeer&) = delete;
  static FakeScanPeer* active();

  // Puts a transport on air at `kHz` (locking there) with the TSID a baseband request names.
  void onAir(DWORD kHz, DWORD tsid, std::vector<FakeQuillon::Program> programs, Ending ending = Ending::Done);

  std::set<DWORD> lockingKHz;
  // Every tuned frequency locks (a job there finds nothing unless a transport is on air).
  bool lockEverywhere = false;
  std::map<std::pair<DWORD, DWORD>, Transport> transports;  // (Hz, TSID)
  DWORD pollsBeforeDone = 1;
  // What a locked status read reports.
  DWORD strength = 80;
  DWORD quality = 60;
  // Called at every status read (a test's stop button, a close request).
  std::function<void()> onStatusRead;

  std::vector<std::string> log;
  // The log's tunes alone, as kHz.
  std::vector<DWORD> tunedKHz() const;
  DWORD statusReads = 0;
  DWORD jobsStarted = 0;

  // Used by the exports.
  void tuned(DWORD kHz, DWORD bandwidth);
  void baseband(DWORD mode, DWORD value, DWORD tsid);
  bool locked() const { return tunedKHz_ != 0 && (lockEverywhere || lockingKHz.count(tunedKHz_) != 0); }
  // Starts the job of the tuned transport; its programs go to the parser.
  void startJob(FakeQuillon& quillon);
  // The job's status at one read: running until its polls are used, then its ending.
  DWORD readJob();
  void stopJob() { job_ = nullptr; }

 private:
  FakeScanPeer* previous_;
  DWORD tunedKHz_ = 0;
  DWORD tsid_ = kAnyTsid;
  const Transport* job_ = nullptr;
  DWORD jobPolls_ = 0;
};

// FakeQuillon's resolver asks here (after the windows' exports): the export of `ordinal` with
// scan behaviour, handing on to `next` while no peer is active; null when the scan adds nothing.
FARPROC scanExport(WORD ordinal, FARPROC next);

}  // namespace viewerkit
