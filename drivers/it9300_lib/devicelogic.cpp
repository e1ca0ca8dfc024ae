#include "drivers/it9300_lib/devicelogic.h"

#include <span>

#include "drivers/boards/common/multituner.h"
#include "drivers/it9300_lib/error.h"
#include "drivers/it9300_lib/firmware.h"
#include "drivers/it9300_lib/it9300.h"
#include "drivers/it9300_lib/trace.h"
#include "drivers/it9300_lib/usbclient.h"
#include "platform/devices/time_bounds.h"
#include "platform/kernel/pool.h"

namespace {

// A register every bridge answers, in ROM as well as running: its read is the harmless command
// that flushes whatever an earlier session left in the response pipe.
constexpr ULONG kChipVersionRegister = 0x1222;
// Seconds allowed to each bridge command once the device has been initialised (the host's device
// listing and a program's wait for the host are bounded against it).
constexpr BYTE kCommandTimeoutSeconds = devices::kDriverCommandTimeoutMs / 1000;
static_assert(kCommandTimeoutSeconds * 1000 == devices::kDriverCommandTimeoutMs);
constexpr int kDummyExchanges = 5;
// The chip type a source of a second bridge folded away carries: no frontend, no tag.
constexpr BYTE kChipTypeNone = 255;
// A chip type the device logic does not initialise but whose port it enables all the same.
constexpr BYTE kChipTypeUnsupportedWithPort = 225;

// The configuration block the bridge firmware presents from its EEPROM.
constexpr ULONG kRegConfigValid = 0x4979;
constexpr ULONG kRegIrMode = 0x49AC;
constexpr ULONG kRegVendorId = 0x499C;
constexpr ULONG kRegProductId = 0x499E;
constexpr ULONG kRegRxIdPresent = 0x49E4;  // then 0x49E5, 0x49E6: the id base in two decimal digits
constexpr ULONG kRegSelectiveSuspend = 0x49C4;
constexpr ULONG kRegBridgeCount = 0x49CC;
constexpr ULONG kRegDemodulatorCount = 0x49CD;  // + bridge
constexpr ULONG kRegChipTypes[4] = {0x49C5, 0x49C6, 0x49C9, 0x49CA};  // sources 0..3 of bridge 0
constexpr ULONG kRegOtherChipType = 0x49CB;
constexpr ULONG kRegWiring = 0x49E8;
constexpr ULONG kRegBandwidth = 0x49DA;
constexpr ULONG kRegSuspendMode = 0x49C7;
// The bridge's packet buffer: overflow, flush (its fill level: IT9300_REG_PSB_LEVEL).
constexpr ULONG kRegPsbOverflow = 0xDA98;
constexpr ULONG kRegPsbFlush = 0xDA05;
// Written on the previous bridge once a further bridge runs: its stream goes on down the chain.
constexpr ULONG kRegTsOutputLink = 0xDA1A;

// Board wiring presets by the configuration block's wiring code: per TS source the demodulator's
// I2C address, its bridge I2C bus and the bridge TS port it drives.
struct WiredSource {
  BYTE address;
  BYTE bus;
  BYTE port;
};
// Codes 0x50 and 0x51: five demodulators on one bridge (and the same five on a second bridge).
constexpr WiredSource kWiringFive[] = {{0x38, 3, 1}, {0x3C, 3, 2}, {0x38, 2, 3}, {0x3C, 2, 4}, {0x3E, 3, 0}};
constexpr WiredSource kWiring30[] = {{0x38, 3, 0}, {0x38, 2, 4}};
constexpr WiredSource kWiring31[] = {{0x38, 2, 4}, {0x38, 3, 0}};
// With a second bridge, bridge 0's fifth source is the chain input from bridge 1: no demodulator.
constexpr BYTE kChainInputBus = 1;
constexpr BYTE kChainInputPort = 0;

void wireSources(Endeavour* e, int bridge, std::span<const WiredSource> wiring) {
  for (std::size_t s = 0; s < wiring.size(); ++s) {
    TsSource& ts = e->tsSource[bridge][s];
    ts.i2cAddress = wiring[s].address;
    ts.i2cBus = wiring[s].bus;
    ts.tsPort = wiring[s].port;
    ts.inputType = 1;
  }
}

// Links TS source (bridge, source) and its Demodulator record to each other and to the bridge.
void prepareSource(DeviceContext* pdc, int bridge, int source) {
  TsSource& ts = pdc->endeavour.tsSource[bridge][source];
  Demodulator& d = pdc->demodulator[bridge][source];
  ts.userData = &d;
  ts.packetLength = 188;
  d.endeavour = &pdc->endeavour;
  d.bridge = &pdc->endeavour;
  d.brIdx = static_cast<BYTE>(bridge);
  d.tsSrcIdx = static_cast<BYTE>(source);
}

// A chip type from outside (EEPROM, board description) is taken only when it names a family.
void setChipType(DeviceContext* pdc, int bridge, int source, ULONG type) {
  if (type <= CHIP_FOR_QAM || type == kChipTypeNone) {
    pdc->demodulator[bridge][source].chipType = static_cast<BYTE>(type);
  } else {
    DbgPrint("it9300: chip type %u of source [%d][%d] skipped\n", static_cast<unsigned>(type), bridge, source);
  }
}

}  // namespace

ULONG DRV_DummyCmd(DeviceContext* pdc, BYTE chip) {
  // Five harmless exchanges with a short time-out flush whatever an earlier session left in the
  // response pipe. They open a session: no command is owed an answer yet.
  pdc->unansweredCommands = 0;
  pdc->commandTimeout = 1;
  ULONG error = Error_NO_ERROR;
  for (int i = 0; i < kDummyExchanges; ++i) {
    error = DRV_setBusTuner(pdc, chip);
    DelayMs(1);
  }
  pdc->commandTimeout = kCommandTimeoutSeconds;
  if (error != Error_NO_ERROR) DBGPRINT("DRV_DummyCmd failed !!!\n");
  return error;
}

ULONG DRV_setBusTuner(DeviceContext* pdc, BYTE bridge) {
  Endeavour* e = &pdc->endeavour;
  BYTE version[2] = {};
  IT9300_readRegister(e, 0, kChipVersionRegister, version);
  if (IT9300_readRegisters(e, 0, kChipVersionRegister + 1, 2, version) != Error_NO_ERROR)
    DBGPRINT("Demodulator_setBusTuner failed--before read EEProm!!!\n");
  const ULONG error = IT9300_getFirmwareVersion(e, bridge < IT9300_MAX_CHIPS ? bridge : 0);
  if (error != Error_NO_ERROR) DBGPRINT("DRV_SetBusTuner failed!!!\n");
  return error;
}

ULONG DRV_ResetFilterSlot(DeviceContext* pdc, BYTE slot) {
  if (slot >= kMaxFilterSlots) return Error_INVALID_SLOT;
  FilterSlot& fs = pdc->fc[slot];
  fs.currentFrequency = fs.requestedFrequency = 0;
  fs.currentBandwidth = fs.requestedBandwidth = 0;
  fs.currentSymbolRate = fs.requestedSymbolRate = 0;
  fs.frequencyMultiplier = 0;
  fs.boardInputPower = 0;
  fs.pidFilterOn = 0;
  fs.poweredBeforeSuspend = 0;
  fs.tuned = 0;
  fs.tuning = 0;
  fs.lnbLowBand = fs.lnbHighBand = fs.lnbSwitchFrequency = 0;
  pdc->bResetTs = 0;
  return Error_NO_ERROR;
}

// The board's wiring as its code in the configuration block describes it (the board description
// read afterwards has the last word on every board of this system).
static void applyWiringPreset(DeviceContext* pdc, BYTE wiring) {
  Endeavour* e = &pdc->endeavour;
  switch (wiring) {
    case 0x50:
    case 0x51:
      wireSources(e, 0, kWiringFive);
      if (e->chipCount >= 2) {
        DBGPRINT("TEST TEST it9300->chipCount >=2\n");
        prepareSource(pdc, 0, 4);
        TsSource& chain = e->tsSource[0][4];
        chain.existed = 1;
        chain.i2cBus = kChainInputBus;
        chain.tsPort = kChainInputPort;
        chain.inputType = 0;
        pdc->demodulator[0][4].chipType = kChipTypeNone;
        wireSources(e, 1, kWiringFive);
      }
      break;
    case 0x30:
      wireSources(e, 0, kWiring30);
      break;
    case 0x31:
      wireSources(e, 0, kWiring31);
      pdc->UART_Type = 0;
      break;
    default:
      break;
  }
}

ULONG DRV_GetEEPROMConfig(DeviceContext* pdc) {
  Endeavour* e = &pdc->endeavour;
  e->chipCount = 1;
  pdc->bridgeCount = 1;
  pdc->demodulatorsPerBridge = 0;
  e->gator[0].existed = 1;
  e->gator[0].i2cAddress = IT9300_CHIP0_I2C_ADDRESS;
  e->gator[0].outputMode = 2;
  e->gator[0].reserved = 0;
  e->gator[0].booted = 0;
  prepareSource(pdc, 0, 0);
  e->tsSource[0][0].existed = 0;
  pdc->demodulator[0][0].chipType = 0;
  pdc->UART_Type = 1;

  BYTE valid = 0;
  ULONG error = IT9300_readRegister(e, 0, kRegConfigValid, &valid);
  if (error != Error_NO_ERROR) {
    DBGPRINT("0x461D eeprom valid bit read fail!\n");
    return error;
  }
  DBGPRINT("Chip Version is %d---and Read 461b---valid bit = 0x%02X\n", 0, valid);
  ULONG status = error;
  if (valid == 0) {
    DBGPRINT("=============No need read eeprom\n");
    pdc->bRAWIr = 1;
    pdc->rxDeviceIdBase = kNoRxDeviceIdBase;
    pdc->bSupportSelSuspend = 0;
    pdc->eepromConfigRead = 1;
  } else {
    DBGPRINT("=============Need read eeprom\n");
    BYTE value = 0;
    if ((error = IT9300_readRegister(e, 0, kRegIrMode, &value)) != Error_NO_ERROR) return error;
    pdc->bRAWIr = value == 5 ? 1 : 0;
    BYTE ids[2] = {};
    IT9300_readRegisters(e, 0, kRegVendorId, 2, ids);
    DBGPRINT("Number of EEPROM_VID = 0x%x\n", ids[0] | ids[1] << 8);
    IT9300_readRegisters(e, 0, kRegProductId, 2, ids);
    DBGPRINT("Number of EEPROM_PID = 0x%x\n", ids[0] | ids[1] << 8);
    BYTE rx[3] = {};
    IT9300_readRegisters(e, 0, kRegRxIdPresent, 3, rx);
    if (rx[0] != 0) {
      pdc->rxDeviceIdBase = static_cast<BYTE>((rx[1] * 10 + rx[2]) % 256);
      pdc->UART_Type = 1;
    } else {
      pdc->rxDeviceIdBase = kNoRxDeviceIdBase;
    }
    if ((error = IT9300_readRegister(e, 0, kRegSelectiveSuspend, &value)) != Error_NO_ERROR) return error;
    pdc->bSupportSelSuspend = value == 1 ? 1 : 0;
    DBGPRINT("SelectiveSuspend = %s\n", value == 1 ? "ON" : "OFF");
    BYTE bridges = 0;
    if ((error = IT9300_readRegister(e, 0, kRegBridgeCount, &bridges)) != Error_NO_ERROR) return error;
    DBGPRINT("Number of IT9300 = %d\n", bridges);
    if (bridges < 1 || bridges > kMaxBridges) {
      // A configuration block with an impossible count: keep to what the device can hold.
      DbgPrint("it9300: EEPROM bridge count %u out of range\n", static_cast<unsigned>(bridges));
      bridges = bridges < 1 ? 1 : kMaxBridges;
    }
    e->chipCount = bridges;
    pdc->bridgeCount = bridges;

    for (BYTE n = 0; n < bridges; ++n) {
      Gator& gator = e->gator[n];
      gator = Gator{};
      gator.i2cAddress = static_cast<BYTE>(IT9300_CHIP0_I2C_ADDRESS + 2 * n);
      gator.existed = 1;
      gator.outputMode = n == 0 ? 2 : 0;
      BYTE demodulators = 0;
      if ((error = IT9300_readRegister(e, 0, kRegDemodulatorCount + n, &demodulators)) != Error_NO_ERROR) return error;
      DBGPRINT("Number of %d NLC = %d\n", n, demodulators);
      if (demodulators > kMaxTsSourcesPerBridge) {
        DbgPrint("it9300: EEPROM demodulator count %u of bridge %u out of range\n", static_cast<unsigned>(demodulators),
                 static_cast<unsigned>(n));
        demodulators = kMaxTsSourcesPerBridge;
      }
      pdc->demodulatorsPerBridge = static_cast<BYTE>(pdc->demodulatorsPerBridge + demodulators);
      if (demodulators == 1 && bridges > 1 && n == bridges - 1) {
        // A last bridge with one demodulator is folded into bridge 0 as its fifth source.
        prepareSource(pdc, 0, 4);
        e->tsSource[0][4].existed = 1;
        BYTE type = 0;
        IT9300_readRegister(e, 0, kRegOtherChipType, &type);
        setChipType(pdc, 0, 4, type);
        DBGPRINT("0 NLC 4 Chip Type: %d\n", type);
        gator.existed = 0;
        --e->chipCount;
        --pdc->bridgeCount;
        pdc->demodulatorsPerBridge = 5;
        continue;
      }
      for (BYTE source = 0; source < demodulators; ++source) {
        prepareSource(pdc, n, source);
        e->tsSource[n][source].existed = 1;
        BYTE type = 0;
        const ULONG reg = n == 0 ? kRegChipTypes[source < 4 ? source : 3] : kRegOtherChipType;
        IT9300_readRegister(e, 0, reg, &type);
        setChipType(pdc, n, source, type);
        DBGPRINT("%d NLC %d Chip Type: %d\n", n, source, type);
      }
    }
    pdc->eepromConfigRead = 1;
    BYTE wiring = 0;
    if ((error = IT9300_readRegister(e, 0, kRegWiring, &wiring)) != Error_NO_ERROR) return error;
    applyWiringPreset(pdc, wiring);
    BYTE bandwidth = 0;
    IT9300_readRegister(e, 0, kRegBandwidth, &bandwidth);
    DBGPRINT("EEPROM SupportBW open =%d\n", bandwidth);
    BYTE suspendMode = 0;
    status = IT9300_readRegister(e, 0, kRegSuspendMode, &suspendMode);
    DBGPRINT("EEPROM susped mode=%d\n", suspendMode);
  }
  const int slots = pdc->demodulatorsPerBridge < kMaxFilterSlots ? pdc->demodulatorsPerBridge : kMaxFilterSlots;
  for (int slot = 0; slot < slots; ++slot) DRV_ResetFilterSlot(pdc, static_cast<BYTE>(slot));
  return status;
}

ULONG DRV_GetTsSourceInfo(DeviceContext* pdc) {
  const ULONG registered = MultiTuner_GetTotalTunersInfo(&pdc->boardConfig, &pdc->endeavour);
  const MultiTunerBoardConfig& config = pdc->boardConfig;
  const BYTE bridges = config.chipCount < kMaxBridges ? config.chipCount : kMaxBridges;
  pdc->endeavour.chipCount = bridges;
  pdc->bridgeCount = bridges;
  pdc->UART_Type = static_cast<BYTE>(config.UART_Type);
  DBGPRINT("UART_Type = %d\n", pdc->UART_Type);
  BYTE demodulators = 0;
  for (int bridge = 0; bridge < kMaxBridges; ++bridge) {
    for (int source = 0; source < kMaxTsSourcesPerBridge; ++source) {
      const TsSourceConfig& from = config.tsSourceConfig[bridge][source];
      DBGPRINT("tsSource[%d][%d] existed = %d\n", bridge, source, from.existed);
      if (!from.existed) continue;
      DBGPRINT("tsSource[%d][%d] chip_type = %u\n", bridge, source, static_cast<unsigned>(from.Chip_Type));
      setChipType(pdc, bridge, source, from.Chip_Type);
      pdc->endeavour.tsSource[bridge][source].tunerInitialized = 0;
      ++demodulators;
    }
  }
  pdc->demodulatorsPerBridge = demodulators;
  return registered;
}

ULONG DRV_Map_Tuner(DeviceContext* pdc) {
  Endeavour& e = pdc->endeavour;
  const int bridges = e.chipCount < kMaxBridges ? e.chipCount : kMaxBridges;
  for (int bridge = 0; bridge < bridges; ++bridge) {
    for (int source = 0; source < kMaxTsSourcesPerBridge; ++source) {
      TsSource& ts = e.tsSource[bridge][source];
      if (!ts.existed || ts.tunerInitialized) continue;
      prepareSource(pdc, bridge, source);
      pdc->demodulator[bridge][source].demodAddress = ts.i2cAddress;
    }
  }
  return Error_NO_ERROR;
}

ULONG DRV_TunerInitialize(DeviceContext* pdc, BYTE bridge, BYTE source) {
  Demodulator& demodulator = pdc->demodulator[bridge][source];
  const BYTE tunerId = pdc->boardConfig.tsSourceConfig[bridge][source].TunerDeviceID;
  TsSource& ts = pdc->endeavour.tsSource[bridge][source];
  switch (demodulator.chipType) {
    case CHIP_FOR_ISDBT:
    case CHIP_FOR_ISDBS:
    case CHIP_FOR_DVBT2:
    case CHIP_FOR_DVBS:
      if (!MultiTuner_TunerInitialization(tunerId, &demodulator)) {
        DBGPRINT("Tuner initialize %d fail!0x%08x\n", source, static_cast<unsigned>(Error_TUNER_INIT_FAIL));
        return Error_TUNER_INIT_FAIL;
      }
      ts.tunerInitialized = 1;
      break;
    case CHIP_FOR_DVBT:
    case CHIP_FOR_DVBC:
    case CHIP_FOR_ATSC:
    case CHIP_FOR_QAM:
      DBGPRINT("### Tuner initialize \n");
      MultiTuner_TunerInitialization(tunerId, &demodulator);
      ts.tunerInitialized = 1;
      break;
    case kChipTypeUnsupportedWithPort:
      DBGPRINT("Chip_Type= %d, Not Support\n", demodulator.chipType);
      break;
    default:
      DBGPRINT("Chip_Type= %d, Not Support\n", demodulator.chipType);
      return Error_NO_ERROR;
  }
  if (ts.tunerInitialized) DBGPRINT("enter initialize %d,%d OK!!!!\n", demodulator.brIdx, demodulator.tsSrcIdx);
  const ULONG error = IT9300_enableTsPort(&pdc->endeavour, bridge, source);
  if (error != Error_NO_ERROR) DBGPRINT("IT9300_enableTsPort %d fail! 0x%04x\n", source, static_cast<unsigned>(error));
  return error;
}

ULONG DRV_Initialize(DeviceContext* pdc) {
  Endeavour* e = &pdc->endeavour;
  DBGPRINT("enter DRV_Initialize\n");
  // A version that cannot be read leaves the last one read in place, which would pass for the
  // expected firmware still running after a power-up: the device's answers have gone wrong.
  if (const ULONG error = IT9300_getFirmwareVersion(e, 0); error != Error_NO_ERROR) {
    DBGPRINT("DRV_Initialize: the version query failed 0x%04x\n", static_cast<unsigned>(error));
    return error;
  }
  const ULONG runningVersion = e->firmwareVersion;
  DBGPRINT("cmdVersion= %x , Processor_LINK:: version= %x\n", static_cast<unsigned>(runningVersion),
           static_cast<unsigned>(IT9300_FIRMWARE_VERSION));
  IT9300_initContext(e, &pdc->boardConfig);
  ULONG status = DRV_Map_Tuner(pdc);
  if (status != Error_NO_ERROR) {
    DBGPRINT("DL_Map_Tuner error!!!!!!!!!\n");
    DBGPRINT("DRV_Initialize failed!!!\n");
    return status;
  }
  DBGPRINT("ReInit\n");
  const int bridges = e->chipCount < kMaxBridges ? e->chipCount : kMaxBridges;
  ULONG tunerFault = Error_NO_ERROR;  // the first tuner that failed on a device fault
  const int sources =
      pdc->demodulatorsPerBridge < kMaxTsSourcesPerBridge ? pdc->demodulatorsPerBridge : kMaxTsSourcesPerBridge;
  for (int i = 0; i < bridges; ++i) {
    Gator& gator = e->gator[i];
    if (!gator.existed) continue;
    const BYTE chip = static_cast<BYTE>(i);
    if (gator.booted) {
      if (runningVersion == IT9300_FIRMWARE_VERSION) {
        // Back from a power-down with the expected firmware still running: bridges, tags and
        // tuners are as they were.
        DBGPRINT("Fw version is the same !\n");
        return Error_NO_ERROR;
      }
      status = IT9300_reboot(e, chip);
      if (status != Error_NO_ERROR) {
        DBGPRINT("IT9300_reboot : error = 0x%x\n", static_cast<unsigned>(status));
        return status;
      }
      gator.initialized = 0;
      for (int s = 0; s < sources; ++s) e->tsSource[i][s].tunerInitialized = 0;
    }
    BYTE retried = 0;
    // A download that fails and then succeeds on the retry leaves nothing failed.
    const BYTE downloadFailedBefore = e->downloadFailed;
    status = IT9300_initialize(e, chip);
    // An image file that could not be had is said once: the retry would only look for it again.
    if (status != Error_NO_ERROR && e->firmwareFileRefused) {
      DBGPRINT("IT9300 %d _Initialize fail! 0x%04x\n", i, static_cast<unsigned>(status));
      return status;
    }
    if (status != Error_NO_ERROR) {
      DBGPRINT("IT9300 %d _Initialize fail! 0x%04x\n", i, static_cast<unsigned>(status));
      DBGPRINT("IT9300Init:: init fail, do again !!!\n");
      retried = 1;
      status = IT9300_initialize(e, chip);
      if (status == Error_NO_ERROR) e->downloadFailed = downloadFailedBefore;
      if (status != Error_NO_ERROR) {
        DBGPRINT("DL_Initialize fail! 0x%04x\n", static_cast<unsigned>(status));
        DBGPRINT("DRV_Initialize failed!!!\n");
        return status;
      }
    }
    DBGPRINT("IT930x initialize ok\n");
    gator.initialized = 1;
    if (i > 0) {
      const ULONG error = IT9300_writeRegister(e, static_cast<BYTE>(i - 1), kRegTsOutputLink, 1);
      if (error != Error_NO_ERROR) DBGPRINT("IT9300_writeRegister %d fail! 0x%04x\n", i - 1, static_cast<unsigned>(error));
    } else if (e->busType == IT9300_BUS_USB) {
      DRV_ResetPsbOverflow(pdc, retried);
    }
    for (int s = 0; s < sources; ++s) {
      TsSource& ts = e->tsSource[i][s];
      if (!ts.existed || ts.tunerInitialized) continue;
      const BYTE source = static_cast<BYTE>(s);
      IT9300_setTsPortType(e, chip, source);
      const BYTE chipType = pdc->demodulator[i][s].chipType;
      if (chipType != 0 && chipType != kChipTypeNone && pdc->PacketMode == PacketMode_SYNCBYTE) {
        // Each port's packets carry a tag of their own in place of the sync byte.
        ts.syncByte = static_cast<BYTE>(16 * ts.tsPort + 0x17);
        DBGPRINT("it9300->tsSource[%d][%d].syncByte = %x\n", i, s, ts.syncByte);
        const ULONG error = IT9300_setSyncByteMode(e, chip, source);
        if (error != Error_NO_ERROR) {
          DBGPRINT("IT9300_setSyncByteMode %d fail! 0x%04x\n", s, static_cast<unsigned>(error));
          return error;
        }
      }
      DRV_ReadRegisters(pdc, e);
      const BYTE tunerDownloadFailedBefore = e->downloadFailed;
      const LONG faultsBefore = IT9300_faultMark(e);
      status = DRV_TunerInitialize(pdc, chip, source);
      if (status != Error_NO_ERROR) {
        DBGPRINT("Initialize9300NLC %d fail! 0x%04x\n", s, static_cast<unsigned>(status));
        DBGPRINT("init fail, do again !!!\n");
        status = DRV_TunerInitialize(pdc, chip, source);
        if (status == Error_NO_ERROR) e->downloadFailed = tunerDownloadFailedBefore;
        if (status != Error_NO_ERROR) DBGPRINT("Initialize9300NLC %d fail! 0x%04x\n", s, static_cast<unsigned>(status));
      }
      if (status != Error_NO_ERROR) {
        // A tuner its board refused keeps its port off and the others go on. One whose bridge
        // command failed, or that failed while the device's commands went wrong (errors, replies
        // that do not parse, silence), fails the start: the device would fail the same way at its
        // first use.
        const bool deviceFault = status != Error_TUNER_INIT_FAIL || !IT9300_faultSince(e, faultsBefore).empty();
        if (deviceFault && tunerFault == Error_NO_ERROR) tunerFault = status;
        status = Error_NO_ERROR;
      }
    }
  }
  if (status == Error_NO_ERROR) status = tunerFault;
  if (status != Error_NO_ERROR) DBGPRINT("DRV_Initialize failed!!!\n");
  return status;
}

ULONG DRV_TunerUninitialize(DeviceContext* pdc) {
  ULONG result = Error_NO_ERROR;
  for (int bridge = 0; bridge < kMaxBridges; ++bridge) {
    for (int source = 0; source < kMaxTsSourcesPerBridge; ++source) {
      TsSource& ts = pdc->endeavour.tsSource[bridge][source];
      if (!ts.tunerInitialized) continue;
      if (MultiTuner_TunerUnInitialization(pdc->boardConfig.tsSourceConfig[bridge][source].TunerDeviceID,
                                           &pdc->demodulator[bridge][source])) {
        ts.tunerInitialized = 0;
      } else {
        DBGPRINT("Tuner Uninitialize %d fail!0x%08x\n", source, 1u);
        result = 1;
      }
    }
  }
  for (FilterSlot& fs : pdc->fc) fs.tunerPowered = 0;
  return result;
}

ULONG DRV_ResetPsbOverflow(DeviceContext* pdc, BYTE force) {
  Endeavour* e = &pdc->endeavour;
  BYTE level = 0;
  BYTE overflow = 0;
  ULONG status = IT9300_readRegister(e, 0, IT9300_REG_PSB_LEVEL, &level);
  status = IT9300_readRegister(e, 0, kRegPsbOverflow, &overflow);
  if (level == 0 && overflow == 0 && !force) return Error_NO_ERROR;
  IT9300_writeRegister(e, 0, kRegPsbFlush, 1);
  DelayUs(500);
  IT9300_writeRegister(e, 0, kRegPsbFlush, 0);
  IT9300_readRegister(e, 0, IT9300_REG_PSB_LEVEL, &level);
  status = IT9300_readRegister(e, 0, kRegPsbOverflow, &overflow);
  // A buffer that reads empty after the flush has nothing on its way: no port feeds it, and a
  // drain read could only run to its time-out, holding every other transfer of the device (the
  // first initialisation of an idle device would stall for a second).
  if (pdc->transferSize != 0 && (level != 0 || overflow != 0)) {
    // Drain what the buffer held before the flush took effect.
    void* buffer = ExAllocatePoolWithTag(NonPagedPool, pdc->transferSize, kDrainBufferTag);
    if (buffer != nullptr) {
      ULONG transferred = 0;
      USBC_GetTS(pdc, buffer, pdc->transferSize, &transferred);
      ExFreePool(buffer);
    }
  }
  return status;
}

ULONG DRV_configOutput(DeviceContext* pdc, BYTE chip) { return IT9300_configOutput(&pdc->endeavour, chip); }

ULONG DRV_GetFirmwareVersion(DeviceContext* pdc, BYTE chip, ULONG* version) {
  const ULONG error = IT9300_getFirmwareVersion(&pdc->endeavour, chip < IT9300_MAX_CHIPS ? chip : 0);
  *version = pdc->endeavour.firmwareVersion;
  return error;
}

