/*
 * Answers the driver's three board calls by passing them to the one live TestBoard, which
 * registers itself in g_board while it exists. With no board, or an id without a registered
 * device, the mutex is null, the flag reads false and setting it does nothing.
 */
#include "tests/frontends_tc90522/tc90522_board.h"

namespace tc90522_test {
namespace {
TestBoard* g_board = nullptr;
}

TestBoard::TestBoard() {
  for (KMUTEX& m : mutex_) KeInitializeMutex(&m, 0);
  g_board = this;
}

TestBoard::~TestBoard() { g_board = nullptr; }

PKMUTEX TestBoard::mutexOf(BYTE id) {
  const int index = ownerOf(id);
  return index < 0 ? nullptr : &mutex_[index];
}

}  // namespace tc90522_test

PKMUTEX TC90522_FrontendMutex(BYTE TunerDeviceID) {
  return tc90522_test::g_board ? tc90522_test::g_board->mutexOf(TunerDeviceID) : nullptr;
}

BOOLEAN TC90522_Stage2Initialized(BYTE TunerDeviceID) {
  return tc90522_test::g_board && tc90522_test::g_board->stage2Initialized(TunerDeviceID);
}

VOID TC90522_SetStage2Initialized(BYTE TunerDeviceID) {
  if (tc90522_test::g_board) tc90522_test::g_board->setStage2Initialized(TunerDeviceID);
}
