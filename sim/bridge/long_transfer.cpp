/*
 * Decodes one I2C request from the register map, runs it on the bus, then writes the outcome back
 * to the map and, while recording is on, to the records.
 */
#include "sim/bridge/long_transfer.h"

namespace sim {

void LongTransferEngine::run(std::map<std::uint32_t, std::uint8_t>& registers, I2cBus* bus) {
  // A register never written reads as 0 and is not added to the map.
  const auto value = [&](std::uint32_t a) {
    const auto it = registers.find(a);
    return it == registers.end() ? std::uint8_t{0} : it->second;
  };
  Record record{};
  const std::uint8_t kind = value(kRegRequest);
  record.bus = value(kRegRequest + 1);
  record.address = value(kRegRequest + 2);
  const std::size_t length = value(kRegRequest + 3);
  record.read = kind == kRead;

  // Stands for an unknown kind or a length of 0 or 255; the bus and buffers then stay untouched.
  std::uint8_t status = kStatusBadRequest;
  if ((kind == kWrite || kind == kRead) && length != 0 && length <= kMaxLength) {
    if (kind == kWrite) {
      for (std::size_t i = 0; i < length; ++i) record.data.push_back(value(kRegWriteBuffer + static_cast<std::uint32_t>(i)));
      status = bus != nullptr && bus->write(record.bus, record.address, record.data) == I2cResult::Ok ? kStatusDone
                                                                                                    : kStatusNoAck;
    } else {
      record.data.assign(length, 0);
      const I2cResult result = bus == nullptr ? I2cResult::Nak : bus->read(record.bus, record.address, record.data);
      status = result == I2cResult::Ok ? kStatusDone : result == I2cResult::ShortRead ? kStatusShortRead : kStatusNoAck;
      // A short or refused read leaves `length` zeros, not partial or old bytes.
      if (status != kStatusDone) record.data.assign(length, 0);
      // The buffers overlap: a 2-byte read also replaces 0xF001, the first byte of the write
      // buffer.
      for (std::size_t i = 0; i < length; ++i) registers[kRegReadBuffer + static_cast<std::uint32_t>(i)] = record.data[i];
    }
  }
  record.status = status;
  registers[kRegStatus] = status;
  if (recording_) records_.push_back(std::move(record));
}

}  // namespace sim
