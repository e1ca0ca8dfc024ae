// ISDB service information descriptors (the tables themselves share the DVB layouts in dvb/).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/ts/bytes.h"

namespace sim::ts::isdb {

namespace pid {
constexpr uint16_t kEitOneSeg = 0x0027;  // EIT of partial-reception (one-segment) services
constexpr uint16_t kOneSegPmtFirst = 0x1FC8;  // one-segment PMTs are 0x1FC8-0x1FCF
}  // namespace pid

// TS information descriptor (0xCD): remote-control key, TS name and, per transmission type, the
// services carried.
struct TransmissionType {
    uint8_t info = 0x0F;
    std::vector<uint16_t> serviceIds;
};
Descriptor tsInformationDescriptor(uint8_t remoteControlKeyId, const Bytes& tsName, const std::vector<TransmissionType>& types);

// Terrestrial delivery system descriptor (0xFA): area code, guard interval, mode, and the
// frequencies in units of 1/7 MHz.
Descriptor terrestrialDeliveryDescriptor(uint16_t areaCode, uint8_t guardInterval, uint8_t transmissionMode,
                                         const std::vector<uint16_t>& frequencies);

// Satellite delivery system descriptor (0x43) in the ISDB-S layout: BCD frequency (10 kHz units)
// and orbital position, west/east, polarisation, a 5-bit modulation, BCD symbol rate, FEC.
struct SatelliteDelivery {
    uint32_t frequency10kHz = 0;
    uint16_t orbitalPosition = 1100;  // tenths of a degree
    bool east = true;
    uint8_t polarization = 0;
    uint8_t modulation = 0x08;        // ISDB-S
    uint32_t symbolRate100Sps = 0;
    uint8_t fecInner = 0xF;
};
Descriptor satelliteDeliveryDescriptor(const SatelliteDelivery& s);

// Partial reception descriptor (0xFB): the services of the one-segment layer.
Descriptor partialReceptionDescriptor(const std::vector<uint16_t>& serviceIds);

// Data component descriptor (0xFD): data_component_id and its additional information.
Descriptor dataComponentDescriptor(uint16_t dataComponentId, const Bytes& additionalInfo = {});

// Component tag values of ISDB broadcasts the receivers look for.
namespace component_tag {
constexpr uint8_t kMainVideo = 0x00;
constexpr uint8_t kMainAudio = 0x10;
constexpr uint8_t kCaption = 0x30;
constexpr uint8_t kCaptionLast = 0x37;
constexpr uint8_t kSuperimpose = 0x38;
constexpr uint8_t kOneSegVideo = 0x81;
constexpr uint8_t kOneSegAudio = 0x83;
constexpr uint8_t kOneSegCaption = 0x87;
constexpr uint8_t kOneSegSuperimpose = 0x88;
}  // namespace component_tag

// data_component_id of closed captions; its additional information is one byte of DMF and timing.
constexpr uint16_t kCaptionDataComponentId = 0x0008;

}  // namespace sim::ts::isdb
