// Manifests, stream headers, the filter list and the driver host socket's messages as bytes.
#include <gtest/gtest.h>

#include "platform/ks/host.h"
#include "platform/ks/text_bound.h"
#include "platform/ks/wire.h"

namespace {

TEST(Manifest, ReadsDevicesAndFilterNames) {
  auto m = ks::parseManifest(
      "# a deliverable\n"
      "driver  vu35rod\r\n"
      "usb 0511:0250  Receiver One\n"
      "usb 0511:0251 Receiver Two \n"
      "\n"
      "filter {73C1E564-FD09-4DCC-8E80-BC5168166E00} ISDB-T Tuner 1\n"
      "devices 8\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->maxDevices, 8);
  EXPECT_EQ(m->driverName, "vu35rod");
  ASSERT_EQ(m->devices.size(), 2u);
  EXPECT_EQ(m->devices[0].vendorId, 0x0511);
  EXPECT_EQ(m->devices[1].productId, 0x0251);
  EXPECT_EQ(m->devices[1].name, u"Receiver Two");
  ASSERT_EQ(m->filterNames.size(), 1u);
  EXPECT_EQ(m->filterNames[0].name, u"ISDB-T Tuner 1");
  EXPECT_EQ(win32::formatGuid(m->filterNames[0].referenceGuid), "{73C1E564-FD09-4DCC-8E80-BC5168166E00}");
}

TEST(Manifest, RefusesMalformedLines) {
  const char* bad[] = {
      "driver x\n",                          // no device
      "usb 0511 Name\n",                     // no pid
      "usb 0511:02500 Name\n",               // five digits
      "usb 05g1:0250 Name\n",                // not hex
      "usb 0511:0250\n",                     // no name
      "usb 0511:0250 A\nfilter {bad} B\n",   // bad guid
      "usb 0511:0250 A\nfrobnicate\n",       // unknown keyword
      "usb 0511:0250 A\ndevices 0\n",        // no device at all
      "usb 0511:0250 A\ndevices 8x\n",       // not a count
      "usb 0511:0250 A\ndevices 8 9\n",      // more than one
  };
  for (const char* text : bad) {
    std::string error;
    EXPECT_FALSE(ks::parseManifest(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(Manifest, NamesAreUtf8) {
  auto m = ks::parseManifest("usb 0511:0250 \xE5\x9C\xB0\xE3\x83\x87\xE3\x82\xB8 \xF0\x9F\x93\xBA\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->devices[0].name, u"\u5730\u30C7\u30B8 \U0001F4FA");
}

TEST(StreamHeaderWire, RoundTripsInTheThirtyTwoBitLayout) {
  KSSTREAM_HEADER h{};
  h.PresentationTime = {0x0123456789ABCDEFLL, 1, 1};
  h.Duration = 333333;
  h.FrameExtent = 153596;
  h.DataUsed = 153408;
  h.OptionsFlags = KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
  h.Data = &h;
  auto wire = ks::encodeStreamHeader(h);
  ASSERT_EQ(wire.size(), ks::kStreamHeaderWireSize);
  EXPECT_EQ(wire[0], 48);
  EXPECT_EQ(wire[8], 0xEF);  // time, little-endian, at offset 8
  EXPECT_EQ(wire[40] | wire[41] | wire[42] | wire[43], 0) << "no pointer travels";
  KSSTREAM_HEADER back = ks::decodeStreamHeader(wire.data());
  EXPECT_EQ(back.PresentationTime.Time, h.PresentationTime.Time);
  EXPECT_EQ(back.Duration, h.Duration);
  EXPECT_EQ(back.FrameExtent, h.FrameExtent);
  EXPECT_EQ(back.DataUsed, h.DataUsed);
  EXPECT_EQ(back.OptionsFlags, h.OptionsFlags);
  EXPECT_EQ(back.Data, nullptr);
}

TEST(FilterListWire, RoundTripsAndRefusesEveryTruncation) {
  std::vector<ks::FilterInfo> list(2);
  list[0] = {3, KSCATEGORY_BDA_NETWORK_TUNER, GUID_NULL, u"Tuner", u"\\\\?\\usb#vid_0511&pid_0250#x#{y}\\{z}"};
  list[1] = {4, KSCATEGORY_BDA_RECEIVER_COMPONENT, KSCATEGORY_BDA_NETWORK_TUNER, u"", u"p"};
  auto bytes = ks::encodeFilterList(list);
  auto back = ks::decodeFilterList(bytes.data(), bytes.size());
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].devicePath, list[0].devicePath);
  EXPECT_EQ((*back)[1].referenceGuid, KSCATEGORY_BDA_NETWORK_TUNER);
  for (std::size_t n = 0; n < bytes.size(); ++n) EXPECT_FALSE(ks::decodeFilterList(bytes.data(), n)) << n;
  // A string length beyond the data is refused, not read.
  bytes[4 + 36] = 0xFF;
  bytes[4 + 36 + 3] = 0x7F;
  EXPECT_FALSE(ks::decodeFilterList(bytes.data(), bytes.size()));
}

// Each kind of request through the encoder and back; every truncation and a byte too many are
// refused, and a header is only read on when it is ours and within bounds.
TEST(HostMessages, RequestsRoundTripAndRefuseEveryTruncation) {
  using namespace ks::wire;
  std::vector<Request> requests(6);
  requests[0].kind = Kind::kHello;
  requests[0].version = kProtocolVersion;
  requests[0].session = 0x0123456789ABCDEFull;
  requests[1].kind = Kind::kIoctl;
  requests[1].handle = 7;
  requests[1].code = IOCTL_KS_PROPERTY;
  requests[1].input = {1, 2, 3, 4, 5};
  requests[1].outputLength = 3;
  requests[1].flags = kSendOutput;
  requests[1].output = {9, 8, 7};
  requests[2].kind = Kind::kOpenRing;
  requests[2].handle = 9;
  requests[2].ringBytes = 4096;
  requests[3].kind = Kind::kPlug;
  requests[3].model = "five_tuner";
  requests[3].serial = "F1";
  requests[4].kind = Kind::kUnplug;
  requests[4].serial = "F1";
  requests[5].kind = Kind::kIoctl;  // a get: the output buffer does not travel, it comes back zeroed
  requests[5].handle = 3;
  requests[5].code = IOCTL_KS_PROPERTY;
  requests[5].outputLength = 16;
  // The device interface calls.
  Request d;
  d.kind = Kind::kInterfaces;
  d.input.assign(16, 0xA5);
  requests.push_back(d);
  d = {};
  d.kind = Kind::kDeviceOpen;
  d.path = u"\\\\?\\usb#vid_0511&pid_0250#ir#{91b0cc87-9905-4d65-a0d1-5861c6f22cbf}";
  requests.push_back(d);
  d = {};
  d.kind = Kind::kDeviceIoctl;
  d.handle = 2;
  d.request = 0x1122334455667788ull;
  d.code = 0x0F60401A;
  d.input = {1, 2, 3};
  d.outputLength = 528;
  d.output.assign(528, 0);
  requests.push_back(d);
  d = {};
  d.kind = Kind::kDeviceCancel;
  d.handle = 2;
  d.request = 5;
  requests.push_back(d);
  d = {};
  d.kind = Kind::kDeviceClose;
  d.handle = 2;
  requests.push_back(d);
  d = {};
  d.kind = Kind::kInfrared;
  d.serial = "R1";
  d.input = {0x30, 0x75, 0, 0, 0xD8, 0xDC, 0xFF, 0xFF};
  requests.push_back(d);
  for (const Request& r : requests) {
    const std::vector<BYTE> bytes = encodeRequest(r);
    ASSERT_GE(bytes.size(), kHeaderSize);
    const Header h = decodeHeader(bytes.data());
    ASSERT_TRUE(requestHeaderValid(h));
    ASSERT_EQ(h.length, bytes.size() - kHeaderSize);
    const auto back = decodeRequest(r.kind, bytes.data() + kHeaderSize, h.length);
    ASSERT_TRUE(back) << static_cast<int>(r.kind);
    EXPECT_EQ(encodeRequest(*back), bytes);
    EXPECT_EQ(back->output.size(), back->outputLength);
    for (std::size_t n = 0; n < h.length; ++n)
      EXPECT_FALSE(decodeRequest(r.kind, bytes.data() + kHeaderSize, n)) << static_cast<int>(r.kind) << " " << n;
    std::vector<BYTE> longer(bytes.begin() + kHeaderSize, bytes.end());
    longer.push_back(0);
    EXPECT_FALSE(decodeRequest(r.kind, longer.data(), longer.size()));
  }
  EXPECT_FALSE(requestHeaderValid(decodeHeader(encodeHeader(0, 0).data())));
  EXPECT_FALSE(requestHeaderValid(decodeHeader(encodeHeader(99, 0).data())));
  EXPECT_FALSE(requestHeaderValid(decodeHeader(encodeHeader(2, kMaxPayload + 1).data())));
  std::vector<BYTE> foreign = encodeHeader(2, 0);
  foreign[0] ^= 1;
  EXPECT_FALSE(requestHeaderValid(decodeHeader(foreign.data())));
}

// The device list asked with or without waiting for starts: each in one form only.
TEST(HostMessages, TheDeviceListSaysItsFlagsOnlyWhenSet) {
  using namespace ks::wire;
  for (const std::uint32_t flags : {0u, static_cast<std::uint32_t>(ks::kEnumerateWithoutWaitingForStarts)}) {
    Request r;
    r.kind = Kind::kDevices;
    r.flags = flags;
    const std::vector<BYTE> bytes = encodeRequest(r);
    EXPECT_EQ(bytes.size(), kHeaderSize + (flags ? 4 : 0));
    const auto back = decodeRequest(Kind::kDevices, bytes.data() + kHeaderSize, bytes.size() - kHeaderSize);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->flags, flags);
    EXPECT_EQ(encodeRequest(*back), bytes);
  }
  for (const std::vector<BYTE>& bad : {std::vector<BYTE>{0, 0, 0, 0}, std::vector<BYTE>{1, 0}, std::vector<BYTE>{2, 0, 0, 0},
                                      std::vector<BYTE>{1, 0, 0, 0, 0}})
    EXPECT_FALSE(decodeRequest(Kind::kDevices, bad.data(), bad.size())) << bad.size();
}

TEST(HostMessages, OversizedFieldsAreRefused) {
  using namespace ks::wire;
  Request r;
  r.kind = Kind::kIoctl;
  r.handle = 1;
  r.code = IOCTL_KS_PROPERTY;
  std::vector<BYTE> bytes = encodeRequest(r);
  auto field = [&](std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[kHeaderSize + offset + i] = static_cast<BYTE>(v >> (8 * i));
  };
  field(12, kMaxOutput + 1);  // output length past one frame
  EXPECT_FALSE(decodeRequest(Kind::kIoctl, bytes.data() + kHeaderSize, bytes.size() - kHeaderSize));
  field(12, 0);
  field(16, 4);  // an unknown flag
  EXPECT_FALSE(decodeRequest(Kind::kIoctl, bytes.data() + kHeaderSize, bytes.size() - kHeaderSize));
  field(16, 0);
  field(8, 0xFFFFFFFF);  // an input longer than the message
  EXPECT_FALSE(decodeRequest(Kind::kIoctl, bytes.data() + kHeaderSize, bytes.size() - kHeaderSize));
  Request ring;
  ring.kind = Kind::kOpenRing;
  for (std::uint32_t size : {0u, kMaxOutput + 1}) {
    ring.ringBytes = size;
    const std::vector<BYTE> b = encodeRequest(ring);
    EXPECT_FALSE(decodeRequest(Kind::kOpenRing, b.data() + kHeaderSize, b.size() - kHeaderSize)) << size;
  }
  Request plug;
  plug.kind = Kind::kPlug;
  plug.model = std::string(kMaxString + 1, 'x');
  const std::vector<BYTE> b = encodeRequest(plug);
  EXPECT_FALSE(decodeRequest(Kind::kPlug, b.data() + kHeaderSize, b.size() - kHeaderSize));
  // A device request's output past one frame; a frame of durations that is not whole or too long.
  Request device;
  device.kind = Kind::kDeviceIoctl;
  device.outputLength = kMaxOutput + 1;
  const std::vector<BYTE> d = encodeRequest(device);
  EXPECT_FALSE(decodeRequest(Kind::kDeviceIoctl, d.data() + kHeaderSize, d.size() - kHeaderSize));
  Request infrared;
  infrared.kind = Kind::kInfrared;
  for (std::size_t bytes : {std::size_t{3}, std::size_t{kMaxInfraredBytes + 4}}) {
    infrared.input.assign(bytes, 1);
    const std::vector<BYTE> i = encodeRequest(infrared);
    EXPECT_FALSE(decodeRequest(Kind::kInfrared, i.data() + kHeaderSize, i.size() - kHeaderSize)) << bytes;
  }
}

TEST(HostMessages, DeviceAndMessageListsRoundTrip) {
  using namespace ks::wire;
  const std::vector<DeviceRecord> devices = {{"five_tuner", "F1", 0x0511, 0x0385, "five_tuner_bda", 3, true, 1},
                                             {"sms3230", "A", 0x187F, 0x0100, "", 0, false, 0, true}};
  const std::vector<BYTE> d = encodeDevices(devices);
  const auto back = decodeDevices(d.data(), d.size());
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].serial, "F1");
  EXPECT_EQ((*back)[0].productId, 0x0385);
  EXPECT_TRUE((*back)[0].present);
  EXPECT_EQ((*back)[0].firmwareDownloads, 1u);
  EXPECT_EQ((*back)[1].driver, "");
  EXPECT_FALSE((*back)[0].starting);
  EXPECT_TRUE((*back)[1].starting);
  EXPECT_FALSE(decodeDevices(d.data(), d.size() - 1));
  const std::vector<BYTE> m = encodeStrings({"one", "", "three"});
  EXPECT_EQ(decodeStrings(m.data(), m.size()), (std::vector<std::string>{"one", "", "three"}));
  EXPECT_FALSE(decodeStrings(m.data(), m.size() - 1));
  const std::vector<InterfaceRecord> interfaces = {
      {{0x91B0CC87, 0x9905, 0x4D65, {0xA0, 0xD1, 0x58, 0x61, 0xC6, 0xF2, 0x2C, 0xBF}},
       u"\\\\?\\usb#vid_0511&pid_0250#R1#{91b0cc87-9905-4d65-a0d1-5861c6f22cbf}",
       {u"USB\\VID_0511&PID_0250", u"USB\\VID_0511"}},
      {{}, u"", {}}};
  const std::vector<BYTE> i = encodeInterfaces(interfaces);
  const auto listed = decodeInterfaces(i.data(), i.size());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].interfaceClass, interfaces[0].interfaceClass);
  EXPECT_EQ((*listed)[0].devicePath, interfaces[0].devicePath);
  EXPECT_EQ((*listed)[0].hardwareIds, interfaces[0].hardwareIds);
  EXPECT_TRUE((*listed)[1].hardwareIds.empty());
  for (std::size_t n = 0; n < i.size(); ++n) EXPECT_FALSE(decodeInterfaces(i.data(), n)) << n;
}


// A message past its bound keeps the step it begins with and the advice it ends with: characters go
// from the middle of its longest path (or, with no path long enough, from its own middle), a mark
// stands where they went, and no UTF-8 character is cut in two.
TEST(MessageBound, TheMiddleOfTheLongestPathGoesAndTheStepAndTheAdviceStay) {
  const std::string step = "the start failed while downloading firmware: the download of sms3230.fw into the SMS3230 "
                           "receiver of tuner 1 failed at chunk 1 of 330 (payload offset 0)";
  std::string folder = "/home/user";
  while (folder.size() < 5000) folder += "/a-long-data-folder";
  folder += "/solvane-dtv/firmware/";
  const std::string message = step +
                              "; unplug the device and plug it in again; if the download fails again, put the "
                              "vendor's sms3230.fw into " +
                              folder + ", or remove it from the settings.";
  // As the programs get it, through the host's socket.
  const std::vector<BYTE> m = ks::wire::encodeStrings({message, "short"});
  const auto back = ks::wire::decodeStrings(m.data(), m.size());
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  const std::string& got = (*back)[0];
  EXPECT_LE(got.size(), ks::wire::kMaxString);
  EXPECT_GE(got.size(), ks::wire::kMaxString - 3);
  const std::string head = step +
                           "; unplug the device and plug it in again; if the download fails again, put the "
                           "vendor's sms3230.fw into /home/user/a-long-data";
  EXPECT_EQ(got.substr(0, head.size()), head);
  const std::string tail = "-folder/solvane-dtv/firmware/, or remove it from the settings.";
  ASSERT_GE(got.size(), tail.size());
  EXPECT_EQ(got.substr(got.size() - tail.size()), tail);
  const std::size_t mark = got.find(ks::kLeftOutMark);
  ASSERT_NE(mark, std::string::npos);
  EXPECT_GT(mark, head.size());
  EXPECT_EQ((*back)[1], "short");

  struct Case {
    const char* what;
    std::string text;
    std::size_t limit;
    std::string bounded;
  };
  const Case cases[] = {
      {"within its bound", "step: do this", 13, "step: do this"},
      // No path: the middle of the text goes.
      {"no path", "0123456789abcdefghij", 15, "01234[...]fghij"},
      // A path too short to lose what must go and keep its ends: the text's middle goes.
      {"short path", "step /a/b/c/d advice!", 16, "step [...]dvice!"},
      // The punctuation that closes the path stays with the advice.
      {"path", "step /" + std::string(100, 'x') + "; advice", 60,
       "step /" + std::string(20, 'x') + "[...]" + std::string(21, 'x') + "; advice"},
      {"a bound shorter than the mark", "0123456789", 3, "012"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ks::boundText(c.text, c.limit), c.bounded);
  }
  // Two-byte characters: the cut moves to whole ones on both sides.
  std::string accents;
  for (int i = 0; i < 40; ++i) accents += "\xC3\xA9";
  for (std::size_t limit = 20; limit < 30; ++limit) {
    const std::string b = ks::boundText(accents, limit);
    EXPECT_LE(b.size(), limit);
    const std::size_t at = b.find(ks::kLeftOutMark);
    ASSERT_NE(at, std::string::npos) << limit;
    std::string rest = b;
    rest.erase(at, ks::kLeftOutMark.size());
    EXPECT_EQ(at % 2, 0u) << limit;
    EXPECT_EQ(rest.size() % 2, 0u) << limit;
    for (std::size_t i = 0; i + 1 < rest.size(); i += 2) EXPECT_EQ(rest.substr(i, 2), "\xC3\xA9") << limit;
  }
}

}  // namespace
