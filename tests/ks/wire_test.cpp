// Manifests, stream headers and the filter list as bytes.
#include <gtest/gtest.h>

#include "platform/ks/host.h"

namespace {

TEST(Manifest, ReadsDevicesAndFilterNames) {
  auto m = ks::parseManifest(
      "# a deliverable\n"
      "driver  vu35rod\r\n"
      "usb 0511:0250  Receiver One\n"
      "usb 0511:0251 Receiver Two \n"
      "\n"
      "filter {73C1E564-FD09-4DCC-8E80-BC5168166E00} ISDB-T Tuner 1\n");
  ASSERT_TRUE(m);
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

}  // namespace
