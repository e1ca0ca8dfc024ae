/*
 * Builds the two time tables as short sections that begin with the same five-byte time; the second
 * also asks for a CRC and appends descriptors.
 */
#include "sim/ts/dvb/tables.h"
#include "sim/ts/dvb/time.h"

namespace sim::ts::dvb {

Bytes Tdt::build() const {
    ShortSection s;
    s.tableId = table_id::kTdt;
    ByteWriter w(s.body);
    writeMjdBcd(w, utc);
    return s.build();
}

Bytes Tot::build() const {
    ShortSection s;
    s.tableId = table_id::kTot;
    s.withCrc = true;
    s.corruptCrc = corruptCrc;
    ByteWriter w(s.body);
    writeMjdBcd(w, utc);
    writeDescriptorLoop(w, 4, 12, descriptors);
    return s.build();
}

}  // namespace sim::ts::dvb
