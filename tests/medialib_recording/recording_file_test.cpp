// The file recordings are written through: '\' paths, sharing while it is written, large blocks
// that keep every byte in order, and a full disk reported instead of a short file.
#include <gtest/gtest.h>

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

}  // namespace
