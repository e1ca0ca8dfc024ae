// Deflate decoding: stored blocks, blocks with the fixed Huffman codes and blocks that carry their
// own codes. Codes are read through a lookup table indexed by the next kFastBits input bits; the
// rare longer codes are walked bit by bit in canonical order.
//
// Code sets are accepted exactly when they are complete, with two exceptions the format allows: a
// distance code with no codes at all (a block of literals only) and a code of a single symbol
// (coded with one bit). Over-full sets and other incomplete sets are invalid data.
#include "libs/charcode/inflate.h"

#include <cstdint>
#include <cstring>

#include "libs/charcode/platform_layer.h"

namespace charcode {
namespace {

constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kFastBits = 10;
constexpr unsigned kFastSize = 1u << kFastBits;
constexpr unsigned kMaxLiteralCodes = 288;
constexpr unsigned kMaxDistanceCodes = 32;
constexpr unsigned kCodeLengthCodes = 19;
// Dynamic blocks may describe at most 286 literal/length codes and 30 distance codes.
constexpr unsigned kMaxDynamicLiteralCodes = 286;
constexpr unsigned kMaxDynamicDistanceCodes = 30;
constexpr unsigned kEndOfBlock = 256;

// Length codes 257-285: base length and extra bits.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distance codes 0-29: base distance and extra bits.
constexpr uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives the lengths of the code-length code.
constexpr uint8_t kCodeLengthOrder[kCodeLengthCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

enum class CodeKind { kCodeLengths, kLiterals, kDistances };

struct HuffmanTable {
  // (symbol << 4) | length for every code of up to kFastBits bits, at each index whose low bits
  // are the code (deflate sends codes starting with their most significant bit); 0 elsewhere.
  uint16_t fast[kFastSize];
  // Canonical form: codes per length and the symbols ordered by (length, symbol).
  uint16_t count[kMaxCodeBits + 1];
  uint16_t symbols[kMaxLiteralCodes];
};

unsigned reverseBits(unsigned code, unsigned length) {
  unsigned reversed = 0;
  for (unsigned i = 0; i < length; ++i) {
    reversed = (reversed << 1) | (code & 1);
    code >>= 1;
  }
  return reversed;
}

// Builds the table from code lengths. False when the lengths do not form an acceptable code set.
bool buildTable(HuffmanTable& table, const uint8_t* lengths, unsigned n, CodeKind kind) {
  std::memset(table.fast, 0, sizeof(table.fast));
  std::memset(table.count, 0, sizeof(table.count));
  for (unsigned s = 0; s < n; ++s) ++table.count[lengths[s]];
  table.count[0] = 0;
  int left = 1;
  unsigned longest = 0;
  for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
    left = left * 2 - table.count[len];
    if (left < 0) return false;  // over-full
    if (table.count[len] != 0) longest = len;
  }
  if (longest == 0) return kind == CodeKind::kDistances;  // no codes at all
  if (left > 0 && (kind == CodeKind::kCodeLengths || longest != 1)) return false;
  uint16_t offset[kMaxCodeBits + 2];
  uint16_t nextCode[kMaxCodeBits + 1];
  offset[1] = 0;
  unsigned code = 0;
  for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
    offset[len + 1] = static_cast<uint16_t>(offset[len] + table.count[len]);
    nextCode[len] = static_cast<uint16_t>(code);
    code = (code + table.count[len]) << 1;
  }
  for (unsigned s = 0; s < n; ++s) {
    const unsigned len = lengths[s];
    if (len == 0) continue;
    table.symbols[offset[len]++] = static_cast<uint16_t>(s);
    const unsigned c = nextCode[len]++;
    if (len > kFastBits) continue;
    const uint16_t entry = static_cast<uint16_t>((s << 4) | len);
    for (unsigned i = reverseBits(c, len); i < kFastSize; i += 1u << len) table.fast[i] = entry;
  }
  return true;
}

// The fixed codes of block type 1 (all 288 literal/length and 32 distance codes; the ones no
// stream may use are refused when decoded).
struct FixedTables {
  HuffmanTable literals;
  HuffmanTable distances;
  FixedTables() {
    uint8_t lengths[kMaxLiteralCodes];
    for (unsigned s = 0; s < kMaxLiteralCodes; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    buildTable(literals, lengths, kMaxLiteralCodes, CodeKind::kLiterals);
    for (unsigned s = 0; s < kMaxDistanceCodes; ++s) lengths[s] = 5;
    buildTable(distances, lengths, kMaxDistanceCodes, CodeKind::kDistances);
  }
};

const FixedTables& fixedTables() {
  static const FixedTables tables;
  return tables;
}

class Inflater {
 public:
  Inflater(const InflateInputBuffer* input, InflateOutput* output, DWORD limit)
      : buffer_(input), out_(output), limit_(limit) {}

  LONG run() {
    uint32_t cmf = 0;
    uint32_t flg = 0;
    if (LONG r = bits(8, cmf)) return r;
    if (LONG r = bits(8, flg)) return r;
    if ((cmf & 0x0F) != 8 || (cmf * 256 + flg) % 31 != 0) return kInflateInvalidData;
    // A preset dictionary is never used by images and cannot be supplied here.
    if ((flg & 0x20) != 0) return kInflateInvalidData;
    for (;;) {
      uint32_t header = 0;
      if (LONG r = bits(3, header)) return r;
      LONG r = kInflateOk;
      switch (header >> 1) {
        case 0:
          r = storedBlock();
          break;
        case 1:
          r = codedBlock(fixedTables().literals, fixedTables().distances);
          break;
        case 2:
          r = dynamicBlock();
          break;
        default:
          return kInflateInvalidData;
      }
      if (r != kInflateOk) return r;
      if ((header & 1) != 0) return kInflateOk;
    }
  }

 private:
  bool nextByte(BYTE& byte) {
    while (buffer_ != nullptr && (buffer_->Data == nullptr || position_ >= buffer_->Length)) {
      buffer_ = buffer_->Next;
      position_ = 0;
    }
    if (buffer_ == nullptr) return false;
    byte = buffer_->Data[position_++];
    return true;
  }

  // Tops the bit buffer up to more than 56 bits; past the end of the input it adds zero bytes and
  // counts them, so that a read that reaches into them is known to have run out of input.
  void refill() {
    while (count_ <= 56) {
      BYTE byte = 0;
      if (!nextByte(byte)) padding_ += 8;
      bits_ |= static_cast<uint64_t>(byte) << count_;
      count_ += 8;
    }
  }

  bool consume(unsigned n) {
    bits_ >>= n;
    count_ -= n;
    return count_ >= padding_;
  }

  LONG bits(unsigned n, uint32_t& value) {
    if (n > 32) return kInflateBadBitCount;
    if (count_ < n) refill();
    value = static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1));
    return consume(n) ? kInflateOk : kInflateInputExhausted;
  }

  // Decodes one symbol of `table`.
  LONG decode(const HuffmanTable& table, unsigned& symbol) {
    if (count_ < kMaxCodeBits) refill();
    const uint16_t entry = table.fast[bits_ & (kFastSize - 1)];
    if (entry != 0) {
      symbol = entry >> 4;
      return consume(entry & 0x0F) ? kInflateOk : kInflateInputExhausted;
    }
    // A code longer than the lookup table, or no code at all: walk the canonical codes.
    unsigned code = 0;
    unsigned first = 0;
    unsigned index = 0;
    uint64_t pending = bits_;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      code |= static_cast<unsigned>(pending & 1);
      pending >>= 1;
      const unsigned n = table.count[len];
      if (code - first < n) {
        symbol = table.symbols[index + (code - first)];
        return consume(len) ? kInflateOk : kInflateInputExhausted;
      }
      index += n;
      first = (first + n) << 1;
      code <<= 1;
    }
    // No code matches: bad data, unless the bits looked at were partly past the end of the input.
    return count_ - padding_ < kMaxCodeBits ? kInflateInputExhausted : kInflateInvalidData;
  }

  // Makes room for `n` more output bytes.
  LONG reserve(DWORD n) {
    const uint64_t needed = static_cast<uint64_t>(out_->Used) + n;
    if (needed <= out_->Capacity) return kInflateOk;
    if (needed > limit_) return kInflateOutOfMemory;
    uint64_t capacity = static_cast<uint64_t>(out_->Capacity) * 7 / 5;
    if (capacity < needed) capacity = needed;
    if (capacity > limit_) capacity = limit_;
    void* block = nullptr;
    if (!AllocateMemory(&block, static_cast<SIZE_T>(capacity))) return kInflateOutOfMemory;
    CopyMemoryBlock(block, out_->Data, out_->Used);
    void* old = out_->Data;
    FreeMemory(&old);
    out_->Data = static_cast<BYTE*>(block);
    out_->Capacity = static_cast<DWORD>(capacity);
    return kInflateOk;
  }

  LONG storedBlock() {
    // The rest of the current byte is skipped; the buffer holds whole bytes after that.
    if (!consume(count_ & 7)) return kInflateInputExhausted;
    uint32_t length = 0;
    uint32_t complement = 0;
    if (LONG r = bits(16, length)) return r;
    if (LONG r = bits(16, complement)) return r;
    if ((length ^ 0xFFFF) != complement) return kInflateInvalidData;
    if (LONG r = reserve(length)) return r;
    BYTE* out = out_->Data;
    while (length > 0 && count_ >= 8) {
      out[out_->Used++] = static_cast<BYTE>(bits_);
      --length;
      if (!consume(8)) return kInflateInputExhausted;
    }
    while (length > 0) {
      while (buffer_ != nullptr && (buffer_->Data == nullptr || position_ >= buffer_->Length)) {
        buffer_ = buffer_->Next;
        position_ = 0;
      }
      if (buffer_ == nullptr) return kInflateInputExhausted;
      DWORD n = buffer_->Length - position_;
      if (n > length) n = length;
      std::memcpy(out + out_->Used, buffer_->Data + position_, n);
      out_->Used += n;
      position_ += n;
      length -= n;
    }
    return kInflateOk;
  }

  LONG dynamicBlock() {
    uint32_t literalCount = 0;
    uint32_t distanceCount = 0;
    uint32_t lengthCodeCount = 0;
    if (LONG r = bits(5, literalCount)) return r;
    if (LONG r = bits(5, distanceCount)) return r;
    if (LONG r = bits(4, lengthCodeCount)) return r;
    literalCount += 257;
    distanceCount += 1;
    lengthCodeCount += 4;
    if (literalCount > kMaxDynamicLiteralCodes || distanceCount > kMaxDynamicDistanceCodes) {
      return kInflateInvalidData;
    }
    uint8_t lengths[kMaxLiteralCodes + kMaxDistanceCodes] = {};
    for (unsigned i = 0; i < lengthCodeCount; ++i) {
      uint32_t len = 0;
      if (LONG r = bits(3, len)) return r;
      lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(len);
    }
    if (!buildTable(lengthTable_, lengths, kCodeLengthCodes, CodeKind::kCodeLengths)) return kInflateInvalidData;
    const unsigned total = literalCount + distanceCount;
    unsigned index = 0;
    std::memset(lengths, 0, sizeof(lengths));
    while (index < total) {
      unsigned symbol = 0;
      if (LONG r = decode(lengthTable_, symbol)) return r;
      if (symbol < 16) {
        lengths[index++] = static_cast<uint8_t>(symbol);
        continue;
      }
      uint8_t value = 0;
      uint32_t repeat = 0;
      if (symbol == 16) {
        if (index == 0) return kInflateInvalidData;  // nothing to repeat
        value = lengths[index - 1];
        if (LONG r = bits(2, repeat)) return r;
        repeat += 3;
      } else if (symbol == 17) {
        if (LONG r = bits(3, repeat)) return r;
        repeat += 3;
      } else {
        if (LONG r = bits(7, repeat)) return r;
        repeat += 11;
      }
      if (index + repeat > total) return kInflateInvalidData;
      while (repeat-- > 0) lengths[index++] = value;
    }
    // A block must be able to end.
    if (lengths[kEndOfBlock] == 0) return kInflateInvalidData;
    if (!buildTable(literalTable_, lengths, literalCount, CodeKind::kLiterals)) return kInflateInvalidData;
    if (!buildTable(distanceTable_, lengths + literalCount, distanceCount, CodeKind::kDistances)) {
      return kInflateInvalidData;
    }
    return codedBlock(literalTable_, distanceTable_);
  }

  LONG codedBlock(const HuffmanTable& literals, const HuffmanTable& distances) {
    for (;;) {
      unsigned symbol = 0;
      if (LONG r = decode(literals, symbol)) return r;
      if (symbol < 256) {
        if (out_->Used == out_->Capacity) {
          if (LONG r = reserve(1)) return r;
        }
        out_->Data[out_->Used++] = static_cast<BYTE>(symbol);
        continue;
      }
      if (symbol == kEndOfBlock) return kInflateOk;
      symbol -= 257;
      if (symbol >= 29) return kInflateInvalidData;
      uint32_t extra = 0;
      if (LONG r = bits(kLengthExtra[symbol], extra)) return r;
      const DWORD length = kLengthBase[symbol] + extra;
      unsigned distanceSymbol = 0;
      if (LONG r = decode(distances, distanceSymbol)) return r;
      if (distanceSymbol >= 30) return kInflateInvalidData;
      if (LONG r = bits(kDistanceExtra[distanceSymbol], extra)) return r;
      const DWORD distance = kDistanceBase[distanceSymbol] + extra;
      if (distance > out_->Used) return kInflateInvalidData;  // before the start of the output
      if (LONG r = reserve(length)) return r;
      BYTE* to = out_->Data + out_->Used;
      const BYTE* from = to - distance;
      if (distance >= length) {
        std::memcpy(to, from, length);
      } else {
        for (DWORD i = 0; i < length; ++i) to[i] = from[i];  // overlapping: repeats the last bytes
      }
      out_->Used += length;
    }
  }

  const InflateInputBuffer* buffer_;
  DWORD position_ = 0;
  uint64_t bits_ = 0;
  unsigned count_ = 0;
  unsigned padding_ = 0;
  InflateOutput* out_;
  DWORD limit_;
  HuffmanTable lengthTable_;
  HuffmanTable literalTable_;
  HuffmanTable distanceTable_;
};

}  // namespace

LONG InflateZlibStream(const InflateInputBuffer* input, InflateOutput* output, DWORD outputLimit) {
  if (output == nullptr) return kInflateInvalidData;
  output->Data = nullptr;
  output->Used = 0;
  output->Capacity = 0;
  uint64_t total = 0;
  for (const InflateInputBuffer* b = input; b != nullptr; b = b->Next) {
    if (b->Data != nullptr) total += b->Length;
  }
  if (total > outputLimit) total = outputLimit;
  if (total > 0) {
    void* block = nullptr;
    if (!AllocateMemory(&block, static_cast<SIZE_T>(total))) return kInflateOutOfMemory;
    output->Data = static_cast<BYTE*>(block);
    output->Capacity = static_cast<DWORD>(total);
  }
  Inflater inflater(input, output, outputLimit);
  return inflater.run();
}

}  // namespace charcode
