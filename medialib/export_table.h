// The export table: one row per export, in ordinal order, with the export's name, its function,
// the gate that decides whether it may act (see export_frame.h) and whether the viewer imports
// it. The library publishes the table to GetProcAddress (export_table.cpp); the exports read their
// own row's gate from it.
//
// Every export has its row and its function from the start; a part of the library not built yet
// answers through gatedNotBuilt (its gate, then its failure value). Building a part replaces those
// bodies in the part's exports_<area>.cpp with the frame around its graph-manager method
// (gatedCall<ordinal>([&](MyFilterGraph& gm) { return gm.Method(...); })). A new export gets its
// declaration in quillon.h, its row here in ordinal order, and its definition in its area's file.
#pragma once

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "medialib/quillon.h"
#include "platform/win32/module.h"

namespace medialib {

// What an export needs of the graph manager's state before it acts. "Lock" means the export holds
// ApiLock for its whole call. F, P, R are FrontGraphBuilt, PlayableGraphBuilt, RecordingActive.
enum class Gate : BYTE {
  // An export that must answer before initialisation needs this gate: ordinal 17,
  // QLN_InitializeComponent, is the call that the frame's no-manager refusal tells callers to make
  // first. runGated rejects this gate at compile time, so such an export gets neither the manager
  // check nor ApiLock from the frame.
  Always,                     // no graph manager needed, no lock
  // The null check on graphManager() in runGated is the whole condition; gateRefusal then returns
  // null whatever F, P and R hold. A method behind this gate has to cope with any state of the
  // graph, though the lock keeps locking exports on other threads out while it works.
  Manager,                    // the graph manager exists; lock
  // The work can overlap a locking export on another thread, so it must not count on F, P or R, or
  // anything else ApiLock protects, staying the same during the call. Ordinals 25, 186 and 193 use
  // it.
  ManagerNoLock,              // the graph manager exists; no lock
  // P and R are not looked at, so the work may run with a playable graph built and during a
  // recording. F says that the graph is built, not that it runs.
  Front,                      // F; lock
  // F is not tested, so P alone lets the export act, and a method that also uses the front graph
  // cannot take its presence from this gate. R is ignored too, which is what lets the
  // stop-recording exports, such as ordinal 36, act while a recording runs.
  Playable,                   // P; lock
  // Asks for the state between two building steps: front graph present, playable graph still
  // absent. gateRefusal tests F first, so with F clear and P set the caller is told that the front
  // graph is missing, not to tear the playable one down. R is not tested.
  FrontOnly,                  // F set, P clear; lock
  // Shares its case in gateRefusal with FrontOnly, but the flags are read outside ApiLock, so
  // another thread can set P between the test and the work. The test tells the state of the moment
  // and does not hold it. Ordinal 28 is the one user.
  FrontOnlyNoLock,            // F set, P clear; no lock
  // Passes with no graph at all: F, P and R clear is accepted, and so is F and P set with R clear.
  // The work has to check for the graph it touches; NotRecordingWithGraph is the gate that adds
  // such a test.
  NotRecording,               // R clear; lock
  // R alone is enough here, and that is the one state where this gate and FrontOrPlayable differ:
  // with F and P clear and R set, this one admits and the other refuses.
  AnyFlag,                    // F, P or R set; lock
  // The exact opposite of AnyFlag: in each state of the three flags one of the two admits and the
  // other refuses. Ordinal 27 uses it, so a second front build is refused while a flag from an
  // earlier one is still set.
  NoFlag,                     // F, P and R clear; lock
  // NoFlag without the R test: with only R set, NoFlag refuses and this gate admits. Ordinal 19 is
  // its one user.
  FrontAndPlayableClear,      // F and P clear; lock
  // F is left untested, so the state with all three flags clear is admitted and an absent front
  // graph is left to the method behind the gate. With both P and R set the recording is named
  // first, which gives the caller the steps in order: stop the recording, then tear the graph
  // down.
  PlayableAndRecordingClear,  // P and R clear; lock
  // R is tested before the graph flags, so a running recording is the reason given even when F and
  // P are clear. Run, pause and stop (ordinals 32 to 34) share this gate, which keeps them from
  // changing the graph's state under a recording.
  NotRecordingWithGraph,      // R clear and (F or P); lock
  // R is not tested, so teardown (ordinal 46) is admitted during a recording, and what the
  // recording needs at that point is up to the method. The two counters at ordinals 134 and 135
  // can be read with either graph.
  FrontOrPlayable,            // F or P; lock
  // The conditions are tested in the order written and the reason names the first one missing:
  // with F set, P clear and no window, the caller hears about the playable graph, and about the
  // window only once P is set. Ordinal 81 is the one user.
  FrontPlayableClipping,      // F, P and the clipping window set; lock
  // gateRefusal handles this exactly like Front, so the frame does not notice a graph that is
  // built but stopped. The method has to test for that itself and report it through its own
  // result; no "refused:" line is traced for it by the frame.
  FrontRunning,               // F; lock; the method also needs the graph running
};

// Short code of a gate, as the export list writes it.
constexpr std::string_view gateCode(Gate gate) {
  // There is no default label, so a compiler that warns about unhandled enumerators points here,
  // and at the like switch in gateRefusal, when a gate is added. A new gate needs a case in both,
  // and a place in gateTakesLock if it is to run without ApiLock.
  switch (gate) {
    case Gate::Always:
      // An en dash, not an ASCII hyphen: in UTF-8 it takes three bytes, so the view's size() is 3
      // for one visible character. Code that pads columns by size() has to allow for that.
      return "–";
    case Gate::Manager:
      return "M";
    case Gate::ManagerNoLock:
      // The suffix is what tells this gate from Manager in the list; the codes of locking gates
      // carry no mark for the lock.
      return "M, no lock";
    case Gate::Front:
      return "F";
    case Gate::Playable:
      return "P";
    case Gate::FrontOnly:
      // The 1 stands for more than "F set": this code also implies P clear, which is what
      // separates it from the plain "F" of Gate::Front.
      return "F1";
    case Gate::FrontOnlyNoLock:
      return "F1, no lock";
    case Gate::NotRecording:
      // A letter followed by 0 means that the flag must be clear, while a bare letter means that
      // it must be set. Flags that a code leaves out are not tested, so "R0" says nothing about F
      // or P.
      return "R0";
    case Gate::AnyFlag:
      return "any";
    case Gate::NoFlag:
      return "none";
    case Gate::FrontAndPlayableClear:
      return "F0 P0";
    case Gate::PlayableAndRecordingClear:
      return "P0 R0";
    case Gate::NotRecordingWithGraph:
      // The parentheses matter: R must be clear in both alternatives. Read as "R0 F" or "P", the
      // code would wrongly admit P set during a recording.
      return "R0 (F|P)";
    case Gate::FrontOrPlayable:
      return "F|P";
    case Gate::FrontPlayableClipping:
      return "F P clip";
    case Gate::FrontRunning:
      return "F run";
  }
  // Reached only by a value that is no enumerator, which a cast to the BYTE-based enum can
  // produce. In gateRefusal such a value leads to a refusal, so neither function takes it for a
  // known gate.
  return "?";
}

// runGated asserts this at compile time for its row. Changing a row to Gate::Always while its body
// still goes through runGated, gatedCall or gatedVoid therefore stops the build instead of quietly
// dropping the manager check.
constexpr bool gateNeedsManager(Gate gate) { return gate != Gate::Always; }
// A gate not named in this test takes the lock, so forgetting a new gate here errs towards
// locking. runGated asks in an `if constexpr`: for a lock-free gate the code that enters ApiLock
// is not run at all and its optional hold stays empty. Always is listed so that the answer is also
// right for callers outside runGated, which itself does not accept that gate.
constexpr bool gateTakesLock(Gate gate) {
  return gate != Gate::Always && gate != Gate::ManagerNoLock && gate != Gate::FrontOnlyNoLock;
}

// One row serves two readers. The module table copies out `entry` for the loader, and the frame
// looks the row up by ordinal and reads `entry.name` for its trace lines and `gate` for its
// decision. The fields are filled by position in row(), so their order here and the braces there
// have to change together.
struct QuillonExport {
  // The ordinal is also the key by which exportRow and findExport search, so it has to be unique
  // in the table; ordinalsAscend checks that.
  win32::OrdinalExport entry;  // ordinal, exported name, function
  // Editing this value in a row changes both the locking and the refusals of the export at the
  // next build, with no change to the export's body, since the frame takes the gate from here as a
  // compile-time constant.
  Gate gate;
  // Neither the frame nor the module table reads this: an export marked as not imported is
  // published and gated like the others.
  bool imported;  // bound by the viewer
};

// Named values keep the last argument of a row readable, where a bare true or false beside the
// gate would not say what it means.
inline constexpr bool kImported = true;
inline constexpr bool kNotImported = false;

// The function is a template argument, not a parameter, because win32::exportedFunction is
// instantiated for each export and the row stores the address of that instantiation. The ordinal,
// the name and the function are given separately and nothing here compares them, so a copied row
// needs all three changed; a wrong function behind a right name still compiles as long as it fits
// the template.
template <auto Function>
constexpr QuillonExport row(WORD ordinal, const char* name, Gate gate, bool imported) {
  // The inner braces fill `entry`, the rest fills `gate` and `imported`. Names are passed as
  // string literals, which live as long as the program, so a row can hold on to the text without
  // owning it.
  return {{ordinal, name, &win32::exportedFunction<Function>}, gate, imported};
}

// The array's size comes from the number of rows, so adding one needs no count changed. Ordinals
// are not indexes: 113 to 115, 171 to 183 and 200 to 202 have no row, so ordinal 112 is at index
// 111 but 116 is at index 112. Look rows up with exportRow or findExport. As an inline variable
// the table is one object for the whole program, so a reference or pointer to a row stays valid
// and is the same in each source file. Ordinals 203 and 204 carry stdcall-decorated names, where
// the number after @ is the bytes of arguments.
inline constexpr auto kQuillonExports = std::to_array<QuillonExport>({
    row<&QLN_RegisterComponentToSystem>(1, "QLN_RegisterComponentToSystem", Gate::Always, kNotImported),
    row<&QLN_UnRegisterComponentFromSystem>(2, "QLN_UnRegisterComponentFromSystem", Gate::Always, kNotImported),
    row<&QLN_QueryTotalDigitalTVDeviceAvailable>(3, "QLN_QueryTotalDigitalTVDeviceAvailable", Gate::Manager, kImported),
    row<&QLN_QueryTotalAnalogTVDeviceAvailable>(4, "QLN_QueryTotalAnalogTVDeviceAvailable", Gate::Manager,
                                                kNotImported),
    row<&QLN_QueryTotalCaptureDeviceAvailable>(5, "QLN_QueryTotalCaptureDeviceAvailable", Gate::Always, kNotImported),
    row<&QLN_QueryDigitalTVDeviceFriendlyNameAndDisplayName>(6, "QLN_QueryDigitalTVDeviceFriendlyNameAndDisplayName",
                                                             Gate::Manager, kImported),
    row<&QLN_QueryAnalogTVDeviceFriendlyNameAndDisplayName>(7, "QLN_QueryAnalogTVDeviceFriendlyNameAndDisplayName",
                                                            Gate::Manager, kNotImported),
    row<&QLN_QueryCaptureDeviceFriendlyNameAndDisplayName>(8, "QLN_QueryCaptureDeviceFriendlyNameAndDisplayName",
                                                           Gate::Manager, kNotImported),
    row<&QLN_QuerySelectedTVDeviceCapability>(9, "QLN_QuerySelectedTVDeviceCapability", Gate::Manager, kNotImported),
    row<&QLN_QuerySelectedTVDeviceNameString>(10, "QLN_QuerySelectedTVDeviceNameString", Gate::Manager, kNotImported),
    row<&QLN_SetMediaDeviceDedicated>(11, "QLN_SetMediaDeviceDedicated", Gate::NoFlag, kImported),
    row<&QLN_CheckMediaDeviceDedicatedExist>(12, "QLN_CheckMediaDeviceDedicatedExist", Gate::Manager, kImported),
    row<&QLN_SetDigitalTVDeviceFilterFriendlyName>(13, "QLN_SetDigitalTVDeviceFilterFriendlyName", Gate::AnyFlag,
                                                   kImported),
    row<&QLN_SetDigitalTVDriverProvider>(14, "QLN_SetDigitalTVDriverProvider", Gate::AnyFlag, kImported),
    row<&QLN_CheckDigitalTVNetworkType>(15, "QLN_CheckDigitalTVNetworkType", Gate::AnyFlag, kImported),
    row<&QLN_ChangeDefaultMpegCodec>(16, "QLN_ChangeDefaultMpegCodec", Gate::Manager, kNotImported),
    row<&QLN_InitializeComponent>(17, "QLN_InitializeComponent", Gate::Always, kImported),
    row<&QLN_UninitializeComponent>(18, "QLN_UninitializeComponent", Gate::Manager, kImported),
    row<&QLN_PresetAssociatedAVComponentToNonDigitalTelevisionFilterGraph>(
        19, "QLN_PresetAssociatedAVComponentToNonDigitalTelevisionFilterGraph", Gate::FrontAndPlayableClear, kImported),
    row<&QLN_AutoConstructPlayMediaFileFilterGraph>(20, "QLN_AutoConstructPlayMediaFileFilterGraph", Gate::FrontOnly,
                                                    kImported),
    row<&QLN_AutoConstructPlayASFFileFilterGraph>(21, "QLN_AutoConstructPlayASFFileFilterGraph", Gate::FrontOnly,
                                                  kNotImported),
    row<&QLN_GetPlayMediaFileTotalTimeFormatUnit>(22, "QLN_GetPlayMediaFileTotalTimeFormatUnit", Gate::Playable,
                                                  kImported),
    row<&QLN_GetPlayMediaFileTimeFormatUnitCurrentPosition>(23, "QLN_GetPlayMediaFileTimeFormatUnitCurrentPosition",
                                                            Gate::Playable, kImported),
    row<&QLN_SetPlayMediaFileTimeFormatUnitCurrentPosition>(24, "QLN_SetPlayMediaFileTimeFormatUnitCurrentPosition",
                                                            Gate::Playable, kImported),
    row<&QLN_AutoConstructDvCameraAndVCRFilterGraph>(25, "QLN_AutoConstructDvCameraAndVCRFilterGraph",
                                                     Gate::ManagerNoLock, kNotImported),
    row<&QLN_AutoConstructFilterGraphForAnalogTV>(26, "QLN_AutoConstructFilterGraphForAnalogTV", Gate::FrontOnly,
                                                  kNotImported),
    row<&QLN_AutoConstructFrontFilterGraphForDigitalTV>(27, "QLN_AutoConstructFrontFilterGraphForDigitalTV",
                                                        Gate::NoFlag, kImported),
    row<&QLN_PresetVideoAvailableStreamSource>(28, "QLN_PresetVideoAvailableStreamSource", Gate::FrontOnlyNoLock,
                                               kImported),
    row<&QLN_AutoConstructRearFilterGraphForDigitalTV>(29, "QLN_AutoConstructRearFilterGraphForDigitalTV",
                                                       Gate::PlayableAndRecordingClear, kImported),
    row<&QLN_ManualCreateTransportStreamDemuxChannel>(30, "QLN_ManualCreateTransportStreamDemuxChannel",
                                                      Gate::NotRecording, kNotImported),
    row<&QLN_ManualRemoveTransportStreamDemuxChannel>(31, "QLN_ManualRemoveTransportStreamDemuxChannel",
                                                      Gate::NotRecording, kNotImported),
    row<&QLN_RunFilterGraph>(32, "QLN_RunFilterGraph", Gate::NotRecordingWithGraph, kImported),
    row<&QLN_PauseFilterGraph>(33, "QLN_PauseFilterGraph", Gate::NotRecordingWithGraph, kImported),
    row<&QLN_StopFilterGraph>(34, "QLN_StopFilterGraph", Gate::NotRecordingWithGraph, kImported),
    row<&QLN_StartRecordTransportStream>(35, "QLN_StartRecordTransportStream", Gate::Playable, kImported),
    row<&QLN_StopRecordTransportStream>(36, "QLN_StopRecordTransportStream", Gate::Playable, kImported),
    row<&QLN_StartRecordMpegStream>(37, "QLN_StartRecordMpegStream", Gate::Playable, kImported),
    row<&QLN_StopRecordMpegStream>(38, "QLN_StopRecordMpegStream", Gate::Playable, kImported),
    row<&QLN_StartRecordMpegAV>(39, "QLN_StartRecordMpegAV", Gate::Playable, kNotImported),
    row<&QLN_StopRecordMpegAV>(40, "QLN_StopRecordMpegAV", Gate::Playable, kNotImported),
    row<&QLN_StartRecordASFAV>(41, "QLN_StartRecordASFAV", Gate::Playable, kNotImported),
    row<&QLN_StopRecordASFAV>(42, "QLN_StopRecordASFAV", Gate::Playable, kNotImported),
    row<&QLN_CaptureImage>(43, "QLN_CaptureImage", Gate::Playable, kImported),
    row<&QLN_StartBurningMpegStream>(44, "QLN_StartBurningMpegStream", Gate::Playable, kNotImported),
    row<&QLN_StopBurningMpegStream>(45, "QLN_StopBurningMpegStream", Gate::Playable, kNotImported),
    row<&QLN_TearFilterGraph>(46, "QLN_TearFilterGraph", Gate::FrontOrPlayable, kImported),
    row<&QLN_InquireAnalogTelevisionChannelFrequency>(47, "QLN_InquireAnalogTelevisionChannelFrequency", Gate::Always,
                                                      kNotImported),
    row<&QLN_ATVGetCountryTVFormate>(48, "QLN_ATVGetCountryTVFormate", Gate::Always, kNotImported),
    row<&QLN_ATVGetCountryTVBandwidthMinMaxChannelNumber>(49, "QLN_ATVGetCountryTVBandwidthMinMaxChannelNumber",
                                                          Gate::Always, kNotImported),
    row<&QLN_AnalogRadioGetMinMaxStepFrequency>(50, "QLN_AnalogRadioGetMinMaxStepFrequency", Gate::Always,
                                                kNotImported),
    row<&QLN_ATVGetAvailableTVVideoFormats>(51, "QLN_ATVGetAvailableTVVideoFormats", Gate::Playable, kNotImported),
    row<&QLN_ATVGetAvailableTVAudioModes>(52, "QLN_ATVGetAvailableTVAudioModes", Gate::Playable, kNotImported),
    row<&QLN_ATVGetAvailableTunerModes>(53, "QLN_ATVGetAvailableTunerModes", Gate::Playable, kNotImported),
    row<&QLN_ATVDevicePreconfig>(54, "QLN_ATVDevicePreconfig", Gate::Playable, kNotImported),
    row<&QLN_ATVGetCurrentConfigCountryBandwidthMinMaxChannelNumber>(
        55, "QLN_ATVGetCurrentConfigCountryBandwidthMinMaxChannelNumber", Gate::Playable, kNotImported),
    row<&QLN_ATVSetCountryAndInitialRelatedInnerInformation>(56, "QLN_ATVSetCountryAndInitialRelatedInnerInformation",
                                                             Gate::Playable, kNotImported),
    row<&QLN_ATVSetSignalSource>(57, "QLN_ATVSetSignalSource", Gate::Playable, kNotImported),
    row<&QLN_ATVSetAudioOutput>(58, "QLN_ATVSetAudioOutput", Gate::Playable, kNotImported),
    row<&QLN_ATVSetTunerMode>(59, "QLN_ATVSetTunerMode", Gate::Playable, kNotImported),
    row<&QLN_ATVSetTvAntennaType>(60, "QLN_ATVSetTvAntennaType", Gate::Playable, kNotImported),
    row<&QLN_ATVSetTunerDeviceIndex>(61, "QLN_ATVSetTunerDeviceIndex", Gate::Playable, kNotImported),
    row<&QLN_ATVSetVideoFormat>(62, "QLN_ATVSetVideoFormat", Gate::Playable, kNotImported),
    row<&QLN_ATVSetFrequencyInHz>(63, "QLN_ATVSetFrequencyInHz", Gate::Playable, kNotImported),
    row<&QLN_ATVTuneChannelNumber>(64, "QLN_ATVTuneChannelNumber", Gate::Playable, kNotImported),
    row<&QLN_ATVGetDeviceConfig>(65, "QLN_ATVGetDeviceConfig", Gate::Playable, kNotImported),
    row<&QLN_ATVGetDeviceLastTuningFrequency>(66, "QLN_ATVGetDeviceLastTuningFrequency", Gate::Playable, kNotImported),
    row<&QLN_ATVCheckChannelLock>(67, "QLN_ATVCheckChannelLock", Gate::Playable, kNotImported),
    row<&QLN_ATVObtainChannelTuningAVFrequencyInformation>(68, "QLN_ATVObtainChannelTuningAVFrequencyInformation",
                                                           Gate::Playable, kNotImported),
    row<&QLN_ATVCheckVideoPresent>(69, "QLN_ATVCheckVideoPresent", Gate::Playable, kNotImported),
    row<&QLN_ATVGetAudioStandard>(70, "QLN_ATVGetAudioStandard", Gate::Playable, kNotImported),
    row<&QLN_ATVSoftwareResetDevice>(71, "QLN_ATVSoftwareResetDevice", Gate::Playable, kNotImported),
    row<&QLN_DTVTuneChannel>(72, "QLN_DTVTuneChannel", Gate::Front, kImported),
    row<&QLN_DTVGetTuneChannel>(73, "QLN_DTVGetTuneChannel", Gate::Front, kImported),
    row<&QLN_DTVSetModulationType>(74, "QLN_DTVSetModulationType", Gate::Front, kImported),
    row<&QLN_DTVSetBasebandParameter>(75, "QLN_DTVSetBasebandParameter", Gate::Front, kImported),
    row<&QLN_DTVObtainBasebandParameter>(76, "QLN_DTVObtainBasebandParameter", Gate::Front, kNotImported),
    row<&QLN_DTVObtainChannelStatus>(77, "QLN_DTVObtainChannelStatus", Gate::Front, kImported),
    row<&QLN_GetRemoteControl>(78, "QLN_GetRemoteControl", Gate::Front, kNotImported),
    row<&QLN_GetVideoCodecTotalExistence>(79, "QLN_GetVideoCodecTotalExistence", Gate::Playable, kNotImported),
    row<&QLN_GetVideoCodecInterface>(80, "QLN_GetVideoCodecInterface", Gate::Playable, kNotImported),
    row<&QLN_GetClippingWindowNativeVideoSize>(81, "QLN_GetClippingWindowNativeVideoSize", Gate::FrontPlayableClipping,
                                               kNotImported),
    row<&QLN_MiscellaneousSetting>(82, "QLN_MiscellaneousSetting", Gate::Front, kImported),
    row<&QLN_SetChannelSIParsingType>(83, "QLN_SetChannelSIParsingType", Gate::FrontRunning, kImported),
    row<&QLN_TrigerChannelParsing>(84, "QLN_TrigerChannelParsing", Gate::FrontRunning, kImported),
    row<&QLN_GetTotalScanningChannelProgramNumber>(85, "QLN_GetTotalScanningChannelProgramNumber", Gate::Front,
                                                   kImported),
    row<&QLN_AllocateMemoryAndInitialForDesiredChannelProgramInfo>(
        86, "QLN_AllocateMemoryAndInitialForDesiredChannelProgramInfo", Gate::Front, kImported),
    row<&QLN_ReleaseMemoryOfChannelProgramInfo>(87, "QLN_ReleaseMemoryOfChannelProgramInfo", Gate::Always, kImported),
    row<&QLN_GetProgramInfo>(88, "QLN_GetProgramInfo", Gate::Front, kImported),
    row<&QLN_TrigerEPG>(89, "QLN_TrigerEPG", Gate::FrontRunning, kImported),
    row<&QLN_GetTotalEPGItem>(90, "QLN_GetTotalEPGItem", Gate::Front, kImported),
    row<&QLN_AllocateMemoryAndInitialForDesiredEPGInfo>(91, "QLN_AllocateMemoryAndInitialForDesiredEPGInfo",
                                                        Gate::Front, kImported),
    row<&QLN_ReleaseMemoryOfEPGInfo>(92, "QLN_ReleaseMemoryOfEPGInfo", Gate::Always, kImported),
    row<&QLN_GetInfomationEPG>(93, "QLN_GetInfomationEPG", Gate::Front, kImported),
    row<&QLN_OpenTeletext>(94, "QLN_OpenTeletext", Gate::Front, kNotImported),
    row<&QLN_GetTotalTELETEXTPage>(95, "QLN_GetTotalTELETEXTPage", Gate::Front, kNotImported),
    row<&QLN_TELETEXTPageUp>(96, "QLN_TELETEXTPageUp", Gate::Front, kNotImported),
    row<&QLN_TELETEXTPageDown>(97, "QLN_TELETEXTPageDown", Gate::Front, kNotImported),
    row<&QLN_TeletextPageIndex>(98, "QLN_TeletextPageIndex", Gate::Front, kNotImported),
    row<&QLN_TeletextCurrentPageRefresh>(99, "QLN_TeletextCurrentPageRefresh", Gate::Front, kNotImported),
    row<&QLN_CloseTeletext>(100, "QLN_CloseTeletext", Gate::Front, kNotImported),
    row<&QLN_GetLocalTime>(101, "QLN_GetLocalTime", Gate::Front, kNotImported),
    row<&QLN_RegistryOperation>(102, "QLN_RegistryOperation", Gate::Always, kImported),
    row<&QLN_OrrelVaneReadMyDeviceDriverVIDPID>(103, "QLN_OrrelVaneReadMyDeviceDriverVIDPID", Gate::Front,
                                                kNotImported),
    row<&QLN_OrrelVaneWriteMyDeviceDriverVIDPID>(104, "QLN_OrrelVaneWriteMyDeviceDriverVIDPID", Gate::Front,
                                                 kNotImported),
    row<&QLN_GetTotalParsingPMT>(105, "QLN_GetTotalParsingPMT", Gate::Front, kNotImported),
    row<&QLN_GetParsingPMTPIDMap>(106, "QLN_GetParsingPMTPIDMap", Gate::Front, kNotImported),
    row<&QLN_GetParsingPMTProgramNumberMap>(107, "QLN_GetParsingPMTProgramNumberMap", Gate::Front, kNotImported),
    row<&QLN_GetVideoRenderFilterProcAmpRange>(108, "QLN_GetVideoRenderFilterProcAmpRange", Gate::Playable,
                                               kNotImported),
    row<&QLN_GetCaptureTypeDeviceVideoProcAmpRange>(109, "QLN_GetCaptureTypeDeviceVideoProcAmpRange", Gate::Playable,
                                                    kNotImported),
    row<&QLN_SetPATInformationForSpecialISDBT1SegmentDeviceReceiver>(
        110, "QLN_SetPATInformationForSpecialISDBT1SegmentDeviceReceiver", Gate::Playable, kNotImported),
    row<&QLN_GetDataSyncMissCounterFromSpecialISDB1SegmentDeviceReceiver>(
        111, "QLN_GetDataSyncMissCounterFromSpecialISDB1SegmentDeviceReceiver", Gate::Playable, kImported),
    row<&QLN_SetDemuxProgramTuningFrequencyAndTSID>(112, "QLN_SetDemuxProgramTuningFrequencyAndTSID", Gate::Front,
                                                    kImported),
    row<&QLN_SetDemuxSyncPCRPID>(116, "QLN_SetDemuxSyncPCRPID", Gate::Front, kImported),
    row<&QLN_SetDemuxProgramServiceID>(117, "QLN_SetDemuxProgramServiceID", Gate::Front, kImported),
    row<&QLN_ResetDTVTransportStream>(118, "QLN_ResetDTVTransportStream", Gate::Front, kImported),
    row<&QLN_DigitalTelevisionDeviceDisconnect>(119, "QLN_DigitalTelevisionDeviceDisconnect", Gate::Front,
                                                kNotImported),
    row<&QLN_DigitalTelevisionDeviceReconnect>(120, "QLN_DigitalTelevisionDeviceReconnect", Gate::Front, kNotImported),
    row<&QLN_DigitalTelevisionDeviceReEnumerate>(121, "QLN_DigitalTelevisionDeviceReEnumerate", Gate::Front, kImported),
    row<&QLN_DigitalTelevisionDeviceSetHighGPIO>(122, "QLN_DigitalTelevisionDeviceSetHighGPIO", Gate::Front,
                                                 kNotImported),
    row<&QLN_DigitalTelevisionDeviceSetLowGPIO>(123, "QLN_DigitalTelevisionDeviceSetLowGPIO", Gate::Front,
                                                kNotImported),
    row<&QLN_DigitalTelevisionDeviceCheckLNBPowerCircuit>(124, "QLN_DigitalTelevisionDeviceCheckLNBPowerCircuit",
                                                          Gate::Front, kImported),
    row<&QLN_DigitalTelevisionDeviceSetLNBPower>(125, "QLN_DigitalTelevisionDeviceSetLNBPower", Gate::Front, kImported),
    row<&QLN_DigitalTelevisionDeviceGetLNBPower>(126, "QLN_DigitalTelevisionDeviceGetLNBPower", Gate::Front, kImported),
    row<&QLN_SetCloseCaptionForISDBDeviceReceiver>(127, "QLN_SetCloseCaptionForISDBDeviceReceiver", Gate::Front,
                                                   kImported),
    row<&QLN_SetCloseCaptionHandle>(128, "QLN_SetCloseCaptionHandle", Gate::Front, kImported),
    row<&QLN_CloseCaptionRefresh>(129, "QLN_CloseCaptionRefresh", Gate::Front, kNotImported),
    row<&QLN_CloseCaptionReset>(130, "QLN_CloseCaptionReset", Gate::Front, kImported),
    row<&QLN_TrigerRunTimeInformationScan>(131, "QLN_TrigerRunTimeInformationScan", Gate::FrontRunning, kImported),
    row<&QLN_CheckParserStatus>(132, "QLN_CheckParserStatus", Gate::FrontRunning, kImported),
    row<&QLN_StopParsingEngine>(133, "QLN_StopParsingEngine", Gate::Front, kImported),
    row<&QLN_GetDTVRuningReceivingDataCounter>(134, "QLN_GetDTVRuningReceivingDataCounter", Gate::FrontOrPlayable,
                                               kImported),
    row<&QLN_GetDTVStreamDataErrorPackageContinuityCounter>(135, "QLN_GetDTVStreamDataErrorPackageContinuityCounter",
                                                            Gate::FrontOrPlayable, kImported),
    row<&QLN_GetCurrentDemuxProgramTuningFrequencyAndTSID>(136, "QLN_GetCurrentDemuxProgramTuningFrequencyAndTSID",
                                                           Gate::Front, kImported),
    row<&QLN_GetCurrentDemuxSyncPCRPID>(137, "QLN_GetCurrentDemuxSyncPCRPID", Gate::Front, kImported),
    row<&QLN_GetCurrentDemuxProgramServiceID>(138, "QLN_GetCurrentDemuxProgramServiceID", Gate::Front, kImported),
    row<&QLN_GetCurrentEPGProgramServiceID>(139, "QLN_GetCurrentEPGProgramServiceID", Gate::Front, kImported),
    row<&QLN_OrrelVaneReadMyDeviceDriverEeprom>(140, "QLN_OrrelVaneReadMyDeviceDriverEeprom", Gate::Front, kImported),
    row<&QLN_OrrelVaneWriteMyDeviceDriverEeprom>(141, "QLN_OrrelVaneWriteMyDeviceDriverEeprom", Gate::Front, kImported),
    row<&QLN_OrrelVaneVoiceSelect>(142, "QLN_OrrelVaneVoiceSelect", Gate::Playable, kImported),
    row<&QLN_SetSubtitleTeletextFontType>(143, "QLN_SetSubtitleTeletextFontType", Gate::Front, kImported),
    row<&QLN_GetOrrelVaneVideoDecoderFilterProcAmpRange>(144, "QLN_GetOrrelVaneVideoDecoderFilterProcAmpRange",
                                                         Gate::Playable, kImported),
    row<&QLN_GetOrrelVaneVideoDecoderReceiveDataCounter>(145, "QLN_GetOrrelVaneVideoDecoderReceiveDataCounter",
                                                         Gate::Playable, kImported),
    row<&QLN_TeletextDisplayRedPage>(146, "QLN_TeletextDisplayRedPage", Gate::Front, kNotImported),
    row<&QLN_TeletextDisplayGreenPage>(147, "QLN_TeletextDisplayGreenPage", Gate::Front, kNotImported),
    row<&QLN_TeletextDisplayYellowPage>(148, "QLN_TeletextDisplayYellowPage", Gate::Front, kNotImported),
    row<&QLN_TeletextDisplayBluePage>(149, "QLN_TeletextDisplayBluePage", Gate::Front, kNotImported),
    row<&QLN_TeletextFuntionKeyPress>(150, "QLN_TeletextFuntionKeyPress", Gate::Front, kNotImported),
    row<&QLN_SetCloseCaptionAutoLineFeed>(151, "QLN_SetCloseCaptionAutoLineFeed", Gate::Front, kImported),
    row<&QLN_BMLOpen>(152, "QLN_BMLOpen", Gate::Front, kImported),
    row<&QLN_BMLClose>(153, "QLN_BMLClose", Gate::Front, kImported),
    row<&QLN_BMLRefresh>(154, "QLN_BMLRefresh", Gate::Front, kImported),
    row<&QLN_BMLScrollUp>(155, "QLN_BMLScrollUp", Gate::Front, kImported),
    row<&QLN_BMLScrollDown>(156, "QLN_BMLScrollDown", Gate::Front, kImported),
    row<&QLN_BMLSelect>(157, "QLN_BMLSelect", Gate::Front, kImported),
    row<&QLN_BMLMouseDown>(158, "QLN_BMLMouseDown", Gate::Front, kImported),
    row<&QLN_BMLReturnToPrevious>(159, "QLN_BMLReturnToPrevious", Gate::Front, kImported),
    row<&QLN_BMLMouseMove>(160, "QLN_BMLMouseMove", Gate::Front, kImported),
    row<&QLN_BMLPageUp>(161, "QLN_BMLPageUp", Gate::Front, kNotImported),
    row<&QLN_BMLPageDown>(162, "QLN_BMLPageDown", Gate::Front, kNotImported),
    row<&QLN_BMLGetKernelRuningStatus>(163, "QLN_BMLGetKernelRuningStatus", Gate::Front, kImported),
    row<&QLN_SetPlayMediaFileTransmitSpeed>(164, "QLN_SetPlayMediaFileTransmitSpeed", Gate::Playable, kImported),
    row<&QLN_GetPlayMediaFileTransmitSpeed>(165, "QLN_GetPlayMediaFileTransmitSpeed", Gate::Playable, kNotImported),
    row<&QLN_GetCurrentAudioStereoFlag>(166, "QLN_GetCurrentAudioStereoFlag", Gate::Playable, kNotImported),
    row<&QLN_OrrelVaneConstructFilterGraphForDeviceI2CTool>(167, "QLN_OrrelVaneConstructFilterGraphForDeviceI2CTool",
                                                            Gate::NoFlag, kNotImported),
    row<&QLN_OrrelVaneTransferDataThroughDeviceI2C>(168, "QLN_OrrelVaneTransferDataThroughDeviceI2C", Gate::Front,
                                                    kNotImported),
    row<&QLN_OrrelVaneReadDataThroughDeviceI2C>(169, "QLN_OrrelVaneReadDataThroughDeviceI2C", Gate::Front,
                                                kNotImported),
    row<&QLN_OrrelVaneSetRemoteControlDeviceDedicated>(170, "QLN_OrrelVaneSetRemoteControlDeviceDedicated",
                                                       Gate::NoFlag, kNotImported),
    row<&QLN_OrrelVaneGetProgramChangeStatus>(184, "QLN_OrrelVaneGetProgramChangeStatus", Gate::Front, kImported),
    row<&QLN_OrrelVaneGetVideoDecoderStatusDXVA>(185, "QLN_OrrelVaneGetVideoDecoderStatusDXVA", Gate::Playable,
                                                 kImported),
    row<&QLN_ConvertStringJIS2Unicode>(186, "QLN_ConvertStringJIS2Unicode", Gate::ManagerNoLock, kImported),
    row<&QLN_ReleaseConvertedStringBuffer>(187, "QLN_ReleaseConvertedStringBuffer", Gate::Always, kImported),
    row<&QLN_SetTextStreamDisplayMode>(188, "QLN_SetTextStreamDisplayMode", Gate::Front, kImported),
    row<&QLN_SetTextStreamDecoderMode>(189, "QLN_SetTextStreamDecoderMode", Gate::Front, kImported),
    row<&QLN_SetTextStreamPageID>(190, "QLN_SetTextStreamPageID", Gate::Front, kNotImported),
    row<&QLN_IsOperationSystemVista>(191, "QLN_IsOperationSystemVista", Gate::Manager, kNotImported),
    row<&QLN_IsVideoRenderEVR>(192, "QLN_IsVideoRenderEVR", Gate::Playable, kNotImported),
    row<&QLN_GetGraphicCardVendorCode>(193, "QLN_GetGraphicCardVendorCode", Gate::ManagerNoLock, kNotImported),
    row<&QLN_DVBT2SetPlpId>(194, "QLN_DVBT2SetPlpId", Gate::AnyFlag, kNotImported),
    row<&QLN_DVBT2GetPlpIdInfo>(195, "QLN_DVBT2GetPlpIdInfo", Gate::AnyFlag, kNotImported),
    row<&QLN_SetHardwarePidFiltering>(196, "QLN_SetHardwarePidFiltering", Gate::Front, kImported),
    row<&QLN_SetHardwarePidFilteringPidMap>(197, "QLN_SetHardwarePidFilteringPidMap", Gate::Front, kImported),
    row<&QLN_MultiTunerDevicePrivateIOControl>(198, "QLN_MultiTunerDevicePrivateIOControl", Gate::Front, kImported),
    row<&QLN_MultiTunerDevicePrivateIOControlGetValue>(199, "QLN_MultiTunerDevicePrivateIOControlGetValue", Gate::Front,
                                                       kNotImported),
    row<&QLN_StartRecordBitStream>(203, "_QLN_StartRecordBitStream@4", Gate::Always, kNotImported),
    row<&QLN_StopRecordBitStream>(204, "_QLN_StopRecordBitStream@0", Gate::Always, kNotImported),
    row<&QLN_GetVideoRendererFramesDrawn>(205, "QLN_GetVideoRendererFramesDrawn", Gate::Playable, kImported),
    row<&QLN_GetBroadcastTime>(206, "QLN_GetBroadcastTime", Gate::Front, kImported),
});

// The upper bound that ordinalsAscend holds the last row to. A row appended with ordinal 207 fails
// the static_assert until this is raised with it, so the highest ordinal cannot grow unnoticed.
inline constexpr WORD kHighestOrdinal = 206;

// The row of `ordinal`; where a constant is asked for, a compile error for an ordinal without one.
constexpr const QuillonExport& exportRow(WORD ordinal) {
  // A linear scan is enough, because runGated binds the result to a static constexpr reference and
  // the search is done during compilation. Iterating by reference is essential: the function
  // returns a reference to the table's own row, and a copy made in the loop would be gone on
  // return.
  for (const QuillonExport& r : kQuillonExports) {
    if (r.entry.ordinal == ordinal) return r;
  }
  // Reaching a throw ends constant evaluation, which is how a wrong ordinal becomes a compile
  // error: runGated<113> does not build, since no row has 113. In a call evaluated at run time the
  // same line throws a const char*, which is not a std::exception, so only a catch for that type
  // or a catch-all handler receives it.
  throw "no export has this ordinal";
}

// The row of `ordinal`, or null.
constexpr const QuillonExport* findExport(WORD ordinal) {
  // For ordinals known only at run time, where a missing row is an ordinary answer and not an
  // error. Ascending order makes the ordinals unique, so the first match is the only one.
  const auto it = std::find_if(kQuillonExports.begin(), kQuillonExports.end(),
                               [ordinal](const QuillonExport& r) { return r.entry.ordinal == ordinal; });
  // The end check has to come before the dereference, as end() points at no row. &*it turns the
  // iterator into a plain pointer into the table, which the caller must not free. Ordinal 116
  // gives the address of the row at index 112; ordinal 113 gives null.
  return it == kQuillonExports.end() ? nullptr : &*it;
}

// Checks the table's order and its upper bound in one pass over neighbouring rows. Comparing
// neighbours is enough: if each row is above the one before it, no two rows anywhere in the table
// share an ordinal, and the lookups can stop at their first match.
constexpr bool ordinalsAscend() {
  // Starts at 1 because each step looks back at row i - 1; from 0 that index would wrap round to
  // the largest std::size_t.
  for (std::size_t i = 1; i < kQuillonExports.size(); ++i) {
    // The test is >= so that a duplicate fails as well as a row out of order: 116 followed by 116
    // is rejected, while 112 followed by 116 passes, since gaps are allowed.
    if (kQuillonExports[i - 1].entry.ordinal >= kQuillonExports[i].entry.ordinal) return false;
  }
  // Once the rows are known to ascend, the last one holds the largest ordinal, so this single
  // comparison bounds the whole table: 206 <= 206 holds at present. back() needs at least one row,
  // which std::to_array guarantees, as it cannot be given an empty list.
  return kQuillonExports.back().entry.ordinal <= kHighestOrdinal;
}
// Evaluated in each source file that includes this header, so a misplaced or repeated row stops
// the build before a lookup or the module table can use it.
static_assert(ordinalsAscend(), "export rows stand in ascending ordinal order");

}  // namespace medialib
