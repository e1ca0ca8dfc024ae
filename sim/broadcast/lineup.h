// What the simulated broadcast carries: the transport streams, where they are on air, and the
// services in each, as one table per transport. The frequencies and transport stream ids are those
// of the receivers' channel plans, so a channel scan finds every stream:
//   ISDB-T  region 12 UHF channels 27 and 26 (557 and 551 MHz, 6 MHz), each with a full-segment
//           and a one-segment (partial reception) service;
//   ISDB-S  transponder BS1 (11727.48 MHz) carrying two streams, TSIDs 0x4010 and 0x4011;
//   DVB-T2  UHF channel 30 of the 8 MHz plans (546 MHz), two services;
//   ATSC    UHF channel 30 of the 6 MHz plan (569 MHz), virtual channels 30.1 and 30.2.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "sim/broadcast/catalogue.h"

namespace sim::broadcast {

enum class VideoCodec { Mpeg2, H264 };
enum class AudioCodec { Aac, Ac3 };
// How a service carries its captions: ARIB caption PES, DVB subtitles (bitmaps), or CEA-608 in
// the pictures' user data (no PID of its own).
enum class Captions { Arib, DvbSubtitles, Cea608 };

struct ServicePlan {
    uint16_t serviceId;        // program_number
    uint16_t pmtPid;
    uint16_t videoPid, audioPid;
    uint16_t captionPid;       // caption or subtitle PES (unused for CEA-608)
    Captions captions;
    VideoCodec video;
    uint16_t width, height;
    uint16_t frameRateNum, frameRateDen;
    AudioCodec audio;
    uint32_t sampleRate;
    uint16_t toneHz;
    uint8_t serviceType;       // of the service descriptor
    std::string_view name;     // UTF-8
    bool oneSeg;               // partial-reception service of an ISDB-T channel
    uint16_t number;           // DVB logical channel number, ATSC minor channel number
    bool interlaced = false;   // coded as interlaced fields, top field first
    uint32_t videoBitRate = 0; // constant video bit rate; 0: a fixed quantiser
    // The picture and sound test of a receiver's lip-sync: the picture is black but for a white
    // frame at every whole second, the sound silent but for a tone burst of kSyncBurstMs starting
    // at the same instant (the same PTS).
    bool syncTest = false;
};

// The length of a sync-test service's tone burst.
constexpr unsigned kSyncBurstMs = 50;

struct TransportPlan {
    Network network;
    uint64_t frequencyHz;      // on air: terrestrial centre, satellite downlink
    uint32_t bandwidthHz;
    uint16_t tsid;
    uint16_t networkId;        // network_id of the NIT
    uint16_t originalNetworkId;
    std::string_view file;
    std::string_view networkName;  // UTF-8
    std::string_view provider;     // UTF-8
    uint8_t remoteKey;             // ISDB remote-control key; ATSC major channel number
    uint8_t physicalChannel;
    uint32_t muxBitrate;
    std::span<const ServicePlan> services;
    unsigned streamSeconds;        // seconds of stream in the file (receivers loop it)
    // version_number of the transport-wide tables (PAT, NIT, SDT): a later version of a transport
    // carries a higher one.
    uint8_t tableVersion = 0;
};

// The shared PCR PID of every transport (each program's PMT names it).
constexpr uint16_t kPcrPid = 0x01FF;

std::span<const TransportPlan> lineup();
// Streams written beside the lineup's for tests alone, in no catalogue: the lip-sync test's stream
// (on no frequency) and the second version of UHF 26 (kUhf26SecondVersionFile), which a test airs
// in place of the first while a receiver plays it.
std::span<const TransportPlan> testStreams();

// UHF 26 after a table version change: the same services and a third one (service 0x0421,
// "シム教育２", its PMT sections on the main service's PMT PID 0x01F0) added, its PAT, NIT and SDT
// at version 1.
constexpr std::string_view kUhf26File = "isdbt_ch26.ts";
constexpr std::string_view kUhf26SecondVersionFile = "isdbt_ch26_v2.ts";

// The fixed moment the broadcast starts: 2025-04-01 03:00:00 UTC (12:00 in Japan).
constexpr int64_t kStartUtc = 1743476400;
// Days of programme guide from the start date on.
constexpr unsigned kGuideDays = 3;

}  // namespace sim::broadcast
