// The shell behind message boxes, dialogs, links and sounds; WAV files; paths; the run-time
// classes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include "platform/ui/screen_surface.h"
#include "platform/ui/shell.h"
#include "platform/ui/window.h"
#include "platform/vcl/classes.h"
#include "platform/win32/path.h"
#include "platform/win32/trace.h"
#include "tests/ui_kit/scripted_shell.h"

namespace {

// A RIFF WAVE with a format chunk and a data chunk; `dataLength` may overstate the bytes given.
std::vector<std::uint8_t> wav(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                              std::vector<std::uint8_t> samples, std::uint32_t dataLength, bool extraChunk = false) {
  std::vector<std::uint8_t> out;
  // Values are appended as raw host bytes, which is the little-endian order RIFF needs as long as
  // the host is little-endian.
  auto put = [&](const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  auto u32 = [&](std::uint32_t v) { put(&v, 4); };
  auto u16 = [&](std::uint16_t v) { put(&v, 2); };
  put("RIFF", 4);
  // The RIFF size stays zero even in the files that must parse, so these tests depend on a parser
  // that does not refuse a file over this field.
  u32(0);
  put("WAVE", 4);
  if (extraChunk) {
    put("LIST", 4);
    // The length says 3 while 4 bytes follow: RIFF pads odd chunks to an even offset and leaves
    // the pad out of the length. A reader stepping by 3 would land on the pad and miss the format
    // chunk.
    u32(3);
    put("abc\0", 4);  // odd length, padded
  }
  put("fmt ", 4);
  u32(16);
  u16(tag);
  u16(channels);
  u32(rate);
  // Bytes per second: 44100 Hz, 2 channels and 16 bits give 176400. The frame size below is 2 * 16
  // / 8 = 4.
  u32(rate * channels * bits / 8);
  u16(static_cast<std::uint16_t>(channels * bits / 8));
  u16(bits);
  put("data", 4);
  u32(dataLength);
  put(samples.data(), samples.size());
  return out;
}

TEST(Wav, PcmFilesAreReadAndBrokenOnesRefused) {
  const std::vector<std::uint8_t> eight(8, 0x11);
  // The pointer comes from a temporary that lives until the end of this statement; the size comes
  // from a second, identical one.
  auto ok = ui::parseWav(wav(1, 2, 44100, 16, eight, 8, true).data(), wav(1, 2, 44100, 16, eight, 8, true).size());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->channels, 2);
  EXPECT_EQ(ok->sampleRate, 44100);
  EXPECT_EQ(ok->samples.size(), 8u);

  // A data chunk claiming more than the file holds: what is there, in whole frames.
  const auto cut = wav(1, 2, 44100, 16, std::vector<std::uint8_t>(7, 1), 1000);
  // Seven sample bytes are present and a frame takes four, so one whole frame is kept and the last
  // three bytes are dropped.
  auto partial = ui::parseWav(cut.data(), cut.size());
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->samples.size(), 4u);

  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> noData = wav(1, 1, 8000, 8, {}, 0);
  // With no samples, the last 8 bytes are the data chunk's name and length; cutting them leaves
  // the format chunk as the last one.
  noData.resize(noData.size() - 8);
  // The rows built by wav differ from a readable file in the one respect their label names, so a
  // failure points at a single check in the parser.
  const Case bad[] = {
      {"compressed format", wav(2, 1, 8000, 4, eight, 8)},
      {"no channels", wav(1, 0, 8000, 16, eight, 8)},
      {"twelve bits", wav(1, 1, 8000, 12, eight, 8)},
      {"rate zero", wav(1, 1, 0, 16, eight, 8)},
      {"no data chunk", noData},
      {"not RIFF", std::vector<std::uint8_t>{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}},
      {"header only", std::vector<std::uint8_t>{'R', 'I', 'F', 'F'}},
  };
  for (const Case& c : bad) EXPECT_FALSE(ui::parseWav(c.bytes.data(), c.bytes.size())) << c.what;
}

TEST(Shell, BoxesDialogsLinksAndSoundsGoThroughTheInstalledShell) {
  // Creating the local is enough to route the calls below to it; no Qt box opens, and the answers
  // come from its queues.
  uikit::ScriptedShell shell;
  int openDuring = 0;
  // Runs while a box is open, once per box, so two boxes bring the sum to 2.
  shell.whileOpen = [&] { openDuring += shell.boxOpen(); };
  // One answer serves the first box. The second finds the queue empty and still returns IDOK, its
  // sole button.
  shell.queueAnswer(IDNO);
  EXPECT_EQ(MessageBoxW(nullptr, u"Stop recording?", u"Question", MB_YESNO | MB_TOPMOST), IDNO);
  EXPECT_EQ(MessageBoxW(nullptr, u"System Initialization Failed.", nullptr, MB_OK), IDOK);
  ASSERT_EQ(shell.boxes.size(), 2u);
  EXPECT_EQ(shell.boxes[0].type, MB_YESNO | MB_TOPMOST);
  // A null caption is replaced by "Error", as MessageBoxW does on Windows.
  EXPECT_EQ(shell.boxes[1].caption, u"Error");
  EXPECT_EQ(openDuring, 2);

  shell.queueFile(u"\\home\\me\\Video\\a.dts");
  ui::FileDialogRequest request{u"Open", u"Media Stream File (*.dts)|*.dts|All files (*.*)|*.*", u"\\home\\me", u" "};
  EXPECT_EQ(ui::openFileDialog(nullptr, request), std::optional<std::u16string>(u"\\home\\me\\Video\\a.dts"));
  // The first call used up the queued file; an empty queue stands for the user cancelling, which
  // arrives as nullopt and not as an empty path.
  EXPECT_EQ(ui::openFileDialog(nullptr, request), std::nullopt);  // cancelled
  shell.queueFolder(u"\\data");
  EXPECT_EQ(ui::selectFolderDialog(nullptr, u"Folder", u"\\home"), std::optional<std::u16string>(u"\\data"));

  // ShellExecuteW returns a number dressed as a handle: above 32 means success, 32 or less is an
  // error code.
  EXPECT_GT(reinterpret_cast<std::uintptr_t>(ShellExecuteW(nullptr, u"open", u"http://example.invalid/", nullptr,
                                                           nullptr, 1)),
            32u);
  shell.shellExecuteSucceeds = false;
  EXPECT_LE(reinterpret_cast<std::uintptr_t>(ShellExecuteW(nullptr, u"open", u"x", nullptr, nullptr, 1)), 32u);
  // The refused call is recorded too, so both attempts count.
  EXPECT_EQ(shell.executed.size(), 2u);

  // Named after the process: the asan flavour's copy of this program may run beside this one.
  const std::string dir = std::filesystem::temp_directory_path() / ("dtv-shell-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto bytes = wav(1, 1, 8000, 8, std::vector<std::uint8_t>(80, 128), 80);
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before PlaySoundW reads it.
  std::ofstream(dir + "/Capture.wav", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::ofstream(dir + "/Broken.wav", std::ios::binary) << "RIFF";
  const std::u16string folder = win32::platformPath(dir);
  EXPECT_TRUE(PlaySoundW((folder + u"\\Capture.wav").c_str(), nullptr, SND_SYNC));
  EXPECT_FALSE(PlaySoundW((folder + u"\\Broken.wav").c_str(), nullptr, SND_SYNC));
  EXPECT_FALSE(PlaySoundW((folder + u"\\Missing.wav").c_str(), nullptr, SND_SYNC));
  // The broken and the missing file fail before they reach the shell; Capture.wav alone is
  // counted.
  EXPECT_EQ(shell.soundsPlayed.size(), 1u);
  std::filesystem::remove_all(dir);
}

TEST(Shell, QtShellWithoutAnAudioOutputTracesTheSoundItCouldNotPlay) {
  std::string traced;
  // The sink writes into traced by reference, so traced is declared first and outlives it.
  win32::ScopedTraceSink sink([&](std::string_view t) { traced += t; });
  ui::Sound s;
  EXPECT_FALSE(ui::currentShell().playSound(u"Capture.wav", s));
  EXPECT_NE(traced.find("Capture.wav"), std::string::npos);
  int played = 0;
  // The counter is at least 1 after the increment, so this sink reports success each time, and
  // playSound passes that on.
  ui::setSoundSink([&](const ui::Sound&) { return ++played > 0; });
  EXPECT_TRUE(ui::currentShell().playSound(u"Capture.wav", s));
  // The sink refers to the local counter, so it must be taken out before the test returns.
  ui::setSoundSink({});
  EXPECT_EQ(played, 1);
}

// The Qt shell's boxes open over the window they belong to, and Escape answers them.
TEST(Shell, QtBoxesOpenOverTheirOwnerAndEscapeAnswersThem) {
  const HWND owner = ui::createWindow(RECT{40, 30, 640, 430});
  ASSERT_NE(ui::showOnScreen(owner), nullptr);
  RECT ownerRect{};
  ASSERT_TRUE(ui::screenRect(owner, &ownerRect));
  const QPoint ownerCentre((ownerRect.left + ownerRect.right) / 2, (ownerRect.top + ownerRect.bottom) / 2);
  for (auto [type, expected] : {std::pair<UINT, int>{MB_OK, IDOK}, {MB_YESNO, IDNO}, {MB_OKCANCEL, IDCANCEL}}) {
    QPoint boxCentre;
    bool seen = false;
    // MessageBoxW blocks until the box is answered, so the key press is arranged beforehand: the
    // zero timer fires inside the box's own event loop.
    QTimer::singleShot(0, [&] {
      QWidget* box = QApplication::activeModalWidget();
      if (box == nullptr) return;
      seen = true;
      boxCentre = box->frameGeometry().center();
      // The event is posted, so this lambda finishes before the box handles the key; Qt owns and
      // deletes a posted event.
      QCoreApplication::postEvent(box, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    });
    EXPECT_EQ(MessageBoxW(owner, u"text", u"caption", type), expected) << type;
    ASSERT_TRUE(seen) << type;
    // A few pixels are allowed for rounding when both centres are halved to integers.
    EXPECT_LE((boxCentre - ownerCentre).manhattanLength(), 4) << type;
  }
  DestroyWindow(owner);
}

TEST(Paths, SeparatorsConvertBothWaysAndNothingElseChanges) {
  // Spaces and non-ASCII characters pass through; besides the separators, only the encoding
  // changes, from UTF-16 to UTF-8.
  EXPECT_EQ(win32::hostPath(u"\\home\\me\\録画\\a b.dts"), "/home/me/録画/a b.dts");
  EXPECT_EQ(win32::platformPath("/home/me/録画/"), u"\\home\\me\\録画\\");
  EXPECT_EQ(win32::hostPath(u""), "");
}

TEST(Classes, StringListsReadEveryLineEndAndEncodingAndRefuseBadIndexes) {
  TStringList list;
  // CR LF together end one line, and a lone LF or a lone CR ends one as well, which makes four
  // lines.
  list.LoadFromText("\xEF\xBB\xBFone\r\ntwo\nthree\rfour");
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Strings(3), u"four");
  // The length is given because the text holds zero bytes, and the literal is split so that the A
  // is not read as part of the hex escape.
  list.LoadFromText(std::string("\xFF\xFE" "A\0\n\0\xA0\x30", 8));
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Strings(1), u"\u30A0");
  // Loading replaces the former lines. The empty line in the middle counts, but the final newline
  // opens no fourth one.
  list.LoadFromText("a\n\nb\n");
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Strings(1), u"");
  EXPECT_THROW(list.Strings(3), Exception);
  EXPECT_THROW(list.Strings(-1), Exception);

  const std::string dir = std::filesystem::temp_directory_path() / ("dtv-classes-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/Menu_ENG.txt") << "File\nExit\n";
  const std::u16string folder = win32::platformPath(dir);
  EXPECT_TRUE(FileExists(folder + u"\\Menu_ENG.txt"));
  EXPECT_FALSE(FileExists(folder));  // a folder is no file
  list.LoadFromFile(folder + u"\\Menu_ENG.txt");
  EXPECT_EQ(list.Strings(1), u"Exit");
  // Caught by hand, since the message must name the file; ADD_FAILURE reports the case where
  // nothing is thrown.
  try {
    list.LoadFromFile(folder + u"\\Menu_X.txt");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find(u"Menu_X.txt"), std::u16string::npos);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
