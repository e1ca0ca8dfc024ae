/*
 * Constant setup data describing a filter with one input pin for any media type and two output
 * pins for stream data.
 */
#include "filters/demux/registration.h"

#include "filters/demux/orrel_demux.h"

namespace demux {

namespace {

const AMOVIESETUP_MEDIATYPE kAnyType = {&MEDIATYPE_NULL, &MEDIASUBTYPE_NULL};
const AMOVIESETUP_MEDIATYPE kStreamType = {&MEDIATYPE_Stream, &MEDIASUBTYPE_NULL};

const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kAnyType},
    {u"Decrypt", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kStreamType},
    {u"Record", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kStreamType},
};

}  // namespace

// MERIT_DO_NOT_USE keeps automatic graph building from choosing the filter. The 3 must match the
// number of kPins entries.
const AMOVIESETUP_FILTER kDemuxSetup = {&CLSID_OrrelTSDecryptDemux, u"Orrel TS Decrypt And Demux", MERIT_DO_NOT_USE,
                                        3, kPins};

}  // namespace demux
