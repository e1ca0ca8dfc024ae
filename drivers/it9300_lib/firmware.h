// Bridge firmware and initialisation: the firmware image the driver carries, the version query,
// the download and boot, the reboot, and the initialisation of one bridge (output, TS ports,
// demodulator addresses, the board's reset lines).
#pragma once

#include <string>

#include "drivers/it9300_lib/endeavour.h"
#include "platform/usb/firmware.h"
#include "platform/win32/types.h"

// The image: segments in table order, concatenated.
inline constexpr USHORT IT9300_FIRMWARE_SEGMENTS = 147;
inline constexpr ULONG IT9300_FIRMWARE_LENGTH = 7013;
// The version the expected firmware reports once running.
inline constexpr ULONG IT9300_FIRMWARE_VERSION = 0x010C0000;
extern const BYTE* const IT9300_firmwareImage;  // IT9300_FIRMWARE_LENGTH bytes
extern const Segment* const IT9300_segmentTable;  // IT9300_FIRMWARE_SEGMENTS entries
extern const USHORT IT9300_segmentCount;
// The register script; this system applies none (noScriptLoad).
extern const USHORT IT9300_scriptCount;
extern const ValueSet IT9300_scriptTable[1];

// The file a real device's bridge image comes from (the user's firmware folder, platform/usb/firmware.h).
inline constexpr char IT9300_FIRMWARE_FILE[] = "it9300.fw";
// Firmware or vendor data for the device of `endeavour`: the user's `file` of `size` bytes that
// `check` accepts on a real device, `standIn` on a simulated one; null (and said, naming `part`)
// when the file is missing, of another size or damaged. Asked for after the device's start (a
// front end's file, at its tuner's first tune), a file that cannot be had gives the device up, so
// that its graphs end with an error and it is no longer listed.
const BYTE* IT9300_deviceFirmware(Endeavour* endeavour, const char* file, ULONG size, const BYTE* standIn,
                                  const char* part = nullptr, usb::FirmwareCheck check = nullptr);

// A mark of the faults said of the device so far, and the last fault said since a mark ("" when
// none was): what went wrong with the command that ended a download or a start's step.
LONG IT9300_faultMark(Endeavour* endeavour);
std::string IT9300_faultSince(Endeavour* endeavour, LONG mark);
// A download into the bridge or one of its chips has stopped: the device's start fails (the device
// stays down) and the words name the image `file`, the `chip`, `where` the download stopped, what
// the command that stopped it met (`met`, else the fault said since `mark`) and what to do.
void IT9300_downloadStopped(Endeavour* endeavour, LONG mark, const char* file, const std::string& chip,
                            const std::string& where, const std::string& met = {});
// A download into one of the bridge's chips went through and the chip refused the image (it boots
// none of it): the chip refuses the same bytes at every try, so a started device (a front end's
// image, at its tuner's first tune) is given up, in words that name the image, the chip, `where`
// and what to do, and the tune that met it fails. Before the start it is IT9300_downloadStopped.
void IT9300_imageRefused(Endeavour* endeavour, LONG mark, const char* file, const std::string& chip,
                         const std::string& where);

// Segment types.
inline constexpr BYTE IT9300_SEGMENT_DOWNLOAD = 0;  // download commands: begin, pieces, end
inline constexpr BYTE IT9300_SEGMENT_SCATTER = 1;   // one scatter-write command
// Any other type: the first two bytes are a command code, the rest its payload.

// Firmware version of a bridge: stored big-endian in firmwareVersion.
ULONG IT9300_getFirmwareVersion(Endeavour* endeavour, BYTE chip);
// Downloads the image and boots it; Error_BOOT_FAIL when the booted firmware reports version 0.
ULONG IT9300_loadFirmware(Endeavour* endeavour, BYTE chip, const BYTE* image, const Segment* segments,
                          USHORT segmentCount);
// Reboots running firmware and waits for the bridge to answer again (booted cleared); a bridge in
// ROM (version 0) or one that reports 0xFFFFFFFF is left alone.
ULONG IT9300_reboot(Endeavour* endeavour, BYTE chip);
ULONG IT9300_loadScript(Endeavour* endeavour, BYTE chip, USHORT scriptCount, const ValueSet* scriptTable);
VOID IT9300_loadPortScript(Endeavour* endeavour, BYTE chip);
ULONG IT9300_configTsPorts(Endeavour* endeavour, BYTE chip);
ULONG IT9300_configOutput(Endeavour* endeavour, BYTE chip);
// The whole initialisation of one bridge; Error_BRIDGE_ALREADY_INITIALIZED when already done.
ULONG IT9300_initialize(Endeavour* endeavour, BYTE chip);
