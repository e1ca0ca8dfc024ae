// The board side of the R850 driver for its tests: the instance key and the three register
// transfers, as a board supplies them, over one of two wirings:
//   DirectBoard  the transfers reach each tuner model's I2C handler directly (one model per tuner
//                number), as a board would after its own bus work;
//   BridgeBoard  Bridge_I2cWrite / Bridge_I2cWriteRead on the bridge model's bus (bus 3, 0xF8),
//                the DVB-T/T2 board's wiring.
// Either reverses read bytes back when the tuner sends them reversed on the wire. Both count the
// transfers and can fail chosen ones.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "drivers/frontends/r850/r850.h"
#include "sim/chips/r850/r850_model.h"

namespace r850_test {

BYTE reverseBits(BYTE b);

class Board {
 public:
  virtual ~Board() = default;

  // Instance key: one record per tuner number unless a test says otherwise.
  std::function<ULONG(BYTE)> key = [](BYTE id) { return ULONG{id}; };
  bool reverseReads = false;

  // Faults: the n-th transfer from now fails (1 = the next one); reads fail from the n-th read on.
  void failTransfer(int n) { failTransferAt_ = transfers + n; }
  void failReadsFrom(int n) { failReadsFrom_ = reads + n; }
  // Reads n .. n + count - 1 from now fail.
  void failReads(int n, int count = 1) {
    failReadAt_ = reads + n;
    failReadCount_ = count;
  }
  void failNoMore() {
    failTransferAt_ = 0;
    failReadsFrom_ = 0;
    failReadAt_ = 0;
  }

  int transfers = 0;
  int reads = 0;
  int writes = 0;

  bool write(Demodulator* d, BYTE id, BYTE start, const BYTE* data, int len);
  bool read(Demodulator* d, BYTE id, BYTE* data, int len);

 protected:
  virtual bool writeBytes(Demodulator* d, BYTE id, const std::vector<BYTE>& bytes) = 0;
  virtual bool readBytes(Demodulator* d, BYTE id, BYTE* data, int len) = 0;

 private:
  bool injected(bool isRead);
  int failTransferAt_ = 0;
  int failReadsFrom_ = 0;
  int failReadAt_ = 0;
  int failReadCount_ = 0;
};

class DirectBoard : public Board {
 public:
  void wire(BYTE id, sim::R850Model* model) { models_[id] = model; }

 protected:
  bool writeBytes(Demodulator*, BYTE id, const std::vector<BYTE>& bytes) override;
  bool readBytes(Demodulator*, BYTE id, BYTE* data, int len) override;

 private:
  std::map<BYTE, sim::R850Model*> models_;
};

class BridgeBoard : public Board {
 public:
  static constexpr BYTE kBus = 3;

 protected:
  bool writeBytes(Demodulator* d, BYTE id, const std::vector<BYTE>& bytes) override;
  bool readBytes(Demodulator* d, BYTE id, BYTE* data, int len) override;
};

// The board the driver's hooks reach; null refuses every call.
void setBoard(Board* board);

}  // namespace r850_test
