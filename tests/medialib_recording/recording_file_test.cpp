// The file recordings are written through: '\' paths, sharing while it is written, large blocks
// that keep every byte in order, and a full disk reported instead of a short file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "outside/recording/recording_file.h"
#include "platform/win32/file.h"
#include "platform/win32/path.h"
#include "platform/win32/status.h"
#include "tests/medialib_kit/file_probe.h"

namespace {

namespace fs = std::filesystem;

using medialibkit::readAll;

class RecordingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("recording_file_" + std::to_string(::getpid()));
    fs::create_directories(folder);
  }
  void TearDown() override {
    win32::clearWriteFailure();
    fs::remove_all(folder);
  }
  std::u16string platformName(const char* name) { return win32::platformPath((folder / name).string()); }
  fs::path folder;
};

TEST_F(RecordingFileTest, EveryByteArrivesInOrderAcrossBlocksAndReadersMayLookWhileWritersMayNot) {
  outside::RecordingFile file;
  const std::u16string name = platformName("a.dts");
  ASSERT_NE(name.find(u'\\'), std::u16string::npos);
  ASSERT_EQ(file.open(name), S_OK);
  // Another writer is kept out; a reader (a player of the growing file) is let in.
  EXPECT_EQ(CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                        nullptr),
            INVALID_HANDLE_VALUE);
  HANDLE reader = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);

  std::vector<BYTE> expected;
  // Chunks of one packet, of many, and one larger than a block.
  for (std::size_t size : {std::size_t{188}, std::size_t{816 * 188}, outside::RecordingFile::kBlockBytes + 4096,
                           std::size_t{1}}) {
    std::vector<BYTE> chunk(size);
    for (std::size_t i = 0; i < size; ++i) chunk[i] = static_cast<BYTE>(expected.size() + i * 7);
    ASSERT_EQ(file.write(chunk.data(), chunk.size()), S_OK);
    expected.insert(expected.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(file.written(), expected.size());
  ASSERT_EQ(file.close(), S_OK);
  EXPECT_EQ(readAll(folder / "a.dts"), expected);
  // Writes after the close are refused.
  EXPECT_EQ(file.write(expected.data(), 1), VFW_E_WRONG_STATE);
}

TEST_F(RecordingFileTest, AFullDiskFailsTheWriteAndEveryLaterOneAndTheClose) {
  outside::RecordingFile file;
  ASSERT_EQ(file.open(platformName("full.dts")), S_OK);
  win32::failWritesAfter(1000);
  std::vector<BYTE> block(outside::RecordingFile::kBlockBytes, 0x47);
  EXPECT_EQ(file.write(block.data(), block.size()), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  win32::clearWriteFailure();
  EXPECT_EQ(file.write(block.data(), 188), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  EXPECT_EQ(file.close(), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
}

TEST_F(RecordingFileTest, AMissingFolderFailsTheOpenWithThePathError) {
  outside::RecordingFile file;
  EXPECT_EQ(file.open(platformName("none\\a.dts")), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(file.isOpen());
}

// A name already taken (a second viewer's recording of the same second, a restart within the
// second, a file the user copied in): the file there is kept byte for byte and the recording goes
// to the next free name, which keeps the extension and sorts among the seconds around it.
TEST_F(RecordingFileTest, ANameTakenKeepsItsFileAndTheRecordingTakesTheNextFreeName) {
  struct Case {
    const char* asked;
    std::vector<const char*> taken;
    const char* written;
  };
  const Case cases[] = {
      {"551143000_20261218_060331.dts", {}, "551143000_20261218_060331.dts"},
      {"551143000_20261218_060331.dts", {"551143000_20261218_060331.dts"}, "551143000_20261218_060331-2.dts"},
      {"551143000_20261218_060331.mpg",
       {"551143000_20261218_060331.mpg", "551143000_20261218_060331-2.mpg"},
       "551143000_20261218_060331-3.mpg"},
      {"tv.asf", {"tv.asf"}, "tv-2.asf"},
      {"plain", {"plain"}, "plain-2"},
      // A dot in a folder's name is no extension.
      {"in.folder\\plain", {"in.folder\\plain"}, "in.folder\\plain-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    fs::remove_all(folder);
    fs::create_directories(folder / "in.folder");
    auto host = [&](const char* name) {
      std::string n(name);
      std::replace(n.begin(), n.end(), '\\', '/');
      return folder / n;
    };
    std::vector<std::vector<BYTE>> before;
    for (const char* name : c.taken) {
      before.emplace_back(300, static_cast<BYTE>(before.size() + 1));
      std::ofstream(host(name), std::ios::binary)
          .write(reinterpret_cast<const char*>(before.back().data()), static_cast<std::streamsize>(before.back().size()));
    }
    outside::RecordingFile file;
    ASSERT_EQ(file.open(platformName(c.asked)), S_OK);
    EXPECT_EQ(file.path(), platformName(c.written));
    const std::vector<BYTE> recorded(188, 0x47);
    ASSERT_EQ(file.write(recorded.data(), recorded.size()), S_OK);
    ASSERT_EQ(file.close(), S_OK);
    EXPECT_EQ(readAll(host(c.written)), recorded);
    for (std::size_t i = 0; i < c.taken.size(); ++i) EXPECT_EQ(readAll(host(c.taken[i])), before[i]) << c.taken[i];
  }
}

// Another program removes the file being written, or puts another file under its name: the next
// block fails as a full disk fails (the bytes would reach no file anyone can open), and the file
// now under the name is not written into.
TEST_F(RecordingFileTest, AFileRemovedOrReplacedUnderTheRecordingFailsTheNextBlock) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "removed");
    outside::RecordingFile file;
    ASSERT_EQ(file.open(platformName("moved.dts")), S_OK);
    std::vector<BYTE> block(outside::RecordingFile::kBlockBytes, 0x47);
    ASSERT_EQ(file.write(block.data(), block.size()), S_OK);
    fs::remove(folder / "moved.dts");
    const std::vector<BYTE> other(100, 0x11);
    if (replaced) {
      std::ofstream(folder / "moved.dts", std::ios::binary)
          .write(reinterpret_cast<const char*>(other.data()), static_cast<std::streamsize>(other.size()));
    }
    EXPECT_EQ(file.write(block.data(), block.size()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(file.close(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    if (replaced) {
      EXPECT_EQ(readAll(folder / "moved.dts"), other);
    }
  }
}

}  // namespace
