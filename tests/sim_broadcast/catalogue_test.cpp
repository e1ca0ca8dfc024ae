// The catalogue file: written and read back, malformed lines refused, and the look-ups a tuner
// model makes (off-centre tuning, satellite intermediate frequency, streams told apart by TSID).
#include <gtest/gtest.h>

#include "sim/broadcast/catalogue.h"

using namespace sim::broadcast;

namespace {

Catalogue sample() {
    Catalogue c;
    c.add({557'000'000, 6'000'000, 0x7FE0, Network::IsdbT, "t27.ts"});
    c.add({11'727'480'000, 34'500'000, 0x4010, Network::IsdbS, "bs_a.ts"});
    c.add({11'727'480'000, 34'500'000, 0x4011, Network::IsdbS, "bs_b.ts"});
    c.add({557'000'000, 6'000'000, 0x0BB9, Network::Atsc, "a.ts"});
    return c;
}

}  // namespace

TEST(Catalogue, FormatsAndParsesBack) {
    Catalogue c = sample();
    std::string text = c.format();
    EXPECT_NE(text.find("11727480000 34500000 0x4011 isdb-s bs_b.ts\n"), std::string::npos) << text;
    auto back = Catalogue::parse(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->entries(), c.entries());
}

TEST(Catalogue, SkipsCommentsBlankLinesAndCarriageReturns) {
    auto c = Catalogue::parse("# head\r\n\r\n   \n546000000\t8000000  0x2001 dvb-t2 d.ts\r\n  # indented comment\n");
    ASSERT_TRUE(c);
    ASSERT_EQ(c->entries().size(), 1u);
    EXPECT_EQ(c->entries()[0], (CatalogueEntry{546'000'000, 8'000'000, 0x2001, Network::DvbT2, "d.ts"}));
}

TEST(Catalogue, RefusesMalformedLinesAndNamesThem) {
    const char* bad[] = {
        "557000000 6000000 0x7FE0 isdb-t",                 // a field missing
        "557000000 6000000 0x7FE0 isdb-t a.ts extra",      // one too many
        "557MHz 6000000 0x7FE0 isdb-t a.ts",               // not a number
        "557000000 6000000 7FE0 isdb-t a.ts",              // TSID without 0x
        "557000000 6000000 0x17FE0 isdb-t a.ts",           // TSID beyond 16 bits
        "557000000 6000000 0x7FE0 dvb-c a.ts",             // unknown network
        "557000000 6000000 0x7FE0 isdb-t ../a.ts",         // leaves the folder
        "557000000 6000000 0x7FE0 isdb-t /etc/passwd",     // absolute path
        "557000000 6000000 0x7FE0 isdb-t ..",              // parent folder
        "-557000000 6000000 0x7FE0 isdb-t a.ts",           // negative
        "99999999999999999999 6000000 0x7FE0 isdb-t a.ts", // beyond 64 bits
    };
    for (const char* line : bad) {
        std::string error;
        std::string text = std::string("# ok\n551000000 6000000 0x7FE1 isdb-t b.ts\n") + line + "\n";
        EXPECT_FALSE(Catalogue::parse(text, &error)) << line;
        EXPECT_NE(error.find("line 3"), std::string::npos) << error;
    }
}

TEST(Catalogue, FindsTerrestrialStreamsWithinTheToleranceOnly) {
    Catalogue c = sample();
    // A receiver that adds 1/7 MHz to the plan's centre still finds the channel.
    const CatalogueEntry* e = c.find(Network::IsdbT, 557'143'000, 500'000);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->tsid, 0x7FE0);
    EXPECT_EQ(c.find(Network::IsdbT, 557'600'000, 500'000), nullptr);
    EXPECT_EQ(c.find(Network::IsdbT, 551'000'000, 500'000), nullptr);
    // The same frequency on another network is another stream.
    ASSERT_NE(c.find(Network::Atsc, 557'000'000, 0), nullptr);
    EXPECT_EQ(c.find(Network::Atsc, 557'000'000, 0)->file, "a.ts");
    EXPECT_EQ(c.find(Network::DvbT2, 557'000'000, 1'000'000), nullptr);
}

TEST(Catalogue, FindsSatelliteStreamsAtTheConvertedFrequencyByTsid) {
    Catalogue c = sample();
    // BS1 reaches the tuner at 11727.48 - 10678 = 1049.48 MHz.
    EXPECT_EQ(c.entries()[1].tunerFrequencyHz(), 1'049'480'000u);
    auto both = c.at(Network::IsdbS, 1'049'480'000, 0);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0]->tsid, 0x4010);
    EXPECT_EQ(both[1]->tsid, 0x4011);
    ASSERT_NE(c.find(Network::IsdbS, 1'049'480'000, 1000, 0x4011), nullptr);
    EXPECT_EQ(c.find(Network::IsdbS, 1'049'480'000, 1000, 0x4011)->file, "bs_b.ts");
    EXPECT_EQ(c.find(Network::IsdbS, 1'049'480'000, 1000)->file, "bs_a.ts");
    EXPECT_EQ(c.find(Network::IsdbS, 1'049'480'000, 1000, 0x4012), nullptr);
    EXPECT_EQ(c.find(Network::IsdbS, 11'727'480'000, 1000), nullptr);  // the downlink is not what a tuner is set to
}

TEST(Catalogue, LoadJoinsPathsToItsFolderAndReportsAMissingFile) {
    std::string error;
    EXPECT_FALSE(Catalogue::load("/nonexistent-folder-of-the-broadcast", &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
    Catalogue c = sample();
    EXPECT_EQ(c.path(c.entries()[0]), "t27.ts");
}
