// Tuning and device controls, program and guide records, and the demultiplexer's settings and
// counters, through the exports on a graph manager whose components are recording fakes.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "filters/demux/orrel_demux.h"
#include "filters/siparser/iorrelsiparser.h"
#include "filters/siparser/records.h"
#include "medialib/graph_manager.h"
#include "medialib/program_records.h"
#include "medialib/quillon.h"
#include "tests/medialib_kit/graph_fakes.h"

namespace {

using medialib::Component;
using medialib::MyFilterGraph;
using medialibkit::RecordingNetworkProvider;
using medialibkit::SlotCall;
using medialibkit::SlotLog;

// A plain counted COM object answering for one interface.
template <typename Interface>
class Counted : public Interface {
 public:
  // Only IUnknown and the one interface id handed over by the derived constructor are answered. A
  // refusal nulls the out pointer and leaves the count alone, while success adds a reference that
  // the caller has to release.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != iid_) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  // Release only lowers the count, and nothing is deleted at zero. The fakes are members of the
  // fixture, so deleting here would destroy an object the fixture still destroys itself.
  ULONG Release() override { return --refs_; }  // owned by the test
  ULONG refs() const { return refs_; }
  SlotLog& log() { return log_; }

 protected:
  // The derived fake passes its own interface id, because the template has no other way to know
  // which id belongs to Interface.
  explicit Counted(REFIID iid) : iid_(iid) {}
  SlotLog log_;

 private:
  IID iid_;
  // The count starts at 1 for the test's own reference. A balanced library therefore brings it
  // back to exactly 1, which TearDown checks.
  std::atomic<ULONG> refs_{1};
};

// The parser: scripted name lengths per 1-based index, every slot logged.
class FakeParser final : public Counted<IOrrelSIParser> {
 public:
  FakeParser() : Counted(IID_IOrrelSIParser) {}
  // Each entry holds the transport stream, provider and service name lengths in that order. Entry
  // 0 answers index 1, so {{3, 4, 5}, {0, 0, 0}} makes indexes 1 and 2 valid.
  std::vector<std::array<WORD, 3>> programNames;
  // Each entry holds the event name length and then the event text length, again with entry 0
  // answering index 1.
  std::vector<std::array<WORD, 2>> eventTexts;
  // The whole time is kept because the log entry for slot 19 carries only its year, month, day and
  // milliseconds.
  SYSTEMTIME lastTime{};

  // The first argument of record is the slot number and the list holds the call's arguments as
  // doubles, so numbers and addresses compare in one SlotCall. The result is what the test
  // scripted for that slot with fail, which lets a test make a single slot refuse.
  HRESULT SetSIParsingType(DWORD type, DWORD lcn) override { return log_.record(3, {double(type), double(lcn)}); }
  HRESULT GetParserStatus(DWORD* status) override {
    if (status) *status = PARSER_SCAN_DONE;
    return log_.record(4, {});
  }
  HRESULT StopParserEngine() override { return log_.record(5, {}); }
  HRESULT TrigerChannelParser() override { return log_.record(6, {}); }
  HRESULT GetChannelProgramNumber(DWORD* count) override {
    if (count) *count = static_cast<DWORD>(programNames.size());
    return log_.record(7, {});
  }
  HRESULT GetTransportProgramProviderServiceNameLength(DWORD index, WORD* ts, WORD* provider, WORD* service) override {
    const HRESULT hr = log_.record(8, {double(index)});
    // A scripted failure is returned as it is; otherwise index 0 or one past the last entry gives
    // E_FAIL. With two entries, index 3 fails. The lengths are written only after this check, so a
    // failing call leaves the caller's variables untouched.
    if (FAILED(hr) || index == 0 || index > programNames.size()) return FAILED(hr) ? hr : E_FAIL;
    *ts = programNames[index - 1][0];
    *provider = programNames[index - 1][1];
    *service = programNames[index - 1][2];
    return S_OK;
  }
  HRESULT GetProgramInfo(DWORD index, MPEG2_PROGRAM_INFO*) override { return log_.record(9, {double(index)}); }
  HRESULT TrigerEPGParser(DWORD sid, DWORD pmt, DWORD video, DWORD audio, DWORD pcr) override {
    return log_.record(10, {double(sid), double(pmt), double(video), double(audio), double(pcr)});
  }
  HRESULT GetTotalEPGItem(DWORD* count) override {
    if (count) *count = static_cast<DWORD>(eventTexts.size());
    return log_.record(11, {});
  }
  HRESULT GetEPGEventNameAndTextLength(DWORD index, WORD* name, WORD* text) override {
    const HRESULT hr = log_.record(12, {double(index)});
    // The same rule as for program names: the scripted result comes first, then the range check on
    // the 1-based index, and no length is written on failure.
    if (FAILED(hr) || index == 0 || index > eventTexts.size()) return FAILED(hr) ? hr : E_FAIL;
    *name = eventTexts[index - 1][0];
    *text = eventTexts[index - 1][1];
    return S_OK;
  }
  HRESULT GetInfomationEPG(DWORD index, EPG_PROGRAM_INFO*) override { return log_.record(13, {double(index)}); }
  HRESULT GetProgramTimeAndDateInfo(void*) override { return log_.record(14, {}); }
  HRESULT GetTotalPayloadPMT(WORD* count) override {
    // A fixed count, which the parser slot test reads back through its export.
    if (count) *count = 2;
    return log_.record(15, {});
  }
  HRESULT GetPayloadPMTPIDMap(WORD* pids) override { return log_.record(16, {RecordingNetworkProvider::at(pids)}); }
  HRESULT GetPayloadPMTProgramNumberMap(WORD* numbers) override {
    return log_.record(17, {RecordingNetworkProvider::at(numbers)});
  }
  HRESULT TrigerRunTimeParser(DWORD sid, DWORD pmt, DWORD video, DWORD audio, DWORD pcr) override {
    return log_.record(18, {double(sid), double(pmt), double(video), double(audio), double(pcr)});
  }
  HRESULT SetLastSystemTimeForScheduleEPGReference(SYSTEMTIME t) override {
    lastTime = t;
    return log_.record(19, {double(t.wYear), double(t.wMonth), double(t.wDay), double(t.wMilliseconds)});
  }
  HRESULT GetParserProgramHasBeenChangedFlag(DWORD* flag) override {
    return log_.record(20, {RecordingNetworkProvider::at(flag)});
  }
};

// The demultiplexer's private interface: slots numbered from 3 as callers reach them.
class FakeDemux final : public Counted<IOrrelTSDecryptDemux> {
 public:
  FakeDemux() : Counted(IID_IOrrelTSDecryptDemux) {}
  HRESULT SetDTVNetworkType(INT type) override { return log_.record(3, {double(type)}); }
  HRESULT SetTransportStreamRecordOutputType(DWORD) override { return log_.record(4, {}); }
  HRESULT SetTransportStreamRecordOutputFilterPID(DWORD, USHORT*) override { return log_.record(5, {}); }
  // The slot number jumps from 5 to 8 here. Tests script and count calls by these numbers, so they
  // have to stay in step with the numbers the tests use.
  HRESULT SetElementaryStreamSyncPCRPID(DWORD pid) override { return log_.record(8, {double(pid)}); }
  HRESULT SetProgramTuningFrequencyAndTSID(DWORD f, USHORT tsid) override {
    return log_.record(9, {double(f), double(tsid)});
  }
  HRESULT SetProgramServiceID(USHORT sid) override { return log_.record(10, {double(sid)}); }
  HRESULT CreateDemuxDataOutputPin(LPWSTR, AM_MEDIA_TYPE*, INT*) override { return log_.record(11, {}); }
  HRESULT DeleteDemuxDataOutputPin(INT) override { return log_.record(12, {}); }
  HRESULT MapPIDToDemuxDataOutputPin(INT, DWORD, DWORD*, DWORD) override { return log_.record(13, {}); }
  HRESULT UnmapPIDFromDemuxDataOutputPin(INT) override { return log_.record(14, {}); }
  HRESULT GetDataSyncMissCounter(DWORD* c) override { return counter(15, c, 7); }
  HRESULT GetReceivingDataCounter(DWORD* c) override { return counter(16, c, 1234); }
  HRESULT GetStreamDataErrorPackageContinuityCounter(DWORD* c) override { return counter(17, c, 3); }

 private:
  // The call is logged first, and the value is written only when the scripted result is a success.
  // A zero seen by a test after a scripted failure therefore comes from the export and not from
  // this fake.
  HRESULT counter(int slot, DWORD* c, DWORD value) {
    const HRESULT hr = log_.record(slot, {});
    if (SUCCEEDED(hr)) *c = value;
    return hr;
  }
};

// An initialised library with the front graph flag set and the fakes in its component slots.
class Controls : public ::testing::Test {
 protected:
  // The fakes are put in by hand, without building a graph, so the flag and the run state have to
  // be set by hand too. The state is Running because the parser triggers refuse in the paused and
  // stopped states.
  void SetUp() override {
    ASSERT_EQ(QLN_InitializeComponent(), TRUE);
    gm_ = medialib::graphManager();
    provider_ = RecordingNetworkProvider::create();
    gm_->setComponent(Component::NetworkProvider, static_cast<IBaseFilter*>(provider_.get()));
    gm_->setComponent(Component::SIParser, &parser_);
    gm_->setComponent(Component::Demultiplexer, &demux_);
    gm_->FrontGraphBuilt = 1;
    gm_->RunState = static_cast<DWORD>(medialib::RunStateCode::Running);
  }
  void TearDown() override {
    // gm_ is null when SetUp stopped early or when a test has already torn the library down
    // itself. In both cases there are no components left to release here.
    if (gm_ != nullptr) {
      // The flags describe a graph that was not really built, so they go back to zero before the
      // library is uninitialised.
      gm_->FrontGraphBuilt = gm_->PlayableGraphBuilt = gm_->RecordingActive = 0;
      gm_->releaseComponent(Component::NetworkProvider);
      gm_->releaseComponent(Component::SIParser);
      gm_->releaseComponent(Component::Demultiplexer);
    }
    // This can be the second call in a test that has already uninitialised the library, so the
    // export has to accept being called again.
    QLN_UninitializeComponent();
    // The allocator hook is global. Without this reset the failing allocator of one test would
    // stay in force for the next.
    medialib::setRecordAllocator(nullptr);
    // Both counts are read after the components are released and the library is down. A count
    // above 1 means an export kept a reference, and a count below 1 means one was released too
    // often.
    EXPECT_EQ(parser_.refs(), 1u);
    EXPECT_EQ(demux_.refs(), 1u);
  }
  // Reads the count without changing it: with n references AddRef makes n + 1, and the Release
  // that follows returns n. The cast goes through IBaseFilter to name one IUnknown base, since a
  // direct cast is ambiguous in a class that inherits several COM interfaces.
  ULONG providerRefs() {
    auto* unknown = static_cast<IUnknown*>(static_cast<IBaseFilter*>(provider_.get()));
    unknown->AddRef();
    return unknown->Release();
  }
  // An empty log gives slot -1, which matches no expected row. The comparison then fails with a
  // readable message, where back() on an empty vector would be undefined.
  SlotCall lastProviderCall() {
    const auto calls = provider_->log().calls();
    return calls.empty() ? SlotCall{-1, {}} : calls.back();
  }

  MyFilterGraph* gm_ = nullptr;
  // This reference keeps the provider alive after its component slot is released, so a test can
  // still read the log to show that nothing more arrived.
  dshowkit::Ref<RecordingNetworkProvider> provider_;
  FakeParser parser_;
  FakeDemux demux_;
};

// Turns an address into the same double the fakes log. A row that expects at(&x) therefore passes
// only if the export handed on the caller's own pointer and not a copy of the record.
double at(const void* p) { return RecordingNetworkProvider::at(p); }

// ---- tuning and device controls

TEST_F(Controls, EachForwardingExportReachesItsSlotWithItsArgumentsAndReleasesTheInterface) {
  // The rows below capture these variables by reference and compare their addresses, so they have
  // to live as long as the table.
  TuneChannelRequest tune{};
  TuningChannelStatus status{};
  BasebandParameter baseband{};
  WORD code = 0;
  BYTE key = 0;
  DWORD value = 0;
  std::array<BYTE, 64> i2c{};
  std::array<BYTE, 257> plp{};
  std::array<WORD, 3> pids{0x100, 0x200, 0x300};
  struct Row {
    const char* name;
    std::function<BOOL()> call;
    SlotCall expected;
  };
  // Most rows expect their arguments unchanged. The PLP rows do not: a first argument of 0 is
  // expected as 1 and a first argument of 5 as 0, while the second argument, 7, passes through.
  // The I2C read shows only the buffer, because its other arguments travel in an earlier call to
  // slot 26.
  const std::vector<Row> rows = {
      {"driver provider", [] { return QLN_SetDigitalTVDriverProvider(3); }, {3, {3}}},
      {"tune", [&] { return QLN_DTVTuneChannel(&tune); }, {5, {at(&tune)}}},
      {"modulation", [] { return QLN_DTVSetModulationType(9); }, {6, {9}}},
      {"get tune", [&] { return QLN_DTVGetTuneChannel(&tune); }, {7, {at(&tune)}}},
      {"status", [&] { return QLN_DTVObtainChannelStatus(&status); }, {8, {at(&status)}}},
      {"set baseband", [&] { return QLN_DTVSetBasebandParameter(&baseband); }, {9, {at(&baseband)}}},
      {"get baseband", [&] { return QLN_DTVObtainBasebandParameter(&baseband); }, {10, {at(&baseband)}}},
      {"remote", [&] { return QLN_GetRemoteControl(2, &code, &key); }, {13, {2, at(&code), at(&key)}}},
      {"reset stream", [] { return QLN_ResetDTVTransportStream(); }, {17, {}}},
      {"disconnect", [] { return QLN_DigitalTelevisionDeviceDisconnect(); }, {18, {}}},
      {"reconnect", [] { return QLN_DigitalTelevisionDeviceReconnect(); }, {19, {}}},
      {"re-enumerate", [] { return QLN_DigitalTelevisionDeviceReEnumerate(); }, {20, {}}},
      {"high GPIO", [] { return QLN_DigitalTelevisionDeviceSetHighGPIO(); }, {21, {}}},
      {"low GPIO", [] { return QLN_DigitalTelevisionDeviceSetLowGPIO(); }, {22, {}}},
      {"LNB circuit", [&] { return QLN_DigitalTelevisionDeviceCheckLNBPowerCircuit(&value); }, {23, {at(&value)}}},
      {"set LNB", [] { return QLN_DigitalTelevisionDeviceSetLNBPower(1); }, {24, {1}}},
      {"get LNB", [&] { return QLN_DigitalTelevisionDeviceGetLNBPower(&value); }, {25, {at(&value)}}},
      {"I2C transfer", [&] { return QLN_OrrelVaneTransferDataThroughDeviceI2C(i2c.data()); }, {27, {at(i2c.data())}}},
      {"I2C read", [&] { return QLN_OrrelVaneReadDataThroughDeviceI2C(0x1C0, 0x2AB, i2c.data(), 0x340); },
       {28, {at(i2c.data())}}},
      {"PLP auto", [] { return QLN_DVBT2SetPlpId(0, 7); }, {38, {1, 7}}},
      {"PLP given", [] { return QLN_DVBT2SetPlpId(5, 7); }, {38, {0, 7}}},
      {"PLP info", [&] { return QLN_DVBT2GetPlpIdInfo(plp.data()); }, {39, {at(plp.data())}}},
      {"PID filtering", [] { return QLN_SetHardwarePidFiltering(1); }, {40, {1}}},
      {"PID map", [&] { return QLN_SetHardwarePidFilteringPidMap(3, pids.data()); }, {41, {3, at(pids.data())}}},
      {"IO control", [] { return QLN_MultiTunerDevicePrivateIOControl(0x55); }, {42, {0x55}}},
      {"IO value", [&] { return QLN_MultiTunerDevicePrivateIOControlGetValue(6, &value); }, {43, {6, at(&value)}}},
  };
  // The count is taken once before the loop, so a reference leaked by any row shows up in that row
  // and under its name.
  const ULONG refs = providerRefs();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.call(), TRUE);
    EXPECT_EQ(lastProviderCall(), row.expected);
    EXPECT_EQ(providerRefs(), refs);
    // Each row runs a second time with its slot refusing. This covers the failure path, where the
    // export must return FALSE and still release the interface it obtained.
    provider_->log().fail(row.expected.slot, E_FAIL);
    EXPECT_EQ(row.call(), FALSE);
    EXPECT_EQ(providerRefs(), refs);
    // A scripted result stays until it is replaced. Slot 38 serves two rows, so leaving it failing
    // after the first would break the success check of the second.
    provider_->log().fail(row.expected.slot, S_OK);
  }
  // The I2C read was preset with the low bytes of the first, second and fourth argument.
  const auto calls = provider_->log().calls();
  // The whole log is searched because later rows have added calls since. The values are 0x1C0 cut
  // to 0xC0, 0x2AB to 0xAB and 0x340 to 0x40.
  EXPECT_NE(std::find(calls.begin(), calls.end(), SlotCall{26, {0xC0, 0xAB, 0x40}}), calls.end());

  const WCHAR name[] = u"Kit BDA Tuner";
  EXPECT_EQ(QLN_SetDigitalTVDeviceFilterFriendlyName(name), TRUE);
  // The friendly name arrives in a separate log with its own slot numbers. Slot 3 here is not the
  // slot 3 of the driver provider row.
  EXPECT_EQ(provider_->nameLog().calls().back(), (SlotCall{3, {at(name)}}));
  provider_->setNetworkType(DTV_NETWORK_ISDB_S);
  EXPECT_EQ(QLN_CheckDigitalTVNetworkType(), DWORD{DTV_NETWORK_ISDB_S});
  // The provider still holds the ISDB-S type, so the expected result shows that a failed query is
  // reported as no type and not as the last one known.
  provider_->log().fail(4, E_FAIL);
  EXPECT_EQ(QLN_CheckDigitalTVNetworkType(), kNetworkTypeNone);
  EXPECT_EQ(providerRefs(), refs);

  // Without a network provider every export fails, and the network type is "unknown".
  gm_->releaseComponent(Component::NetworkProvider);
  // Taken after the release and compared at the end: an equal size shows that no export still
  // reached the provider through an old pointer.
  const auto before = provider_->log().calls().size();
  for (const Row& row : rows) EXPECT_EQ(row.call(), FALSE) << row.name;
  EXPECT_EQ(QLN_SetDigitalTVDeviceFilterFriendlyName(name), FALSE);
  EXPECT_EQ(QLN_CheckDigitalTVNetworkType(), kNetworkTypeNone);
  std::array<BYTE, 8> buffer{};
  EXPECT_EQ(QLN_OrrelVaneReadMyDeviceDriverEeprom(0, 8, buffer.data()), FALSE);
  EXPECT_EQ(provider_->log().calls().size(), before);
}

TEST_F(Controls, NullRecordsAreRefusedBeforeTheProvider) {
  WORD code = 0;
  // Only the key pointer is null here, so one null output is enough for the refusal even though
  // the code pointer is valid.
  EXPECT_EQ(QLN_GetRemoteControl(0, &code, nullptr), FALSE);
  EXPECT_EQ(QLN_OrrelVaneTransferDataThroughDeviceI2C(nullptr), FALSE);
  EXPECT_EQ(QLN_OrrelVaneReadDataThroughDeviceI2C(1, 2, nullptr, 3), FALSE);
  // The log is completely empty, so the null buffer was refused before the preset on slot 26 as
  // well as before the read.
  EXPECT_TRUE(provider_->log().calls().empty());
}

TEST_F(Controls, AFailingI2CPresetSkipsTheRead) {
  std::array<BYTE, 64> data{};
  // The preset on slot 26 has to succeed before slot 28 may run, since a read after a refused
  // preset would use whatever address the device had before.
  provider_->log().fail(26, E_FAIL);
  EXPECT_EQ(QLN_OrrelVaneReadDataThroughDeviceI2C(1, 2, data.data(), 3), FALSE);
  EXPECT_EQ(provider_->log().count(28), 0);
  EXPECT_EQ(data[0], 0);
}

TEST_F(Controls, EepromPagesRoundTripAndLongerTransfersNeverReachTheDevice) {
  std::array<BYTE, 256> page{};
  // The factor 7 is odd, so the 256 bytes are all different even though the product wraps: index
  // 36 gives 253 and index 37 gives 260, stored as 4. A shifted or swapped byte would show in the
  // comparison.
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<BYTE>(i * 7 + 1);
  EXPECT_EQ(QLN_OrrelVaneWriteMyDeviceDriverEeprom(0, 256, page.data()), TRUE);
  EXPECT_EQ(provider_->eeprom(), page);
  // Slot 15 has to be the first call in the log, because it sets up the access that the transfer
  // then uses.
  EXPECT_EQ(provider_->log().calls().front(), (SlotCall{15, {0, 0, 256}}));
  std::array<BYTE, 256> back{};
  EXPECT_EQ(QLN_OrrelVaneReadMyDeviceDriverEeprom(0, 256, back.data()), TRUE);
  EXPECT_EQ(back, page);

  // One byte more than a full page of 256. Both directions must refuse it, and the unchanged log
  // size shows that not even the access on slot 15 was attempted.
  std::array<BYTE, 257> tooLong{};
  const auto calls = provider_->log().calls().size();
  EXPECT_EQ(QLN_OrrelVaneWriteMyDeviceDriverEeprom(0, 257, tooLong.data()), FALSE);
  EXPECT_EQ(QLN_OrrelVaneReadMyDeviceDriverEeprom(0, 257, tooLong.data()), FALSE);
  EXPECT_EQ(provider_->log().calls().size(), calls);

  // A refused access is not followed by the transfer.
  provider_->log().fail(15, E_FAIL);
  EXPECT_EQ(QLN_OrrelVaneReadMyDeviceDriverEeprom(16, 4, back.data()), FALSE);
  // The single call to slot 14 belongs to the round trip above, so the refused read added none.
  EXPECT_EQ(provider_->log().count(14), 1);
}

TEST_F(Controls, TheIdentityHeaderKeepsAll24BitsOfItsValue) {
  // The top byte 0xFF of the value does not fit into 24 bits and is dropped: 0xFF030201 is stored
  // as 1, 2, 3 and reads back as 0x030201.
  EXPECT_EQ(QLN_OrrelVaneWriteMyDeviceDriverVIDPID(0x1234, 0xABCD, 0xFF030201), TRUE);
  const auto eeprom = provider_->eeprom();
  // The layout is the byte 0xC0, then vendor, product and value, each with its low byte first:
  // 0x1234 becomes 34 12. That makes 1 + 2 + 2 + 3 = 8 bytes. The ninth byte is compared too, and
  // its 0 shows that the dropped 0xFF was not written behind the header.
  EXPECT_EQ((std::vector<BYTE>(eeprom.begin(), eeprom.begin() + 9)),
            (std::vector<BYTE>{0xC0, 0x34, 0x12, 0xCD, 0xAB, 1, 2, 3, 0}));
  WORD vendor = 0, product = 0;
  DWORD value = 0;
  EXPECT_EQ(QLN_OrrelVaneReadMyDeviceDriverVIDPID(&vendor, &product, &value), TRUE);
  EXPECT_EQ(vendor, 0x1234);
  EXPECT_EQ(product, 0xABCD);
  EXPECT_EQ(value, 0x030201u);
  EXPECT_EQ(provider_->eepromAccess().Length, 8u);

  auto blank = eeprom;
  // Only the first byte changes and the rest still holds a complete header, so the refusal can
  // depend on this byte alone.
  blank[0] = 0xFF;
  provider_->setEeprom(blank);
  // The outputs are filled with a value that is not in the header, so the checks below show that a
  // refused read writes none of them.
  vendor = product = 0x5555;
  value = 0x5555;
  EXPECT_EQ(QLN_OrrelVaneReadMyDeviceDriverVIDPID(&vendor, &product, &value), FALSE);
  EXPECT_EQ(vendor, 0x5555);
  EXPECT_EQ(product, 0x5555);
  EXPECT_EQ(value, 0x5555u);
}

// ---- program and guide records

TEST_F(Controls, RecordsAreMadeWithTheirDefaultsAndNameBuffersOfTheReportedSizes) {
  parser_.programNames = {{3, 4, 5}, {0, 0, 0}};
  MPEG2_PROGRAM_INFO* info = QLN_AllocateMemoryAndInitialForDesiredChannelProgramInfo(1);
  ASSERT_NE(info, nullptr);
  // The expected record is the default one with the scripted lengths put in. The name pointers are
  // copied from the result because their addresses cannot be known beforehand; they are checked
  // against null separately.
  MPEG2_PROGRAM_INFO want = defaultProgramInfo();
  want.TransportStreamNameLength = 3;
  want.ServiceProviderNameLength = 4;
  want.ServiceNameLength = 5;
  want.pTransportStreamName = info->pTransportStreamName;
  want.pServiceProviderName = info->pServiceProviderName;
  want.pServiceName = info->pServiceName;
  EXPECT_EQ(storeProgramInfo(*info), storeProgramInfo(want));
  EXPECT_EQ(info->TransportStreamNameLength, 3);
  EXPECT_EQ(info->ServiceProviderNameLength, 4);
  EXPECT_EQ(info->ServiceNameLength, 5);
  ASSERT_NE(info->pTransportStreamName, nullptr);
  ASSERT_NE(info->pServiceProviderName, nullptr);
  ASSERT_NE(info->pServiceName, nullptr);
  info->pServiceName[4] = 'x';  // the sanitizer run checks the buffer is at least this long
  QLN_ReleaseMemoryOfChannelProgramInfo(info);

  // Lengths of zero still give a record, but with null name pointers in place of empty buffers, so
  // a caller has to check a pointer before using it.
  MPEG2_PROGRAM_INFO* empty = QLN_AllocateMemoryAndInitialForDesiredChannelProgramInfo(2);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->pTransportStreamName, nullptr);
  EXPECT_EQ(empty->pServiceProviderName, nullptr);
  EXPECT_EQ(empty->pServiceName, nullptr);
  EXPECT_EQ(empty->ServiceNameLength, 0);
  QLN_ReleaseMemoryOfChannelProgramInfo(empty);
  // Only two programs are scripted, so the parser refuses index 3 and no record is returned.
  EXPECT_EQ(QLN_AllocateMemoryAndInitialForDesiredChannelProgramInfo(3), nullptr);

  // A text length of 300 does not fit into one byte. If it were cut to 8 bits anywhere on the way
  // it would come back as 44.
  parser_.eventTexts = {{6, 300}};
  EPG_PROGRAM_INFO* event = QLN_AllocateMemoryAndInitialForDesiredEPGInfo(1);
  ASSERT_NE(event, nullptr);
  // The default start is 6 February 2006, a Monday, which agrees with a day of week of 1 when
  // Sunday counts as 0.
  EXPECT_EQ(event->StartYear, 2006);
  EXPECT_EQ(event->StartMonth, 2);
  EXPECT_EQ(event->StartDay, 6);
  EXPECT_EQ(event->StartDayOfWeek, 1);
  EXPECT_EQ(event->StartHour, 6);
  EXPECT_EQ(event->Reserved, 12u);
  EXPECT_EQ(event->ServiceID, 0xFFFF);
  EXPECT_EQ(event->EventNameLength, 6);
  EXPECT_EQ(event->EventTextLength, 300);
  ASSERT_NE(event->pEventText, nullptr);
  // Writes the last byte of the 300, so a shorter buffer is caught when the test runs under the
  // address sanitizer.
  event->pEventText[299] = 'y';
  QLN_ReleaseMemoryOfEPGInfo(event);
  EXPECT_EQ(QLN_AllocateMemoryAndInitialForDesiredEPGInfo(2), nullptr);

  // No parser in the graph: no record.
  gm_->releaseComponent(Component::SIParser);
  EXPECT_EQ(QLN_AllocateMemoryAndInitialForDesiredChannelProgramInfo(1), nullptr);
  EXPECT_EQ(QLN_AllocateMemoryAndInitialForDesiredEPGInfo(1), nullptr);
}

// The budget is global because the allocator hook is a plain function pointer and cannot carry
// state of its own.
std::atomic<int> gAllocationsLeft{0};
// The old value is tested before it is lowered, so a budget of n lets n calls succeed and makes
// the next ones return null. With 2, the values seen are 2, 1 and 0, and the third call fails. The
// blocks come from malloc, so the library has to give them back in the matching way.
void* failingAllocator(std::size_t bytes) { return gAllocationsLeft-- > 0 ? std::malloc(bytes) : nullptr; }

TEST_F(Controls, AnAllocationFailingAtAnyStepLeavesNothingAllocated) {
  parser_.programNames = {{3, 4, 5}};
  parser_.eventTexts = {{6, 7}};
  medialib::setRecordAllocator(&failingAllocator);
  // Record and three names; record, name and text.
  for (int step = 0; step < 4; ++step) {
    // The step is the number of allocations that succeed first. At step 2 the record and one name
    // exist when the next name fails, and both have to be freed. The null result shows only the
    // refusal; a leak check is what shows the freeing.
    gAllocationsLeft = step;
    EXPECT_EQ(QLN_AllocateMemoryAndInitialForDesiredChannelProgramInfo(1), nullptr) << step;
  }
  for (int step = 0; step < 3; ++step) {
    gAllocationsLeft = step;
    EXPECT_EQ(QLN_AllocateMemoryAndInitialForDesiredEPGInfo(1), nullptr) << step;
  }
  // Exactly four allocations are enough for a complete record, which confirms that steps 0 to 3
  // above covered each point of failure.
  gAllocationsLeft = 4;
  MPEG2_PROGRAM_INFO* info = QLN_AllocateMemoryAndInitialForDesiredChannelProgramInfo(1);
  EXPECT_NE(info, nullptr);
  QLN_ReleaseMemoryOfChannelProgramInfo(info);
}

TEST_F(Controls, RecordsHeldAcrossAFullTeardownAreStillFreed) {
  parser_.programNames = {{3, 4, 5}};
  parser_.eventTexts = {{6, 7}};
  MPEG2_PROGRAM_INFO* info = QLN_AllocateMemoryAndInitialForDesiredChannelProgramInfo(1);
  EPG_PROGRAM_INFO* event = QLN_AllocateMemoryAndInitialForDesiredEPGInfo(1);
  ASSERT_NE(info, nullptr);
  ASSERT_NE(event, nullptr);
  // The fakes are taken out before the teardown, as TearDown would do, so that their counts are
  // back at 1 when the library goes down.
  gm_->FrontGraphBuilt = 0;
  gm_->releaseComponent(Component::NetworkProvider);
  gm_->releaseComponent(Component::SIParser);
  gm_->releaseComponent(Component::Demultiplexer);
  QLN_TearFilterGraph(1);
  QLN_UninitializeComponent();
  // Tells TearDown to skip its component work, because the manager was torn down above.
  gm_ = nullptr;
  // The leak check of the sanitizer run fails if these do nothing.
  QLN_ReleaseMemoryOfChannelProgramInfo(info);
  QLN_ReleaseMemoryOfEPGInfo(event);
  // Releasing null has to be accepted, here even with the library uninitialised.
  QLN_ReleaseMemoryOfChannelProgramInfo(nullptr);
  QLN_ReleaseMemoryOfEPGInfo(nullptr);
}

TEST_F(Controls, ParserExportsReachTheirSlots) {
  DWORD value = 0;
  std::array<WORD, 2> map{};
  struct Row {
    const char* name;
    std::function<BOOL()> call;
    SlotCall expected;
  };
  // The count and status rows expect no arguments because the fake does not log their pointers, so
  // they show only that the right slot was reached. Slots 8, 10, 12 and 19 are covered by the
  // record and guide tests.
  const std::vector<Row> rows = {
      {"parsing type", [] { return QLN_SetChannelSIParsingType(13, 1); }, {3, {13, 1}}},
      {"status", [&] { return QLN_CheckParserStatus(&value); }, {4, {}}},
      {"stop", [] { return QLN_StopParsingEngine(); }, {5, {}}},
      {"trigger channels", [] { return QLN_TrigerChannelParsing(); }, {6, {}}},
      {"program count", [&] { return QLN_GetTotalScanningChannelProgramNumber(&value); }, {7, {}}},
      {"program info", [] { return QLN_GetProgramInfo(2, nullptr); }, {9, {2}}},
      {"EPG count", [&] { return QLN_GetTotalEPGItem(&value); }, {11, {}}},
      {"EPG info", [] { return QLN_GetInfomationEPG(4, nullptr); }, {13, {4}}},
      {"PMT count", [&] { return QLN_GetTotalParsingPMT(&value); }, {15, {}}},
      {"PMT PIDs", [&] { return QLN_GetParsingPMTPIDMap(map.data()); }, {16, {at(map.data())}}},
      {"PMT programs", [&] { return QLN_GetParsingPMTProgramNumberMap(map.data()); }, {17, {at(map.data())}}},
      {"run time", [] { return QLN_TrigerRunTimeInformationScan(0x400, 0x101, 0x111, 0x112, 0x1FF); },
       {18, {0x400, 0x101, 0x111, 0x112, 0x1FF}}},
      {"changed", [&] { return QLN_OrrelVaneGetProgramChangeStatus(&value); }, {20, {at(&value)}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.call(), TRUE);
    EXPECT_EQ(parser_.log().calls().back(), row.expected);
    parser_.log().fail(row.expected.slot, E_FAIL);
    EXPECT_EQ(row.call(), FALSE);
    // Puts the slot back to success after the failure check, which the extra call to slot 15 after
    // the loop relies on.
    parser_.log().fail(row.expected.slot, S_OK);
  }
  // Several rows share this variable, so the export is called once more to be sure that the value
  // compared is its own.
  EXPECT_EQ(QLN_GetTotalParsingPMT(&value), TRUE);
  EXPECT_EQ(value, 2u);
}

TEST_F(Controls, TriggersNeedTheGraphRunningAndTheGuideServiceIsStoredFirst) {
  WORD sid = 0;
  // Before the first guide job the stored service is 0xFFFF, and reading it is already a success.
  EXPECT_EQ(QLN_GetCurrentEPGProgramServiceID(&sid), TRUE);
  EXPECT_EQ(sid, 0xFFFF);

  const SYSTEMTIME reference{2024, 5, 3, 17, 20, 30, 0, 999};
  // One export makes two parser calls: the reference time on slot 19 and then the job on slot 10,
  // which is why the last entry is slot 10.
  EXPECT_EQ(QLN_TrigerEPG(0x0400, reference, 0x101, 0x111, 0x112, 0x1FF), TRUE);
  EXPECT_EQ(parser_.log().calls().back(), (SlotCall{10, {0x400, 0x101, 0x111, 0x112, 0x1FF}}));
  // The milliseconds are compared to show that the reference time arrives complete and is not cut
  // to whole seconds.
  EXPECT_EQ(parser_.lastTime.wMilliseconds, 999);

  // A refused reference time stops the job, but the service is kept.
  parser_.log().fail(19, E_FAIL);
  EXPECT_EQ(QLN_TrigerEPG(0x0500, reference, 0, 0, 0, 0), FALSE);
  // The one call to slot 10 is from the job that succeeded, so the refused time stopped this one
  // before its trigger.
  EXPECT_EQ(parser_.log().count(10), 1);
  EXPECT_EQ(QLN_GetCurrentEPGProgramServiceID(&sid), TRUE);
  EXPECT_EQ(sid, 0x0500);

  const auto calls = parser_.log().calls().size();
  // In both states the calls must be refused before the parser is reached, as the unchanged log
  // size confirms. Setting the parsing type and reading the status follow the same rule as the
  // triggers.
  for (auto state : {medialib::RunStateCode::Paused, medialib::RunStateCode::Stopped}) {
    gm_->RunState = static_cast<DWORD>(state);
    DWORD status = 0;
    EXPECT_EQ(QLN_TrigerEPG(0x0600, reference, 0, 0, 0, 0), FALSE);
    EXPECT_EQ(QLN_TrigerRunTimeInformationScan(0x0600, 0, 0, 0, 0), FALSE);
    EXPECT_EQ(QLN_TrigerChannelParsing(), FALSE);
    EXPECT_EQ(QLN_SetChannelSIParsingType(13, 0), FALSE);
    EXPECT_EQ(QLN_CheckParserStatus(&status), FALSE);
  }
  EXPECT_EQ(parser_.log().calls().size(), calls);
  EXPECT_EQ(QLN_GetCurrentEPGProgramServiceID(&sid), TRUE);
  // The service is still 0x0500 and not 0x0600, so the run state is checked before the service is
  // stored. A job refused for its state leaves no trace, unlike one the parser refuses later.
  EXPECT_EQ(sid, 0x0500);
}

// ---- demultiplexer settings and counters

TEST_F(Controls, SettingsReadBackWhatWasGivenEvenWhenTheDemultiplexerRefusedIt) {
  // The starting values differ from the expected defaults, 1 against 0 and 0 against 0xFFFF, so a
  // getter that writes nothing would be noticed.
  DWORD frequency = 1;
  WORD tsid = 0, pcr = 0, sid = 0;
  EXPECT_EQ(QLN_GetCurrentDemuxProgramTuningFrequencyAndTSID(&frequency, &tsid), TRUE);
  EXPECT_EQ(QLN_GetCurrentDemuxSyncPCRPID(&pcr), TRUE);
  EXPECT_EQ(QLN_GetCurrentDemuxProgramServiceID(&sid), TRUE);
  EXPECT_EQ(frequency, 0u);
  EXPECT_EQ(tsid, 0xFFFF);
  EXPECT_EQ(pcr, 0xFFFF);
  EXPECT_EQ(sid, 0xFFFF);

  EXPECT_EQ(QLN_SetDemuxProgramTuningFrequencyAndTSID(557143, 0x7FE1), TRUE);
  EXPECT_EQ(demux_.log().calls().back(), (SlotCall{9, {557143, 0x7FE1}}));
  EXPECT_EQ(QLN_SetDemuxProgramServiceID(0x0401), TRUE);
  EXPECT_EQ(demux_.log().calls().back(), (SlotCall{10, {0x0401}}));

  demux_.log().fail(8, E_FAIL);
  // The setter reports the refusal, yet the getter returns the new PID. A FALSE from a setter
  // therefore does not mean that the old setting is still stored.
  EXPECT_EQ(QLN_SetDemuxSyncPCRPID(0x0111), FALSE);
  EXPECT_EQ(QLN_GetCurrentDemuxSyncPCRPID(&pcr), TRUE);
  EXPECT_EQ(pcr, 0x0111);

  gm_->releaseComponent(Component::Demultiplexer);
  // The values differ from the ones set earlier, so the values read back can only come from these
  // calls, made with no demultiplexer in the graph.
  EXPECT_EQ(QLN_SetDemuxProgramTuningFrequencyAndTSID(473143, 0x7FE2), FALSE);
  EXPECT_EQ(QLN_SetDemuxProgramServiceID(0x0402), FALSE);
  EXPECT_EQ(QLN_GetCurrentDemuxProgramTuningFrequencyAndTSID(&frequency, &tsid), TRUE);
  EXPECT_EQ(QLN_GetCurrentDemuxProgramServiceID(&sid), TRUE);
  EXPECT_EQ(frequency, 473143u);
  EXPECT_EQ(tsid, 0x7FE2);
  EXPECT_EQ(sid, 0x0402);
}

TEST_F(Controls, CountersReadTheDemultiplexerOnlyWithAPlayableGraph) {
  // The starting value 9 is neither 0 nor one of the fake's counters, so each result compared
  // below must really have been written.
  DWORD received = 9, continuity = 9, syncMiss = 9;
  EXPECT_EQ(QLN_GetDTVRuningReceivingDataCounter(&received), TRUE);
  EXPECT_EQ(QLN_GetDTVStreamDataErrorPackageContinuityCounter(&continuity), TRUE);
  // Without a playable graph the exports differ: the first two succeed with a count of 0, while
  // this one fails. The demultiplexer is in its slot all the time, so the empty log shows that the
  // flag alone keeps them from calling it.
  EXPECT_EQ(QLN_GetDataSyncMissCounterFromSpecialISDB1SegmentDeviceReceiver(&syncMiss), FALSE);
  EXPECT_EQ(received, 0u);
  EXPECT_EQ(continuity, 0u);
  EXPECT_TRUE(demux_.log().calls().empty());

  gm_->PlayableGraphBuilt = 1;
  EXPECT_EQ(QLN_GetDTVRuningReceivingDataCounter(&received), TRUE);
  EXPECT_EQ(QLN_GetDTVStreamDataErrorPackageContinuityCounter(&continuity), TRUE);
  EXPECT_EQ(QLN_GetDataSyncMissCounterFromSpecialISDB1SegmentDeviceReceiver(&syncMiss), TRUE);
  EXPECT_EQ(received, 1234u);
  EXPECT_EQ(continuity, 3u);
  EXPECT_EQ(syncMiss, 7u);

  demux_.log().fail(15, E_FAIL);
  EXPECT_EQ(QLN_GetDataSyncMissCounterFromSpecialISDB1SegmentDeviceReceiver(&syncMiss), FALSE);
  // The variable held 7 from the call before, and the fake writes nothing on failure, so the
  // export itself sets the count to 0.
  EXPECT_EQ(syncMiss, 0u);
  demux_.log().fail(16, E_FAIL);
  EXPECT_EQ(QLN_GetDTVRuningReceivingDataCounter(&received), FALSE);
}

}  // namespace
