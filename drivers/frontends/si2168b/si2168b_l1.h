// The Si2168B command layer: one function per chip command. Each checks its arguments, writes the
// command bytes, polls the chip for its response (clear-to-send in the status byte) and unpacks the
// response into the api's response record. Results are the stack's u8 error codes below.
#pragma once

#include "drivers/frontends/si2168b/si2168b_l0.h"
#include "drivers/frontends/si2168b/si2168b_prop_record.h"
#include "platform/win32/types.h"

// Error codes.
inline constexpr BYTE NO_Si2168B_ERROR = 0;
// Returned before the write, so api->status and api->rsp still describe earlier commands.
inline constexpr BYTE ERROR_Si2168B_PARAMETER_OUT_OF_RANGE = 1;  // nothing was sent
inline constexpr BYTE ERROR_Si2168B_SENDING_COMMAND = 3;         // the write moved fewer bytes
// The chip kept answering reads, but without CTS. The command has been sent and may still be
// running.
inline constexpr BYTE ERROR_Si2168B_CTS_TIMEOUT = 4;             // no CTS within kSi2168BCtsTimeoutMs
// Seen together with CTS, and api->status.err is then 1.
inline constexpr BYTE ERROR_Si2168B_ERR = 5;                     // the chip set ERR in its status byte
inline constexpr BYTE ERROR_Si2168B_POLLING_RESPONSE = 7;        // a response read moved fewer bytes
// Not a result of the command functions, which return 0, 1, 3, 4, 5 or 7.
inline constexpr BYTE ERROR_Si2168B_LOADING_FIRMWARE = 8;
// Returned by Si2168B_StartFirmware in place of whatever code START gave.
inline constexpr BYTE ERROR_Si2168B_STARTING_FIRMWARE = 10;
inline constexpr BYTE ERROR_Si2168B_UNKNOWN_PROPERTY = 0xF1;  // -15 as a byte

// Covers one command's wait for its response, measured from the start of the poll and not from the
// write.
inline constexpr ULONG kSi2168BCtsTimeoutMs = 1000;
// After a status byte with ERR the chip holds this many error bytes, which the poll reads and drops.
inline constexpr int kSi2168BErrorBytes = 7;
// The longest response of any command.
inline constexpr int kSi2168BMaxResponse = 16;

// Dispatch codes of Si2168B_L1_SendCommand.
enum Si2168B_Dispatch : ULONG {
  // The low byte is the command byte sent to the chip, so 0x10011 stands for command 0x11. The
  // part above bit 15 is 1 except where several commands share a byte.
  Si2168B_START_CMD_CODE = 0x10001,
  Si2168B_PART_INFO_CMD_CODE = 0x10002,
  Si2168B_GET_REV_CMD_CODE = 0x10011,
  Si2168B_CONFIG_PINS_CMD_CODE = 0x10012,
  Si2168B_POWER_DOWN_CMD_CODE = 0x10013,
  Si2168B_SET_PROPERTY_CMD_CODE = 0x10014,
  Si2168B_GET_PROPERTY_CMD_CODE = 0x10015,
  Si2168B_LEVEL_MEASURE_CMD_CODE = 0x10017,
  Si2168B_PIN_DRIVE_CMD_CODE = 0x10018,
  Si2168B_SCAN_STATUS_CMD_CODE = 0x10030,
  Si2168B_SCAN_CTRL_CMD_CODE = 0x10031,
  Si2168B_DVBT2_STATUS_CMD_CODE = 0x10050,
  Si2168B_DVBT2_FEF_CMD_CODE = 0x10051,
  Si2168B_DVBT2_PLP_SELECT_CMD_CODE = 0x10052,
  Si2168B_DVBT2_PLP_INFO_CMD_CODE = 0x10053,
  Si2168B_DVBT2_TX_ID_CMD_CODE = 0x10054,
  Si2168B_DD_RATE_A_CMD_CODE = 0x10081,
  Si2168B_DD_RATE_B_CMD_CODE = 0x10082,
  Si2168B_DD_RATE_C_CMD_CODE = 0x10083,
  Si2168B_DD_ERROR_COUNT_CMD_CODE = 0x10084,
  Si2168B_DD_RESTART_CMD_CODE = 0x10085,
  Si2168B_DD_RATE_D_CMD_CODE = 0x10086,
  Si2168B_DD_STATUS_CMD_CODE = 0x10087,
  Si2168B_DD_PIN_MODES_CMD_CODE = 0x10088,
  Si2168B_DD_EXT_AGC_TER_CMD_CODE = 0x10089,
  Si2168B_DD_INDICATORS_CMD_CODE = 0x1008B,
  Si2168B_WRITE_VALUE_CMD_CODE = 0x1008E,
  Si2168B_READ_VALUE_CMD_CODE = 0x1008F,
  Si2168B_DVBC_STATUS_CMD_CODE = 0x10090,
  Si2168B_MCNS_STATUS_CMD_CODE = 0x10098,
  Si2168B_DVBT_STATUS_CMD_CODE = 0x100A0,
  Si2168B_DVBT_TPS_EXTRA_CMD_CODE = 0x100A1,
  Si2168B_CMD_B8_CMD_CODE = 0x100B8,
  Si2168B_CMD_B9_CMD_CODE = 0x100B9,
  // Five commands start with 0xC0 and differ in their second byte. The dispatch code numbers them
  // 1 to 5 above bit 15 so that each has its own case; that number is not sent.
  Si2168B_I2C_PASSTHROUGH_CMD_CODE = 0x100C0,
  Si2168B_POWER_UP_CMD_CODE = 0x200C0,
  Si2168B_START_CLK_CMD_CODE = 0x300C0,
  Si2168B_SPI_LINK_CMD_CODE = 0x400C0,
  Si2168B_SPI_PASSTHROUGH_CMD_CODE = 0x500C0,
};

// The command-argument record: what SendCommand sends for each command, filled by the layers above.
struct Si2168B_CmdArgs {
  // Each command has its own storage, so its arguments stay set from one dispatch to the next.
  // Commands without arguments, such as PART_INFO and DD_RESTART, have no member here.
  struct { BYTE image, cts_ien; } start;
  // Modes 0 to 8, flags 0 or 1.
  struct { BYTE pin0_mode, pin0_flag, pin1_mode, pin1_flag; } config_pins;
  // prop and data are plain numbers; the command function splits them into bytes.
  struct { BYTE reserved; USHORT prop; USHORT data; } set_property;
  struct { BYTE reserved; USHORT prop; } get_property;
  struct { BYTE on; } level_measure;
  // Accepted ranges are 0 to 2 for mode, 0 to 3 for strength1 and 0 to 15 for strength2.
  struct { BYTE mode, strength1, strength2; } pin_drive;
  struct { BYTE intack; } scan_status;
  // action must be 1, 2 or 3.
  struct { BYTE action; ULONG tuned_rf_freq; } scan_ctrl;
  struct { BYTE intack; } dvbt2_status;
  // fef_tuner_flag takes 0 to 5 and is 1 after Si2168B_L1_API_Init.
  struct { BYTE fef_tuner_flag, fef_tuner_flag_inv; } dvbt2_fef;
  struct { BYTE plp_id, plp_id_sel_mode; } dvbt2_plp_select;
  struct { BYTE plp_index; } dvbt2_plp_info;
  // Values of 0 or 1 behave alike in all five. Above 1, dd_rate_a and dd_rate_b are refused and
  // the others are cut to bit 0.
  struct { BYTE reset; } dd_rate_a, dd_rate_b, dd_rate_c, dd_error_count, dd_rate_d;
  struct { BYTE intack; } dd_status;
  struct { BYTE pin_mode[4]; } dd_pin_modes;
  struct {
    // Modes go from 0 to 5 and the kloop values from 6 to 20. Of the inv members only bit 0 is
    // used.
    BYTE agc_1_mode, agc_1_inv, agc_2_mode, agc_2_inv, agc_1_kloop, agc_2_kloop, agc_1_min, agc_2_min;
  } dd_ext_agc_ter;
  struct { BYTE rf_level; } dd_indicators;
  struct { BYTE selector[3]; ULONG value; } write_value;
  struct { BYTE selector[3]; } read_value;
  // Only bit 0 of these is sent, while the intack members of the scan, DVB-T2 and DD status
  // commands must be 0 or 1.
  struct { BYTE intack; } dvbc_status, mcns_status, dvbt_status;
  // `first` has to be 0 or the command is refused.
  struct { BYTE first; BYTE bytes[6]; } cmd_b8;
  struct { BYTE bytes[7]; } cmd_b9;
  struct { BYTE on; BYTE reserved; } i2c_passthrough;
  // reset is 1 to 8, clock_freq 0 to 4, and addr_mode, image and cts_ien are 0 or 1. wake_up must
  // be 1.
  struct { BYTE reset, addr_mode, image, clock_freq, cts_ien, wake_up; } power_up;
  // tune_cap is 0 to 15 and clk_mode 575 to 3328, both ends included.
  struct { BYTE tune_cap; USHORT clk_mode; } start_clk;
  // b3 may be 0 to 15, b4_low and b5_low 0 to 9. The two bit4 members and b6 are cut to one bit.
  struct { BYTE link, b3, b4_low, b4_bit4, b5_low, b5_bit4, b6; } spi_link;
  // Both accept 0 to 10.
  struct { BYTE b2, b3; } spi_passthrough;
};

// The response record: the unpacked fields of every command's last good response.
struct Si2168B_Status {
  // These four are rewritten together whenever a poll ends with CTS. Commands without a response,
  // timeouts and failed transfers leave them as they were, so check the return code before relying
  // on them.
  BYTE ddint;    // bit 0
  BYTE scanint;  // bit 1
  BYTE err;      // bit 6
  BYTE cts;      // bit 7
};

// Every command that returns fields has its own member, so one answer does not overwrite another.
// A failed command leaves its member unchanged; only the return code tells new values from old
// ones.
struct Si2168B_Rsp {
  struct { BYTE chiprev, part, pmajor, pminor, pbuild; USHORT reserved; ULONG serial; BYTE romid; } part_info;
  struct {
    BYTE pn, fwmajor, fwminor; USHORT patch; BYTE cmpmajor, cmpminor, cmpbuild, chiprev, die;
  } get_rev;
  // The modes are 7-bit values and the states single bits from the top of the same bytes.
  struct { BYTE pin0_mode, pin0_state, pin1_mode, pin1_state; } config_pins;
  struct { BYTE reserved; USHORT data; } set_property;
  struct { BYTE reserved; USHORT data; } get_property;
  struct { BYTE level; } level_measure;
  struct { BYTE mode, strength1, strength2; } pin_drive;
  struct {
    // The first four are single bits, scan_status is a 6-bit code and modulation a 4-bit one.
    BYTE buzint, reqint, buz, req, scan_status; ULONG rf_freq; USHORT symb_rate; BYTE modulation;
  } scan_status;
  struct {
    BYTE int_flags[5];    // byte 1 bits 1-5
    BYTE state_flags[5];  // byte 2 bits 1-5; [0] and [1] are the two lock flags
    BYTE cnr;             // quarter dB
    // Signed 16-bit values as the chip sent them, without scaling.
    SHORT afc_freq, timing_offset;
    BYTE constellation, sp_inv, fef, fft_mode, guard_int, bw_ext, num_plp, pilot_pattern;
    BYTE tx_mode, rotated, short_frame, t2_mode;
    BYTE code_rate, t2_version, plp_id;
  } dvbt2_status;
  // fef_type is four bits wide; the other two are full 32-bit values.
  struct { BYTE fef_type; ULONG fef_length, fef_repetition; } dvbt2_fef;
  struct {
    BYTE plp_id, payload_type, plp_type;
    // Fields named b<byte>_<first bit>_<last bit> by their place in the response; a name with a
    // single bit number is one flag. Each is shifted down to bit 0.
    BYTE b3_0_3, b3_4_6, b3_7;
    BYTE b4_0_3, b4_4_7;
    BYTE b5_0, b5_1_3, b5_4_7;
    BYTE b6_0_2, b6_3_4, b6_5, b6_6_7;
    BYTE b7_0, b7_1_7, b8_0, b8_1_7, b9_0, b9_1_7;
    BYTE b10_0_5, b10_6, b10_7;
    BYTE b11_0, b11_1_2, b11_3_7;
    BYTE b12_0;
  } dvbt2_plp_info;
  // b1 and b6 are whole response bytes, named by their index.
  struct { BYTE b1; USHORT cell_id; USHORT network_id; BYTE b6; } dvbt2_tx_id;
  // One struct type serves the four rates. exp is 0 to 15 and mant 0 to 255, both straight from
  // the response.
  struct { BYTE exp, mant; } dd_rate_a, dd_rate_b, dd_rate_c, dd_rate_d;
  struct { USHORT count; } dd_error_count;
  struct {
    BYTE int_flags[7];    // byte 1 bits 1-7; [4] is bit 5, which ends the lock wait
    BYTE state_flags[7];  // byte 2 bits 1-7; [0] and [1] are the two lock flags
    BYTE modulation;
    USHORT ts_bit_rate;
    BYTE ts_clk_freq;
  } dd_status;
  // The low seven bits of each reported byte, in the order of the command's pin arguments.
  struct { BYTE pin_mode[4]; } dd_pin_modes;
  struct { BYTE agc_1_level, agc_2_level; } dd_ext_agc_ter;
  struct { BYTE indicator1; CHAR indicator2; } dd_indicators;
  // Response bytes 1 to 4 in the order they arrived.
  struct { BYTE data[4]; } read_value;
  struct {
    // The array lengths control the unpacking: four elements take bits 1 to 4. A shared template
    // fills this struct and mcns_status, so their common members must keep the same names.
    BYTE int_flags[4], state_flags[4], cnr; SHORT afc_freq, timing_offset; BYTE constellation, sp_inv;
  } dvbc_status;
  struct {
    BYTE int_flags[4], state_flags[4], cnr; SHORT afc_freq, timing_offset; BYTE constellation, sp_inv,
        interleaving;
  } mcns_status;
  struct {
    // Five flags each, from bits 1 to 5 of bytes 1 and 2, one more than the cable records have.
    BYTE int_flags[5], state_flags[5], cnr; SHORT afc_freq, timing_offset; BYTE constellation, sp_inv;
    BYTE rate_hp, rate_lp, fft_mode, guard_int, hierarchy;
    CHAR b12;  // signed 7-bit value
  } dvbt_status;
  // flags holds bits 0 to 4 of byte 1. The low and high members are the two halves of bytes 4 and
  // 5.
  struct { BYTE flags[5]; SHORT cell_id; BYTE b4_low, b4_high, b5_low, b5_high; } dvbt_tps_extra;
};

// The state of one chip, passed to every function here. Commands use its cmd, rsp and status
// members without taking a lock, so two calls on the same object must not overlap.
struct Si2168B_Api {
  L0_I2cContext i2c;
  Si2168B_CmdArgs cmd;
  Si2168B_Rsp rsp;
  // The command functions neither read nor update the two property records. Code that sends
  // properties has to keep them in step with the chip.
  Si2168B_PropRecord prop;
  Si2168B_PropRecord propShadow;
  Si2168B_Status status;
  INT standard;
  INT media;
  INT propertyWriteMode;  // 1: a property goes out only when the shadow holds another value
  // API_Init sets this and the next four members to 1, 24, 3328, 2 and 1. The command functions do
  // not read them, so changing one has no effect on the chip by itself.
  INT tunerTerClock;
  INT tunerTerClockFreq;  // MHz
  INT tunerTerClockMode;
  INT tunerTerClockControl;
  INT terAgc;
  // API_Init leaves the four fef members alone, as it does standard and media; whoever creates the
  // object must give them values.
  INT fefSelection;
  INT fefMode;
  INT fefSignal;
  INT fefLevel;
};

BYTE Si2168B_L1_ParseStatus(Si2168B_Api* api, BYTE status);
// `length` includes the status byte. Use it directly only after a command has been written.
BYTE Si2168B_L1_PollResponse(Si2168B_Api* api, INT length, BYTE* buffer);
// Fill the command's part of api->cmd before calling; results are found in api->rsp as after a
// direct call.
BYTE Si2168B_L1_SendCommand(Si2168B_Api* api, ULONG dispatchCode);
// Call this first, and once the object's memory has its starting values, because it sets only some
// members.
BYTE Si2168B_L1_API_Init(Si2168B_Api* api, BYTE address);
BYTE Si2168B_StartFirmware(Si2168B_Api* api);

// The commands, in code order.
BYTE Si2168B_L1_START(Si2168B_Api* api, BYTE image, BYTE ctsIen);                               // 0x01
BYTE Si2168B_L1_PART_INFO(Si2168B_Api* api);                                                     // 0x02
BYTE Si2168B_L1_GET_REV(Si2168B_Api* api);                                                       // 0x11
BYTE Si2168B_L1_CONFIG_PINS(Si2168B_Api* api, BYTE pin0Mode, BYTE pin0Flag, BYTE pin1Mode, BYTE pin1Flag);  // 0x12
// Returns after the write without waiting for the chip to answer.
BYTE Si2168B_L1_POWER_DOWN(Si2168B_Api* api);                                                    // 0x13
// The value the chip reports back is stored in rsp.set_property.data and not compared with what
// was sent.
BYTE Si2168B_L1_SET_PROPERTY(Si2168B_Api* api, BYTE reserved, USHORT prop, USHORT data);         // 0x14
BYTE Si2168B_L1_GET_PROPERTY(Si2168B_Api* api, BYTE reserved, USHORT prop);                      // 0x15
BYTE Si2168B_L1_LEVEL_MEASURE(Si2168B_Api* api, BYTE on);                                        // 0x17
BYTE Si2168B_L1_PIN_DRIVE(Si2168B_Api* api, BYTE mode, BYTE strength1, BYTE strength2);          // 0x18
BYTE Si2168B_L1_SCAN_STATUS(Si2168B_Api* api, BYTE intack);                                      // 0x30
BYTE Si2168B_L1_SCAN_CTRL(Si2168B_Api* api, BYTE action, ULONG tunedRfFreq);                     // 0x31
BYTE Si2168B_L1_DVBT2_STATUS(Si2168B_Api* api, BYTE intack);                                     // 0x50
BYTE Si2168B_L1_DVBT2_FEF(Si2168B_Api* api, BYTE fefTunerFlag, BYTE fefTunerFlagInv);            // 0x51
BYTE Si2168B_L1_DVBT2_PLP_SELECT(Si2168B_Api* api, BYTE plpId, BYTE plpIdSelMode);               // 0x52
// plpIndex is a position in the chip's list, while the plp_id in the answer is what
// DVBT2_PLP_SELECT takes.
BYTE Si2168B_L1_DVBT2_PLP_INFO(Si2168B_Api* api, BYTE plpIndex);                                 // 0x53
BYTE Si2168B_L1_DVBT2_TX_ID(Si2168B_Api* api);                                                   // 0x54
BYTE Si2168B_L1_DD_RATE_A(Si2168B_Api* api, BYTE reset);                                         // 0x81
BYTE Si2168B_L1_DD_RATE_B(Si2168B_Api* api, BYTE reset);                                         // 0x82
BYTE Si2168B_L1_DD_RATE_C(Si2168B_Api* api, BYTE reset);                                         // 0x83
BYTE Si2168B_L1_DD_ERROR_COUNT(Si2168B_Api* api, BYTE reset);                                    // 0x84
BYTE Si2168B_L1_DD_RESTART(Si2168B_Api* api);                                                    // 0x85
BYTE Si2168B_L1_DD_RATE_D(Si2168B_Api* api, BYTE reset);                                         // 0x86
BYTE Si2168B_L1_DD_STATUS(Si2168B_Api* api, BYTE intack);                                        // 0x87
BYTE Si2168B_L1_DD_PIN_MODES(Si2168B_Api* api, BYTE pin1, BYTE pin2, BYTE pin3, BYTE pin4);      // 0x88
BYTE Si2168B_L1_DD_EXT_AGC_TER(Si2168B_Api* api, BYTE agc1Mode, BYTE agc1Inv, BYTE agc2Mode, BYTE agc2Inv,
                               BYTE agc1Kloop, BYTE agc2Kloop, BYTE agc1Min, BYTE agc2Min);       // 0x89
BYTE Si2168B_L1_DD_INDICATORS(Si2168B_Api* api, BYTE rfLevel);                                   // 0x8B
BYTE Si2168B_L1_WRITE_VALUE(Si2168B_Api* api, BYTE sel1, BYTE sel2, BYTE sel3, ULONG value);     // 0x8E
BYTE Si2168B_L1_READ_VALUE(Si2168B_Api* api, BYTE sel1, BYTE sel2, BYTE sel3);                   // 0x8F
BYTE Si2168B_L1_DVBC_STATUS(Si2168B_Api* api, BYTE intack);                                      // 0x90
BYTE Si2168B_L1_MCNS_STATUS(Si2168B_Api* api, BYTE intack);                                      // 0x98
BYTE Si2168B_L1_DVBT_STATUS(Si2168B_Api* api, BYTE intack);                                      // 0xA0
BYTE Si2168B_L1_DVBT_TPS_EXTRA(Si2168B_Api* api);                                                // 0xA1
// The payload is a reference to an array of exactly six bytes; a plain pointer or another length
// is rejected by the compiler.
BYTE Si2168B_L1_CMD_B8(Si2168B_Api* api, BYTE first, const BYTE (&bytes)[6]);                    // 0xB8
BYTE Si2168B_L1_CMD_B9(Si2168B_Api* api, const BYTE (&bytes)[7]);                                // 0xB9
// Like START_CLK and the two SPI commands, this reads no response, so ERROR_Si2168B_ERR and the
// timeout cannot come back from it.
BYTE Si2168B_L1_I2C_PASSTHROUGH(Si2168B_Api* api, BYTE on, BYTE reserved);                       // 0xC0 0x0D
// Waits for the status byte, unlike the other commands that begin with 0xC0.
BYTE Si2168B_L1_POWER_UP(Si2168B_Api* api, BYTE reset, BYTE addrMode, BYTE image, BYTE clockFreq, BYTE ctsIen,
                         BYTE wakeUp);                                                           // 0xC0 0x06
BYTE Si2168B_L1_START_CLK(Si2168B_Api* api, BYTE tuneCap, USHORT clkMode);                       // 0xC0 0x12
BYTE Si2168B_L1_SPI_LINK(Si2168B_Api* api, BYTE link, BYTE b3, BYTE b4Low, BYTE b4Bit4, BYTE b5Low, BYTE b5Bit4,
                         BYTE b6);                                                               // 0xC0 0x38
BYTE Si2168B_L1_SPI_PASSTHROUGH(Si2168B_Api* api, BYTE b2, BYTE b3);                             // 0xC0 0x40
