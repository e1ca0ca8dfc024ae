// A plain-string decoder instance whose callbacks record everything they are given.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "libs/charcode/aribcharcode.h"

namespace charcode_test {

using namespace charcode;

// Keeps what a decoder reports through its callbacks so that a test can inspect it after the call.
// Callbacks receive only an instance id, so each fixture registers its Recorder under its own id
// and the free functions look it up there. Registration has to come before the first decode.
struct Emitted {
  std::vector<BYTE> code;
  CharacterRecord record;
};

struct Recorder {
  std::vector<Emitted> characters;
  std::vector<DrcsCharacterRecord> drcs;
  // Pattern bytes copied during the callback; entry i belongs to drcs[i].
  std::vector<std::vector<BYTE>> drcsPatterns;
  std::vector<AreaRecord> areas;
  std::vector<NotifyRecord> notes;
};

inline std::map<DWORD, Recorder*>& recorders() {
  static std::map<DWORD, Recorder*> byInstance;
  return byInstance;
}

inline DWORD recordCharacter(DWORD id, const CharacterRecord* record) {
  Emitted e{std::vector<BYTE>(record->Code, record->Code + record->CodeLength), *record};
  // The bytes are already copied into e.code. Clearing the pointer keeps tests from reading the
  // decoder's memory after the callback has returned.
  e.record.Code = nullptr;
  // The id must be registered: operator[] would insert a null pointer for an unknown one.
  recorders()[id]->characters.push_back(e);
  return 0;
}
inline DWORD recordDrcs(DWORD id, const DrcsCharacterRecord* record) {
  recorders()[id]->drcs.push_back(*record);
  recorders()[id]->drcsPatterns.emplace_back(record->Pattern, record->Pattern + record->PatternLength);
  return 0;
}
inline DWORD recordArea(DWORD id, const AreaRecord* record) {
  recorders()[id]->areas.push_back(*record);
  return 0;
}
inline DWORD recordNotify(DWORD id, const NotifyRecord* record) {
  recorders()[id]->notes.push_back(*record);
  return 0;
}

// "3021 41 A1": the code bytes of each character in hexadecimal.
inline std::string codes(const Recorder& r) {
  std::string out;
  for (const Emitted& e : r.characters) {
    if (!out.empty()) out += ' ';
    for (BYTE b : e.code) {
      // Two hexadecimal digits and the terminating zero.
      char hex[3];
      std::snprintf(hex, sizeof(hex), "%02X", b);
      out += hex;
    }
  }
  return out;
}

class DecoderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    static DWORD nextId = 100;
    ASSERT_EQ(AribCharCodeAPI_CreateDecoder(&info_), 1u);
    // Ids start at 101 and are not reused, so tests never share a map entry.
    info_->InstanceId = ++nextId;
    info_->EntryParams.InputKind = kInputPlainString;
    info_->EntryParams.DataType = kDataCharacterString;
    info_->EntryParams.LanguageClass = 0;
    info_->OnCharacter = recordCharacter;
    info_->OnDrcsCharacter = recordDrcs;
    info_->OnAreaChange = recordArea;
    info_->OnNotify = recordNotify;
    recorders()[info_->InstanceId] = &rec_;
  }
  void TearDown() override {
    // Must come before the destroy call, which sets info_ to null.
    recorders().erase(info_->InstanceId);
    AribCharCodeAPI_DestroyDecoder(&info_);
  }

  DWORD decode(const std::vector<BYTE>& bytes) {
    // Clears the recorder in place, so the registered pointer stays valid and only the latest
    // call's records remain.
    rec_ = Recorder{};
    return AribCharCodeAPI_Decoder(info_, bytes.data(), static_cast<DWORD>(bytes.size()), 0, 0);
  }

  DecoderInfo* info_ = nullptr;
  Recorder rec_;
};

}  // namespace charcode_test
