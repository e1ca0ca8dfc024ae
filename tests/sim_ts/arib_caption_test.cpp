// The ARIB 8-unit encoder (code values, designations and shifts, checked against the standard's
// values and by a small decoder written here) and caption data groups in their PES.
#include <gtest/gtest.h>
#include <iconv.h>

#include "sim/ts/isdb/arib_text.h"
#include "sim/ts/isdb/caption.h"
#include "tests/common/ts_reader.h"

using namespace sim::ts;
using namespace sim::ts::isdb;

namespace {

// Turns one two-byte EUC-JP character into UTF-8 through iconv, so the expected text comes from
// the library's tables and not the encoder's. The caller sets the high bit of both bytes. A pair
// that iconv cannot convert becomes "?", which then shows up as a text mismatch in the test.
std::string eucToUtf8(uint8_t a, uint8_t b) {
    iconv_t cd = iconv_open("UTF-8", "EUC-JP");
    char in[2] = {static_cast<char>(a), static_cast<char>(b)};
    char out[8] = {};
    char* ip = in;
    char* op = out;
    size_t il = 2, ol = sizeof out;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // iconv counts ol down as it writes, so sizeof out - ol is the number of bytes produced: a
    // kanji of three UTF-8 bytes leaves ol at 5 and gives 8 - 5 = 3.
    return r == static_cast<size_t>(-1) ? "?" : std::string(out, sizeof out - ol);
}

// Decoder of what the encoder writes (the four default sets, SP, APR, designations, locking and
// single shifts) into UTF-8, independent of the encoder's tables.
std::string decode(const Bytes& b) {
    // Starting state that text without designations relies on: kanji in G0, alphanumerics in G1,
    // hiragana in G2, katakana in G3, with G0 invoked in GL and G2 in GR.
    uint8_t g[4] = {0x42, 0x4A, 0x30, 0x31};
    unsigned gl = 0, gr = 2;
    // Index of the set chosen by a pending SS2 or SS3, or -1 for none. It lasts for one character,
    // while gl and gr stay until the next locking shift.
    int single = -1;
    std::string out;
    for (size_t i = 0; i < b.size(); ++i) {
        uint8_t c = b[i];
        if (c == 0x0F) { gl = 0; continue; }
        if (c == 0x0E) { gl = 1; continue; }
        if (c == 0x19) { single = 2; continue; }
        if (c == 0x1D) { single = 3; continue; }
        if (c == 0x20) { out += ' '; continue; }
        if (c == 0x0D) { out += '\n'; continue; }
        // The byte after ESC selects a locking shift into GL (0x6E, 0x6F), a locking shift into GR
        // (0x7E, 0x7D, 0x7C) or a designation. Each path consumes its own operand bytes through
        // at(), which throws on a truncated sequence instead of reading past the end.
        if (c == 0x1B) {
            uint8_t e = b.at(++i);
            if (e == 0x6E) gl = 2;
            else if (e == 0x6F) gl = 3;
            else if (e == 0x7E) gr = 1;
            else if (e == 0x7D) gr = 2;
            else if (e == 0x7C) gr = 3;
            else if (e == 0x24) {
                // Two-byte sets have two forms. ESC 24 42 designates G0 directly, while G1 to G3
                // insert an intermediate byte: in ESC 24 2A 42 the 0x2A gives index 2 and the 0x42
                // is the set.
                uint8_t f = b.at(++i);
                if (f >= 0x29 && f <= 0x2B) g[f - 0x28] = b.at(++i);
                else g[0] = f;
            } else if (e >= 0x28 && e <= 0x2B) {
                // One-byte sets always carry the intermediate byte, G0 included: ESC 29 4A puts
                // 0x4A into g[1].
                g[e - 0x28] = b.at(++i);
            }
            continue;
        }
        // Bytes from 0xA1 up go through GR; lower ones use the pending single shift or else GL. In
        // the starting state 0xA2 picks g[2], the hiragana set, and its code 0x22 becomes EUC A4
        // A2, which is あ.
        uint8_t set = c >= 0xA1 ? g[gr] : g[single >= 0 ? single : gl];
        single = -1;
        uint8_t code = c & 0x7F;
        switch (set) {
            // A kanji takes a second byte from the stream: 30 21 becomes EUC B0 A1, which is 亜.
            case 0x42: out += eucToUtf8(code | 0x80, b.at(++i) | 0x80); break;
            // This set differs from ASCII at two codes: 0x5C is the yen sign and 0x7E the
            // overline.
            case 0x4A: out += code == 0x5C ? "\u00A5" : code == 0x7E ? "\u203E" : std::string(1, static_cast<char>(code)); break;
            case 0x30:
            case 0x31:
                // The one-byte kana sets hold the iteration marks and the long vowel mark at 0x77
                // to 0x79. Rows 4 and 5 of JIS X 0208 have no characters there, so these codes
                // cannot take the EUC route below.
                if (code == 0x79) out += "\u30FC";
                else if (code == 0x77) out += set == 0x30 ? "\u309D" : "\u30FD";
                else if (code == 0x78) out += set == 0x30 ? "\u309E" : "\u30FE";
                else out += eucToUtf8(set == 0x30 ? 0xA4 : 0xA5, code | 0x80);
                break;
            default: out += "?"; break;
        }
    }
    return out;
}

}  // namespace

TEST(AribEncoder, CodeValuesOfTheStandard) {
    struct Case { const char* text; bool kanaSets; Bytes want; };
    // Expected bytes are written by hand. SS3 (0x1D) covers one character, so the kanji after a
    // lone katakana needs no shift back, whereas a run of two is worth LS3R (1B 7C), after which
    // each kana is one GR byte. In that state the long vowel is 0xF9, that is 0x79 with the high
    // bit set.
    const Case cases[] = {
        {"\u4E9C", true, {0x30, 0x21}},                        // kanji 亜: row 16 cell 1 in G0 (GL)
        {"\u3042", false, {0x24, 0x22}},                       // あ through the kanji set: JIS row 4 cell 2
        {"\u3042", true, {0xA2}},                              // あ in the hiragana set, G2 invoked in GR
        {"\u4E9C\u30A2\u4E9C", true, {0x30, 0x21, 0x1D, 0x22, 0x30, 0x21}},  // lone katakana: SS3
        {"\u30A2\u30A4", true, {0x1B, 0x7C, 0xA2, 0xA4}},      // katakana run: LS3R into GR
        {"\u30AB\u30FC", true, {0x1B, 0x7C, 0xAB, 0xF9}},      // long vowel stays in the katakana set
        {"\u30FC", true, {0x21, 0x3C}},                        // on its own it is the kanji set's row 1
        {"AB 1\n", true, {0x0E, 0x41, 0x42, 0x20, 0x31, 0x0D}},  // alphanumerics via LS1, SP and APR
        {"A\u4E9C", true, {0x0E, 0x41, 0x0F, 0x30, 0x21}},     // back to kanji with LS0
        {"\u00A5", true, {0x0E, 0x5C}},                        // yen is the alphanumeric set's 0x5C
        {"\U0001F600", true, {0x22, 0x2E}},                    // not in JIS X 0208: geta mark
        {"\u3000", true, {0x21, 0x21}},                        // ideographic space: row 1 cell 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        AribEncodeOptions o;
        o.kanaSets = c.kanaSets;
        EXPECT_EQ(encodeAribUtf8(c.text, o), c.want);
    }
    // Row and cell are the two GL bytes less 0x20: 0x30 gives row 16 and 0x21 gives cell 1.
    EXPECT_EQ(jisRowCell(U'\u4E9C'), (std::pair<uint8_t, uint8_t>{16, 1}));
    EXPECT_FALSE(jisRowCell(U'\uFF71').has_value());  // half-width kana are not JIS X 0208
}

TEST(AribEncoder, ShiftPoliciesAndDesignations) {
    AribEncodeOptions gl;
    // With kana kept out of GR they must displace the kanji set from GL, so the next kanji needs
    // an LS0 (0x0F) that the GR route does without.
    gl.kanaIntoGr = false;
    EXPECT_EQ(encodeAribUtf8("\u3042\u3044\u4E9C", gl), (Bytes{0x1B, 0x6E, 0x22, 0x24, 0x0F, 0x30, 0x21}));  // LS2 then LS0
    EXPECT_EQ(encodeAribUtf8("\u30A2\u30A4", gl), (Bytes{0x1B, 0x6F, 0x22, 0x24}));                        // LS3
    AribEncodeOptions noSingle;
    // Without single shifts even one katakana locks G3 into GR, three bytes where SS3 would take
    // two.
    noSingle.singleShiftLoneKana = false;
    EXPECT_EQ(encodeAribUtf8("\u30A2", noSingle), (Bytes{0x1B, 0x7C, 0xA2}));
    // Lone hiragana after katakana took GR: SS2.
    EXPECT_EQ(encodeAribUtf8("\u30A2\u30A4\u4E9C\u3042", {}), (Bytes{0x1B, 0x7C, 0xA2, 0xA4, 0x30, 0x21, 0x19, 0x22}));
    AribEncodeOptions des;
    // The preamble is written even for empty text. It designates the four default sets and then
    // invokes G0 in GL (0x0F) and G2 in GR (1B 7D), so a decoder reaches the default state
    // whatever came before.
    des.writeDesignations = true;
    EXPECT_EQ(encodeAribUtf8("", des), (Bytes{0x1B, 0x24, 0x42, 0x1B, 0x29, 0x4A, 0x1B, 0x2A, 0x30, 0x1B, 0x2B, 0x31, 0x0F, 0x1B, 0x7D}));
    AribWriter w;
    // Drives the writer directly for designations the text encoder does not produce here. DRCS
    // sets put 0x20 before the final byte, and a two-byte DRCS set in G0 keeps the 0x28 that the
    // kanji set leaves out: 1B 24 28 20 40 against 1B 24 42.
    w.designate(1, AribSet::Katakana).designate(2, AribSet::Kanji).designateDrcs(0, 0x41).designateDrcs(0, 0x40, true).designateDrcs(3, 0x70);
    w.lockGr(1).singleShift(2);
    EXPECT_EQ(w.take(), (Bytes{0x1B, 0x29, 0x31, 0x1B, 0x24, 0x2A, 0x42, 0x1B, 0x28, 0x20, 0x41, 0x1B, 0x24, 0x28, 0x20, 0x40,
                               0x1B, 0x2B, 0x20, 0x70, 0x1B, 0x7E, 0x19}));
}

TEST(AribEncoder, RoundTripsThroughAnIndependentDecoderUnderEveryPolicy) {
    // The samples switch between kanji, both kana sets and alphanumerics, and include the
    // characters that decode() treats specially. The empty text checks that designations alone
    // decode to nothing.
    const char* texts[] = {
        "\u4ECA\u65E5\u306E\u30CB\u30E5\u30FC\u30B9 NHK 7:00",                    // 今日のニュース
        "\u30C6\u30B9\u30C8\u756A\u7D44\u3002\u300C\u3042\u300D\u30FB\u3001\u30A2",
        "Line one\nLine two \u00A5100 \u203E",
        "\u3042\u30A2\u3044\u30A4\u3046\u30A6\u309D\u30FD\u30FC",
        "",
    };
    // Each bit of policy drives one option, so 0 to 15 covers the combinations. Policy 5, for
    // example, has kanaSets and singleShiftLoneKana on and the other two off.
    for (int policy = 0; policy < 16; ++policy) {
        AribEncodeOptions o;
        o.kanaSets = policy & 1;
        o.kanaIntoGr = policy & 2;
        o.singleShiftLoneKana = policy & 4;
        o.writeDesignations = policy & 8;
        for (const char* t : texts) {
            SCOPED_TRACE(std::to_string(policy) + ": " + t);
            // The bytes may differ from policy to policy; what has to stay the same is the text
            // they decode to.
            EXPECT_EQ(decode(encodeAribUtf8(t, o)), t);
        }
    }
    // The emoji takes two UTF-16 units, so this string has four units but three code points. The
    // surrogate pair must be joined before encoding to match the UTF-32 call.
    std::u16string utf16 = u"\u4E9C\U0001F600A";
    EXPECT_EQ(encodeAribUtf16(utf16), encodeArib(U"\u4E9C\U0001F600A"));
}

TEST(Caption, DataGroupsCarryManagementAndStatementsWithCrc16) {
    CaptionManagement m;
    m.tmd = 2;
    m.otm = 0x123456789;
    // The first language has no DC value and the second has one, which shows that the optional
    // byte is written just where it is present and that the following fields move with it.
    m.languages = {{0, 0x0A, std::nullopt, "jpn", 0x8, 0, 0}, {1, 0x0C, 0x55, "eng", 0x8, 0, 1}};
    Bytes mgmt = m.build();
    tsread::BitReader r(mgmt);
    EXPECT_EQ(r.bits(2), 2u);
    r.bits(6);
    EXPECT_EQ(r.bits(36), 0x123456789u);
    r.bits(4);
    ASSERT_EQ(r.u8(), 2u);
    EXPECT_EQ(r.bits(3), 0u);
    r.bits(1);
    EXPECT_EQ(r.bits(4), 0x0Au);
    // The language code follows the DMF bits directly, since this entry has no DC byte.
    EXPECT_EQ(r.lang(), "jpn");
    EXPECT_EQ(r.u8(), 0x80u);
    EXPECT_EQ(r.bits(3), 1u);
    r.bits(1);
    EXPECT_EQ(r.bits(4), 0x0Cu);
    EXPECT_EQ(r.u8(), 0x55u);  // DC for DMF 0b1100
    EXPECT_EQ(r.lang(), "eng");
    EXPECT_EQ(r.u8(), 0x81u);
    // The data unit loop length, zero because no units were set.
    EXPECT_EQ(r.bits(24), 0u);
    EXPECT_EQ(r.left(), 0u);

    CaptionStatement st;
    Bytes text = encodeAribUtf8("\u4E9C");
    // The encoder returns text codes alone, so control codes such as this one are added by the
    // caller.
    text.insert(text.begin(), 0x0C);  // CS: clear screen first
    st.units = {{data_unit::kStatementBody, text}};
    Bytes body = st.build();
    // The loop length 8 is the 5-byte unit header (1F, 20 and a 24-bit size) plus 3 bytes of text.
    // The leading 0x3F holds a zero TMD followed by six reserved ones.
    EXPECT_EQ(body, (Bytes{0x3F, 0x00, 0x00, 0x08, 0x1F, 0x20, 0x00, 0x00, 0x03, 0x0C, 0x30, 0x21}));

    DataGroup g;
    g.id = 0x01;
    g.version = 2;
    g.data = body;
    Bytes group = g.build();
    EXPECT_EQ(group[0], (0x01 << 2) | 2);
    EXPECT_EQ(size_t((group[3] << 8) | group[4]), body.size());
    EXPECT_EQ(group.size(), 5 + body.size() + 2);
    // Running the CRC over the group together with its own trailing CRC leaves zero when the two
    // agree.
    EXPECT_EQ(tsread::crc16Bitwise(group), 0u);
    g.corruptCrc = true;
    EXPECT_NE(tsread::crc16Bitwise(g.build()), 0u);
}

TEST(Caption, PesCarriesTheSynchronisedDataPacketAcrossPackets) {
    CaptionStatement st;
    // 500 bytes of text grow to 509 as a statement, 516 as a data group and 533 as a PES packet,
    // enough to need three TS packets of 184 payload bytes.
    st.units = {{data_unit::kStatementBody, Bytes(500, 0x21)}};
    DataGroup g;
    g.id = 0x21;  // group B, first language
    g.data = st.build();
    Bytes group = g.build();
    // The timestamp has bit 32 set, so a writer that kept just 32 bits would fail the comparison.
    PesPacket pes = captionPes(group, 0x1ABCDEF01ull);
    Bytes b = pes.build();
    EXPECT_EQ(b[3], 0xBD);
    EXPECT_EQ(b[6] & 0x04, 0x04);  // data_alignment_indicator
    EXPECT_EQ(b[7] >> 6, 2);
    EXPECT_EQ(tsread::readTimestamp(std::span(b).subspan(9, 5)), 0x1ABCDEF01ull);
    EXPECT_EQ(b[14], 0x80);  // data_identifier: synchronised PES
    EXPECT_EQ(b[15], 0xFF);  // private_stream_id
    EXPECT_EQ(b[16], 0xF0);  // no PES data packet header bytes
    TsWriter w;
    w.writeAll(0x130, packetisePes(b));
    EXPECT_EQ(w.packets(), 3u);
    auto pesBack = tsread::pesOf(w.stream(), 0x130);
    ASSERT_EQ(pesBack.size(), 1u);
    // Three packets offer 552 payload bytes for 533, and the 19 spare ones must not come back as
    // PES data.
    EXPECT_EQ(pesBack[0], b);
    EXPECT_EQ(Bytes(b.begin() + 17, b.end()), group);
    EXPECT_EQ(tsread::crc16Bitwise(Bytes(b.begin() + 17, b.end())), 0u);

    // Superimposed text: private_stream_2 without an optional header, data_identifier 0x81, two groups.
    Bytes s = superimposePes({group, group}).build();
    EXPECT_EQ(s[3], 0xBF);
    // The PES length counts what follows the length field: three data packet bytes and two groups
    // of 516, which makes 1035.
    EXPECT_EQ(size_t((s[4] << 8) | s[5]), 3 + 2 * group.size());
    EXPECT_EQ(s[6], 0x81);
    EXPECT_EQ(s[7], 0xFF);
    EXPECT_EQ(Bytes(s.begin() + 9, s.begin() + 9 + static_cast<ptrdiff_t>(group.size())), group);
}

TEST(Caption, DrcsDataUnitLayout) {
    DrcsFont font;
    font.depth = 0;
    font.width = 16;
    font.height = 18;
    // 16 x 18 pixels at one bit each are 288 bits, hence 36 bytes.
    font.pattern = Bytes(36, 0xA5);  // 1 bit per pixel
    DrcsFont geometric;
    geometric.fontId = 1;
    geometric.mode = 2;
    geometric.regionX = 3;
    geometric.regionY = 4;
    geometric.pattern = {9, 9};
    Bytes d = drcsData({{0x4121, {font, geometric}}});
    // One character code, 0x4121, with two fonts. The first font starts with its id and mode in
    // one byte, then depth, width and height. No pattern length is written, since those three
    // fields determine it.
    Bytes want = {1, 0x41, 0x21, 2, 0x00, 0, 16, 18};
    want.insert(want.end(), 36, 0xA5);
    // 0x12 is font id 1 with mode 2. The geometric form gives its region and then a 16-bit length,
    // 00 02, ahead of the data.
    Bytes tail = {0x12, 3, 4, 0, 2, 9, 9};
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(d, want);
    Bytes unit = writeDataUnits({{data_unit::kDrcs2Byte, d}});
    // The unit size is a 24-bit field. Here it is 8 + 36 + 7 = 51, so the two upper bytes are
    // zero.
    EXPECT_EQ(Bytes(unit.begin(), unit.begin() + 5), (Bytes{0x1F, 0x31, 0x00, 0x00, static_cast<uint8_t>(d.size())}));
}
