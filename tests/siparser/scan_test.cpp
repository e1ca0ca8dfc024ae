// Channel scans through the whole filter on streams from the TS builder: the program list each
// network type yields, the deadlines on the graph clock, and what stopping or re-triggering a
// running job leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "tests/siparser/channels.h"
#include "tests/siparser/program_reader.h"
#include "tests/siparser/rig.h"

namespace {

using namespace siparser_test;
using ::testing::ElementsAre;

// Runs channel scans from trigger to result, with a fresh ParserRig for each test. A typical test
// picks a network type, loads a stream, triggers the scan and feeds the tables until the job ends,
// then compares status, program list and PMT maps. A trigger only asks for a job and the
// supervisor starts it a little later, so tests wait for the running status before they feed or
// stop it. Times are measured on the virtual clock, which the job deadlines follow through the
// graph clock.
DWORD programCount(IOrrelSIParser* p) {
  DWORD n = 0;
  p->GetChannelProgramNumber(&n);
  return n;
}

TEST(ChannelScan, ISDBTYieldsTheFullSegmentProgramsWithChannelNumbersAndNames) {
  ParserRig rig;
  IOrrelSIParser* p = rig.parser();
  EXPECT_EQ(rig.scanChannel(13, 0, isdbtChannel().stream()), PARSER_SCAN_DONE);
  ASSERT_EQ(programCount(p), 2u);  // the one-segment service (PMT PID 0x1FC8) is not a program here

  // Program indexes start at 1, so 1 and 2 are the whole list and 3 lies beyond it.
  const ReadProgram a = readProgram(p, 1);
  EXPECT_EQ(a.info.ProgramNumber, 0x0400);
  EXPECT_EQ(a.info.VirtualChannelNumber, 0x0301);
  EXPECT_EQ(a.tsName, "TSNAME");
  EXPECT_EQ(a.provider, "PROV");
  EXPECT_EQ(a.service, "SVC-A");
  EXPECT_EQ(a.info.PMTPID, 0x01F0);
  EXPECT_EQ(a.info.PCRPID, 0x01FF);
  EXPECT_EQ(a.info.VideoPID, 0x0111);
  EXPECT_EQ(a.info.VideoStreamType, STREAM_TYPE_MPEG2_VIDEO);
  // The helper cuts the array at AudioCount, so this also proves that there are exactly two audio
  // streams.
  EXPECT_THAT(audioPids(a.info), ElementsAre(0x0112, 0x0113));
  EXPECT_THAT(audioTypes(a.info), ElementsAre(STREAM_TYPE_AAC_ADTS_AUDIO, STREAM_TYPE_AAC_ADTS_AUDIO));
  EXPECT_EQ(a.info.CaptionCount, 1);
  EXPECT_EQ(a.info.CaptionPID[0], 0x0130);
  EXPECT_EQ(a.info.CaptionPresent, 1u);
  EXPECT_EQ(a.info.SuperimposePID, 0x0138);
  EXPECT_EQ(a.info.SuperimposePresent, 1u);
  EXPECT_EQ(a.info.DSMCCCount, 1);
  EXPECT_EQ(a.info.DSMCCPID[0], 0x0140);
  EXPECT_EQ(a.info.DSMCCType[0], DSMCC_TYPE_D);
  EXPECT_EQ(a.info.EITScheduleFlag, 1u);
  EXPECT_EQ(a.info.EITPresentFollowingFlag, 1u);
  // ReservedPID1 still has its default, while ReservedPID2 has moved from 0xFFFF to 0x1FFF, the
  // PID of null packets.
  EXPECT_EQ(a.info.ReservedPID1, 0xFFFF);
  EXPECT_EQ(a.info.ReservedPID2, 0x1FFF);

  const ReadProgram b = readProgram(p, 2);
  EXPECT_EQ(b.info.ProgramNumber, 0x0401);
  EXPECT_EQ(b.info.VirtualChannelNumber, 0x0302);
  EXPECT_EQ(b.service, "DATA-B");  // a data service (type 0xC0) is named on ISDB
  EXPECT_EQ(b.info.VideoStreamType, STREAM_TYPE_H264_VIDEO);
  EXPECT_THAT(audioTypes(b.info), ElementsAre(STREAM_TYPE_AAC_LATM_AUDIO));
  EXPECT_EQ(b.info.PrivateDataCount, 1);
  EXPECT_EQ(b.info.PrivateDataPID[0], 0x0250);
  EXPECT_EQ(b.info.FreeCAMode, 1u);
  EXPECT_EQ(b.info.EITScheduleFlag, 0u);

  WORD count = 0;
  // The count has to be fetched before the maps: the copies write no more entries than the caller
  // was last told, and none if it never asked.
  ASSERT_EQ(p->GetTotalPayloadPMT(&count), S_OK);
  ASSERT_EQ(count, 2);
  WORD pids[2] = {}, numbers[2] = {};
  p->GetPayloadPMTPIDMap(pids);
  p->GetPayloadPMTProgramNumberMap(numbers);
  EXPECT_THAT(pids, ElementsAre(0x01F0, 0x01F1));
  EXPECT_THAT(numbers, ElementsAre(0x0400, 0x0401));
  EXPECT_EQ(readProgram(p, 3).info.ProgramNumber, 0);  // no third program
}

TEST(ChannelScan, ISDBSDropsTheLowerHierarchicalLayerAndNumbersByServiceId) {
  ParserRig rig;
  IOrrelSIParser* p = rig.parser();
  EXPECT_EQ(rig.scanChannel(9, 0, isdbsChannel().stream()), PARSER_SCAN_DONE);
  ASSERT_EQ(programCount(p), 2u);
  const ReadProgram a = readProgram(p, 1);
  EXPECT_EQ(a.info.VirtualChannelNumber, 0x0065);
  EXPECT_EQ(a.info.VideoPID, 0x0111);
  EXPECT_EQ(a.service, "BS-A");
  EXPECT_EQ(a.info.TransportStreamNameLength, 0);
  EXPECT_EQ(readProgram(p, 2).info.VirtualChannelNumber, 0x0066);
}

TEST(ChannelScan, DVBTakesLogicalChannelNumbersAudioDescriptorsAndSubtitles) {
  ParserRig rig;
  IOrrelSIParser* p = rig.parser();
  EXPECT_EQ(rig.scanChannel(4, 1, dvbtChannel().stream()), PARSER_SCAN_DONE);
  ASSERT_EQ(programCount(p), 2u);
  const ReadProgram a = readProgram(p, 1);
  EXPECT_EQ(a.info.VirtualChannelNumber, 5);
  EXPECT_EQ(a.service, "DVB One");
  EXPECT_THAT(audioPids(a.info), ElementsAre(0x0102, 0x0103, 0x0104, 0x0105));
  // Types and PIDs match by position: the last entry, PID 0x0105, is the MPEG-2 stream and the
  // three before it are AC-3.
  EXPECT_THAT(audioTypes(a.info),
              ElementsAre(STREAM_TYPE_AC3_AUDIO, STREAM_TYPE_AC3_AUDIO, STREAM_TYPE_AC3_AUDIO, STREAM_TYPE_MPEG2_AUDIO));
  EXPECT_EQ(a.info.CaptionCount, 1);
  EXPECT_EQ(a.info.CaptionPID[0], 0x0106);
  const DVB_SUBTITLE_INFO& sub = a.info.SubtitleInfo[0];
  ASSERT_EQ(sub.LanguageCount, 3);
  // A language code packs three ASCII letters into the low 24 bits, first letter highest: 0x65,
  // 0x6E, 0x67 is "eng", and 0x667261 is "fra".
  EXPECT_EQ(sub.LanguageCode[0], 0x656E67u);
  EXPECT_EQ(sub.LanguageCode[2], 0x667261u);
  EXPECT_EQ(sub.CompositionPageID[1], 2);
  EXPECT_EQ(a.info.SuperimposePID, 0x0107);  // teletext
  const ReadProgram b = readProgram(p, 2);
  EXPECT_EQ(b.info.VirtualChannelNumber, 7);
  EXPECT_EQ(b.service, "DVB Two HD");
  EXPECT_EQ(b.info.VideoStreamType, STREAM_TYPE_H264_VIDEO);
  EXPECT_THAT(audioTypes(b.info), ElementsAre(STREAM_TYPE_MPEG1_AUDIO, STREAM_TYPE_DTS_AUDIO));
}

TEST(ChannelScan, DVBWithoutNITReachesTheSDTAfterEightSeconds) {
  ParserRig rig;
  IOrrelSIParser* p = rig.parser();
  EXPECT_EQ(rig.scanChannel(4, 1, dvbtChannel(false).stream()), PARSER_SCAN_DONE);
  const ReadProgram a = readProgram(p, 1);
  EXPECT_EQ(a.service, "DVB One");
  // The logical channel number comes with the NIT, so it stays 0 here, while the name from the SDT
  // is still found.
  EXPECT_EQ(a.info.VirtualChannelNumber, 0);
}

TEST(ChannelScan, OtherDVBTypesWaitForTheNITUntilTheDeadline) {
  ParserRig rig;
  IOrrelSIParser* p = rig.parser();
  p->SetSIParsingType(2, 0);
  rig.setStream(dvbtChannel(false).stream());
  ASSERT_EQ(p->TrigerChannelParser(), S_OK);
  // Taken before the supervisor has started the job, so the measured span includes that delay; for
  // this reason only a lower bound is checked.
  const std::int64_t start = win32::monotonicNow();
  // Feeding may go on for 6000 rounds of 100 ms, or 600 virtual seconds, so it is the parser's own
  // deadline that ends the job.
  EXPECT_EQ(rig.feedUntilJobEnds(), PARSER_SCAN_TIME_OUT);
  EXPECT_GE(win32::monotonicNow() - start, 24 * win32::kTicksPerSecond);
  // What the scan found before the deadline stays readable.
  EXPECT_EQ(programCount(p), 2u);
  EXPECT_EQ(readProgram(p, 1).info.VideoPID, 0x0101);
  EXPECT_EQ(readProgram(p, 1).service, "");
}

TEST(ChannelScan, AStreamWithoutTablesTimesOutAfterTwentyFourSeconds) {
  ParserRig rig;
  IOrrelSIParser* p = rig.parser();
  p->SetSIParsingType(13, 0);
  sim::ts::TsWriter w;
  // Null packets keep data flowing through the filter without a single section, so the time-out
  // comes from missing tables and not from a silent source.
  w.writeNull(500);
  rig.setStream(asVector(w.take()));
  ASSERT_EQ(p->TrigerChannelParser(), S_OK);
  rig.waitUntilRunning();
  const std::int64_t start = win32::monotonicNow();
  // Starts at 9 so that the 0 below must have been written by the call.
  DWORD count = 9;
  EXPECT_EQ(p->GetChannelProgramNumber(&count), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(rig.feedUntilJobEnds(), PARSER_SCAN_TIME_OUT);
  const std::int64_t took = win32::monotonicNow() - start;
  EXPECT_GE(took, 24 * win32::kTicksPerSecond);
  // The three seconds of slack cover the 100 ms feeding steps and the 600 ms that feedUntilJobEnds
  // sleeps after the job has stopped.
  EXPECT_LT(took, 27 * win32::kTicksPerSecond);
  EXPECT_EQ(programCount(p), 0u);
}

TEST(ChannelScan, OneSegmentReceptionReadsEachPMTFromPID0x1FC8ForEightSeconds) {
  ParserRig rig;
  IOrrelSIParser* p = rig.parser();
  p->SetSIParsingType(11, 0);
  ChannelTables channel = isdbtChannel();
  // Adds a second one-segment service next to the one on 0x1FC8, so the scan has to gather more
  // than one PMT.
  channel.add(0x1FC9, {pmtOf(0x0409, 0x0911, {{0x1B, 0x0911, {streamId(0x81)}}, {0x0F, 0x0912, {}}})});
  rig.setStream(channel.stream());
  ASSERT_EQ(p->TrigerChannelParser(), S_OK);
  const std::int64_t start = win32::monotonicNow();
  EXPECT_EQ(rig.feedUntilJobEnds(), PARSER_SCAN_DONE);
  // Having found both PMTs does not end this scan early: it listens for the full eight seconds and
  // still finishes as done, not as timed out.
  EXPECT_GE(win32::monotonicNow() - start, 8 * win32::kTicksPerSecond);
  ASSERT_EQ(programCount(p), 2u);
  const ReadProgram a = readProgram(p, 1);
  // The type 13 scan leaves this service out of its list; type 11 lists it and leaves out the
  // programs on 0x01F0 and 0x01F1.
  EXPECT_EQ(a.info.PMTPID, 0x1FC8);
  EXPECT_EQ(a.info.ProgramNumber, 0x0408);
  EXPECT_EQ(a.info.CaptionPID[0], 0x0830);
  EXPECT_EQ(a.service, "ONESEG");
  EXPECT_EQ(a.info.VirtualChannelNumber, 0x030B);
  EXPECT_EQ(readProgram(p, 2).info.PMTPID, 0x1FC9);
}

TEST(ChannelScan, StoppingMidJobLeavesStatusStopAndTheListSoFar) {
  ParserRig rig;
  IOrrelSIParser* p = rig.parser();
  // Type 2 waits for a NIT that this stream lacks, so the job cannot finish by itself before its
  // 24-second deadline and the stop is sure to meet it running.
  p->SetSIParsingType(2, 0);
  rig.setStream(dvbtChannel(false).stream());
  ASSERT_EQ(p->TrigerChannelParser(), S_OK);
  rig.waitUntilRunning();
  // Twenty rounds are about two seconds of feeding, enough to fill the list yet far from the
  // deadline.
  rig.feedUntilJobEnds(20);
  ASSERT_EQ(p->StopParserEngine(), S_OK);
  EXPECT_EQ(rig.status(), STOP_PARSER_SCAN);
  Sleep(1000);  // the supervisor sees the job's end, but the job ended by cancellation
  // The supervisor must not replace the stop status with done or timed out when it notices that
  // the job has ended.
  EXPECT_EQ(rig.status(), STOP_PARSER_SCAN);
  EXPECT_FALSE(rig.object()->JobRunning());
  EXPECT_EQ(programCount(p), 2u);
}

TEST(ChannelScan, AnEPGTriggerCancelsARunningScanAndStartsAfresh) {
  ParserRig rig;
  IOrrelSIParser* p = rig.parser();
  p->SetSIParsingType(2, 0);
  rig.setStream(dvbtChannel(false).stream());
  ASSERT_EQ(p->TrigerChannelParser(), S_OK);
  rig.feedUntilJobEnds(20);
  EXPECT_EQ(rig.status(), PARSER_SCAN_RUNNING);
  ASSERT_EQ(p->TrigerEPGParser(0x0101, 0x0100, 0x0101, 0x0102, 0x0101), S_OK);
  // No wait is needed before these checks: the trigger has cancelled the old job by the time it
  // returns, and the new one starts only at a later supervisor cycle.
  EXPECT_EQ(rig.status(), STOP_PARSER_SCAN);
  EXPECT_FALSE(rig.object()->JobRunning());
  EXPECT_EQ(programCount(p), 0u);  // the cancelled scan's list is gone
  rig.waitUntilRunning();
  ASSERT_EQ(p->StopParserEngine(), S_OK);
}

TEST(ChannelScan, WithoutAGraphClockAJobRunsUntilItEndsByItself) {
  // With false the graph gets no reference clock, so the scan has to end by finding its tables.
  ParserRig rig(false);
  IOrrelSIParser* p = rig.parser();
  EXPECT_EQ(rig.scanChannel(13, 0, isdbtChannel().stream()), PARSER_SCAN_DONE);
  EXPECT_EQ(programCount(p), 2u);
}

// The caller sizes its arrays by the count it was given; a later scan that finds more programs
// must not make the copies run past them.
TEST(ChannelScan, ThePATMapCopiesKeepToTheCountTheCallerWasGiven) {
  ParserRig rig;
  IOrrelSIParser* p = rig.parser();
  EXPECT_EQ(rig.scanChannel(13, 0, isdbtChannel().stream()), PARSER_SCAN_DONE);
  // A caller that never asked for the count gets nothing written.
  std::array<WORD, 5> pids, numbers;
  // A PID has 13 bits and cannot exceed 0x1FFF, so 0xEEEE marks an entry that nobody wrote.
  pids.fill(0xEEEE);
  ASSERT_EQ(p->GetPayloadPMTPIDMap(pids.data()), S_OK);
  EXPECT_EQ(pids[0], 0xEEEE);

  WORD count = 0;
  // This call sets the limit of two entries that the later copies must respect.
  ASSERT_EQ(p->GetTotalPayloadPMT(&count), S_OK);
  ASSERT_EQ(count, 2);

  // A second scan meets a PAT of five programs (only the first two have a PMT on air).
  ChannelTables bigger = isdbtChannel();
  // Swaps the section list of the first table, the PAT, and leaves the others as they were.
  bigger.tables.front().second = {
      patOf(0x7FE0, {{0x0400, 0x01F0}, {0x0401, 0x01F1}, {0x0402, 0x01F2}, {0x0403, 0x01F3}, {0x0404, 0x01F4}})};
  rig.setStream(bigger.stream());
  // The count is deliberately not asked for again after this scan, so the limit of two has to
  // outlive the change to five programs.
  ASSERT_EQ(p->TrigerChannelParser(), S_OK);
  EXPECT_EQ(rig.feedUntilJobEnds(), PARSER_SCAN_DONE);

  // Two entries and guards behind them: the guards stay.
  pids.fill(0xEEEE);
  numbers.fill(0xEEEE);
  ASSERT_EQ(p->GetPayloadPMTPIDMap(pids.data()), S_OK);
  ASSERT_EQ(p->GetPayloadPMTProgramNumberMap(numbers.data()), S_OK);
  // A copy that used the new count would put 0x01F2 in the third entry, over the first guard.
  EXPECT_THAT(pids, ElementsAre(0x01F0, 0x01F1, 0xEEEE, 0xEEEE, 0xEEEE));
  EXPECT_THAT(numbers, ElementsAre(0x0400, 0x0401, 0xEEEE, 0xEEEE, 0xEEEE));

  // Asked again, the caller learns the new count and gets every entry.
  ASSERT_EQ(p->GetTotalPayloadPMT(&count), S_OK);
  ASSERT_EQ(count, 5);
  // The array is not refilled, so the three guards must now give way to 0x01F2, 0x01F3 and 0x01F4.
  ASSERT_EQ(p->GetPayloadPMTPIDMap(pids.data()), S_OK);
  EXPECT_THAT(pids, ElementsAre(0x01F0, 0x01F1, 0x01F2, 0x01F3, 0x01F4));

}

}  // namespace
