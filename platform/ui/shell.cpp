/*
 * Carries message boxes, file and folder dialogs, opening of documents and sounds to the current
 * Shell: the installed one, or a Qt one built on first use. The free functions replace or refuse
 * null arguments where they take raw pointers, then call through currentShell(); QtShell turns the
 * request into Qt calls and the answer back into the platform's values and paths. A sound takes a
 * longer path: PlaySoundW loads the file, parseWav checks it and extracts the samples, and QtShell
 * hands them to the sink. The installed shell and the sink share one mutex, which is not held
 * while a dialog is open or a sound plays.
 */
#include "platform/ui/shell.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/ui/application.h"
#include "platform/ui/screen_surface.h"
#include "platform/win32/path.h"
#include "platform/win32/trace.h"
#include "platform/win32/wstring.h"

namespace ui {
namespace {

// Little-endian fields of a RIFF file; a read past the end yields zeros and marks it bad.
class RiffReader {
 public:
  // The bytes are borrowed, so the buffer must outlive the reader. pos_ never passes size_, which
  // keeps the unsigned subtraction in left() from wrapping.
  RiffReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint32_t u32() { return static_cast<std::uint32_t>(get(4)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(get(2)); }
  // A mismatch still consumes the four bytes, and parseWav relies on that to compare the same
  // bytes with a second name. With fewer than four left the position stays and the reader is
  // marked bad.
  bool tag(const char* t) {
    if (size_ - pos_ < 4) return bad_ = true, false;
    const bool same = std::equal(t, t + 4, data_ + pos_);
    pos_ += 4;
    return same;
  }
  std::size_t left() const { return size_ - pos_; }
  std::size_t pos() const { return pos_; }
  void skip(std::size_t n) { pos_ += std::min(n, left()); }
  bool bad() const { return bad_; }

 private:
  // Adds the bytes from the lowest up: hex 44 AC 00 00 gives 0x44 + (0xAC << 8) = 44100. A short
  // read also jumps to the end, so left() becomes 0 and the chunk loop in parseWav stops.
  std::uint64_t get(int n) {
    if (left() < static_cast<std::size_t>(n)) {
      bad_ = true;
      pos_ = size_;
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(data_[pos_ + i]) << (8 * i);
    pos_ += n;
    return v;
  }
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool bad_ = false;
};

QString q(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// "Desc|*.a;*.b|All|*.*" -> Qt's "Desc (*.a *.b);;All (*.*)".
QString qtFilter(const std::u16string& filter) {
  const QStringList parts = q(filter).split(QLatin1Char('|'));
  QStringList out;
  // Parts are taken in pairs, so a last description without patterns is dropped and an empty
  // filter gives an empty result.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    // The two-argument arg() fills both places in one pass, so a "%2" within the description stays
    // plain text.
    out << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
  }
  return out.join(QStringLiteral(";;"));
}

struct ShellState {
  std::mutex mu;
  Shell* installed = nullptr;
  SoundSink sink;
};

ShellState& shellState() {
  static ShellState s;
  return s;
}

// The window a box or dialog belongs to: the owner's top-level window, or, for a box without
// one, the application's active window; nullptr when there is neither (the box opens at the
// screen's centre).
QWidget* ownerWindow(HWND owner) {
  if (QWidget* w = widgetOf(owner)) return w->window();
  return QApplication::activeWindow();
}

class QtShell final : public Shell {
 public:
  int messageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT type) override {
    // Must come before the box is built, since Qt widgets need an application object.
    ensureApplication();
    // Centred over the window it belongs to, where the user looks; Escape answers it as its
    // Cancel or No button, or closes a box with one button.
    QMessageBox box(ownerWindow(owner));
    box.setText(q(text));
    box.setWindowTitle(q(caption));
    switch (type & MB_ICONINFORMATION) {
      case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
      case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
      case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
      case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
      default: break;
    }
    if (type & MB_TOPMOST) box.setWindowFlag(Qt::WindowStaysOnTopHint);
    switch (type & MB_TYPEMASK) {
      case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
      case MB_YESNOCANCEL: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel); break;
      case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
      default: box.setStandardButtons(QMessageBox::Ok); break;
    }
    // Blocks in a nested event loop until the box is answered, so other events of the application
    // may be handled meanwhile.
    switch (box.exec()) {
      case QMessageBox::Ok: return IDOK;
      case QMessageBox::Yes: return IDYES;
      case QMessageBox::No: return IDNO;
      // A box closed without a button: cancel where there is one, else its only answer.
      default: return (type & MB_TYPEMASK) == MB_OK ? IDOK : (type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDCANCEL;
    }
  }

  std::optional<std::u16string> openFile(HWND, const FileDialogRequest& r) override {
    ensureApplication();
    // Qt works with the host's paths, so the folder is converted on the way in and the chosen file
    // on the way out.
    const QString dir = QString::fromStdString(win32::hostPath(r.initialDir));
    const QString chosen = QFileDialog::getOpenFileName(nullptr, q(r.title), dir, qtFilter(r.filter));
    // Qt reports a cancelled dialog as an empty string.
    if (chosen.isEmpty()) return std::nullopt;
    return win32::platformPath(chosen.toStdString());
  }

  std::optional<std::u16string> selectFolder(HWND, const std::u16string& caption,
                                             const std::u16string& initialDir) override {
    ensureApplication();
    const QString chosen =
        QFileDialog::getExistingDirectory(nullptr, q(caption), QString::fromStdString(win32::hostPath(initialDir)));
    if (chosen.isEmpty()) return std::nullopt;
    return win32::platformPath(chosen.toStdString());
  }

  bool shellExecute(const std::u16string&, const std::u16string& file, const std::u16string&) override {
    ensureApplication();
    const QString target = q(file);
    // Text with "://" in it is parsed as a URL; the rest is taken as a path in the platform's form
    // and converted before it becomes a file URL.
    const QUrl url = target.contains(QStringLiteral("://")) ? QUrl(target)
                                                            : QUrl::fromLocalFile(QString::fromStdString(win32::hostPath(file)));
    return QDesktopServices::openUrl(url);
  }

  bool playSound(const std::u16string& name, const Sound& sound) override {
    // The sink is copied under the lock and called after its release. The mutex is not recursive,
    // so a sink that called setSoundSink or currentShell with the lock held would deadlock, and a
    // slow one would block other threads.
    SoundSink sink;
    {
      std::lock_guard g(shellState().mu);
      sink = shellState().sink;
    }
    if (sink) return sink(sound);
    OutputDebugStringA(("PlaySound: no audio output; \"" + win32::toUtf8(name) + "\" was not played.\n").c_str());
    return false;
  }
};

QtShell& qtShell() {
  static QtShell s;
  return s;
}

}  // namespace

// Walks the chunks after the 12-byte header, skipping unknown ones, and returns at the first data
// chunk. The format chunk must come before it, because the frame size is needed to cut the
// samples; a later format chunk replaces an earlier one.
std::optional<Sound> parseWav(const std::uint8_t* data, std::size_t size) {
  RiffReader in(data, size);
  if (!in.tag("RIFF")) return std::nullopt;
  // The size in the RIFF header is read only to step over it; the bounds come from the real buffer
  // size.
  in.u32();
  if (!in.tag("WAVE")) return std::nullopt;
  std::optional<Sound> sound;
  bool haveFormat = false;
  int blockAlign = 0;
  while (in.left() >= 8 && !in.bad()) {
    const bool fmt = in.tag("fmt ");
    // tag() has already moved past the name, so this looks back four bytes. The loop condition
    // guarantees that they exist.
    const bool isData = std::equal(data + in.pos() - 4, data + in.pos(), "data");
    const std::uint32_t length = in.u32();
    // The declared length may exceed the file, so copying and skipping use what is really left.
    const std::size_t available = std::min<std::size_t>(length, in.left());
    if (fmt) {
      if (length < 16 || available < 16) return std::nullopt;
      Sound s;
      s.formatTag = in.u16();
      s.channels = in.u16();
      // Clamped before the cast so that a huge rate cannot turn negative; the range check below
      // then refuses it.
      s.sampleRate = static_cast<int>(std::min<std::uint32_t>(in.u32(), INT32_MAX));
      in.u32();  // bytes per second
      blockAlign = in.u16();
      s.bitsPerSample = in.u16();
      const bool pcm = (s.formatTag == 1 && (s.bitsPerSample == 8 || s.bitsPerSample == 16 || s.bitsPerSample == 24 ||
                                             s.bitsPerSample == 32)) ||
                       (s.formatTag == 3 && s.bitsPerSample == 32);
      // The block size must agree with the other fields: 16-bit stereo needs 2 * 16 / 8 = 4 bytes.
      // Passing this check also means blockAlign is at least 1, which the remainder in the data
      // branch depends on.
      if (!pcm || s.channels < 1 || s.channels > 8 || s.sampleRate < 1000 || s.sampleRate > 384000 ||
          blockAlign != s.channels * s.bitsPerSample / 8)
        return std::nullopt;
      sound = std::move(s);
      haveFormat = true;
      // The fields read above take 16 bytes; a longer format chunk has its extra bytes skipped
      // here.
      in.skip(available - 16);
    } else if (isData) {
      if (!haveFormat) return std::nullopt;
      // Drops an incomplete last frame: 10 bytes with 4-byte frames keep 8. An empty data chunk
      // still returns a Sound, with no samples.
      const std::size_t whole = available - available % static_cast<std::size_t>(blockAlign);
      sound->samples.assign(data + in.pos(), data + in.pos() + whole);
      return sound;
    } else {
      in.skip(available);
    }
    if (length % 2) in.skip(1);  // chunks are padded to even sizes
  }
  return std::nullopt;
}

Shell* installShell(Shell* shell) {
  std::lock_guard g(shellState().mu);
  Shell* previous = shellState().installed;
  shellState().installed = shell;
  return previous;
}

// The lock covers the pointer, not the object behind the returned reference, so an installed shell
// must stay alive until the calls made through it have ended.
Shell& currentShell() {
  std::lock_guard g(shellState().mu);
  return shellState().installed ? *shellState().installed : qtShell();
}

void setSoundSink(SoundSink sink) {
  std::lock_guard g(shellState().mu);
  shellState().sink = std::move(sink);
}

std::optional<std::u16string> openFileDialog(HWND owner, const FileDialogRequest& request) {
  return currentShell().openFile(owner, request);
}

std::optional<std::u16string> selectFolderDialog(HWND owner, const std::u16string& caption,
                                                 const std::u16string& initialDir) {
  return currentShell().selectFolder(owner, caption, initialDir);
}

}  // namespace ui

int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
  // Null pointers are replaced here because the Shell interface takes strings, which cannot be
  // built from null.
  return ui::currentShell().messageBox(hWnd, lpText ? lpText : u"", lpCaption ? lpCaption : u"Error", uType);
}

HINSTANCE ShellExecuteW(HWND, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR, INT) {
  // The platform's small error numbers: 2 file not found.
  constexpr std::uintptr_t kFailed = 2, kDone = 42;
  if (!lpFile || !*lpFile) return reinterpret_cast<HINSTANCE>(kFailed);
  const bool ok = ui::currentShell().shellExecute(lpOperation ? lpOperation : u"", lpFile,
                                                  lpParameters ? lpParameters : u"");
  return reinterpret_cast<HINSTANCE>(ok ? kDone : kFailed);
}

BOOL PlaySoundW(LPCWSTR pszSound, HMODULE, DWORD) {
  if (!pszSound) return FALSE;
  std::ifstream file(win32::hostPath(pszSound), std::ios::binary);
  if (!file) return FALSE;
  // Sounds of a user interface are short; a file past this is not one.
  constexpr std::size_t kMaxBytes = 64u << 20;
  std::vector<std::uint8_t> bytes;
  char buffer[65536];
  // The last read usually comes up short and fails the stream, but gcount() still gives its bytes,
  // so they are appended before the loop ends. Reading stops once the limit is passed, at most one
  // buffer beyond it; a file of exactly 64 MiB is accepted.
  while (file && bytes.size() <= kMaxBytes) {
    file.read(buffer, sizeof buffer);
    bytes.insert(bytes.end(), buffer, buffer + file.gcount());
  }
  if (bytes.size() > kMaxBytes) return FALSE;
  auto sound = ui::parseWav(bytes.data(), bytes.size());
  if (!sound) return FALSE;
  return ui::currentShell().playSound(pszSound, *sound) ? TRUE : FALSE;
}
