// Caption input on several threads at once: each instance gathers its own transport packets, keeps
// its own glyphs and gets its own text, while the library semaphore keeps all callbacks apart.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "libs/charcode/aribcharcode.h"
#include "sim/ts/isdb/caption.h"
#include "sim/ts/pes.h"

namespace {

using namespace charcode;
namespace isdb = sim::ts::isdb;
using Bytes = std::vector<BYTE>;

constexpr int kThreads = 4;
constexpr int kRounds = 50;

// Written without a lock of their own: only the library semaphore keeps the writers apart.
int characters[kThreads] = {};
int glyphs[kThreads] = {};
int inside = 0;
int overlaps = 0;

DWORD onCharacter(DWORD id, const CharacterRecord*) {
  if (++inside != 1) ++overlaps;
  ++characters[id];
  std::this_thread::yield();
  --inside;
  return 0;
}
DWORD onDrcs(DWORD id, const DrcsCharacterRecord*) {
  ++glyphs[id];
  return 0;
}

Bytes captionStream() {
  isdb::CaptionManagement m;
  m.languages.push_back(isdb::CaptionLanguage{});
  const Bytes drcs = isdb::drcsData(
      {{.characterCode = 0x4121, .fonts = {isdb::DrcsFont{.width = 16, .height = 18, .pattern = Bytes(36, 0x5A)}}}});
  Bytes body = {0x0C};
  for (int i = 0; i < 200; ++i) body.insert(body.end(), {0x30, static_cast<BYTE>(0x21 + i % 90)});
  // SSM 16;18, DRCS-1 into G0, one DRCS character.
  body.insert(body.end(), {0x9B, '1', '6', ';', '1', '8', 0x20, 0x57, 0x1B, 0x28, 0x20, 0x41, 0x21});
  isdb::CaptionStatement s;
  s.units = {{isdb::data_unit::kDrcs1Byte, drcs}, {isdb::data_unit::kStatementBody, body}};
  const Bytes pes = isdb::captionPes({isdb::DataGroup{.id = 0, .data = m.build()}.build(),
                                      isdb::DataGroup{.id = 1, .data = s.build()}.build()},
                                     90000)
                        .build();
  sim::ts::TsWriter writer;
  writer.writeAll(0x130, sim::ts::packetisePes(pes));
  return writer.take();
}

TEST(CaptionConcurrency, InstancesOnSeveralThreadsKeepTheirOwnCaptions) {
  const Bytes stream = captionStream();
  ASSERT_GT(stream.size(), 188u);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&stream, t] {
      DecoderInfo* info = nullptr;
      ASSERT_EQ(AribCharCodeAPI_CreateDecoder(&info), 1u);
      info->InstanceId = static_cast<DWORD>(t);
      info->EntryParams.InputKind = kInputTransportStream;
      info->EntryParams.DataType = kDataCaption;
      info->OnCharacter = onCharacter;
      info->OnDrcsCharacter = onDrcs;
      for (int round = 0; round < kRounds; ++round) {
        for (size_t at = 0; at < stream.size(); at += 188) {
          AribCharCodeAPI_Decoder(info, stream.data() + at, 188, 0, 0);
        }
      }
      AribCharCodeAPI_DestroyDecoder(&info);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(overlaps, 0);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(characters[t], 200 * kRounds) << t;
    EXPECT_EQ(glyphs[t], kRounds) << t;
  }
}

}  // namespace
