/*
 * Turns settings text into lists of simulated devices, real USB devices and driver folders, with
 * one message for each refused line. parseDeviceSettings() cuts the text into numbered lines and
 * hands them to one Parser, whose line() picks a handler by the first word. The handlers check a
 * whole line before they store it, so a refused line leaves no partial entry behind. They share
 * settings_, which makes order matter: a later line is checked against the serial numbers and the
 * USB choice that earlier lines left there.
 */
#include "platform/devices/settings.h"

#include <optional>

namespace devices {

namespace {

constexpr std::string_view kDeviceForm = "'simulated <model> [serial=<serial>] [eeprom=<address>:<hex bytes>]'";
constexpr std::string_view kEntryForm =
    "'simulated <model> [serial=<serial>] [eeprom=<address>:<hex bytes>]', 'usb path=<bus>-<port>', "
    "'usb serial=<serial>', 'usb all', 'usb none' or 'drivers <folder>'";
constexpr std::string_view kUsbForm = "'usb path=<bus>-<port>[.<port>...]', 'usb serial=<serial>', 'usb all' or 'usb none'";

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// Takes carriage returns off as well as blanks, so a line from a CRLF file reads like one from an
// LF file. The result is a view into the caller's text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (isSpace(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (isSpace(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The words of a line, split at blanks.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !isSpace(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Control bytes other than a tab: the line is not text (a binary file, say).
bool hasControlBytes(std::string_view s) {
  for (char c : s) {
    // Plain char may be signed: without the cast a UTF-8 byte from 0x80 up would be negative,
    // count as below 0x20 and get the line refused.
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && c != '\t' && c != '\r') || b == 0x7F) return true;
  }
  return false;
}

bool validSerial(std::string_view s) {
  if (s.empty() || s.size() > kMaxSerialLength) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-' ||
          c == '_'))
      return false;
  return true;
}

// Gives -1 for a character that is no hex digit; callers test for that before they use the value.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "<address>:<hex bytes>", both hexadecimal: "40:0a0b".
std::optional<EepromPatch> parseEeprom(std::string_view v) {
  const std::size_t colon = v.find(':');
  // One to eight address digits: eight digits of four bits fill the 32-bit address, so the shifts
  // below lose nothing. For "40" the address goes 0, 0x4, 0x40.
  if (colon == std::string_view::npos || colon == 0 || colon > 8) return std::nullopt;
  EepromPatch patch;
  for (char c : v.substr(0, colon)) {
    const int d = hexDigit(c);
    if (d < 0) return std::nullopt;
    patch.address = patch.address << 4 | static_cast<std::uint32_t>(d);
  }
  const std::string_view hex = v.substr(colon + 1);
  // Two digits make a byte, so an odd count is refused, and at least one byte is required; 0a0b
  // gives 0x0a and 0x0b.
  if (hex.empty() || hex.size() % 2 || hex.size() / 2 > kMaxEepromPatchBytes) return std::nullopt;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    patch.bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return patch;
}

std::string quoted(std::string_view s) {
  // Shown as typed, cut short; the line was checked for control bytes already.
  constexpr std::size_t kShown = 40;
  std::string out = "'" + std::string(s.substr(0, kShown));
  if (s.size() > kShown) out += "...";
  return out + "'";
}

// Holds the state of one parse. source_ and models_ refer to the caller's objects, which must
// outlive the parser.
class Parser {
 public:
  Parser(std::string_view source, const std::vector<std::string>& models) : source_(source), models_(models) {}

  void line(int number, std::string_view raw) {
    number_ = number;
    // Checked first, so the later steps work on at most kMaxLineLength bytes; the number in the
    // message is written out and has to follow that constant.
    if (raw.size() > kMaxLineLength) return refuse("the line is longer than 4096 characters", kEntryForm);
    if (hasControlBytes(raw)) return refuse("the line holds unreadable bytes (is this a binary file?)", kEntryForm);
    const std::string_view text = trim(raw);
    if (text.empty() || text.front() == '#') return;
    const std::vector<std::string_view> w = words(text);
    if (w[0] == "simulated") return simulated(w);
    if (w[0] == "drivers") {
      // The folder is the rest of the line, not the second word, so a path with blanks inside
      // stays whole: 'drivers /opt/my drivers' gives /opt/my drivers.
      const std::string_view folder = trim(text.substr(w[0].size()));
      if (folder.empty()) return refuse("'drivers' needs a folder", "'drivers <folder>'");
      settings_.driverFolders.emplace_back(folder);
      return;
    }
    if (w[0] == "usb") return usb(w);
    refuse("unknown entry " + quoted(w[0]), kEntryForm);
  }

  DeviceSettings take() { return std::move(settings_); }

 private:
  void simulated(const std::vector<std::string_view>& w) {
    if (w.size() < 2) return refuse("'simulated' needs a board model", std::string(kDeviceForm) + modelList());
    DeviceLine device;
    device.line = number_;
    device.model = std::string(w[1]);
    bool known = false;
    for (const std::string& m : models_) known = known || m == device.model;
    if (!known) return refuse("unknown board model " + quoted(w[1]), "one of the models" + modelList());
    for (std::size_t i = 2; i < w.size(); ++i) {
      const std::size_t eq = w[i].find('=');
      // Without '=' the whole word becomes the key and the value is empty, so a bare 'serial' gets
      // the message about the missing serial number.
      const std::string_view key = w[i].substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? std::string_view{} : w[i].substr(eq + 1);
      if (key == "serial") {
        if (value.empty()) return refuse("'serial=' needs a serial number", "serial=<serial>");
        if (!validSerial(value))
          return refuse("serial number " + quoted(value) + " is not usable",
                        "1 to 32 letters, digits, '.', '-' or '_'");
        // A second serial= on the line replaces the first, while eeprom= fields add up in the
        // order they are written.
        device.serial = std::string(value);
      } else if (key == "eeprom") {
        auto patch = parseEeprom(value);
        if (!patch)
          return refuse("EEPROM bytes " + quoted(value) + " are not usable",
                        "eeprom=<hex address>:<hex bytes>, at most 256 bytes, such as eeprom=40:0a0b");
        device.eeprom.push_back(std::move(*patch));
      } else {
        return refuse("unknown field " + quoted(w[i]), "serial=<serial> or eeprom=<address>:<hex bytes>");
      }
    }
    // Only serial numbers that were written out are compared; a device left on the model's default
    // passes. The same number may be used again for another model.
    if (!device.serial.empty()) {
      for (const DeviceLine& other : settings_.devices)
        if (other.model == device.model && other.serial == device.serial)
          return refuse("serial number " + quoted(device.serial) + " of " + device.model + " is already used on line " +
                            std::to_string(other.line),
                        "a serial number of its own for each device of one model");
    }
    settings_.devices.push_back(std::move(device));
  }

  void usb(const std::vector<std::string_view>& w) {
    if (w.size() != 2) return refuse("'usb' takes one field", kUsbForm);
    // Saying the same choice twice is accepted; a different one is refused and the first choice
    // stands.
    auto choose = [&](RealDevicesChoice choice) {
      if (settings_.realChoice != RealDevicesChoice::kUnsaid && settings_.realChoice != choice)
        return refuse("'usb all', 'usb none' and named USB devices exclude each other", "one of them");
      settings_.realChoice = choice;
    };
    if (w[1] == "all") return choose(RealDevicesChoice::kAll);
    if (w[1] == "none") return choose(RealDevicesChoice::kNone);
    const std::size_t eq = w[1].find('=');
    const std::string_view key = w[1].substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : w[1].substr(eq + 1);
    RealDeviceLine device;
    device.line = number_;
    if (key == "path") {
      if (!validBusPath(value))
        return refuse("USB port " + quoted(value) + " is not usable",
                      "path=<bus>-<port>[.<port>...] as the system names the port, such as path=1-4.2");
      device.busPath = std::string(value);
    } else if (key == "serial") {
      if (value.empty() || value.size() > kMaxUsbSerialLength)
        return refuse("USB serial number " + quoted(value) + " is not usable", "serial=<1 to 126 characters>");
      device.serial = std::string(value);
    } else {
      return refuse("unknown field " + quoted(w[1]), kUsbForm);
    }
    // Named devices may follow one another; an earlier 'all' or 'none' is what stands against
    // them.
    if (settings_.realChoice != RealDevicesChoice::kUnsaid && settings_.realChoice != RealDevicesChoice::kNamed)
      return refuse("'usb all', 'usb none' and named USB devices exclude each other", "one of them");
    settings_.realChoice = RealDevicesChoice::kNamed;
    settings_.realDevices.push_back(std::move(device));
  }

  // "<bus>-<port>[.<port>...]": numbers of at most three digits, at most seven ports.
  static bool validBusPath(std::string_view v) {
    // numbers counts the separators, which equals the count of ports: 1-4.2 has two separators and
    // two ports. The last port is ended by the string and not by a separator, so the final return
    // has to test its digits.
    int numbers = 0, digits = 0;
    bool dash = false;
    for (char c : v) {
      if (c >= '0' && c <= '9') {
        if (++digits > 3) return false;
        continue;
      }
      // Refuses a separator with no number before it, as in -4 or 1-.2.
      if (digits == 0) return false;
      if (c == '-' && !dash) {
        dash = true;
      } else if (c != '.' || !dash) {
        return false;
      }
      digits = 0;
      ++numbers;
    }
    return dash && digits > 0 && numbers <= 7;
  }

  std::string modelList() const {
    std::string list = " (";
    for (std::size_t i = 0; i < models_.size(); ++i) list += (i ? ", " : "") + models_[i];
    return list + ")";
  }

  void refuse(const std::string& what, std::string_view expected) {
    settings_.errors.push_back(std::string(source_) + " line " + std::to_string(number_) + ": " + what + "; expected " +
                               std::string(expected) + ". The line is left out: correct it or remove it.");
  }

  std::string_view source_;
  const std::vector<std::string>& models_;
  int number_ = 0;
  DeviceSettings settings_;
};

}  // namespace

DeviceSettings parseDeviceSettings(std::string_view text, std::string_view source,
                                   const std::vector<std::string>& models, bool semicolons) {
  Parser parser(source, models);
  int number = 0;
  while (!text.empty()) {
    std::size_t end = semicolons ? text.find_first_of("\n;") : text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    // Blank lines and comments are counted too, so the numbers in messages match the text; with
    // semicolons each ';' moves the count on as well.
    parser.line(++number, text.substr(0, end));
    // Skips the separator too, except at the end of the text, where there is none. A newline at
    // the very end adds no further line.
    text.remove_prefix(end == text.size() ? end : end + 1);
  }
  return parser.take();
}

}  // namespace devices
