// One table of every export against every state of the graph manager: no graph manager, and each
// combination of the front graph, a playable graph and a recording (plus the clipping window).
// An export either acts or is refused, as its gate says; a refused call returns its failure value,
// leaves a refusal in the trace and changes nothing.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include "medialib/export_frame.h"
#include "medialib/export_table.h"
#include "medialib/graph_manager.h"
#include "platform/win32/trace.h"
#include "tests/medialib/golden_exports.h"

namespace {

using medialib::MyFilterGraph;

// ---- calling any export with harmless or absurd arguments

// Out buffers for any pointer argument: zeroed, large enough for every record an export takes and
// for every list an export may accept (8,192 PIDs).
alignas(16) std::array<BYTE, 65536> g_scratch{};

// The argument set is chosen once per run, not per export: harmless() turns the current choice
// into a value for each parameter type, so a new export is covered by all three sets without code
// of its own.
enum class Arguments {
  Harmless,        // pointers to the zeroed scratch, numbers 0, speeds 1.0
  NullsAndAbsurd,  // null pointers, numbers with every bit set, absurd speeds
  BuffersAndHuge,  // pointers to the scratch with counts and lengths far beyond it
};
// A global, because the probes in kProbes take no parameters and have no other way to learn which
// set to use. The gate test counts on finding Harmless here, so whoever changes it must put it
// back.
Arguments g_arguments = Arguments::Harmless;

// Builds one argument from its type alone, choosing the branch at compile time. Pointers and
// floating-point types are taken first, then whatever is neither an integer nor an enum counts as
// a record, and the last branch keeps the integers and enums. Only the chosen branch is
// instantiated, so each may use expressions that would not compile for the other kinds.
template <typename T>
T harmless() {
  if constexpr (std::is_pointer_v<T>) {
    // BuffersAndHuge gets the scratch too; only NullsAndAbsurd passes null. Every pointer argument
    // of one call receives the same address, so an export with two out pointers writes both
    // results over the same bytes.
    return g_arguments == Arguments::NullsAndAbsurd ? nullptr : reinterpret_cast<T>(g_scratch.data());
  } else if constexpr (std::is_floating_point_v<T>) {
    // NaN makes every ordered comparison false, so a range check of the form "below minimum or
    // above maximum" does not stop it, while -1e300 is an ordinary number that such a check does
    // catch. The braces forbid narrowing: -1e300 does not fit a float, so a float parameter would
    // fail to compile here.
    switch (g_arguments) {
      case Arguments::Harmless:
        return T{1.0};
      case Arguments::NullsAndAbsurd:
        return std::numeric_limits<T>::quiet_NaN();
      case Arguments::BuffersAndHuge:
        return T{-1e300};
    }
    // Every enumerator has returned by now; this covers only a value outside the three and keeps a
    // return on every path.
    return T{};
  } else if constexpr (!std::is_integral_v<T> && !std::is_enum_v<T>) {
    // A record by value: zeroed, or every byte set.
    T value;
    // The fill covers the whole object, padding included, and is only valid for trivially copyable
    // records. Both hostile sets use 0xFF: a SYSTEMTIME passed by value then has 65535 in each of
    // its fields, month and hour included.
    std::memset(static_cast<void*>(&value), g_arguments == Arguments::Harmless ? 0 : 0xFF, sizeof value);
    return value;
  } else {
    // All bits set means 4294967295 for a DWORD, 65535 for a WORD and -1 for a signed int, so one
    // value tries both the largest unsigned count and a negative one. With the huge set a DWORD
    // gets 1073741824, which times four is 2^32 and wraps to 0 in 32 bits, so a size check made on
    // the product would see nothing to refuse.
    switch (g_arguments) {
      case Arguments::Harmless:
        return T{};
      case Arguments::NullsAndAbsurd:
        return static_cast<T>(~std::uint64_t{0});
      case Arguments::BuffersAndHuge:
        // 2^30 entries of four bytes overflow 32-bit arithmetic; narrower numbers take their largest.
        return sizeof(T) >= 4 ? static_cast<T>(0x40000000u) : std::numeric_limits<T>::max();
    }
    return T{};
  }
}

// The call's result as a number (0 for exports without one, the address for pointers).
template <typename R, typename... A>
std::uint64_t callHarmlessly(R (*function)(A...)) {
  // Clears what the previous export wrote, so each call starts from empty strings and zero counts
  // and no result depends on the order of the table. A list of 8,192 four-byte entries takes
  // 32,768 of the 65,536 bytes.
  g_scratch.fill(0);
  // The three kinds of result need separate branches because a void call cannot be converted and a
  // pointer needs reinterpret_cast. The parameter types A are deduced from the export's own
  // signature, so a changed signature is followed without an edit here.
  if constexpr (std::is_void_v<R>) {
    function(harmless<A>()...);
    return 0;
  } else if constexpr (std::is_pointer_v<R>) {
    // A null pointer becomes 0, the value refusalResult() expects from a refused export that
    // returns a pointer.
    return reinterpret_cast<std::uintptr_t>(function(harmless<A>()...));
  } else {
    // A signed result is sign-extended: -1 from an int becomes 64 set bits, while 0xFFFFFFFF from
    // a DWORD stays 4294967295. An expected value in refusalResult() has to be written with that
    // in mind.
    return static_cast<std::uint64_t>(function(harmless<A>()...));
  }
}

// Makes a separate function without parameters for each export, so that exports of quite different
// signatures fit the single pointer type in Probe. The export is a template argument, hence
// nothing has to be stored or captured.
template <auto Function>
std::uint64_t probe() {
  return callHarmlessly(Function);
}

// The record releases free what the library allocated whatever the graph's state; the harmless
// record for them is none.
template <auto Release>
std::uint64_t releaseNothing() {
  // The scratch must not be passed here, since it is static storage that the library did not
  // allocate. Null goes in under every argument set, because g_arguments is not consulted.
  Release(nullptr);
  return 0;
}

// One row of the table: the export's ordinal, and a call that fills in the arguments by itself and
// returns the result as a number.
struct Probe {
  WORD ordinal;
  std::uint64_t (*call)();
};

// Rows must stand in the same order as kGoldenExports, because the gate test pairs the two tables
// by index. The ordinals have gaps: 113 to 115, 171 to 183 and 200 to 202 have no row, so an index
// is not an ordinal minus one. A new export needs a row at the matching place in both tables.
const auto kProbes = std::to_array<Probe>({
    {1, &probe<&QLN_RegisterComponentToSystem>},
    {2, &probe<&QLN_UnRegisterComponentFromSystem>},
    {3, &probe<&QLN_QueryTotalDigitalTVDeviceAvailable>},
    {4, &probe<&QLN_QueryTotalAnalogTVDeviceAvailable>},
    {5, &probe<&QLN_QueryTotalCaptureDeviceAvailable>},
    {6, &probe<&QLN_QueryDigitalTVDeviceFriendlyNameAndDisplayName>},
    {7, &probe<&QLN_QueryAnalogTVDeviceFriendlyNameAndDisplayName>},
    {8, &probe<&QLN_QueryCaptureDeviceFriendlyNameAndDisplayName>},
    {9, &probe<&QLN_QuerySelectedTVDeviceCapability>},
    {10, &probe<&QLN_QuerySelectedTVDeviceNameString>},
    {11, &probe<&QLN_SetMediaDeviceDedicated>},
    {12, &probe<&QLN_CheckMediaDeviceDedicatedExist>},
    {13, &probe<&QLN_SetDigitalTVDeviceFilterFriendlyName>},
    {14, &probe<&QLN_SetDigitalTVDriverProvider>},
    {15, &probe<&QLN_CheckDigitalTVNetworkType>},
    {16, &probe<&QLN_ChangeDefaultMpegCodec>},
    {17, &probe<&QLN_InitializeComponent>},
    {18, &probe<&QLN_UninitializeComponent>},
    {19, &probe<&QLN_PresetAssociatedAVComponentToNonDigitalTelevisionFilterGraph>},
    {20, &probe<&QLN_AutoConstructPlayMediaFileFilterGraph>},
    {21, &probe<&QLN_AutoConstructPlayASFFileFilterGraph>},
    {22, &probe<&QLN_GetPlayMediaFileTotalTimeFormatUnit>},
    {23, &probe<&QLN_GetPlayMediaFileTimeFormatUnitCurrentPosition>},
    {24, &probe<&QLN_SetPlayMediaFileTimeFormatUnitCurrentPosition>},
    {25, &probe<&QLN_AutoConstructDvCameraAndVCRFilterGraph>},
    {26, &probe<&QLN_AutoConstructFilterGraphForAnalogTV>},
    {27, &probe<&QLN_AutoConstructFrontFilterGraphForDigitalTV>},
    {28, &probe<&QLN_PresetVideoAvailableStreamSource>},
    {29, &probe<&QLN_AutoConstructRearFilterGraphForDigitalTV>},
    {30, &probe<&QLN_ManualCreateTransportStreamDemuxChannel>},
    {31, &probe<&QLN_ManualRemoveTransportStreamDemuxChannel>},
    {32, &probe<&QLN_RunFilterGraph>},
    {33, &probe<&QLN_PauseFilterGraph>},
    {34, &probe<&QLN_StopFilterGraph>},
    {35, &probe<&QLN_StartRecordTransportStream>},
    {36, &probe<&QLN_StopRecordTransportStream>},
    {37, &probe<&QLN_StartRecordMpegStream>},
    {38, &probe<&QLN_StopRecordMpegStream>},
    {39, &probe<&QLN_StartRecordMpegAV>},
    {40, &probe<&QLN_StopRecordMpegAV>},
    {41, &probe<&QLN_StartRecordASFAV>},
    {42, &probe<&QLN_StopRecordASFAV>},
    {43, &probe<&QLN_CaptureImage>},
    {44, &probe<&QLN_StartBurningMpegStream>},
    {45, &probe<&QLN_StopBurningMpegStream>},
    {46, &probe<&QLN_TearFilterGraph>},
    {47, &probe<&QLN_InquireAnalogTelevisionChannelFrequency>},
    {48, &probe<&QLN_ATVGetCountryTVFormate>},
    {49, &probe<&QLN_ATVGetCountryTVBandwidthMinMaxChannelNumber>},
    {50, &probe<&QLN_AnalogRadioGetMinMaxStepFrequency>},
    {51, &probe<&QLN_ATVGetAvailableTVVideoFormats>},
    {52, &probe<&QLN_ATVGetAvailableTVAudioModes>},
    {53, &probe<&QLN_ATVGetAvailableTunerModes>},
    {54, &probe<&QLN_ATVDevicePreconfig>},
    {55, &probe<&QLN_ATVGetCurrentConfigCountryBandwidthMinMaxChannelNumber>},
    {56, &probe<&QLN_ATVSetCountryAndInitialRelatedInnerInformation>},
    {57, &probe<&QLN_ATVSetSignalSource>},
    {58, &probe<&QLN_ATVSetAudioOutput>},
    {59, &probe<&QLN_ATVSetTunerMode>},
    {60, &probe<&QLN_ATVSetTvAntennaType>},
    {61, &probe<&QLN_ATVSetTunerDeviceIndex>},
    {62, &probe<&QLN_ATVSetVideoFormat>},
    {63, &probe<&QLN_ATVSetFrequencyInHz>},
    {64, &probe<&QLN_ATVTuneChannelNumber>},
    {65, &probe<&QLN_ATVGetDeviceConfig>},
    {66, &probe<&QLN_ATVGetDeviceLastTuningFrequency>},
    {67, &probe<&QLN_ATVCheckChannelLock>},
    {68, &probe<&QLN_ATVObtainChannelTuningAVFrequencyInformation>},
    {69, &probe<&QLN_ATVCheckVideoPresent>},
    {70, &probe<&QLN_ATVGetAudioStandard>},
    {71, &probe<&QLN_ATVSoftwareResetDevice>},
    {72, &probe<&QLN_DTVTuneChannel>},
    {73, &probe<&QLN_DTVGetTuneChannel>},
    {74, &probe<&QLN_DTVSetModulationType>},
    {75, &probe<&QLN_DTVSetBasebandParameter>},
    {76, &probe<&QLN_DTVObtainBasebandParameter>},
    {77, &probe<&QLN_DTVObtainChannelStatus>},
    {78, &probe<&QLN_GetRemoteControl>},
    {79, &probe<&QLN_GetVideoCodecTotalExistence>},
    {80, &probe<&QLN_GetVideoCodecInterface>},
    {81, &probe<&QLN_GetClippingWindowNativeVideoSize>},
    {82, &probe<&QLN_MiscellaneousSetting>},
    {83, &probe<&QLN_SetChannelSIParsingType>},
    {84, &probe<&QLN_TrigerChannelParsing>},
    {85, &probe<&QLN_GetTotalScanningChannelProgramNumber>},
    {86, &probe<&QLN_AllocateMemoryAndInitialForDesiredChannelProgramInfo>},
    {87, &releaseNothing<&QLN_ReleaseMemoryOfChannelProgramInfo>},
    {88, &probe<&QLN_GetProgramInfo>},
    {89, &probe<&QLN_TrigerEPG>},
    {90, &probe<&QLN_GetTotalEPGItem>},
    {91, &probe<&QLN_AllocateMemoryAndInitialForDesiredEPGInfo>},
    {92, &releaseNothing<&QLN_ReleaseMemoryOfEPGInfo>},
    {93, &probe<&QLN_GetInfomationEPG>},
    {94, &probe<&QLN_OpenTeletext>},
    {95, &probe<&QLN_GetTotalTELETEXTPage>},
    {96, &probe<&QLN_TELETEXTPageUp>},
    {97, &probe<&QLN_TELETEXTPageDown>},
    {98, &probe<&QLN_TeletextPageIndex>},
    {99, &probe<&QLN_TeletextCurrentPageRefresh>},
    {100, &probe<&QLN_CloseTeletext>},
    {101, &probe<&QLN_GetLocalTime>},
    {102, &probe<&QLN_RegistryOperation>},
    {103, &probe<&QLN_OrrelVaneReadMyDeviceDriverVIDPID>},
    {104, &probe<&QLN_OrrelVaneWriteMyDeviceDriverVIDPID>},
    {105, &probe<&QLN_GetTotalParsingPMT>},
    {106, &probe<&QLN_GetParsingPMTPIDMap>},
    {107, &probe<&QLN_GetParsingPMTProgramNumberMap>},
    {108, &probe<&QLN_GetVideoRenderFilterProcAmpRange>},
    {109, &probe<&QLN_GetCaptureTypeDeviceVideoProcAmpRange>},
    {110, &probe<&QLN_SetPATInformationForSpecialISDBT1SegmentDeviceReceiver>},
    {111, &probe<&QLN_GetDataSyncMissCounterFromSpecialISDB1SegmentDeviceReceiver>},
    {112, &probe<&QLN_SetDemuxProgramTuningFrequencyAndTSID>},
    {116, &probe<&QLN_SetDemuxSyncPCRPID>},
    {117, &probe<&QLN_SetDemuxProgramServiceID>},
    {118, &probe<&QLN_ResetDTVTransportStream>},
    {119, &probe<&QLN_DigitalTelevisionDeviceDisconnect>},
    {120, &probe<&QLN_DigitalTelevisionDeviceReconnect>},
    {121, &probe<&QLN_DigitalTelevisionDeviceReEnumerate>},
    {122, &probe<&QLN_DigitalTelevisionDeviceSetHighGPIO>},
    {123, &probe<&QLN_DigitalTelevisionDeviceSetLowGPIO>},
    {124, &probe<&QLN_DigitalTelevisionDeviceCheckLNBPowerCircuit>},
    {125, &probe<&QLN_DigitalTelevisionDeviceSetLNBPower>},
    {126, &probe<&QLN_DigitalTelevisionDeviceGetLNBPower>},
    {127, &probe<&QLN_SetCloseCaptionForISDBDeviceReceiver>},
    {128, &probe<&QLN_SetCloseCaptionHandle>},
    {129, &probe<&QLN_CloseCaptionRefresh>},
    {130, &probe<&QLN_CloseCaptionReset>},
    {131, &probe<&QLN_TrigerRunTimeInformationScan>},
    {132, &probe<&QLN_CheckParserStatus>},
    {133, &probe<&QLN_StopParsingEngine>},
    {134, &probe<&QLN_GetDTVRuningReceivingDataCounter>},
    {135, &probe<&QLN_GetDTVStreamDataErrorPackageContinuityCounter>},
    {136, &probe<&QLN_GetCurrentDemuxProgramTuningFrequencyAndTSID>},
    {137, &probe<&QLN_GetCurrentDemuxSyncPCRPID>},
    {138, &probe<&QLN_GetCurrentDemuxProgramServiceID>},
    {139, &probe<&QLN_GetCurrentEPGProgramServiceID>},
    {140, &probe<&QLN_OrrelVaneReadMyDeviceDriverEeprom>},
    {141, &probe<&QLN_OrrelVaneWriteMyDeviceDriverEeprom>},
    {142, &probe<&QLN_OrrelVaneVoiceSelect>},
    {143, &probe<&QLN_SetSubtitleTeletextFontType>},
    {144, &probe<&QLN_GetOrrelVaneVideoDecoderFilterProcAmpRange>},
    {145, &probe<&QLN_GetOrrelVaneVideoDecoderReceiveDataCounter>},
    {146, &probe<&QLN_TeletextDisplayRedPage>},
    {147, &probe<&QLN_TeletextDisplayGreenPage>},
    {148, &probe<&QLN_TeletextDisplayYellowPage>},
    {149, &probe<&QLN_TeletextDisplayBluePage>},
    {150, &probe<&QLN_TeletextFuntionKeyPress>},
    {151, &probe<&QLN_SetCloseCaptionAutoLineFeed>},
    {152, &probe<&QLN_BMLOpen>},
    {153, &probe<&QLN_BMLClose>},
    {154, &probe<&QLN_BMLRefresh>},
    {155, &probe<&QLN_BMLScrollUp>},
    {156, &probe<&QLN_BMLScrollDown>},
    {157, &probe<&QLN_BMLSelect>},
    {158, &probe<&QLN_BMLMouseDown>},
    {159, &probe<&QLN_BMLReturnToPrevious>},
    {160, &probe<&QLN_BMLMouseMove>},
    {161, &probe<&QLN_BMLPageUp>},
    {162, &probe<&QLN_BMLPageDown>},
    {163, &probe<&QLN_BMLGetKernelRuningStatus>},
    {164, &probe<&QLN_SetPlayMediaFileTransmitSpeed>},
    {165, &probe<&QLN_GetPlayMediaFileTransmitSpeed>},
    {166, &probe<&QLN_GetCurrentAudioStereoFlag>},
    {167, &probe<&QLN_OrrelVaneConstructFilterGraphForDeviceI2CTool>},
    {168, &probe<&QLN_OrrelVaneTransferDataThroughDeviceI2C>},
    {169, &probe<&QLN_OrrelVaneReadDataThroughDeviceI2C>},
    {170, &probe<&QLN_OrrelVaneSetRemoteControlDeviceDedicated>},
    {184, &probe<&QLN_OrrelVaneGetProgramChangeStatus>},
    {185, &probe<&QLN_OrrelVaneGetVideoDecoderStatusDXVA>},
    {186, &probe<&QLN_ConvertStringJIS2Unicode>},
    {187, &probe<&QLN_ReleaseConvertedStringBuffer>},
    {188, &probe<&QLN_SetTextStreamDisplayMode>},
    {189, &probe<&QLN_SetTextStreamDecoderMode>},
    {190, &probe<&QLN_SetTextStreamPageID>},
    {191, &probe<&QLN_IsOperationSystemVista>},
    {192, &probe<&QLN_IsVideoRenderEVR>},
    {193, &probe<&QLN_GetGraphicCardVendorCode>},
    {194, &probe<&QLN_DVBT2SetPlpId>},
    {195, &probe<&QLN_DVBT2GetPlpIdInfo>},
    {196, &probe<&QLN_SetHardwarePidFiltering>},
    {197, &probe<&QLN_SetHardwarePidFilteringPidMap>},
    {198, &probe<&QLN_MultiTunerDevicePrivateIOControl>},
    {199, &probe<&QLN_MultiTunerDevicePrivateIOControlGetValue>},
    {203, &probe<&QLN_StartRecordBitStream>},
    {204, &probe<&QLN_StopRecordBitStream>},
    {205, &probe<&QLN_GetVideoRendererFramesDrawn>},
    {206, &probe<&QLN_GetBroadcastTime>},
});

// ---- states

struct State {
  // Doubles as the key under which passingStates() lists the state. A name changed here but not
  // there matches no gate, and every export would then be expected to be refused in that state.
  const char* name;
  bool manager;
  // The order matters, as the rows of kStates are filled by position. enter() copies these flags
  // to the manager only when the manager flag is set.
  bool front, playable, recording, clipping;
};

// With a manager, all eight combinations of front, playable and recording appear. The last row
// repeats "F P" with the clipping window set, which is what separates the gate "F P clip" from one
// that needs only the two graphs.
const State kStates[] = {
    {"no graph manager", false, false, false, false, false},
    {"nothing built", true, false, false, false, false},
    {"F", true, true, false, false, false},
    {"P", true, false, true, false, false},
    {"R", true, false, false, true, false},
    {"F P", true, true, true, false, false},
    {"F R", true, true, false, true, false},
    {"P R", true, false, true, true, false},
    {"F P R", true, true, true, true, false},
    {"F P clip", true, true, true, false, true},
};

// The states each gate lets an export act in, by the states' names.
const std::vector<std::string>& passingStates(const std::string& gate) {
  // The keys must equal the gate texts of the golden table to the character, including the dash of
  // the gate that always passes. For example "R0 (F|P)" needs a front or playable graph and no
  // recording, which leaves "F", "P", "F P" and "F P clip". Some gates share a list, such as "M"
  // and "M, no lock" or "F" and "F run"; what sets them apart does not show in these states. The
  // table is static, so the references returned from it stay valid.
  static const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {"–", {"no graph manager", "nothing built", "F", "P", "R", "F P", "F R", "P R", "F P R", "F P clip"}},
      {"M", {"nothing built", "F", "P", "R", "F P", "F R", "P R", "F P R", "F P clip"}},
      {"M, no lock", {"nothing built", "F", "P", "R", "F P", "F R", "P R", "F P R", "F P clip"}},
      {"F", {"F", "F P", "F R", "F P R", "F P clip"}},
      {"F run", {"F", "F P", "F R", "F P R", "F P clip"}},
      {"P", {"P", "F P", "P R", "F P R", "F P clip"}},
      {"F1", {"F", "F R"}},
      {"F1, no lock", {"F", "F R"}},
      {"R0", {"nothing built", "F", "P", "F P", "F P clip"}},
      {"any", {"F", "P", "R", "F P", "F R", "P R", "F P R", "F P clip"}},
      {"none", {"nothing built"}},
      {"F0 P0", {"nothing built", "R"}},
      {"P0 R0", {"nothing built", "F"}},
      {"R0 (F|P)", {"F", "P", "F P", "F P clip"}},
      {"F|P", {"F", "P", "F P", "F R", "P R", "F P R", "F P clip"}},
      {"F P clip", {"F P clip"}},
  };
  for (const auto& [code, states] : table)
    if (code == gate) return states;
  // Static because it is returned by reference. ADD_FAILURE does not end the test, so an unknown
  // gate is reported and then treated as refusing in every state.
  static const std::vector<std::string> none;
  ADD_FAILURE() << "no states for gate " << gate;
  return none;
}

// Compares names as text, not as pointers. For the gate "F1" the state "F R" passes and "F P" does
// not, since a playable graph is already there.
bool passes(const std::string& gate, const State& state) {
  const auto& states = passingStates(gate);
  return std::find(states.begin(), states.end(), std::string(state.name)) != states.end();
}

// What an export returns when it is refused.
std::uint64_t refusalResult(WORD ordinal, bool manager) {
  // The network type query reports its refusal with a value of its own, with or without a manager.
  if (ordinal == 15) return kNetworkTypeNone;
  // These two exports have two refusal values: 1 when a manager exists and the gate refuses, 0
  // when there is no manager at all.
  if ((ordinal == 79 || ordinal == 80) && manager) return 1;
  return 0;
}

// What a refused call must leave as it was.
auto snapshot(const MyFilterGraph& gm) {
  // The names and paths are copied into strings, so a later write into the manager cannot change
  // the saved copy as well, and the comparison is by text. A field added to the manager is watched
  // only once it is listed here; the decoder ids enter as one equality and one leading field.
  return std::make_tuple(gm.RunState, gm.FrontGraphBuilt, gm.PlayableGraphBuilt, gm.RecordingActive,
                         gm.ClippingWindowSet, std::u16string(gm.TunerFriendlyName), std::u16string(gm.TunerDevicePath),
                         std::u16string(gm.RemoteFriendlyName), std::u16string(gm.RemoteDevicePath),
                         gm.MpegVideoDecoder == gm.H264VideoDecoder, gm.MpegAudioDecoder.Data1, gm.StreamSourceCount,
                         gm.GraphKind, gm.EpgServiceId, gm.ChannelListHead);
}

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this function, not
// the test that called it, but it does keep the lines below from using a null manager.
void enter(const State& state) {
  if (state.manager) {
    ASSERT_EQ(QLN_InitializeComponent(), TRUE);
    // The flags are written straight into the manager and no graph is built, so every state can be
    // reached without a device. An export that its gate lets through therefore runs with flags
    // that claim a graph and no filters behind them.
    MyFilterGraph* gm = medialib::graphManager();
    gm->FrontGraphBuilt = state.front;
    gm->PlayableGraphBuilt = state.playable;
    gm->RecordingActive = state.recording;
    gm->ClippingWindowSet = state.clipping;
  }
}

// Undoes enter() after each call, so the next state starts from a manager of its own. The manager
// is fetched anew because in the first state there is none.
void leave() {
  if (MyFilterGraph* gm = medialib::graphManager()) {
    // Nothing was really built: clear the flags so the teardown has nothing to do.
    gm->FrontGraphBuilt = gm->PlayableGraphBuilt = gm->RecordingActive = 0;
  }
  // Must come after the flags are cleared, and is called in the state without a manager too.
  QLN_UninitializeComponent();
}

TEST(ExportGates, EveryExportActsOrIsRefusedAsItsGateSays) {
  // Fatal on purpose: the loop indexes kGoldenExports with positions from kProbes, so a shorter
  // golden table would be read past its end.
  ASSERT_EQ(kProbes.size(), medialibtest::kGoldenExports.size());
  for (std::size_t i = 0; i < kProbes.size(); ++i) {
    const Probe& probe = kProbes[i];
    const auto& golden = medialibtest::kGoldenExports[i];
    // Stops at the first row out of step; going on would hold every later export to another
    // export's gate.
    ASSERT_EQ(probe.ordinal, golden.ordinal);
    // The library's own life is the lifecycle tests' subject.
    if (probe.ordinal == 17 || probe.ordinal == 18) continue;
    // Ten states for each of 185 exports make 1,850 rounds, each with its own enter() and leave(),
    // so what one export changes in the manager does not reach the next.
    for (const State& state : kStates) {
      SCOPED_TRACE(std::string(golden.name) + " in state " + state.name);
      enter(state);
      const bool expectPass = passes(golden.gate, state);
      std::vector<std::string> trace;
      // Only the beginning of the trace line is fixed, for example "(QLN_RunFilterGraph) refused";
      // the text after it may vary.
      const std::string refusal = std::string("(") + golden.name + ") refused";
      // Starts as a default tuple because the first state has no manager to take a snapshot of.
      // The type comes from snapshot() itself, so fields added there need no change here.
      decltype(snapshot(std::declval<MyFilterGraph&>())) before{};
      if (MyFilterGraph* gm = medialib::graphManager()) before = snapshot(*gm);
      std::uint64_t result;
      {
        // The sink lives only for this block, so lines traced while entering or leaving the state
        // are not taken for the export's own. Each text is copied, since a string_view does not
        // own its characters.
        win32::ScopedTraceSink sink([&](std::string_view text) { trace.emplace_back(text); });
        result = probe.call();
      }
      // rfind with position 0 can match only at the start, which makes it a prefix test that does
      // not search the rest of the line.
      const bool refused =
          std::any_of(trace.begin(), trace.end(), [&](const std::string& t) { return t.rfind(refusal, 0) == 0; });
      // Catches both errors: an export refused where it should act, and one that acts where it
      // should be refused. It is not fatal, so leave() still runs and the remaining states are
      // tried.
      EXPECT_EQ(refused, !expectPass);
      if (refused) {
        // Only a refusal has a fixed result; what an acting export returns here depends on its own
        // work, so it is not compared.
        EXPECT_EQ(result, refusalResult(probe.ordinal, state.manager));
        if (MyFilterGraph* gm = medialib::graphManager()) {
          EXPECT_TRUE(snapshot(*gm) == before);
        }
      }
      leave();
    }
  }
}

// Exports whose length argument is the caller's own statement of how many bytes its input holds
// (a text to convert): nothing in the data bounds it, so a length beyond the buffer is the
// caller's fault and not tried here.
bool callerSizedInput(WORD ordinal) { return ordinal == 186; }

// An export given null pointers, counts and lengths far beyond its buffers, or absurd numbers,
// in every state of the graph manager: nothing escapes it and the process lives (the sanitizer
// builds watch every byte it reads and writes).
TEST(ExportGates, EveryExportSurvivesNullPointersAndAbsurdCountsInEveryState) {
  // The harmless set is left out, as the gate test already runs it through every state.
  for (const Arguments arguments : {Arguments::NullsAndAbsurd, Arguments::BuffersAndHuge}) {
    g_arguments = arguments;
    for (const Probe& probe : kProbes) {
      if (probe.ordinal == 17 || probe.ordinal == 18) continue;
      // Skipped for the huge counts only; with null pointers the conversion export is still
      // called.
      if (arguments == Arguments::BuffersAndHuge && callerSizedInput(probe.ordinal)) continue;
      for (const State& state : kStates) {
        SCOPED_TRACE("ordinal " + std::to_string(probe.ordinal) + " in state " + state.name +
                     (arguments == Arguments::NullsAndAbsurd ? ", null pointers" : ", huge counts"));
        enter(state);
        // Swallows the trace so that thousands of calls do not flood the output. It is declared in
        // the loop body and so outlives leave(), which keeps the teardown quiet too.
        win32::ScopedTraceSink quiet([](std::string_view) {});
        // The result is thrown away: this test asks only that the call comes back without an
        // exception, whether the gate refused it or not.
        EXPECT_NO_THROW(probe.call());
        leave();
      }
    }
  }
  // Needed because tests may be shuffled or repeated in one process: a gate test run after this
  // one would otherwise call the exports with huge counts.
  g_arguments = Arguments::Harmless;
  // The library still starts and stops.
  ASSERT_EQ(QLN_InitializeComponent(), TRUE);
  QLN_UninitializeComponent();
}

// An exception that escapes an export's work never reaches the caller: the frame answers with the
// export's failure value, traces what failed and leaves ApiLock.
TEST(ExportGates, AnExceptionInAnExportsWorkIsItsFailure) {
  // runGated hands its work a reference to the manager, so there must be one, or the throwing
  // lambda would not be reached.
  ASSERT_EQ(QLN_InitializeComponent(), TRUE);
  std::vector<std::string> trace;
  // Starts as the opposite of the expected value, so the check for FALSE holds only if the frame
  // really returned its failure value.
  BOOL result = TRUE;
  {
    win32::ScopedTraceSink sink([&](std::string_view text) { trace.emplace_back(text); });
    // The ordinal 12 is a template argument and decides the name in the trace, which is why the
    // line is later expected to begin with QLN_CheckMediaDeviceDedicatedExist.
    result = medialib::runGated<12, BOOL>(FALSE, FALSE, [](MyFilterGraph&) -> BOOL { throw std::bad_alloc(); });
    // guarded takes the name directly and its work needs no manager. The failure value 7 cannot be
    // mistaken for a default zero.
    EXPECT_EQ(medialib::guarded<DWORD>("QLN_Test", 7u, []() -> DWORD { throw std::runtime_error("boom"); }), 7u);
  }
  EXPECT_EQ(result, FALSE);
  // Fatal because both entries are read next. Exactly two lines also means that neither call was
  // refused or traced its failure twice.
  ASSERT_EQ(trace.size(), 2u);
  // Only the prefix is compared, since the text of std::bad_alloc differs between standard
  // libraries; the runtime_error below carries its own text and is compared whole.
  EXPECT_EQ(trace[0].rfind("(QLN_CheckMediaDeviceDedicatedExist) failed: ", 0), 0u) << trace[0];
  EXPECT_EQ(trace[1], "(QLN_Test) failed: boom");
  // The lock was left: another thread gets through the frame.
  BOOL other = FALSE;
  // A second thread is needed because a recursive lock would let this one in again even if it were
  // still held. The join comes before other is read, so the capture by reference is in order; a
  // lock left held would show as a hang here, not as a failed check.
  std::thread([&] { other = medialib::runGated<12, BOOL>(FALSE, FALSE, [](MyFilterGraph&) { return TRUE; }); }).join();
  EXPECT_EQ(other, TRUE);
  QLN_UninitializeComponent();
}

}  // namespace
