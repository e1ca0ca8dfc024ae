// The viewer's import table of the media graph library: the 94 exports it calls, bound by ordinal
// at start-up (LoadLibraryW, then GetProcAddress with each ordinal), as the platform's loader binds
// an import library by ordinal. The viewer calls them by their own names: inside namespace
// viewer, QLN_RegistryOperation(&request) goes through the bound table, never through a symbol of
// the library.
//
// A library that lacks one of the ordinals is refused as a whole: nothing stays bound and the user
// is told which ordinal is missing. Tests bind a stand-in library's table the same way.
#pragma once

#include <array>
#include <functional>
#include <string_view>
#include <type_traits>

#include "medialib/quillon.h"
#include "platform/win32/module.h"

namespace viewer {

// One row per import, in ordinal order: X(ordinal, name).
#define DTV_QUILLON_IMPORTS(X) \
  X(3, QLN_QueryTotalDigitalTVDeviceAvailable) \
  X(6, QLN_QueryDigitalTVDeviceFriendlyNameAndDisplayName) \
  X(11, QLN_SetMediaDeviceDedicated) \
  X(12, QLN_CheckMediaDeviceDedicatedExist) \
  X(13, QLN_SetDigitalTVDeviceFilterFriendlyName) \
  X(14, QLN_SetDigitalTVDriverProvider) \
  X(15, QLN_CheckDigitalTVNetworkType) \
  X(17, QLN_InitializeComponent) \
  X(18, QLN_UninitializeComponent) \
  X(19, QLN_PresetAssociatedAVComponentToNonDigitalTelevisionFilterGraph) \
  X(20, QLN_AutoConstructPlayMediaFileFilterGraph) \
  X(22, QLN_GetPlayMediaFileTotalTimeFormatUnit) \
  X(23, QLN_GetPlayMediaFileTimeFormatUnitCurrentPosition) \
  X(24, QLN_SetPlayMediaFileTimeFormatUnitCurrentPosition) \
  X(27, QLN_AutoConstructFrontFilterGraphForDigitalTV) \
  X(28, QLN_PresetVideoAvailableStreamSource) \
  X(29, QLN_AutoConstructRearFilterGraphForDigitalTV) \
  X(32, QLN_RunFilterGraph) \
  X(33, QLN_PauseFilterGraph) \
  X(34, QLN_StopFilterGraph) \
  X(35, QLN_StartRecordTransportStream) \
  X(36, QLN_StopRecordTransportStream) \
  X(37, QLN_StartRecordMpegStream) \
  X(38, QLN_StopRecordMpegStream) \
  X(43, QLN_CaptureImage) \
  X(46, QLN_TearFilterGraph) \
  X(72, QLN_DTVTuneChannel) \
  X(73, QLN_DTVGetTuneChannel) \
  X(74, QLN_DTVSetModulationType) \
  X(75, QLN_DTVSetBasebandParameter) \
  X(77, QLN_DTVObtainChannelStatus) \
  X(82, QLN_MiscellaneousSetting) \
  X(83, QLN_SetChannelSIParsingType) \
  X(84, QLN_TrigerChannelParsing) \
  X(85, QLN_GetTotalScanningChannelProgramNumber) \
  X(86, QLN_AllocateMemoryAndInitialForDesiredChannelProgramInfo) \
  X(87, QLN_ReleaseMemoryOfChannelProgramInfo) \
  X(88, QLN_GetProgramInfo) \
  X(89, QLN_TrigerEPG) \
  X(90, QLN_GetTotalEPGItem) \
  X(91, QLN_AllocateMemoryAndInitialForDesiredEPGInfo) \
  X(92, QLN_ReleaseMemoryOfEPGInfo) \
  X(93, QLN_GetInfomationEPG) \
  X(102, QLN_RegistryOperation) \
  X(111, QLN_GetDataSyncMissCounterFromSpecialISDB1SegmentDeviceReceiver) \
  X(112, QLN_SetDemuxProgramTuningFrequencyAndTSID) \
  X(116, QLN_SetDemuxSyncPCRPID) \
  X(117, QLN_SetDemuxProgramServiceID) \
  X(118, QLN_ResetDTVTransportStream) \
  X(121, QLN_DigitalTelevisionDeviceReEnumerate) \
  X(124, QLN_DigitalTelevisionDeviceCheckLNBPowerCircuit) \
  X(125, QLN_DigitalTelevisionDeviceSetLNBPower) \
  X(126, QLN_DigitalTelevisionDeviceGetLNBPower) \
  X(127, QLN_SetCloseCaptionForISDBDeviceReceiver) \
  X(128, QLN_SetCloseCaptionHandle) \
  X(130, QLN_CloseCaptionReset) \
  X(131, QLN_TrigerRunTimeInformationScan) \
  X(132, QLN_CheckParserStatus) \
  X(133, QLN_StopParsingEngine) \
  X(134, QLN_GetDTVRuningReceivingDataCounter) \
  X(135, QLN_GetDTVStreamDataErrorPackageContinuityCounter) \
  X(136, QLN_GetCurrentDemuxProgramTuningFrequencyAndTSID) \
  X(137, QLN_GetCurrentDemuxSyncPCRPID) \
  X(138, QLN_GetCurrentDemuxProgramServiceID) \
  X(139, QLN_GetCurrentEPGProgramServiceID) \
  X(140, QLN_OrrelVaneReadMyDeviceDriverEeprom) \
  X(141, QLN_OrrelVaneWriteMyDeviceDriverEeprom) \
  X(142, QLN_OrrelVaneVoiceSelect) \
  X(143, QLN_SetSubtitleTeletextFontType) \
  X(144, QLN_GetOrrelVaneVideoDecoderFilterProcAmpRange) \
  X(145, QLN_GetOrrelVaneVideoDecoderReceiveDataCounter) \
  X(151, QLN_SetCloseCaptionAutoLineFeed) \
  X(152, QLN_BMLOpen) \
  X(153, QLN_BMLClose) \
  X(154, QLN_BMLRefresh) \
  X(155, QLN_BMLScrollUp) \
  X(156, QLN_BMLScrollDown) \
  X(157, QLN_BMLSelect) \
  X(158, QLN_BMLMouseDown) \
  X(159, QLN_BMLReturnToPrevious) \
  X(160, QLN_BMLMouseMove) \
  X(163, QLN_BMLGetKernelRuningStatus) \
  X(164, QLN_SetPlayMediaFileTransmitSpeed) \
  X(184, QLN_OrrelVaneGetProgramChangeStatus) \
  X(185, QLN_OrrelVaneGetVideoDecoderStatusDXVA) \
  X(186, QLN_ConvertStringJIS2Unicode) \
  X(187, QLN_ReleaseConvertedStringBuffer) \
  X(188, QLN_SetTextStreamDisplayMode) \
  X(189, QLN_SetTextStreamDecoderMode) \
  X(196, QLN_SetHardwarePidFiltering) \
  X(197, QLN_SetHardwarePidFilteringPidMap) \
  X(198, QLN_MultiTunerDevicePrivateIOControl) \
  X(205, QLN_GetVideoRendererFramesDrawn) \
  X(206, QLN_GetBroadcastTime)

struct QuillonImport {
  WORD ordinal;
  std::string_view name;
};

#define DTV_QUILLON_IMPORT_ROW(ordinal, name) QuillonImport{ordinal, #name},
inline constexpr auto kQuillonImports = std::to_array<QuillonImport>({DTV_QUILLON_IMPORTS(DTV_QUILLON_IMPORT_ROW)});
#undef DTV_QUILLON_IMPORT_ROW

inline constexpr WORD kQuillonHighestOrdinal = 206;
static_assert(kQuillonImports.size() == 94);

// The bound function of `ordinal`, or null (not bound, or not an import).
FARPROC quillonImport(WORD ordinal);

// Finds the function of one ordinal in the library being bound.
using QuillonResolver = std::function<FARPROC(WORD ordinal)>;

// Binds every import through `resolve`. When an ordinal is missing, nothing stays bound, the user
// is told (a message box naming the ordinal and `libraryName`) and the result is FALSE.
BOOL BindQuillonImports(const QuillonResolver& resolve, std::u16string_view libraryName);
// The same over a loaded module, or over an in-process table (a stand-in library's).
BOOL BindQuillonImports(HMODULE module, std::u16string_view libraryName);
BOOL BindQuillonImports(const win32::OrdinalExportTable& table, std::u16string_view libraryName);
// Loads the library (a path, or a bare name such as u"Quillon") and binds it. Null, with the user
// told what failed, when it cannot be loaded or lacks an import; the caller ends start-up then.
HMODULE LoadQuillonImports(LPCWSTR library);
// Forgets every binding (before the library is freed).
void UnbindQuillonImports();
// How many imports are bound: 92 after a successful bind, 0 otherwise.
std::size_t boundQuillonImportCount();

// A call through the table, typed as the library declares the export. An import that is not bound
// answers 0 (null, nothing) without calling anything.
template <WORD Ordinal, typename Function>
struct QuillonEntry;

template <WORD Ordinal, typename Result, typename... Args>
struct QuillonEntry<Ordinal, Result (*)(Args...)> {
  Result operator()(Args... args) const {
    auto* function = reinterpret_cast<Result (*)(Args...)>(quillonImport(Ordinal));
    if (function == nullptr) {
      if constexpr (std::is_void_v<Result>) {
        return;
      } else {
        return Result{};
      }
    }
    return function(args...);
  }
};

#define DTV_QUILLON_IMPORT_ENTRY(ordinal, name) inline constexpr QuillonEntry<ordinal, decltype(&::name)> name{};
DTV_QUILLON_IMPORTS(DTV_QUILLON_IMPORT_ENTRY)
#undef DTV_QUILLON_IMPORT_ENTRY

}  // namespace viewer
