#include "sim/chips/si2168b/si2168b_model.h"

#include <algorithm>

namespace sim {

namespace {

constexpr std::uint8_t kCts = 0x80;
constexpr std::uint8_t kErr = 0x40;

// Every command the chip knows: its code (0xC0 commands by their second byte), its length and the
// length of its response (0: none).
struct CommandRow {
  std::uint8_t code;
  std::uint8_t subcode;  // for code 0xC0
  std::size_t length;
  std::size_t response;
};
constexpr CommandRow kCommands[] = {
    {0x01, 0, 2, 1},  {0x02, 0, 1, 13}, {0x11, 0, 1, 10}, {0x12, 0, 3, 3},  {0x13, 0, 1, 0},  {0x14, 0, 6, 4},
    {0x15, 0, 4, 4},  {0x17, 0, 2, 2},  {0x18, 0, 2, 4},  {0x30, 0, 2, 11}, {0x31, 0, 8, 1},  {0x50, 0, 2, 14},
    {0x51, 0, 2, 12}, {0x52, 0, 3, 1},  {0x53, 0, 2, 13}, {0x54, 0, 1, 8},  {0x81, 0, 2, 3},  {0x82, 0, 2, 3},
    {0x83, 0, 2, 3},  {0x84, 0, 2, 3},  {0x85, 0, 1, 1},  {0x86, 0, 2, 3},  {0x87, 0, 2, 8},  {0x88, 0, 5, 5},
    {0x89, 0, 6, 3},  {0x8B, 0, 2, 3},  {0x8E, 0, 8, 1},  {0x8F, 0, 4, 5},  {0x90, 0, 2, 9},  {0x98, 0, 2, 10},
    {0xA0, 0, 2, 13}, {0xA1, 0, 1, 6},  {0xB8, 0, 8, 1},  {0xB9, 0, 8, 1},  {0xC0, 0x0D, 3, 0}, {0xC0, 0x06, 8, 1},
    {0xC0, 0x12, 13, 0}, {0xC0, 0x38, 7, 0}, {0xC0, 0x40, 4, 0},
};

const CommandRow* commandOf(std::span<const BYTE> data) {
  if (data.empty()) return nullptr;
  for (const CommandRow& row : kCommands) {
    if (row.code != data[0] || row.length != data.size()) continue;
    if (row.code == 0xC0 && data[1] != row.subcode) continue;
    return &row;
  }
  return nullptr;
}

struct PartRow {
  std::uint8_t pmajor, pminor, pbuild, romid;
};
constexpr std::uint8_t kPart = 68;
constexpr PartRow kParts[] = {{'4', '0', 2, 1}, {'5', '5', 1, 1}, {'3', '0', 2, 3}, {'4', '0', 2, 3}};

}  // namespace

Si2168BModel::Si2168BModel(I2cBus& bus, std::uint8_t busNumber, std::uint8_t address)
    : bus_(bus), busNumber_(busNumber), address_(address) {
  powerOnLocked();
  bus_.attach(busNumber_, address_, this);
}

Si2168BModel::~Si2168BModel() {
  bus_.detach(busNumber_, address_);
  power_.reset();
}

void Si2168BModel::watchPower(BridgeModel& bridge, PowerLines lines) {
  power_.reset();
  power_ = std::make_unique<ChipPower>(bridge, lines, [this] {
    std::lock_guard g(mu_);
    powerOnLocked();
  });
}

void Si2168BModel::powerOnLocked() {
  state_ = State::kBoot;
  poweredUp_ = false;
  patched_ = false;
  properties_.clear();
  response_.clear();
  answered_ = false;
  responseReads_ = 0;
  errorBytesOwed_ = false;
  patchLines_ = 0;
  patchMismatches_ = 0;
}

bool Si2168BModel::poweredLocked() const { return !power_ || power_->powered(); }

void Si2168BModel::setPartInfo(PartInfo info) {
  std::lock_guard g(mu_);
  partInfo_ = info;
}

void Si2168BModel::setDieCode(std::uint8_t die) {
  std::lock_guard g(mu_);
  die_ = die;
}

void Si2168BModel::setCts(Cts mode, int reads) {
  std::lock_guard g(mu_);
  cts_ = mode;
  ctsAfter_ = reads;
}

void Si2168BModel::plantReply(std::uint8_t code, std::vector<std::uint8_t> bytes) {
  std::lock_guard g(mu_);
  planted_[code] = std::move(bytes);
}

void Si2168BModel::expectPatch(std::vector<std::vector<std::uint8_t>> lines) {
  std::lock_guard g(mu_);
  expected_ = std::move(lines);
}

void Si2168BModel::failPatchLine(int n) {
  std::lock_guard g(mu_);
  failPatchLine_ = n;
}

void Si2168BModel::setProperty(std::uint16_t code, std::uint16_t value) {
  std::lock_guard g(mu_);
  properties_[code] = value;
}

Si2168BModel::State Si2168BModel::state() const {
  std::lock_guard g(mu_);
  return poweredLocked() ? state_ : State::kReset;
}

int Si2168BModel::patchLines() const {
  std::lock_guard g(mu_);
  return patchLines_;
}

int Si2168BModel::patchMismatches() const {
  std::lock_guard g(mu_);
  return patchMismatches_;
}

bool Si2168BModel::patchComplete() const {
  std::lock_guard g(mu_);
  return patched_ && state_ == State::kRunning && patchMismatches_ == 0 &&
         patchLines_ == static_cast<int>(expected_.size());
}

std::optional<std::uint16_t> Si2168BModel::property(std::uint16_t code) const {
  std::lock_guard g(mu_);
  auto it = properties_.find(code);
  if (it == properties_.end()) return std::nullopt;
  return it->second;
}

std::vector<Si2168BModel::PropertyWrite> Si2168BModel::propertyWrites() const {
  std::lock_guard g(mu_);
  return propertyWrites_;
}

std::vector<std::vector<std::uint8_t>> Si2168BModel::writes() const {
  std::lock_guard g(mu_);
  return writes_;
}

void Si2168BModel::clearLog() {
  std::lock_guard g(mu_);
  propertyWrites_.clear();
  writes_.clear();
}

void Si2168BModel::respondLocked(std::vector<std::uint8_t> response) {
  response_ = std::move(response);
  answered_ = true;
  responseReads_ = 0;
  errorBytesOwed_ = false;
}

std::vector<std::uint8_t> Si2168BModel::replyLocked(std::uint8_t code, std::size_t length) const {
  std::vector<std::uint8_t> r(length, 0);
  auto it = planted_.find(code);
  if (it != planted_.end())
    std::copy_n(it->second.begin(), std::min(it->second.size(), length - 1), r.begin() + 1);
  return r;
}

bool Si2168BModel::i2cWrite(std::span<const BYTE> data) {
  std::lock_guard g(mu_);
  if (!poweredLocked()) return false;
  if (data.empty()) return true;
  // Patch lines: the next expected line, or in the patching state anything that is no command.
  const CommandRow* command = commandOf(data);
  const bool expectedNext = patchLines_ < static_cast<int>(expected_.size()) &&
                            std::equal(data.begin(), data.end(), expected_[patchLines_].begin(),
                                       expected_[patchLines_].end());
  if (state_ == State::kPatching && (expectedNext || command == nullptr)) {
    if (failPatchLine_ != 0 && patchLines_ + 1 == failPatchLine_) return false;
    writes_.emplace_back(data.begin(), data.end());
    if (!expectedNext) ++patchMismatches_;
    ++patchLines_;
    respondLocked({0});
    return true;
  }
  writes_.emplace_back(data.begin(), data.end());
  return command == nullptr ? true : commandLocked(data);
}

bool Si2168BModel::commandLocked(std::span<const BYTE> data) {
  const CommandRow& row = *commandOf(data);
  if (row.code == 0xC0) {
    if (row.subcode == 0x06) {
      poweredUp_ = true;
      // Image 1 resumes the patched firmware; image 0 boots the ROM afresh.
      if ((data[6] & 1) != 0 && patched_) state_ = State::kRunning;
      else {
        state_ = State::kBoot;
        patched_ = false;
      }
    }
  } else if (!poweredUp_) {
    answered_ = false;  // the ROM is not up: nothing answers
    return true;
  }
  std::vector<std::uint8_t> response = replyLocked(row.code, std::max<std::size_t>(row.response, 1));
  switch (row.code) {
    case 0x01:
      if (state_ == State::kPatching) patched_ = true;
      state_ = State::kRunning;
      break;
    case 0x02: {
      const PartRow& p = kParts[static_cast<int>(partInfo_)];
      response = {0, 0x02, kPart, p.pmajor, p.pminor, p.pbuild, 0, 0, 0x11, 0x22, 0x33, 0x44, p.romid};
      state_ = State::kPatching;
      patchLines_ = 0;
      patchMismatches_ = 0;
      break;
    }
    case 0x11: response[9] = static_cast<std::uint8_t>(die_ << 4 | 2); break;
    case 0x13: state_ = State::kBoot; poweredUp_ = false; break;
    case 0x14: {
      const std::uint16_t code = static_cast<std::uint16_t>(data[2] | data[3] << 8);
      const std::uint16_t value = static_cast<std::uint16_t>(data[4] | data[5] << 8);
      properties_[code] = value;
      propertyWrites_.push_back({code, value});
      response[2] = data[4];
      response[3] = data[5];
      break;
    }
    case 0x15: {
      const std::uint16_t code = static_cast<std::uint16_t>(data[2] | data[3] << 8);
      auto it = properties_.find(code);
      const std::uint16_t value = it == properties_.end() ? 0 : it->second;
      response[2] = static_cast<std::uint8_t>(value);
      response[3] = static_cast<std::uint8_t>(value >> 8);
      break;
    }
    default: break;
  }
  respondLocked(std::move(response));
  return true;
}

bool Si2168BModel::i2cRead(std::span<BYTE> data) {
  std::lock_guard g(mu_);
  if (!poweredLocked()) return false;
  std::fill(data.begin(), data.end(), BYTE{0});
  if (data.empty()) return true;
  if (errorBytesOwed_) {
    errorBytesOwed_ = false;
    for (std::size_t i = 0; i < data.size() && i < kErrorBytes; ++i) data[i] = static_cast<BYTE>(0xE0 + i);
    return true;
  }
  if (!answered_) return true;  // no CTS
  ++responseReads_;
  std::copy_n(response_.begin(), std::min(response_.size(), data.size()), data.begin());
  switch (cts_) {
    case Cts::kAtOnce: data[0] |= kCts; break;
    case Cts::kAfterReads:
      if (responseReads_ > ctsAfter_) data[0] |= kCts;
      break;
    case Cts::kNever: data[0] = 0; break;
    case Cts::kWithError:
      data[0] |= kCts | kErr;
      errorBytesOwed_ = true;
      break;
  }
  return true;
}

}  // namespace sim
