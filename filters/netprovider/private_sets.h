// The property sets and records the network provider sends device controls through, from the
// caller's side: the system's own drivers' private sets (family 3), the private-set driver
// family's sets (family 0), the Empia bridge's extension set on output pins (family 1) and the
// infrared receiver's set (family 4).
#pragma once

#include <cstddef>

#include "platform/win32/guid.h"
#include "platform/win32/types.h"

namespace netprovider {

// ---- family 3: the system's own drivers
DEFINE_GUID(KSPROPSETID_DeviceIoctl, 0xF23FAC2D, 0xE1AF, 0x48E0, 0x8B, 0xBE, 0xA1, 0x40, 0x29, 0xC9, 0x2F, 0x11);
DEFINE_GUID(KSPROPSETID_LnbControl, 0xF23FAC2D, 0xE1AF, 0x48E0, 0x8B, 0xBE, 0xA1, 0x40, 0x29, 0xC9, 0x2F, 0x21);
DEFINE_GUID(KSPROPSETID_TunerPrivateIOControl, 0xEDE22531, 0x92E8, 0x4957, 0x9D, 0x05, 0x6F, 0x30, 0x33, 0x73, 0xE8,
            0x37);
DEFINE_GUID(KSPROPSETID_VerozedPrivate, 0xC6EFE5EB, 0x855A, 0x4F1B, 0xB7, 0xAA, 0x87, 0xB5, 0xE1, 0xDC, 0x41, 0x13);

// KSPROPSETID_DeviceIoctl ids.
inline constexpr ULONG kDeviceIoctlDriver = 0;  // DrvData: DRVINFO
inline constexpr ULONG kDeviceIoctlDevice = 1;  // DevData: DEV_IOCTL_DATA
inline constexpr ULONG kDeviceIoctlIsdbsTsid = 200;
// KSPROPSETID_LnbControl id.
inline constexpr ULONG kLnbControlPower = 0;
// KSPROPSETID_TunerPrivateIOControl ids.
inline constexpr ULONG kPrivateIoControl = 0;
inline constexpr ULONG kPrivateIoValue = 1;
// KSPROPSETID_VerozedPrivate ids.
inline constexpr ULONG kVerozedPidFilterOnOff = 2;
inline constexpr ULONG kVerozedDeviceInfo = 5;
inline constexpr ULONG kVerozedDeviceInfoSize = 6;

// Device tunnel codes the provider sends.
inline constexpr ULONG kDevTunerPathPower = 4;
inline constexpr ULONG kDevRawInfrared = 7;
inline constexpr ULONG kDevOneSegment = 19;
inline constexpr ULONG kDevEepromRead = 300;
inline constexpr ULONG kDevEepromWrite = 301;
// DEV_IOCTL_DATA: {code, parameter 1, parameter 2}; code 19's record is 304 bytes with its flag
// byte at 268.
inline constexpr ULONG kDevRecordSize = 12;
inline constexpr ULONG kDevOneSegmentRecordSize = 304;
inline constexpr ULONG kDevOneSegmentFlagAt = 268;
// The driver tunnel: code 1 answers DRVINFO; the provider asks for 24 bytes and reads TunerID.
inline constexpr ULONG kDrvInfoCode = 1;
inline constexpr ULONG kDrvInfoSize = 24;
inline constexpr ULONG kDrvInfoTunerIdAt = 16;

// Private I/O control codes and value codes of the multi-tuner layer.
inline constexpr ULONG kControlSelectIsdbT = 7;
inline constexpr ULONG kControlSelectIsdbS = 8;
inline constexpr ULONG kControlSelectStandard13 = 10;
inline constexpr ULONG kControlSelectPlp = 0x20;  // + (PLP id & 0xFF) x 256
inline constexpr ULONG kValueCurrentStandard = 130;
inline constexpr ULONG kValuePlpCount = 144;
inline constexpr ULONG kValuePlpId = 145;  // + 256 x i
inline constexpr ULONG kStandardIsdbT = 11;
inline constexpr ULONG kStandard13 = 13;
inline constexpr ULONG kStandardIsdbS = 14;

// ---- family 0: the private-set driver family
DEFINE_GUID(KSPROPSETID_DevicePrivate, 0x1C28672B, 0x9FCD, 0x4763, 0x9F, 0x87, 0x1A, 0x00, 0x1F, 0x2F, 0x4F, 0xAB);
DEFINE_GUID(KSPROPSETID_BasebandInfo, 0x051A3427, 0xE98D, 0x4AE3, 0x92, 0xF2, 0xA7, 0x78, 0xE0, 0x65, 0x3D, 0xB4);
// KSPROPSETID_DevicePrivate ids.
inline constexpr ULONG kPrivateRemoteKey = 1;
inline constexpr ULONG kPrivateBaseband2 = 2;
inline constexpr ULONG kPrivateBaseband3 = 3;
inline constexpr ULONG kPrivateEepromRead = 4;
inline constexpr ULONG kPrivateEepromSelect = 5;
inline constexpr ULONG kPrivateEepromWrite = 6;
inline constexpr ULONG kPrivateResetTransportStream = 7;
inline constexpr ULONG kPrivateDisconnect = 8;
inline constexpr ULONG kPrivateReconnect = 9;
inline constexpr ULONG kPrivateReEnumerate = 10;
inline constexpr ULONG kPrivateGpioHigh = 11;
inline constexpr ULONG kPrivateGpioLow = 12;
inline constexpr ULONG kPrivateI2cPreset = 16;
inline constexpr ULONG kPrivateI2cWrite = 17;
inline constexpr ULONG kPrivateI2cRead = 18;
inline constexpr ULONG kPrivateBasebandSize = 48;
inline constexpr ULONG kEepromChunk = 64;
inline constexpr ULONG kI2cBlock = 64;
// KSPROPSETID_BasebandInfo ids.
inline constexpr ULONG kBasebandSet = 0;
inline constexpr ULONG kBasebandGet = 1;

// ---- family 1: the Empia bridge's extension set, on the tuner filter's output pins
DEFINE_GUID(KSPROPSETID_EmpiaBdaExtension, 0xB88700A5, 0x3A0D, 0x475E, 0x92, 0xA1, 0xF2, 0x01, 0x42, 0x12, 0x55, 0xCC);
inline constexpr ULONG kEmpiaBaseband = 1024;
inline constexpr ULONG kEmpiaNetworkMode = 1026;
inline constexpr ULONG kEmpiaVendorMode = 1280;
inline constexpr ULONG kEmpiaSetPlp = 1792;
inline constexpr ULONG kEmpiaPlpInfo = 1793;
inline constexpr ULONG kEmpiaInstanceBytes = 32;
// The bridge's demodulator on its I2C bus, and its transport-stream-id registers.
inline constexpr BYTE kEmpiaDemodulatorAddress = 0x22;
inline constexpr BYTE kEmpiaTsidHighRegister = 0x8F;
inline constexpr BYTE kEmpiaTsidLowRegister = 0x90;
inline constexpr BYTE kEmpiaInfraredRegister = 0x51;

// ---- family 4: the infrared receiver's set
DEFINE_GUID(KSPROPSETID_IrDevicePrivate, 0x1EF3D41A, 0xA826, 0x47A4, 0xA6, 0x48, 0x5D, 0x58, 0x46, 0xCB, 0xF9, 0xE5);
inline constexpr ULONG kIrBasebandMode = 8;

// DVB-T2 PLP information: count, then up to 256 ids.
inline constexpr std::size_t kPlpInfoSize = 257;
inline constexpr std::size_t kMaxPlpIds = kPlpInfoSize - 1;
// The hardware PID map carries at most this many PIDs.
inline constexpr ULONG kMaxMappedPids = 32;

}  // namespace netprovider
