// Picture and sound of the simulated services, encoded with FFmpeg's encoders under settings that
// give the same bytes on every run: one thread, bit-exact flags, fixed quantisers, no clock.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/broadcast/lineup.h"
#include "sim/broadcast/picture.h"
#include "sim/ts/bytes.h"

namespace sim::broadcast {

// One coded access unit (a picture, or an audio frame ready for the transport: AAC with its ADTS
// header, AC-3 as it is). Times in 90 kHz from the start of the stream; the decode time of the
// first pictures may lie before 0 when the encoder reorders.
struct EncodedUnit {
    ts::Bytes data;
    int64_t pts90 = 0;
    int64_t dts90 = 0;
    bool keyFrame = false;
};

struct VideoSettings {
    VideoCodec codec = VideoCodec::Mpeg2;
    int width = 320, height = 180;
    int frameRateNum = 30000, frameRateDen = 1001;
    bool baseline = false;   // H.264 constrained baseline (one-segment receivers)
    bool interlaced = false; // MPEG-2 field pictures' tools, top field first
    int64_t bitRate = 0;     // constant bit rate (MPEG-2); 0: a fixed quantiser
    // cc_data of each picture for the ATSC user data (none when empty or not given).
    std::function<std::vector<uint8_t>(unsigned)> closedCaptions;
};

// Encodes `frames` pictures that `draw` fills in turn. Throws std::runtime_error on an encoder
// failure (the generator stops with a message).
std::vector<EncodedUnit> encodeVideo(const VideoSettings& s, unsigned frames, const std::function<void(Picture&, unsigned)>& draw);

struct AudioSettings {
    AudioCodec codec = AudioCodec::Aac;
    int sampleRate = 48000;
    int channels = 2;
    int toneHz = 1000;
    // Silence but for a burst of this many milliseconds of the tone at every whole second; 0: a
    // steady tone.
    unsigned burstMs = 0;
};

// A sine tone of `seconds` length, steady or in bursts.
std::vector<EncodedUnit> encodeTone(const AudioSettings& s, double seconds);

}  // namespace sim::broadcast
