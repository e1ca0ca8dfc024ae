#include "drivers/it9300_lib/firmware.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "drivers/it9300_lib/cmd.h"
#include "drivers/it9300_lib/device_context.h"
#include "drivers/it9300_lib/error.h"
#include "drivers/it9300_lib/it9300.h"
#include "drivers/it9300_lib/usbclient.h"
#include "platform/ks/text_bound.h"
#include "platform/usb/bus.h"
#include "platform/usb/firmware.h"

namespace {

constexpr ULONG kRegChipVersion = 0x1222;
constexpr ULONG kRegScriptVersion = 0x384F;
constexpr ULONG kRegFirmwareControl = 0xF103;
constexpr ULONG kRegClockControl = 0xF6A7;
constexpr int kRebootPolls = 30;
// A firmware version that only a bridge without the query implemented reports.
constexpr ULONG kVersionUnknown = 0xFFFFFFFF;
constexpr ULONG kPortModeScriptEntries = 68;

// Demodulator address and bus registers of TS sources 0..4.
struct SourceRegisters {
  ULONG address;
  ULONG bus;
};
constexpr SourceRegisters kSourceRegisters[IT9300_MAX_TS_SOURCES] = {
    {0x4975, 0x4971}, {0x4974, 0x4970}, {0x4973, 0x496F}, {0x4972, 0x496E}, {0x4964, 0x4963},
};
// Chip-to-chip address registers of chips 1..3 (on chip 0).
constexpr ULONG kChipAddressRegisters[] = {0x4BFB, 0x4978, 0x4977};
constexpr ULONG kRegChipLinkEnable = 0x4976;

struct RegisterWrite {
  ULONG address;
  BYTE value;
};

ULONG writeAll(Endeavour* e, BYTE chip, std::initializer_list<RegisterWrite> writes) {
  for (const RegisterWrite& w : writes) {
    const ULONG error = IT9300_writeRegister(e, chip, w.address, w.value);
    if (error != Error_NO_ERROR) return error;
  }
  return Error_NO_ERROR;
}

ULONG queryVersion(Endeavour* e, BYTE chip, ULONG* version) {
  const BYTE request = 1;
  BYTE reply[4] = {};
  const ULONG error = Cmd_sendCommand(e, Command_QUERYINFO, chip, 1, &request, sizeof reply, reply);
  if (error != Error_NO_ERROR) return error;
  *version = ULONG{reply[0]} << 24 | ULONG{reply[1]} << 16 | ULONG{reply[2]} << 8 | reply[3];
  return Error_NO_ERROR;
}

}  // namespace

ULONG IT9300_getFirmwareVersion(Endeavour* endeavour, BYTE chip) {
  BYTE ignored = 0;
  ULONG error = IT9300_readRegister(endeavour, chip, kRegChipVersion, &ignored);
  if (error != Error_NO_ERROR) return error;
  ULONG version = 0;
  error = queryVersion(endeavour, chip, &version);
  if (error == Error_NO_ERROR) endeavour->firmwareVersion = version;
  return error;
}

namespace {

// The download and boot; on a failure `where` says where it stopped.
ULONG loadImage(Endeavour* endeavour, BYTE chip, const BYTE* image, const Segment* segments, USHORT segmentCount,
                std::string* where) {
  *where = "its start (the firmware control register)";
  ULONG error = IT9300_writeRegister(endeavour, chip, kRegFirmwareControl, 7);
  if (error != Error_NO_ERROR) return error;
  const BYTE* data = image;
  for (USHORT i = 0; i < segmentCount; ++i) {
    *where = "segment " + std::to_string(i + 1) + " of " + std::to_string(segmentCount) + " (image offset " +
             std::to_string(data - image) + ")";
    const Segment& segment = segments[i];
    switch (segment.segmentType) {
      case IT9300_SEGMENT_DOWNLOAD:
        error = Cmd_sendCommand(endeavour, Command_FW_DOWNLOAD_BEGIN, chip, 0, nullptr, 0, nullptr);
        if (error == Error_NO_ERROR) error = Cmd_loadFirmwareData(endeavour, chip, segment.segmentLength, data);
        if (error == Error_NO_ERROR)
          error = Cmd_sendCommand(endeavour, Command_FW_DOWNLOAD_END, chip, 0, nullptr, 0, nullptr);
        break;
      case IT9300_SEGMENT_SCATTER:
        error = Cmd_sendCommand(endeavour, Command_SCATTER_WRITE, chip, segment.segmentLength, data, 0, nullptr);
        break;
      default:
        // The segment carries its own command: a code, then that command's payload.
        if (segment.segmentLength < 2) return Error_INVALID_DATA_LENGTH;
        error = Cmd_sendCommand(endeavour, static_cast<USHORT>(data[0] << 8 | data[1]), chip,
                                segment.segmentLength - 2, data + 2, 0, nullptr);
        break;
    }
    if (error != Error_NO_ERROR) return error;
    data += segment.segmentLength;
  }
  *where = "the boot of the downloaded image";
  error = Cmd_sendCommand(endeavour, Command_BOOT, chip, 0, nullptr, 0, nullptr);
  if (error != Error_NO_ERROR) return error;
  Bus_delay(endeavour, 20);
  ULONG version = 0;
  error = queryVersion(endeavour, chip, &version);
  if (error != Error_NO_ERROR) return error;
  if (version == 0) *where = "the boot: the bridge refused the image (it still runs its ROM, version 0)";
  return version == 0 ? Error_BOOT_FAIL : Error_NO_ERROR;
}

}  // namespace

namespace {

// A command's fault as a download's words quote it: without the advice it may end with, which the
// download's words give once, after it.
std::string quotedFault(std::string fault) {
  constexpr std::string_view kPlugAgain = "; unplug the device and plug it in again";
  if (fault.ends_with(kPlugAgain)) fault.resize(fault.size() - kPlugAgain.size());
  return fault;
}

// Marks the device's download failed, keeping the first failure's words, and says them (unless
// the caller tells them otherwise). Words past the room kept for them lose the middle of their
// longest path, never the step they begin with or the advice they end with.
void downloadFailed(Endeavour* endeavour, const std::string& what, bool say = true) {
  if (endeavour == nullptr) return;
  if (!endeavour->downloadFailed) {
    const std::string kept = ks::boundText(what, sizeof endeavour->downloadFault - 1);
    std::memcpy(endeavour->downloadFault, kept.data(), kept.size());
    endeavour->downloadFault[kept.size()] = 0;
  }
  endeavour->downloadFailed = 1;
  if (!say) return;
  // Each download fault's words end with what to do (put the vendor's file in place, plug again).
  if (DeviceContext* pdc = USBC_DeviceOf(endeavour)) USBC_NoteFault(pdc, what, usb::FaultAdvice::kSaysWhatToDo);
}

}  // namespace

LONG IT9300_faultMark(Endeavour* endeavour) {
  DeviceContext* pdc = USBC_DeviceOf(endeavour);
  return pdc ? InterlockedCompareExchange(&pdc->faultsNoted, 0, 0) : 0;
}

std::string IT9300_faultSince(Endeavour* endeavour, LONG mark) {
  DeviceContext* pdc = USBC_DeviceOf(endeavour);
  if (pdc == nullptr || InterlockedCompareExchange(&pdc->faultsNoted, 0, 0) == mark) return {};
  usb::UsbDeviceBackend* backend = usb::busBackendOf(pdc->PhysicalDeviceObject);
  return backend ? backend->lastFault() : std::string();
}

namespace {

// "the download of <file> into <chip> failed at <where> (<fault>)", the fault quoted without its
// own advice.
std::string downloadWhat(const char* file, const std::string& chip, const std::string& where, const std::string& met) {
  const std::string fault = quotedFault(met);
  return std::string("the download of ") + file + " into " + chip + " failed at " + where +
         (fault.empty() ? "" : " (" + fault + ")");
}

}  // namespace

void IT9300_downloadStopped(Endeavour* endeavour, LONG mark, const char* file, const std::string& chip,
                            const std::string& where, const std::string& met) {
  downloadFailed(endeavour, downloadWhat(file, chip, where, met.empty() ? IT9300_faultSince(endeavour, mark) : met) +
                                "; unplug the device and plug it in again; if the download fails again, put the "
                                "vendor's " + file + " into " + usb::firmwareFolders().front() + "/");
}

void IT9300_imageRefused(Endeavour* endeavour, LONG mark, const char* file, const std::string& chip,
                         const std::string& where) {
  DeviceContext* pdc = USBC_DeviceOf(endeavour);
  if (pdc == nullptr || !pdc->started) {
    IT9300_downloadStopped(endeavour, mark, file, chip, where);
    return;
  }
  const std::string what = downloadWhat(file, chip, where, IT9300_faultSince(endeavour, mark)) +
                           "; the device is given up: put the vendor's " + file + " into " +
                           usb::firmwareFolders().front() + "/, then plug the device in again";
  downloadFailed(endeavour, what, false);
  USBC_GiveUp(pdc, what, usb::FaultAdvice::kSaysWhatToDo);
}

ULONG IT9300_loadFirmware(Endeavour* endeavour, BYTE chip, const BYTE* image, const Segment* segments,
                          USHORT segmentCount) {
  std::string where;
  return loadImage(endeavour, chip, image, segments, segmentCount, &where);
}

ULONG IT9300_reboot(Endeavour* endeavour, BYTE chip) {
  ULONG error = IT9300_getFirmwareVersion(endeavour, chip);
  if (error != Error_NO_ERROR) return error;
  if (endeavour->firmwareVersion == kVersionUnknown) return Error_NO_ERROR;
  if (endeavour->firmwareVersion == 0) {
    endeavour->gator[chip].booted = 0;
    return Error_NO_ERROR;
  }
  Cmd_reboot(endeavour, chip);
  Bus_delay(endeavour, 10);
  for (int poll = 0; poll < kRebootPolls; ++poll) {
    error = IT9300_getFirmwareVersion(endeavour, chip);
    if (error == Error_NO_ERROR) {
      endeavour->gator[chip].booted = 0;
      return Error_NO_ERROR;
    }
    Bus_delay(endeavour, 10);
  }
  return error;
}

ULONG IT9300_loadScript(Endeavour* endeavour, BYTE chip, USHORT, const ValueSet*) {
  BYTE ignored = 0;
  ULONG error = IT9300_readRegister(endeavour, chip, kRegChipVersion, &ignored);
  if (error == Error_NO_ERROR) error = IT9300_readRegister(endeavour, chip, kRegScriptVersion, &ignored);
  return error;
}

VOID IT9300_loadPortScript(Endeavour* endeavour, BYTE chip) {
  if (endeavour->portModeScript == nullptr) return;
  for (ULONG i = 0; i < kPortModeScriptEntries; ++i) {
    const ValueSet& entry = endeavour->portModeScript[i];
    if (IT9300_writeRegister(endeavour, chip, entry.address, entry.value) != Error_NO_ERROR) return;
  }
}

ULONG IT9300_configTsPorts(Endeavour* endeavour, BYTE chip) {
  ULONG error = IT9300_writeRegisterBits(endeavour, chip, 0xF41F, 2, 1, 1);
  if (error == Error_NO_ERROR) error = IT9300_writeRegisterBits(endeavour, chip, 0xDA10, 0, 1, 0);
  if (error == Error_NO_ERROR) error = IT9300_writeRegisterBits(endeavour, chip, 0xF41A, 0, 1, 1);
  if (error != Error_NO_ERROR) return error;
  switch (endeavour->gator[chip].outputMode) {
    case 0:
      error = IT9300_writeRegisterBits(endeavour, chip, 0xDA05, 0, 1, 0);
      if (error == Error_NO_ERROR) error = IT9300_writeRegisterBits(endeavour, chip, 0xDA06, 0, 1, 1);
      break;
    case 1:
      error = IT9300_writeRegisterBits(endeavour, chip, 0xDA05, 0, 1, 1);
      if (error == Error_NO_ERROR) error = IT9300_writeRegisterBits(endeavour, chip, 0xDA06, 0, 1, 0);
      break;
    default:
      break;
  }
  return error;
}

ULONG IT9300_configOutput(Endeavour* endeavour, BYTE chip) {
  const bool altOutput = endeavour->busType == IT9300_BUS_USB_ALT_OUTPUT;
  ULONG error = IT9300_writeRegisterBits(endeavour, chip, 0xDA1D, 0, 1, 1);
  if (error == Error_NO_ERROR) error = IT9300_writeRegisterBits(endeavour, chip, 0xDD11, 5, 1, 0);
  if (error == Error_NO_ERROR) error = IT9300_writeRegisterBits(endeavour, chip, 0xDD13, 5, 1, 0);
  if (error == Error_NO_ERROR) error = IT9300_writeRegisterBits(endeavour, chip, 0xDD11, 5, 1, 1);
  if (error != Error_NO_ERROR) return error;
  const BYTE pair[2] = {static_cast<BYTE>(altOutput ? 0xDB : 0xD0), static_cast<BYTE>(altOutput ? 0x03 : 0x95)};
  IT9300_writeRegisters(endeavour, chip, 0xDD88, 2, pair);  // its result is not examined
  error = IT9300_writeRegister(endeavour, chip, 0xDD0C, altOutput ? 0x10 : 0x80);
  if (error == Error_NO_ERROR) error = IT9300_writeRegisterBits(endeavour, chip, 0xDA05, 0, 1, 0);
  if (error == Error_NO_ERROR) error = IT9300_writeRegisterBits(endeavour, chip, 0xDA06, 0, 1, 0);
  if (error != Error_NO_ERROR) return error;
  if (chip != 0 || endeavour->busType == IT9300_BUS_I2C) {
    error = IT9300_writeRegister(endeavour, chip, 0xDA5D, 0);
    if (error != Error_NO_ERROR) return error;
    if (endeavour->gator[chip].outputMode == 0)
      error = writeAll(endeavour, chip, {{0xDA05, 0}, {0xDA06, 1}});
    else if (endeavour->gator[chip].outputMode == 1)
      error = writeAll(endeavour, chip, {{0xDA05, 1}, {0xDA06, 0}});
    if (error != Error_NO_ERROR) return error;
  }
  error = IT9300_writeRegisterBits(endeavour, chip, 0xDA1D, 0, 1, 0);
  if (error == Error_NO_ERROR) error = IT9300_writeRegister(endeavour, chip, 0xD920, 0);
  return error;
}

const BYTE* IT9300_deviceFirmware(Endeavour* endeavour, const char* file, ULONG size, const BYTE* standIn,
                                  const char* part, usb::FirmwareCheck check) {
  auto* pdc = endeavour ? static_cast<DeviceContext*>(endeavour->userData) : nullptr;
  std::string said;
  // A file asked for after the start (a front end's, at its tuner's first tune) that cannot be had
  // gives the device up: it stays so until the user puts the right file there.
  const bool started = USBC_DeviceOf(endeavour) != nullptr && pdc->started;
  const char* leaves = started ? "the device is given up" : nullptr;
  const BYTE* image = usb::deviceFirmware(pdc ? pdc->PhysicalDeviceObject : nullptr, file, size, standIn, part, check,
                                          &said, leaves);
  if (image == nullptr) {
    // The words the firmware folder gave name the file, its fault and what to do; they are the
    // download's, so that programs learn the fault itself.
    if (!said.empty() && said.back() == '.') said.pop_back();
    const std::string what = said.empty() ? std::string("the firmware file ") + file + " for " +
                                                (part ? part : "the device") +
                                                " could not be had, so nothing was downloaded; put the vendor's " +
                                                file + " into " + usb::firmwareFolders().front() +
                                                "/, then plug the device in again"
                                          : said;
    downloadFailed(endeavour, what, !started);
    if (started) USBC_GiveUp(pdc, what, usb::FaultAdvice::kSaysWhatToDo);
  }
  return image;
}

ULONG IT9300_initialize(Endeavour* endeavour, BYTE chip) {
  if (endeavour == nullptr) return Error_NULL_HANDLE_PTR;
  if (chip >= IT9300_MAX_CHIPS) return Error_INVALID_DATA_LENGTH;
  Gator& gator = endeavour->gator[chip];
  if (gator.initialized == 1) return Error_BRIDGE_ALREADY_INITIALIZED;
  if (endeavour->busType == IT9300_BUS_NONE) return Error_NO_BUS;

  ULONG error = IT9300_getFirmwareVersion(endeavour, chip);
  if (error != Error_NO_ERROR) return error;
  gator.booted = endeavour->firmwareVersion != 0 ? 1 : 0;

  endeavour->firmwareImage = IT9300_firmwareImage;
  endeavour->segmentTable = IT9300_segmentTable;
  endeavour->segmentCount = &IT9300_segmentCount;
  endeavour->scriptCount = &IT9300_scriptCount;
  endeavour->scriptTable = IT9300_scriptTable;

  // Chip-to-chip addressing off while the chip starts.
  error = writeAll(endeavour, chip, {{0x4976, 0}, {0x4BFB, 0}, {0x4978, 0}, {0x4977, 0}});
  if (error != Error_NO_ERROR) return error;

  if (endeavour->noFirmwareLoad == 0 && endeavour->firmwareImage != nullptr && !gator.booted) {
    // A real bridge boots the vendor's image from the user's files.
    const BYTE* image =
        IT9300_deviceFirmware(endeavour, IT9300_FIRMWARE_FILE, IT9300_FIRMWARE_LENGTH, endeavour->firmwareImage,
                              "the IT9300 bridge");
    if (image == nullptr) {
      endeavour->firmwareFileRefused = 1;
      return Error_BOOT_FAIL;
    }
    const LONG before = IT9300_faultMark(endeavour);
    std::string where;
    error = loadImage(endeavour, chip, image, endeavour->segmentTable, *endeavour->segmentCount, &where);
    if (error != Error_NO_ERROR) {
      const std::string status = error > Error_FIRMWARE_STATUS && error <= Error_FIRMWARE_STATUS + 0xFF
                                     ? "the bridge refused it with status " + std::to_string(error - Error_FIRMWARE_STATUS)
                                     : std::string();
      IT9300_downloadStopped(endeavour, before, IT9300_FIRMWARE_FILE,
                             "the IT9300 bridge" + (chip > 0 ? " " + std::to_string(chip + 1) : std::string()), where,
                             status);
      return error;
    }
    gator.booted = 1;
  }

  error = writeAll(endeavour, chip, {{kRegClockControl, 7}, {kRegFirmwareControl, 7}});
  if (error != Error_NO_ERROR) return error;

  if (endeavour->noScriptLoad == 0 && endeavour->scriptTable != nullptr && *endeavour->scriptCount != 0) {
    error = IT9300_loadScript(endeavour, chip, *endeavour->scriptCount, endeavour->scriptTable);
    if (error != Error_NO_ERROR) return error;
  }

  if (chip == 0 && endeavour->busType == IT9300_BUS_USB && endeavour->gator[1].existed) {
    // GPIO 10 holds the second chip in reset.
    error = writeAll(endeavour, 0, {{0xD8D8, 1}, {0xD8D9, 1}, {0xD8D7, 0}});
    if (error != Error_NO_ERROR) return error;
    Bus_delay(endeavour, 200);
    IT9300_writeRegister(endeavour, 0, 0xD8D7, 1);
  }

  // No bridge of this system uses the output modes with port-mode scripts.
  if (gator.outputMode >= 4 && gator.outputMode <= 6 && endeavour->portModeScript != nullptr) {
    IT9300_loadPortScript(endeavour, chip);
    IT9300_writeRegister(endeavour, chip, 0xDC00, 0x21);
  }

  error = IT9300_writeRegister(endeavour, chip, 0xDA1A, 0);
  if (error == Error_NO_ERROR) error = IT9300_configTsPorts(endeavour, chip);
  if (error == Error_NO_ERROR) error = IT9300_configOutput(endeavour, chip);
  if (error == Error_NO_ERROR) error = writeAll(endeavour, chip, {{0xD833, 1}, {0xD830, 0}, {0xD831, 1}, {0xD832, 0}});
  if (error != Error_NO_ERROR) return error;

  if (chip == 0 && endeavour->busType == IT9300_BUS_USB) {
    for (int other = 1; other < IT9300_MAX_CHIPS; ++other) {
      if (!endeavour->gator[other].existed) continue;
      error = IT9300_writeRegister(endeavour, 0, kChipAddressRegisters[other - 1], endeavour->gator[other].i2cAddress);
      if (error != Error_NO_ERROR) return error;
    }
    error = IT9300_writeRegister(endeavour, 0, kRegChipLinkEnable, 1);
    if (error != Error_NO_ERROR) return error;
  }

  for (int source = 0; source < IT9300_MAX_TS_SOURCES; ++source) {
    const TsSource& ts = endeavour->tsSource[chip][source];
    if (!ts.existed) continue;
    error = writeAll(endeavour, chip,
                     {{kSourceRegisters[source].address, ts.i2cAddress}, {kSourceRegisters[source].bus, ts.i2cBus}});
    if (error != Error_NO_ERROR) return error;
  }

  // GPIO 11 high, then the reset pulse on GPIO 2 for the frontends.
  error = writeAll(endeavour, chip, {{0xD8D4, 1}, {0xD8D5, 1}, {0xD8D3, 1}});
  if (error == Error_NO_ERROR) error = writeAll(endeavour, chip, {{0xD8B8, 1}, {0xD8B9, 1}, {0xD8B7, 0}});
  if (error != Error_NO_ERROR) return error;
  Bus_delay(endeavour, 200);
  error = IT9300_writeRegister(endeavour, chip, 0xD8B7, 1);
  if (error != Error_NO_ERROR) return error;
  Bus_delay(endeavour, 300);
  error = IT9300_writeRegister(endeavour, chip, 0xD8B7, 0);
  if (error != Error_NO_ERROR) return error;
  Bus_delay(endeavour, 100);
  error = IT9300_writeRegister(endeavour, chip, 0xD8B7, 1);
  if (error != Error_NO_ERROR) return error;

  gator.initialized = 1;
  return Error_NO_ERROR;
}
