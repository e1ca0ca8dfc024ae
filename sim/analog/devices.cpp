/*
 * Publishes simulated capture cards to the system device enumerator and makes their filters on
 * request. AnalogDevices builds a Provider with one Board per CardSettings and keeps it registered
 * as long as the object lives. The enumerator asks the provider for a category's devices; an
 * entry's key encodes card and part, and comes back to createFilter(). That hands the card's Board
 * to the new filter, so the filters of one card share their state.
 */
#include "sim/analog/devices.h"

#include <map>
#include <mutex>

#include "platform/dshow/device_enum.h"
#include "platform/dshow/device_provider.h"
#include "platform/dshow/standard_classes.h"

namespace simanalog {
namespace {

struct PartRow {
  Part part;
  const GUID* category;
  const char16_t* suffix;
  const char16_t* pathTail;
};
// The rows stand in the order of the Part values, since rowOf() and the device keys use the value
// as an index.
constexpr PartRow kParts[] = {
    {Part::Tuner, &AM_KSCATEGORY_TVTUNER, u" Tuner", u"#tuner"},
    {Part::Crossbar, &AM_KSCATEGORY_CROSSBAR, u" Crossbar", u"#crossbar"},
    {Part::TvAudio, &AM_KSCATEGORY_TVAUDIO, u" TV Audio", u"#tvaudio"},
    {Part::Capture, &CLSID_VideoInputDeviceCategory, u" Capture", u"#capture"},
};

const PartRow& rowOf(Part part) { return kParts[static_cast<int>(part)]; }

bool published(const CardSettings& s, Part part) {
  switch (part) {
    case Part::Tuner:
      return s.tuner;
    case Part::Crossbar:
      return s.crossbar;
    case Part::TvAudio:
      return s.tvAudio;
    case Part::Capture:
      return s.capture;
  }
  return false;
}

// Built from the last digit forward; the do-while makes 0 come out as "0".
std::u16string digits(DWORD v) {
  std::u16string out;
  do {
    out.insert(out.begin(), static_cast<char16_t>(u'0' + v % 10));
    v /= 10;
  } while (v != 0);
  return out;
}

}  // namespace

class AnalogDevices::Provider final : public dshow::DeviceProvider {
 public:
  explicit Provider(std::vector<CardSettings> cards) {
    for (CardSettings& c : cards) boards_.push_back(std::make_shared<Board>(std::move(c)));
  }

  std::vector<dshow::PublishedDevice> listDevices(REFGUID category) override {
    std::vector<dshow::PublishedDevice> out;
    for (std::size_t card = 0; card < boards_.size(); ++card) {
      for (const PartRow& row : kParts) {
        if (*row.category != category || !published(boards_[card]->settings(), row.part)) continue;
        // The key is card * 4 + part: TV audio of card 1 gets 1 * 4 + 2 = 6, which createFilter()
        // splits into 6 / 4 = 1 and 6 % 4 = 2.
        out.push_back({category, friendlyName(card, row.part), devicePath(card, row.part), GUID_NULL,
                       card * std::size(kParts) + static_cast<std::size_t>(row.part)});
      }
    }
    return out;
  }

  HRESULT createFilter(const dshow::PublishedDevice& device, REFIID riid, void** ppv) override {
    const std::size_t card = device.key / std::size(kParts);
    const Part part = static_cast<Part>(device.key % std::size(kParts));
    if (card >= boards_.size()) return E_FAIL;
    IBaseFilter* filter = simanalog::createFilter(part, boards_[card]);
    {
      std::lock_guard g(mu_);
      // Counted before the interface query, so a filter counts even when riid turns out to be
      // unsupported.
      ++made_[device.key];
    }
    const HRESULT hr = filter->QueryInterface(riid, ppv);
    // Drops the reference from creation: a successful query holds its own, and after a failed one
    // the filter goes away here.
    filter->Release();
    return hr;
  }

  std::u16string friendlyName(std::size_t card, Part part) const {
    return boards_.at(card)->settings().name + rowOf(part).suffix;
  }
  std::u16string devicePath(std::size_t card, Part part) const {
    return u"\\\\?\\sim-analog#card" + digits(boards_.at(card)->id()) + rowOf(part).pathTail;
  }
  Board& board(std::size_t card) { return *boards_.at(card); }
  int made(std::size_t card, Part part) const {
    std::lock_guard g(mu_);
    auto it = made_.find(card * std::size(kParts) + static_cast<std::size_t>(part));
    return it != made_.end() ? it->second : 0;
  }

 private:
  std::vector<std::shared_ptr<Board>> boards_;
  // Guards made_ alone; boards_ does not change after construction.
  mutable std::mutex mu_;
  std::map<std::uint64_t, int> made_;
};

AnalogDevices::AnalogDevices(std::vector<CardSettings> cards)
    : provider_(std::make_shared<Provider>(std::move(cards))), cookie_(dshow::registerDeviceProvider(provider_)) {}

AnalogDevices::~AnalogDevices() { dshow::unregisterDeviceProvider(cookie_); }

Board& AnalogDevices::board(std::size_t card) { return provider_->board(card); }
std::u16string AnalogDevices::friendlyName(std::size_t card, Part part) const {
  return provider_->friendlyName(card, part);
}
std::u16string AnalogDevices::devicePath(std::size_t card, Part part) const {
  return provider_->devicePath(card, part);
}
int AnalogDevices::made(std::size_t card, Part part) const { return provider_->made(card, part); }

}  // namespace simanalog
