// Caption input: data groups with CRC-16 in PES payloads, PES packets and transport packets built
// by the stream simulator, language selection, data group sets and downloaded DRCS glyphs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/charcode/caption_input.h"
#include "libs/charcode/caption_store.h"
#include "libs/charcode/decoder_body.h"
#include "libs/charcode/jis2unicode.h"
#include "sim/ts/crc.h"
#include "sim/ts/isdb/arib_text.h"
#include "sim/ts/isdb/caption.h"
#include "sim/ts/pes.h"
#include "tests/charcode/decoder_fixture.h"

namespace charcode_test {
namespace {

namespace ts = sim::ts;
namespace isdb = sim::ts::isdb;
using Bytes = std::vector<BYTE>;

constexpr uint16_t kCaptionPid = 0x130;
constexpr uint64_t kPts = 0x1'2345'6789;  // bit 32 set

// The UCS-2 text of what the decoder emitted.
std::u16string textOf(const Recorder& r) {
  std::u16string out;
  for (const Emitted& e : r.characters) {
    if (e.code.size() == 2) {
      out += static_cast<char16_t>(LookupJISX0208Unicode(static_cast<WORD>((e.code[0] << 8) | e.code[1])));
    } else if (e.code[0] >= 0xA1 && e.code[0] <= 0xA5) {
      out += static_cast<char16_t>(0xFF61 + (e.code[0] - 0xA1));
    } else {
      out += static_cast<char16_t>(e.code[0]);
    }
  }
  return out;
}

std::u16string u16(std::string_view utf8) {
  std::u16string out;
  for (char32_t c : isdb::utf8ToUtf32(utf8)) out += static_cast<char16_t>(c);
  return out;
}

Bytes arib(std::string_view utf8) {
  isdb::AribEncodeOptions options;
  options.writeDesignations = true;  // captions start with the macro set in G3, not katakana
  // Each statement clears the screen first, as broadcasters do; that reports the area.
  Bytes out = {0x0C};
  const Bytes text = isdb::encodeAribUtf8(utf8, options);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

isdb::CaptionLanguage language(uint8_t tag, std::string_view code) {
  isdb::CaptionLanguage l;
  l.languageTag = tag;
  l.lang = code;
  l.format = 0x8;  // 960 x 540, horizontal writing
  return l;
}

Bytes management(std::vector<isdb::CaptionLanguage> languages, bool setB = false) {
  isdb::CaptionManagement m;
  m.languages = std::move(languages);
  return isdb::DataGroup{.id = static_cast<uint8_t>(setB ? 0x20 : 0x00), .data = m.build()}.build();
}

Bytes statement(uint8_t languageNumber, std::vector<isdb::DataUnit> units, bool setB = false) {
  isdb::CaptionStatement s;
  s.units = std::move(units);
  return isdb::DataGroup{.id = static_cast<uint8_t>(languageNumber + (setB ? 0x20 : 0)), .data = s.build()}.build();
}

Bytes textStatement(uint8_t languageNumber, std::string_view utf8, bool setB = false) {
  return statement(languageNumber, {{isdb::data_unit::kStatementBody, arib(utf8)}}, setB);
}

Bytes packets(const Bytes& pes) {
  ts::TsWriter writer;
  writer.writeAll(kCaptionPid, ts::packetisePes(pes));
  return writer.take();
}

DWORD recordBitmapNothing(DWORD, const BitmapRecord*) { return 0; }

class CaptionTest : public DecoderFixture {
 protected:
  void SetUp() override {
    DecoderFixture::SetUp();
    info_->EntryParams.DataType = kDataCaption;
    info_->OnBitmap = recordBitmapNothing;
  }
  // Feeds without clearing what earlier calls recorded.
  DWORD feed(DWORD kind, const Bytes& bytes, DWORD timeHigh = 0, DWORD timeLow = 0) {
    info_->EntryParams.InputKind = kind;
    return AribCharCodeAPI_Decoder(info_, bytes.data(), static_cast<DWORD>(bytes.size()), timeHigh, timeLow);
  }
  // The groups as each input kind carries them: payload, PES packet or transport packets.
  DWORD feedGroups(DWORD kind, const std::vector<Bytes>& groups) {
    const Bytes pes = isdb::captionPes(groups, kPts).build();
    switch (kind) {
      case kInputCaptionPayload:
        return feed(kind, isdb::pesDataPacket(groups), 1, 0x23456789);
      case kInputPesPacket:
        return feed(kind, pes);
      default:
        return feed(kind, packets(pes));
    }
  }
  std::vector<DWORD> noteKinds() const {
    std::vector<DWORD> kinds;
    for (const NotifyRecord& n : rec_.notes) kinds.push_back(n.Kind);
    return kinds;
  }
  DWORD drcsCount() const { return info_->DrcsStore.Count; }
};

TEST(CaptionCrc16, MatchesTheCheckValueAndClosesAGroup) {
  const std::string check = "123456789";
  EXPECT_EQ(CalculateCrc16(reinterpret_cast<const BYTE*>(check.data()), 9), 0x31C3);
  EXPECT_EQ(CalculateCrc16(nullptr, 0), 0);
  const Bytes group = textStatement(1, "字幕");
  EXPECT_EQ(CalculateCrc16(group.data(), static_cast<DWORD>(group.size())), 0);
  Bytes random(1000);
  uint32_t seed = 7;
  for (BYTE& b : random) b = static_cast<BYTE>((seed = seed * 1103515245 + 12345) >> 16);
  EXPECT_EQ(CalculateCrc16(random.data(), 1000), ts::crc16Ccitt(random));
}

TEST(CaptionTsSync, NeedsTheNextSyncOrExactlyOnePacketLeft) {
  struct Case {
    size_t length;
    std::vector<size_t> syncAt;
    bool found;
    DWORD offset;
  };
  const Case cases[] = {
      {187, {0}, false, 0},       // shorter than a packet
      {188, {0}, true, 0},        // exactly one packet
      {188, {1}, false, 0},       // less than a packet left from the sync byte
      {189, {1}, true, 1},        // exactly one packet left after a stray byte
      {189, {0}, false, 0},       // a byte more than a packet, with no sync after it
      {377, {1, 189}, true, 1},
      {377, {1}, false, 0},       // no second sync 188 bytes on
      {377, {189}, true, 189},    // the last whole packet, whatever came before
      {377, {100, 189}, true, 189},
      {600, {5, 100, 288}, true, 100},
  };
  for (const Case& c : cases) {
    Bytes data(c.length, 0x00);
    for (size_t at : c.syncAt) data[at] = 0x47;
    DWORD offset = 99;
    EXPECT_EQ(FindTransportStreamSync(data.data(), static_cast<DWORD>(data.size()), &offset), c.found ? 1u : 0u)
        << c.length;
    if (c.found) {
      EXPECT_EQ(offset, c.offset) << c.length;
    }
  }
}

class CaptionInputKinds : public CaptionTest, public ::testing::WithParamInterface<DWORD> {};

TEST_P(CaptionInputKinds, DecodesTheTextsTheStreamCarries) {
  // Three statements make the PES span several transport packets.
  const std::vector<Bytes> groups = {
      management({language(0, "jpn")}),
      textStatement(1, "今日は良い天気です。"),
      textStatement(1, "カタカナとひらがな ABC 123"),
      textStatement(1, "字幕放送の試験をしています。長い文章も正しく届きます。"),
  };
  ASSERT_EQ(feedGroups(GetParam(), groups), 1u);
  EXPECT_EQ(textOf(rec_), u16("今日は良い天気です。カタカナとひらがな ABC 123字幕放送の試験をしています。長い文章も正しく届きます。"));
  // The management data set the plane to 960 x 540.
  ASSERT_FALSE(rec_.areas.empty());
  EXPECT_EQ(rec_.areas.back().FormatWidth, 960u);
  EXPECT_EQ(rec_.areas.back().AreaHeight, 540u);
  // Caption statements carry the PES time (the caller's time for a bare payload).
  EXPECT_EQ(rec_.areas.back().TimeHigh, 1u);
  EXPECT_EQ(rec_.areas.back().TimeLow, 0x23456789u);
  EXPECT_EQ(noteKinds().back(), static_cast<DWORD>(kNotifyInputDone));
}

INSTANTIATE_TEST_SUITE_P(Kinds, CaptionInputKinds,
                         ::testing::Values(kInputTransportStream, kInputPesPacket, kInputCaptionPayload));

TEST_F(CaptionTest, TransportPacketsFedOneAtATimeGatherThePesPacket) {
  const Bytes pes = isdb::captionPes({management({language(0, "jpn")}), textStatement(1, std::string(400, 'x')),
                                      textStatement(1, "終わり")},
                                     kPts)
                        .build();
  const Bytes stream = packets(pes);
  ASSERT_GE(stream.size(), 3 * 188u);
  for (size_t at = 0; at < stream.size(); at += 188) {
    EXPECT_EQ(feed(kInputTransportStream, Bytes(stream.begin() + at, stream.begin() + at + 188)), 1u);
    if (at + 188 < stream.size()) {
      EXPECT_TRUE(rec_.characters.empty());  // nothing before the packet is complete
    }
  }
  std::string expected(400, 'x');
  expected += "終わり";
  EXPECT_EQ(textOf(rec_), u16(expected));
  EXPECT_EQ(info_->FragmentQueue.Count, 0u);
}

TEST_F(CaptionTest, ACutPesIsDecodedAsFarAsItGoesWhenTheNextStarts) {
  const Bytes first =
      packets(isdb::captionPes({textStatement(1, "一"), textStatement(1, std::string(300, 'y'))}, kPts).build());
  // Only the first packet of the first PES arrives, then a whole second PES.
  feed(kInputTransportStream, Bytes(first.begin(), first.begin() + 188));
  EXPECT_TRUE(rec_.characters.empty());
  feed(kInputTransportStream, packets(isdb::captionPes({textStatement(1, "二")}, kPts).build()));
  EXPECT_EQ(textOf(rec_), u16("一二"));
  // The cut PES ended in the middle of a group: partial input, then the second PES whole.
  EXPECT_EQ(noteKinds(), (std::vector<DWORD>{kNotifyInputPartial, kNotifyInputDone}));
}

TEST_F(CaptionTest, APacketAfterStrayBytesAtTheEndOfTheInputIsDecoded) {
  const Bytes packet = packets(isdb::captionPes({textStatement(1, "字")}, kPts).build());
  ASSERT_EQ(packet.size(), 188u);
  for (size_t stray : {1u, 5u, 187u}) {
    Bytes input(stray, 0x00);
    input.insert(input.end(), packet.begin(), packet.end());
    rec_ = Recorder{};
    EXPECT_EQ(feed(kInputTransportStream, input), 1u) << stray;
    EXPECT_EQ(textOf(rec_), u16("字")) << stray;
  }
}

TEST_F(CaptionTest, BadPacketsAreRefused) {
  const Bytes good = packets(isdb::captionPes({textStatement(1, "字")}, kPts).build());
  ASSERT_EQ(good.size(), 188u);
  struct Case {
    const char* name;
    size_t at;
    BYTE value;
  };
  const Case cases[] = {
      {"transport error indicator", 1, static_cast<BYTE>(good[1] | 0x80)},
      {"adaptation field only", 3, static_cast<BYTE>((good[3] & 0xCF) | 0x20)},
      {"reserved adaptation control", 3, static_cast<BYTE>(good[3] & 0xCF)},
      {"adaptation field longer than the packet", 4, 200},
      {"not a PES start code", 4 + 1 + size_t{good[4]} + 2, 0x02},
  };
  for (const Case& c : cases) {
    Bytes bad = good;
    bad[c.at] = c.value;
    rec_ = Recorder{};
    EXPECT_EQ(feed(kInputTransportStream, bad), 0u) << c.name;
    EXPECT_TRUE(rec_.characters.empty()) << c.name;
  }
  // A continuation with no start before it.
  Bytes continuation = good;
  continuation[1] &= static_cast<BYTE>(~0x40);
  EXPECT_EQ(feed(kInputTransportStream, continuation), 0u);
  EXPECT_EQ(feed(kInputTransportStream, good), 1u);
  EXPECT_EQ(textOf(rec_), u16("字"));
}

TEST_F(CaptionTest, PesHeadersThatDoNotFitAreRefused) {
  Bytes pes = isdb::captionPes({textStatement(1, "字")}, kPts).build();
  struct Case {
    const char* name;
    size_t at;
    BYTE value;
  };
  const Case cases[] = {
      {"header longer than the packet", 8, 0xF0},
      {"PTS flag without room for it", 8, 0x00},
      {"other stream id", 3, 0xE0},
      {"packet longer than the input", 5, static_cast<BYTE>(pes[5] + 1)},
      {"data identifier", 14, 0x82},
      {"private stream id", 15, 0x00},
  };
  for (const Case& c : cases) {
    Bytes bad = pes;
    bad[c.at] = c.value;
    rec_ = Recorder{};
    EXPECT_EQ(feed(kInputPesPacket, bad), 0u) << c.name;
    EXPECT_TRUE(rec_.characters.empty()) << c.name;
  }
  // The bare payload checks its own header-length byte against the input.
  EXPECT_EQ(feed(kInputCaptionPayload, Bytes{0x80, 0xFF, 0xF5, 0, 0}), 0u);
}

TEST_F(CaptionTest, AFlippedByteDropsOnlyItsDataGroup) {
  const Bytes mgmt = management({language(0, "jpn")});
  const Bytes one = textStatement(1, "一二三");
  const Bytes two = textStatement(1, "四五");
  const Bytes payload = isdb::pesDataPacket({mgmt, one, two});
  const size_t start = 3 + mgmt.size();
  for (size_t i = 0; i < one.size(); ++i) {
    if (i == 3 || i == 4) continue;  // the size field: the groups after it can no longer be found
    Bytes bad = payload;
    bad[start + i] ^= 0x10;
    rec_ = Recorder{};
    ASSERT_EQ(feed(kInputCaptionPayload, bad), 1u);
    EXPECT_EQ(textOf(rec_), u16("四五")) << "byte " << i;
  }
}

TEST_F(CaptionTest, LengthsBeyondTheGroupEndTheWalkCleanly) {
  // A data group whose size passes the input: the walk stops, nothing after it is read.
  Bytes payload = isdb::pesDataPacket({textStatement(1, "一")});
  payload.push_back(0x04);  // a second group's header, cut short
  payload.push_back(0x00);
  ASSERT_EQ(feed(kInputCaptionPayload, payload), 1u);
  EXPECT_EQ(textOf(rec_), u16("一"));
  EXPECT_EQ(noteKinds().back(), static_cast<DWORD>(kNotifyInputPartial));

  // Unit loop, unit sizes and the language count larger than their groups (with good CRCs).
  const Bytes body = arib("字");
  Bytes unitTooLong = {0x3F, 0x00, 0x00, static_cast<BYTE>(5 + body.size()), 0x1F, 0x20, 0x00, 0x10, 0x00};
  unitTooLong.insert(unitTooLong.end(), body.begin(), body.end());
  Bytes loopTooLong = {0x3F, 0xFF, 0xFF, 0xFF, 0x1F, 0x20, 0x00, 0x00, static_cast<BYTE>(body.size())};
  loopTooLong.insert(loopTooLong.end(), body.begin(), body.end());
  const Bytes languagesTooMany = {0x3F, 0xFF, 0x1F, 'j', 'p', 'n', 0x80};
  rec_ = Recorder{};
  ASSERT_EQ(feed(kInputCaptionPayload,
                 isdb::pesDataPacket({isdb::DataGroup{.id = 0, .data = languagesTooMany}.build(),
                                      isdb::DataGroup{.id = 1, .data = unitTooLong}.build(),
                                      isdb::DataGroup{.id = 1, .data = loopTooLong}.build()})),
            1u);
  EXPECT_EQ(textOf(rec_), u16("字"));  // only the unit that lies inside its loop
}

TEST_F(CaptionTest, TheRequestedLanguageIsFollowed) {
  const std::vector<Bytes> groups = {management({language(0, "jpn"), language(1, "eng")}),
                                     textStatement(1, "日本語"), textStatement(2, "English")};
  struct Case {
    const char* requested;
    BYTE followed;
    const char* text;
  };
  const Case cases[] = {
      {"eng", 2, "English"},
      {"jpn", 1, "日本語"},
      {"fra", 0, "日本語English"},  // not carried: every language is shown
  };
  for (const Case& c : cases) {
    info_->EntryParams.CurrentSetLanguageID = 0;
    info_->EntryParams.RequestedLanguageCode =
        (DWORD{static_cast<BYTE>(c.requested[0])} << 16) | (DWORD{static_cast<BYTE>(c.requested[1])} << 8) |
        static_cast<BYTE>(c.requested[2]);
    rec_ = Recorder{};
    ASSERT_EQ(feedGroups(kInputPesPacket, groups), 1u);
    EXPECT_EQ(info_->EntryParams.CurrentSetLanguageID, c.followed) << c.requested;
    EXPECT_EQ(textOf(rec_), u16(c.text)) << c.requested;
  }
}

TEST_F(CaptionTest, StatementsOfTheFollowedLanguageOnlyAndAnyWhenNoneIsFollowed) {
  // Language 1 Japanese, 2 English, as the management data names them; the caller sets the language
  // followed itself and asks for no code.
  const std::vector<Bytes> groups = {management({language(0, "jpn"), language(1, "eng")}),
                                     textStatement(1, "日本語"), textStatement(2, "English")};
  struct Case {
    BYTE followed;
    const char* text;
  };
  const Case cases[] = {{1, "日本語"}, {2, "English"}, {3, ""}, {0, "日本語English"}};
  for (const Case& c : cases) {
    info_->EntryParams.CurrentSetLanguageID = c.followed;
    info_->EntryParams.RequestedLanguageCode = 0;
    rec_ = Recorder{};
    ASSERT_EQ(feedGroups(kInputPesPacket, groups), 1u);
    EXPECT_EQ(textOf(rec_), u16(c.text)) << int{c.followed};
  }
  // The set counts as much as the language: a statement of set B is not shown while set A is current.
  struct GroupCase {
    BYTE followed;
    DWORD groupId;
    DWORD expected;
  };
  const GroupCase ids[] = {{1, 0x01, 1}, {1, 0x02, 0}, {1, 0x21, 0}, {0, 0x08, 1}, {0, 0x21, 0}, {8, 0x08, 1}};
  for (const GroupCase& c : ids) {
    info_->EntryParams.CurrentSetLanguageID = c.followed;
    EXPECT_EQ(DataGroupFollowed(info_, c.groupId), c.expected) << int{c.followed} << " " << c.groupId;
  }
}

isdb::DrcsFont font(uint8_t width, uint8_t height, uint8_t depth, BYTE fill) {
  const size_t bitsPerPixel = depth == 0 ? 1 : depth;
  return isdb::DrcsFont{.depth = depth, .width = width, .height = height,
                        .pattern = Bytes((width * height * bitsPerPixel + 7) / 8, fill)};
}

// SSM 16;18, then DRCS-1 into G0 and its character 0x21.
const Bytes kDrawDrcs = {0x9B, '1', '6', ';', '1', '8', 0x20, 0x57, 0x1B, 0x28, 0x20, 0x41, 0x21};

TEST_F(CaptionTest, ADownloadedGlyphIsStoredThenDrawn) {
  const Bytes drcs = isdb::drcsData({{.characterCode = 0x4121, .fonts = {font(16, 18, 0, 0xA5)}}});
  ASSERT_EQ(feedGroups(kInputPesPacket, {management({language(0, "jpn")}),
                                         statement(1, {{isdb::data_unit::kDrcs1Byte, drcs},
                                                       {isdb::data_unit::kStatementBody, kDrawDrcs}})}),
            1u);
  ASSERT_EQ(rec_.drcs.size(), 1u);
  EXPECT_EQ(rec_.drcs[0].GlyphWidth, 16);
  EXPECT_EQ(rec_.drcs[0].GlyphHeight, 18);
  EXPECT_EQ(rec_.drcs[0].Depth, 0);
  EXPECT_EQ(rec_.drcsPatterns[0], Bytes(36, 0xA5));
  EXPECT_TRUE(rec_.characters.empty());

  // Without a glyph of the current size nothing is drawn.
  rec_ = Recorder{};
  Bytes otherSize = kDrawDrcs;
  otherSize[2] = '8';  // SSM 18;18
  feedGroups(kInputPesPacket, {statement(1, {{isdb::data_unit::kStatementBody, otherSize}})});
  EXPECT_TRUE(rec_.drcs.empty());
}

TEST_F(CaptionTest, DrcsUnitsStoreEachFontAndStopAtTheirEnd) {
  // Two fonts of one code (one-bit and two-bit), a geometric font skipped between them, and a
  // second code: three glyphs.
  isdb::DrcsFont geometric{.mode = 2, .pattern = Bytes(7, 0x11)};
  const Bytes drcs = isdb::drcsData({{.characterCode = 0x4121, .fonts = {font(16, 18, 0, 1), geometric, font(20, 20, 2, 2)}},
                                     {.characterCode = 0x4122, .fonts = {font(16, 18, 0, 3)}}});
  ParseDrcsDataUnit(info_, drcs.data(), static_cast<DWORD>(drcs.size()));
  EXPECT_EQ(drcsCount(), 3u);
  const DrcsGlyph* twoBit = FindDrcsGlyph(&info_->DrcsStore, 0x4121, 20, 20);
  ASSERT_NE(twoBit, nullptr);
  EXPECT_EQ(twoBit->PatternLength, 100u);
  EXPECT_EQ(twoBit->Depth, 2);

  // Cut anywhere, the unit stores the glyphs that lie whole before the cut and reads no further.
  for (size_t cut = 0; cut < drcs.size(); ++cut) {
    EmptyDrcsStore(&info_->DrcsStore);
    Bytes part(drcs.begin(), drcs.begin() + static_cast<ptrdiff_t>(cut));
    ParseDrcsDataUnit(info_, part.data(), static_cast<DWORD>(part.size()));
    EXPECT_LE(drcsCount(), 2u) << cut;
  }
}

TEST_F(CaptionTest, TheGlyphStoreKeysOnCodeAndSize) {
  const Bytes first(36, 0x01);
  const Bytes second(36, 0x02);
  EXPECT_EQ(StoreDrcsGlyph(&info_->DrcsStore, 0x4121, first.data(), 36, 16, 18, 0), 1u);
  EXPECT_EQ(StoreDrcsGlyph(&info_->DrcsStore, 0x4121, second.data(), 36, 16, 18, 0), 1u);
  EXPECT_EQ(drcsCount(), 1u);
  EXPECT_EQ(FindDrcsGlyph(&info_->DrcsStore, 0x4121, 16, 18)->Pattern[0], 0x02);
  EXPECT_EQ(StoreDrcsGlyph(&info_->DrcsStore, 0x4121, first.data(), 36, 18, 16, 0), 1u);
  EXPECT_EQ(drcsCount(), 2u);
  for (DWORD code = 0; drcsCount() < kDrcsStoreCapacity; ++code) {
    ASSERT_EQ(StoreDrcsGlyph(&info_->DrcsStore, 0x10000 + code, first.data(), 36, 16, 18, 0), 1u);
  }
  EXPECT_EQ(StoreDrcsGlyph(&info_->DrcsStore, 0x4221, first.data(), 36, 16, 18, 0), 0u);
  EXPECT_EQ(FindDrcsGlyph(&info_->DrcsStore, 0x4221, 16, 18), nullptr);
  // A glyph already held may still be replaced.
  EXPECT_EQ(StoreDrcsGlyph(&info_->DrcsStore, 0x4121, first.data(), 36, 16, 18, 0), 1u);
  EXPECT_EQ(drcsCount(), kDrcsStoreCapacity);
}

TEST_F(CaptionTest, ChangingTheDataGroupSetResetsTheCaptions) {
  const Bytes drcs = isdb::drcsData({{.characterCode = 0x4121, .fonts = {font(16, 18, 0, 0xFF)}}});
  feedGroups(kInputPesPacket, {management({language(0, "jpn")}), statement(1, {{isdb::data_unit::kDrcs1Byte, drcs}})});
  EXPECT_EQ(drcsCount(), 1u);
  EXPECT_EQ(info_->GlobalInfo.CurrentDataGroupSet, 0u);

  rec_ = Recorder{};
  feedGroups(kInputPesPacket, {management({language(0, "jpn")}, true), textStatement(1, "旧"),
                               textStatement(1, "新", true)});
  EXPECT_EQ(info_->GlobalInfo.CurrentDataGroupSet, 1u);
  EXPECT_EQ(drcsCount(), 0u);
  ASSERT_GE(rec_.notes.size(), 3u);
  EXPECT_EQ(noteKinds(), (std::vector<DWORD>{kNotifyScroll, kNotifyDataGroupSetChanged, kNotifyInputDone,
                                             kNotifyInputDone}));
  EXPECT_FALSE(rec_.areas.empty());
  EXPECT_EQ(textOf(rec_), u16("新"));  // statements of the old set are no longer shown

  // The same set again changes nothing.
  rec_ = Recorder{};
  feedGroups(kInputPesPacket, {management({language(0, "jpn")}, true)});
  EXPECT_TRUE(rec_.notes.empty());
}

TEST_F(CaptionTest, SuperimposedTextIsTimedByItsStartTime) {
  isdb::CaptionStatement s;
  s.tmd = 1;
  s.stm = 0x9'1234'5678;
  s.units = {{isdb::data_unit::kStatementBody, arib("速報")}};
  const Bytes pes = isdb::superimposePes({management({language(0, "jpn")}),
                                          isdb::DataGroup{.id = 1, .data = s.build()}.build()})
                        .build();
  ASSERT_EQ(feed(kInputPesPacket, pes), 1u);
  EXPECT_EQ(textOf(rec_), u16("速報"));
  ASSERT_FALSE(rec_.areas.empty());
  EXPECT_EQ(rec_.areas.back().TimeHigh, 0x9u);
  EXPECT_EQ(rec_.areas.back().TimeLow, 0x12345678u);
  // Through transport packets too.
  rec_ = Recorder{};
  ASSERT_EQ(feed(kInputTransportStream, packets(pes)), 1u);
  EXPECT_EQ(textOf(rec_), u16("速報"));
}

}  // namespace
}  // namespace charcode_test
