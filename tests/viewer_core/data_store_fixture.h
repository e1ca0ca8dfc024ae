// Shared pieces of the data-store tests: a store opened on a temporary folder, host file access,
// and a little-endian byte builder for hand-made file fixtures.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32/systime.h"
#include "tests/viewer_core/temp_folder.h"
#include "viewer/core/data_store.h"

namespace viewertest {

using Bytes = std::vector<unsigned char>;

// Fields appended in file order.
class Build {
 public:
  Build& u8(unsigned v) {
    b_.push_back(static_cast<unsigned char>(v));
    return *this;
  }
  Build& u16(unsigned v) { return u8(v & 0xFF).u8(v >> 8 & 0xFF); }
  Build& u32(unsigned long long v) { return u16(v & 0xFFFF).u16(v >> 16 & 0xFFFF); }
  Build& zeros(std::size_t n) {
    b_.insert(b_.end(), n, 0);
    return *this;
  }
  Build& fill(std::size_t n, unsigned char v) {
    b_.insert(b_.end(), n, v);
    return *this;
  }
  // year, month, day of week, day, hour, minute, second, milliseconds
  Build& time(unsigned y, unsigned mo, unsigned dow, unsigned d, unsigned h, unsigned mi, unsigned s) {
    return u16(y).u16(mo).u16(dow).u16(d).u16(h).u16(mi).u16(s).u16(0);
  }
  Build& text(const std::string& s) {
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  Build& utf16(const std::u16string& s) {
    for (char16_t c : s) u16(c);
    return *this;
  }
  Build& raw(const Bytes& b) {
    b_.insert(b_.end(), b.begin(), b.end());
    return *this;
  }
  std::size_t size() const { return b_.size(); }
  Bytes bytes() const { return b_; }
  operator Bytes() const { return b_; }

 private:
  Bytes b_;
};

inline Bytes readHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeHostFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline SYSTEMTIME makeTime(WORD y, WORD mo, WORD dow, WORD d, WORD h, WORD mi, WORD s) {
  return SYSTEMTIME{y, mo, dow, d, h, mi, s, 0};
}

// A schedule entry as the file holds it: record id, channel 14, logical channel = id, a start on
// 13 `month` 2026 at 20:00 (month 13 makes the dates impossible), one hour long, and buffer 2
// (the service name) of `length2` announced bytes followed by `buffer2`.
inline Bytes scheduleEntry(WORD id, DWORD length2, const std::string& buffer2, WORD month = 12) {
  return Build()
      .u16(id)
      .u16(14)
      .u16(id)
      .u16(0x410)
      .u32(0)
      .time(2026, month, 0, 13, 20, 0, 0)
      .time(2026, month, 0, 13, 21, 0, 0)
      .time(0, 0, 0, 0, 1, 0, 0)
      .u32(0)
      .u32(0)
      .u32(0)
      .u32(length2)
      .u32(0xDEADBEEF)  // a stored pointer is never trusted
      .zeros(16)
      .zeros(8)
      .text(buffer2);
}

// A schedule entry whose buffer 2 holds `name` whole.
inline Bytes scheduleEntry(WORD id, const std::string& name, WORD month = 12) {
  return scheduleEntry(id, static_cast<DWORD>(name.size()), name, month);
}

// A guide-site entry: id, the announced name and address lengths in UTF-16 units, then the texts.
inline Bytes siteEntry(WORD id, DWORD nameUnits, const std::u16string& name, DWORD addressUnits,
                       const std::u16string& address) {
  return Build().u16(id).u16(0).u32(nameUnits).u32(0x1234).u32(addressUnits).u32(0x5678).utf16(name).utf16(address);
}

inline Bytes siteEntry(WORD id, const std::u16string& name, const std::u16string& address) {
  return siteEntry(id, static_cast<DWORD>(name.size()), name, static_cast<DWORD>(address.size()), address);
}

// A store whose folder is a fresh temporary folder; every file is closed and the in-memory
// records are reset when the test ends.
class StoreTest : public testing::Test {
 protected:
  StoreTest() { viewer::SetDeviceDataFolder(temp.platform()); }
  ~StoreTest() override { closeAll(); }

  static void closeAll() {
    viewer::CloseEnvironmentFile();
    viewer::CloseProgramFiles();
    viewer::CloseScheduleFile();
    viewer::CloseIEPGFile();
    viewer::DataStore& s = viewer::dataStore();
    viewer::freeProgramInfoBuffers(&s.currentProgramInfo);
    viewer::InitialMPEG2ProgramInfo(&s.currentProgramInfo);
    viewer::InitialProgramListHead(&s.programListHead);
    viewer::InitialProgramListInfo(&s.currentProgramListInfo);
    viewer::InitialEnvironmentDefaults(&s.environment);
  }

  std::string file(const std::string& name) const { return temp.host(name); }

  TempFolder temp;
};

}  // namespace viewertest
