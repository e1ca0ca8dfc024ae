// libdvbpsi as a test oracle: feeds the packets of one PID to its decoders and keeps copies of the
// tables it reports, so the builder's tables are checked by an independent implementation.
#pragma once

#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/sdt.h>
#include <dvbpsi/nit.h>
#include <dvbpsi/eit.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <vector>

namespace oracle {

using Bytes = std::vector<uint8_t>;

class Decoder {
public:
    Decoder() : h_(dvbpsi_new(&Decoder::message, getenv("DVBPSI_DEBUG") ? DVBPSI_MSG_DEBUG : DVBPSI_MSG_NONE)) {}
    ~Decoder() {
        for (auto& d : detach_) d();
        dvbpsi_delete(h_);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Pushes every packet of `pid` from the stream.
    void push(std::span<const uint8_t> ts, unsigned pid) {
        for (size_t i = 0; i + 188 <= ts.size(); i += 188) {
            unsigned p = ((ts[i + 1] & 0x1F) << 8) | ts[i + 2];
            if (p != pid) continue;
            Bytes packet(ts.begin() + static_cast<ptrdiff_t>(i), ts.begin() + static_cast<ptrdiff_t>(i + 188));
            dvbpsi_packet_push(h_, packet.data());
        }
    }
    dvbpsi_t* handle() { return h_; }
    void onDetach(std::function<void()> f) { detach_.push_back(std::move(f)); }

private:
    static void message(dvbpsi_t*, const dvbpsi_msg_level_t, const char* m) { if (getenv("DVBPSI_DEBUG")) fprintf(stderr, "dvbpsi: %s\n", m); }
    dvbpsi_t* h_;
    std::vector<std::function<void()>> detach_;
};

inline std::vector<std::pair<unsigned, Bytes>> descriptors(const dvbpsi_descriptor_t* d) {
    std::vector<std::pair<unsigned, Bytes>> out;
    for (; d; d = d->p_next) out.push_back({d->i_tag, Bytes(d->p_data, d->p_data + d->i_length)});
    return out;
}

}  // namespace oracle
