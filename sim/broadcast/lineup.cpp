#include "sim/broadcast/lineup.h"

namespace sim::broadcast {
namespace {

// Frame rates of the services: NTSC-derived rates in Japan and America, 25 Hz in Europe.
constexpr uint16_t kNtscNum = 30000, kNtscDen = 1001;
constexpr uint16_t kOneSegNum = 15000, kOneSegDen = 1001;

// Service type of the service descriptor: digital television, and the data-service type that
// one-segment services are announced with.
constexpr uint8_t kDigitalTv = 0x01;
constexpr uint8_t kOneSegService = 0xC0;

// ISDB-T: the full-segment service and its one-segment sibling. The one-segment PMT sits on the
// partial-reception PMT PID (0x1FC8) and its streams on the PIDs of component tags 0x81/0x83/0x87.
// Channel 27's main service is in high definition, as terrestrial broadcasts are: 1080 lines
// interlaced at a constant 14 Mbit/s.
constexpr uint32_t kHdVideoBitRate = 14'000'000;
constexpr ServicePlan kChannel27[] = {
    {0x0400, 0x01F0, 0x0100, 0x0110, 0x0130, Captions::Arib, VideoCodec::Mpeg2, 1920, 1080, kNtscNum, kNtscDen, AudioCodec::Aac, 48000, 1000, kDigitalTv, "シム総合", false, 0, true, kHdVideoBitRate},
    {0x0418, 0x1FC8, 0x0181, 0x0183, 0x0187, Captions::Arib, VideoCodec::H264, 160, 90, kOneSegNum, kOneSegDen, AudioCodec::Aac, 24000, 500, kOneSegService, "シム総合ワンセグ", true, 0},
};
constexpr ServicePlan kChannel26[] = {
    {0x0420, 0x01F0, 0x0100, 0x0110, 0x0130, Captions::Arib, VideoCodec::Mpeg2, 320, 180, kNtscNum, kNtscDen, AudioCodec::Aac, 48000, 800, kDigitalTv, "シム教育", false, 0},
    {0x0438, 0x1FC8, 0x0181, 0x0183, 0x0187, Captions::Arib, VideoCodec::H264, 160, 90, kOneSegNum, kOneSegDen, AudioCodec::Aac, 24000, 400, kOneSegService, "シム教育ワンセグ", true, 0},
};
// The second version of channel 26: a service added after the others (so theirs keep their guides).
// Its PMT shares the main service's PID (sections told apart by program number), so a receiver
// whose hardware filter passes the playing service's PIDs alone still sees it.
constexpr ServicePlan kChannel26SecondVersion[] = {
    kChannel26[0],
    kChannel26[1],
    {0x0421, 0x01F0, 0x0101, 0x0111, 0x0131, Captions::Arib, VideoCodec::Mpeg2, 320, 180, kNtscNum, kNtscDen, AudioCodec::Aac, 48000, 900, kDigitalTv, "シム教育２", false, 0},
};
constexpr ServicePlan kBs4010[] = {
    {0x0065, 0x01F0, 0x0100, 0x0110, 0x0130, Captions::Arib, VideoCodec::Mpeg2, 320, 180, kNtscNum, kNtscDen, AudioCodec::Aac, 48000, 600, kDigitalTv, "シムＢＳ１", false, 0},
};
constexpr ServicePlan kBs4011[] = {
    {0x0067, 0x01F0, 0x0100, 0x0110, 0x0130, Captions::Arib, VideoCodec::Mpeg2, 320, 180, kNtscNum, kNtscDen, AudioCodec::Aac, 48000, 700, kDigitalTv, "シムＢＳプレミアム", false, 0},
};
constexpr ServicePlan kDvbT2[] = {
    {0x2011, 0x0100, 0x0111, 0x0112, 0x0113, Captions::DvbSubtitles, VideoCodec::H264, 320, 180, 25, 1, AudioCodec::Aac, 48000, 1000, kDigitalTv, "Sim One", false, 1},
    {0x2012, 0x0200, 0x0211, 0x0212, 0x0213, Captions::DvbSubtitles, VideoCodec::H264, 320, 180, 25, 1, AudioCodec::Aac, 48000, 750, kDigitalTv, "Sim Two", false, 2},
};
constexpr ServicePlan kAtsc[] = {
    {0x0001, 0x0030, 0x0031, 0x0034, 0, Captions::Cea608, VideoCodec::Mpeg2, 320, 180, kNtscNum, kNtscDen, AudioCodec::Ac3, 48000, 1000, kDigitalTv, "SIM-1", false, 1},
    {0x0002, 0x0040, 0x0041, 0x0044, 0, Captions::Cea608, VideoCodec::Mpeg2, 320, 180, kNtscNum, kNtscDen, AudioCodec::Ac3, 48000, 660, kDigitalTv, "SIM-2", false, 2},
};

constexpr uint32_t k6MHz = 6'000'000, k8MHz = 8'000'000;
// BS transponders occupy 34.5 MHz.
constexpr uint32_t kBsBandwidth = 34'500'000;
// Seconds of stream per file: the high-definition file is kept short (it is the costly one to
// encode and the largest); the loop makes every file endless.
constexpr unsigned kSdSeconds = 3, kHdSeconds = 2;
// Multiplex rates of whole packets a second (188 * 8 bits each), so every file lasts exactly
// its seconds and the tables' repetition carries on across the loop as within the file.
constexpr uint32_t packetsPerSecond(uint32_t packets) { return packets * 188 * 8; }
// The high-definition multiplex (the HD service, its one-segment sibling and the tables), about
// 18 Mbit/s; the standard-definition ones about 6 and 5 Mbit/s.
constexpr uint32_t kHdMuxBitrate = packetsPerSecond(12'000);
constexpr uint32_t kSdMuxBitrate = packetsPerSecond(4'000);
constexpr uint32_t kBsMuxBitrate = packetsPerSecond(3'500);

constexpr TransportPlan kLineup[] = {
    {Network::IsdbT, 557'000'000, k6MHz, 0x7FE0, 0x7FE0, 0x7FE0, "isdbt_ch27.ts", "シム放送総合", "シム放送", 1, 27, kHdMuxBitrate, kChannel27, kHdSeconds},
    {Network::IsdbT, 551'000'000, k6MHz, 0x7FE1, 0x7FE1, 0x7FE1, kUhf26File, "シム放送教育", "シム放送", 2, 26, kSdMuxBitrate, kChannel26, kSdSeconds},
    {Network::IsdbS, 11'727'480'000, kBsBandwidth, 0x4010, 0x0004, 0x0004, "bs1_4010.ts", "シムＢＳ", "シム衛星", 1, 1, kBsMuxBitrate, kBs4010, kSdSeconds},
    {Network::IsdbS, 11'727'480'000, kBsBandwidth, 0x4011, 0x0004, 0x0004, "bs1_4011.ts", "シムＢＳ", "シム衛星", 3, 1, kBsMuxBitrate, kBs4011, kSdSeconds},
    {Network::DvbT2, 546'000'000, k8MHz, 0x2001, 0x3001, 0x233A, "dvbt2_ch30.ts", "Sim Network", "Sim Broadcasting", 0, 30, kSdMuxBitrate, kDvbT2, kSdSeconds},
    {Network::Atsc, 569'000'000, k6MHz, 0x0BB9, 0, 0, "atsc_ch30.ts", "Sim Network", "Sim Broadcasting", 30, 30, kSdMuxBitrate, kAtsc, kSdSeconds},
};

// The lip-sync test: one DVB-T2 service with a white frame and a tone burst at every whole second
// (25 pictures a second, so each second starts on a picture), two seconds long like the others'
// loops.
constexpr ServicePlan kSyncTest[] = {
    {0x2021, 0x0100, 0x0111, 0x0112, 0x0113, Captions::DvbSubtitles, VideoCodec::H264, 320, 180, 25, 1, AudioCodec::Aac, 48000, 1000, kDigitalTv, "Sim Sync", false, 1, false, 0, true},
};
constexpr unsigned kSyncTestSeconds = 2;
constexpr TransportPlan kTestStreams[] = {
    {Network::DvbT2, 0, k8MHz, 0x2002, 0x3001, 0x233A, "avsync_test.ts", "Sim Network", "Sim Broadcasting", 0, 0, kSdMuxBitrate, kSyncTest, kSyncTestSeconds},
    {Network::IsdbT, 551'000'000, k6MHz, 0x7FE1, 0x7FE1, 0x7FE1, kUhf26SecondVersionFile, "シム放送教育", "シム放送", 2, 26, kSdMuxBitrate, kChannel26SecondVersion, kSdSeconds, 1},
};

}  // namespace

std::span<const TransportPlan> lineup() { return kLineup; }
std::span<const TransportPlan> testStreams() { return kTestStreams; }

}  // namespace sim::broadcast
