// The program record's stored layout (a file format), the defaults of both records, and the
// copy-out to a caller's record and buffers.
#include <gtest/gtest.h>

#include <cstring>

#include "filters/siparser/records.h"

namespace {

// Stores a record filled with telling values and reads the bytes back at fixed offsets, low byte
// first, so a moved or swapped field shows up as a wrong number. The same record then goes through
// store, load and store again, and a damaged image through load alone. The remaining tests work
// without a byte image: they check fresh records field by field and copy stored records into
// callers' buffers that are too short, exact, too long or absent.
WORD u16At(const StoredProgramInfo& s, std::size_t off) { return static_cast<WORD>(s[off] | (s[off + 1] << 8)); }
// The top byte is widened before its shift because as an int a value of 0x80 or more would run
// into the sign bit.
DWORD u32At(const StoredProgramInfo& s, std::size_t off) {
  return s[off] | (s[off + 1] << 8) | (s[off + 2] << 16) | (static_cast<DWORD>(s[off + 3]) << 24);
}

MPEG2_PROGRAM_INFO distinctRecord() {
  MPEG2_PROGRAM_INFO p = defaultProgramInfo();
  p.VirtualChannelNumber = 0x0101;
  p.TransportStreamNameLength = 3;
  // An invented address that nothing may dereference; it is non-null so that the zero expected at
  // offset 0x004 proves the store drops pointers.
  p.pTransportStreamName = reinterpret_cast<BYTE*>(0x1234);
  p.PMTPID = 0x0102;
  p.PCRPID = 0x0103;
  p.ProgramNumber = 0x0104;
  p.VideoPID = 0x0105;
  p.VideoStreamType = 3;
  for (int i = 0; i < kMaxAudio; ++i) {
    // A different value per index pins both ends of the array: AudioPID[0] is 0x0200 at 0x014, and
    // AudioPID[7] is 0x0207 fourteen bytes later at 0x022.
    p.AudioPID[i] = static_cast<WORD>(0x0200 + i);
    p.AudioStreamType[i] = 5 + i;
  }
  p.AudioCount = 8;
  p.SelectedAudioIndex = 2;
  p.SuperimposePID = 0x0300;
  for (int i = 0; i < kMaxCaption; ++i) {
    p.CaptionPID[i] = static_cast<WORD>(0x0400 + i);
    p.SubtitleInfo[i].LanguageCount = static_cast<BYTE>(i);
    for (int j = 0; j < kMaxSubtitleLanguages; ++j) {
      // i * 8 + j is unique for each pair, so mixing up caption and language indexes changes the
      // value: i = 7, j = 7 gives 63, hence page ID 0x703F in the last entry.
      p.SubtitleInfo[i].LanguageCode[j] = 0x656E6700u + static_cast<DWORD>(i * 8 + j);
      p.SubtitleInfo[i].CompositionPageID[j] = static_cast<WORD>(0x7000 + i * 8 + j);
    }
  }
  p.CaptionCount = 8;
  p.SelectedCaptionIndex = 1;
  for (int i = 0; i < kMaxPrivateData; ++i) p.PrivateDataPID[i] = static_cast<WORD>(0x0500 + i);
  p.PrivateDataCount = 32;
  for (int i = 0; i < kMaxDSMCC; ++i) {
    p.DSMCCPID[i] = static_cast<WORD>(0x0600 + i);
    // The types cycle from 0 to 4, so the last entry, index 31, holds 1; the row for 0x304 expects
    // that.
    p.DSMCCType[i] = static_cast<DWORD>(i % 5);
  }
  p.DSMCCCount = 32;
  p.ServiceProviderNameLength = 4;
  p.pServiceProviderName = reinterpret_cast<BYTE*>(0x5678);
  p.ServiceNameLength = 5;
  p.pServiceName = reinterpret_cast<BYTE*>(0x9ABC);
  // The seven flags count from 1 to 7 in the order of their slots from 0x320 to 0x338, so two
  // swapped neighbours are caught.
  p.EITPresentFollowingFlag = 1;
  p.EITScheduleFlag = 2;
  p.SuperimposePresent = 3;
  p.CaptionPresent = 4;
  p.FreeCAMode = 5;
  p.PrivateDataPresent = 6;
  p.DSMCCPresent = 7;
  return p;
}

TEST(StoredProgramInfo, FieldsSitAtTheirFileOffsets) {
  const StoredProgramInfo s = storeProgramInfo(distinctRecord());
  struct Field {
    std::size_t offset;
    int width;
    DWORD value;
  };
  // A subtitle entry takes 52 bytes: its count at +0, language codes from +4, page IDs from +36.
  // Eight entries from 0x060 end at 0x200, where CaptionCount sits. The gaps at 0x05E and 0x286,
  // each after a WORD array, must be zero, so that equal records give equal bytes.
  const Field fields[] = {
      {0x000, 2, 0x0101}, {0x002, 2, 3},      {0x004, 4, 0},          {0x008, 2, 0x0102}, {0x00A, 2, 0x0103},
      {0x00C, 2, 0x0104}, {0x00E, 2, 0x0105}, {0x010, 4, 3},          {0x014, 2, 0x0200}, {0x022, 2, 0x0207},
      {0x024, 4, 5},      {0x040, 4, 12},     {0x044, 2, 8},          {0x046, 2, 2},      {0x048, 2, 0xFFFF},
      {0x04A, 2, 0xFFFF}, {0x04C, 2, 0x0300}, {0x04E, 2, 0x0400},     {0x05C, 2, 0x0407}, {0x05E, 2, 0},
      {0x060, 1, 0},      {0x064, 4, 0x656E6700}, {0x084, 2, 0x7000}, {0x060 + 52 * 7, 1, 7},
      {0x060 + 52 * 7 + 36 + 14, 2, 0x703F}, {0x200, 2, 8},   {0x202, 2, 1},      {0x204, 2, 0x0500},
      {0x242, 2, 0x051F}, {0x244, 2, 32},     {0x246, 2, 0x0600},     {0x284, 2, 0x061F}, {0x286, 2, 0},
      {0x288, 4, 0},      {0x304, 4, 1},      {0x308, 2, 32},         {0x30C, 4, 12},     {0x310, 2, 4},
      {0x314, 4, 0},      {0x318, 2, 5},      {0x31C, 4, 0},          {0x320, 4, 1},      {0x324, 4, 2},
      {0x328, 4, 3},      {0x32C, 4, 4},      {0x330, 4, 5},          {0x334, 4, 6},      {0x338, 4, 7},
  };
  for (const Field& f : fields) {
    const DWORD got = f.width == 1 ? s[f.offset] : f.width == 2 ? u16At(s, f.offset) : u32At(s, f.offset);
    EXPECT_EQ(got, f.value) << "offset 0x" << std::hex << f.offset;
  }
}

TEST(StoredProgramInfo, RoundTripKeepsEveryByteButThePointers) {
  const MPEG2_PROGRAM_INFO original = distinctRecord();
  const StoredProgramInfo first = storeProgramInfo(original);
  const MPEG2_PROGRAM_INFO back = loadProgramInfo(first);
  EXPECT_EQ(back.pTransportStreamName, nullptr);
  EXPECT_EQ(back.pServiceProviderName, nullptr);
  EXPECT_EQ(back.pServiceName, nullptr);
  // Comparing the two images covers every stored field at once; the pointers cannot disturb it,
  // since their slots are written as zero both times.
  EXPECT_EQ(storeProgramInfo(back), first);
}

TEST(StoredProgramInfo, GarbagePointerSlotsAndOversizedCountsAreHarmless) {
  StoredProgramInfo s = storeProgramInfo(defaultProgramInfo());
  // These are the slots of the three name pointers. If load took them over, 0xABABABAB would come
  // back as an address.
  for (std::size_t off : {0x004u, 0x314u, 0x31Cu}) std::memset(&s[off], 0xAB, 4);
  // Setting the low byte is enough, as the default count leaves the high byte 0. Load must cut the
  // 200 to kMaxAudio, or a loop up to AudioCount would leave the array.
  s[0x044] = 200;  // AudioCount
  s[0x200] = 99;   // CaptionCount
  s[0x060] = 50;   // first subtitle language count
  const MPEG2_PROGRAM_INFO p = loadProgramInfo(s);
  EXPECT_EQ(p.pTransportStreamName, nullptr);
  EXPECT_EQ(p.pServiceName, nullptr);
  EXPECT_EQ(p.AudioCount, kMaxAudio);
  EXPECT_EQ(p.CaptionCount, kMaxCaption);
  EXPECT_EQ(p.SubtitleInfo[0].LanguageCount, kMaxSubtitleLanguages);
}

TEST(ProgramRecords, DefaultsAreTheFreshRecord) {
  const MPEG2_PROGRAM_INFO p = defaultProgramInfo();
  EXPECT_EQ(p.VideoStreamType, STREAM_TYPE_NONE);
  for (DWORD t : p.AudioStreamType) EXPECT_EQ(t, STREAM_TYPE_NONE);
  for (DWORD t : p.DSMCCType) EXPECT_EQ(t, DSMCC_TYPE_NONE);
  EXPECT_EQ(p.Reserved, 12u);
  // Unset PIDs are 0xFFFF rather than 0 because 0 is a real PID, the one that carries the PAT.
  for (WORD pid : {p.PMTPID, p.PCRPID, p.ProgramNumber, p.VideoPID, p.SuperimposePID, p.ReservedPID1, p.ReservedPID2})
    EXPECT_EQ(pid, 0xFFFF);
  for (WORD pid : p.AudioPID) EXPECT_EQ(pid, 0xFFFF);
  for (WORD pid : p.CaptionPID) EXPECT_EQ(pid, 0xFFFF);
  for (WORD pid : p.PrivateDataPID) EXPECT_EQ(pid, 0xFFFF);
  for (WORD pid : p.DSMCCPID) EXPECT_EQ(pid, 0xFFFF);
  EXPECT_EQ(p.AudioCount + p.CaptionCount + p.PrivateDataCount + p.DSMCCCount, 0);

  const EPG_PROGRAM_INFO e = defaultEPGProgramInfo();
  EXPECT_EQ(e.StartYear, 2006);
  EXPECT_EQ(e.StartMonth, 2);
  EXPECT_EQ(e.StartDay, 6);
  // 6 February 2006 was a Monday, which is 1 when Sunday counts as 0.
  EXPECT_EQ(e.StartDayOfWeek, 1);
  EXPECT_EQ(e.StartHour, 6);
  EXPECT_EQ(e.StartMinute + e.StartSecond + e.DurationHour + e.DurationMinute + e.DurationSecond, 0);
  EXPECT_EQ(e.Reserved, 12u);
  EXPECT_EQ(e.ServiceID, 0xFFFF);
  EXPECT_EQ(e.EventNameLength + e.EventTextLength, 0);
}

TEST(CopyOut, CopiesNamesIntoTheCallersBuffersAndNeverPastThem) {
  // There is no terminating zero: a name is bounded by its length field alone.
  BYTE name[] = {'N', 'H', 'K', '1'};
  BYTE provider[] = {'P', 'R'};
  MPEG2_PROGRAM_INFO stored = defaultProgramInfo();
  stored.VideoPID = 0x111;
  stored.ServiceNameLength = 4;
  stored.pServiceName = name;
  stored.ServiceProviderNameLength = 2;
  stored.pServiceProviderName = provider;

  // The caller's length works both ways: on entry it is the room in the buffer, on return the
  // number of bytes copied.
  struct Case {
    WORD callerServiceLength;
    bool serviceBuffer;
    WORD expectedLength;
  };
  const Case cases[] = {
      {4, true, 4},   // as reported
      {2, true, 2},   // shorter buffer: what fits
      {9, true, 4},   // longer buffer: the stored bytes only
      {4, false, 0},  // no buffer: length 0
  };
  for (const Case& c : cases) {
    BYTE buffer[16];
    std::memset(buffer, 0xEE, sizeof(buffer));
    MPEG2_PROGRAM_INFO caller{};
    caller.ServiceNameLength = c.callerServiceLength;
    caller.pServiceName = c.serviceBuffer ? buffer : nullptr;
    copyProgramInfoOut(stored, &caller);
    EXPECT_EQ(caller.ServiceNameLength, c.expectedLength);
    EXPECT_EQ(caller.pServiceName, c.serviceBuffer ? buffer : nullptr);
    EXPECT_EQ(std::memcmp(buffer, name, c.expectedLength), 0);
    if (c.serviceBuffer) {
      // Checks the first byte behind the copy: index 2 for a room of 2, index 4 for a room of 9,
      // since only four bytes are stored.
      EXPECT_EQ(buffer[std::min<int>(c.callerServiceLength, 4)], 0xEE);
    }
    EXPECT_EQ(caller.VideoPID, 0x111);
    // The provider name had no buffer from this caller.
    EXPECT_EQ(caller.ServiceProviderNameLength, 0);
    EXPECT_EQ(caller.pServiceProviderName, nullptr);
    EXPECT_EQ(caller.TransportStreamNameLength, 0);
  }
}

TEST(CopyOut, EventNameAndTextFollowTheSameRule) {
  BYTE name[] = {1, 2, 3};
  BYTE text[300];
  std::memset(text, 7, sizeof(text));
  EPG_PROGRAM_INFO stored = defaultEPGProgramInfo();
  stored.StartHour = 21;
  stored.EventNameLength = 3;
  stored.pEventName = name;
  // 300 does not fit in one byte, so a length narrowed to BYTE would become 44 and miss the 100
  // expected below.
  stored.EventTextLength = 300;
  stored.pEventText = text;
  BYTE nameOut[3];
  BYTE textOut[100];
  EPG_PROGRAM_INFO caller{};
  caller.EventNameLength = 3;
  caller.pEventName = nameOut;
  caller.EventTextLength = 100;
  caller.pEventText = textOut;
  copyEPGProgramInfoOut(stored, &caller);
  EXPECT_EQ(caller.StartHour, 21);
  EXPECT_EQ(caller.EventNameLength, 3);
  EXPECT_EQ(std::memcmp(nameOut, name, 3), 0);
  EXPECT_EQ(caller.EventTextLength, 100);
  EXPECT_EQ(caller.pEventText, textOut);
}

}  // namespace
