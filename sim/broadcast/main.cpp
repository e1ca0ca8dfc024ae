// sim_broadcast_gen: writes the simulated broadcast (one .ts file per transport of the lineup and
// the catalogue that says where each is on air) into a folder.
//
//   sim_broadcast_gen <output folder>
//
// The output depends on nothing but this program and the FFmpeg encoders: the same bytes on every
// run. SIM_BROADCAST_VERBOSE=1 lets the encoders log in detail.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "sim/broadcast/catalogue.h"
#include "sim/broadcast/lineup.h"
#include "sim/broadcast/transport.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

bool writeFile(const std::filesystem::path& path, const void* data, size_t size) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace sim::broadcast;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    av_log_set_level(getenv("SIM_BROADCAST_VERBOSE") ? AV_LOG_DEBUG : AV_LOG_ERROR);
    const std::filesystem::path folder = argv[1];
    try {
        std::filesystem::create_directories(folder);
        Catalogue catalogue;
        for (const TransportPlan& t : lineup()) {
            sim::ts::Bytes stream = buildTransport(t);
            if (!writeFile(folder / t.file, stream.data(), stream.size())) {
                std::fprintf(stderr, "sim_broadcast_gen: cannot write %s\n", (folder / t.file).c_str());
                return 1;
            }
            catalogue.add({t.frequencyHz, t.bandwidthHz, t.tsid, t.network, std::string(t.file)});
        }
        for (const TransportPlan& t : testStreams()) {
            sim::ts::Bytes stream = buildTransport(t);
            if (!writeFile(folder / t.file, stream.data(), stream.size())) {
                std::fprintf(stderr, "sim_broadcast_gen: cannot write %s\n", (folder / t.file).c_str());
                return 1;
            }
        }
        // The catalogue last: its presence says the folder is complete.
        std::string text = catalogue.format();
        if (!writeFile(folder / kCatalogueFileName, text.data(), text.size())) {
            std::fprintf(stderr, "sim_broadcast_gen: cannot write the catalogue\n");
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sim_broadcast_gen: %s\n", e.what());
        return 1;
    }
    return 0;
}
