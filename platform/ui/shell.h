// Message boxes, file and folder dialogs, opening documents and links, and sounds: everything
// that asks the user or the desktop, behind one interface (ui::Shell). The product uses Qt
// (QMessageBox, QFileDialog, QDesktopServices); tests install a scripted shell that answers
// from a queue and keeps a log (tests/ui_kit). Paths cross this interface in the platform's form
// ('\' separators), converted once by platform/win32/path.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/types.h"

// MessageBoxW buttons, icons and options, and its answers.
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONWARNING = 0x00000030;
inline constexpr UINT MB_ICONINFORMATION = 0x00000040;
inline constexpr UINT MB_TOPMOST = 0x00040000;
inline constexpr UINT MB_TYPEMASK = 0x0000000F;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// PlaySoundW.
inline constexpr DWORD SND_SYNC = 0x0000;
inline constexpr DWORD SND_ASYNC = 0x0001;
inline constexpr DWORD SND_NODEFAULT = 0x0002;
inline constexpr DWORD SND_FILENAME = 0x00020000;

// Modal, centred over hWnd's top-level window (without one, over the active window): returns the
// button chosen (IDOK ... IDNO), 0 on failure. Escape answers IDCANCEL, IDNO where there is no
// Cancel, or IDOK for a box with one button.
int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);
// A value above 32 on success, as the platform answers; the document or link opens with the
// desktop's handler.
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory,
                        INT nShowCmd);
// A WAV file (path in the platform's form; relative to the working folder) played to the audio
// sink. FALSE for a file that cannot be read or is no PCM WAV, and when there is no sink to play
// it (then traced).
BOOL PlaySoundW(LPCWSTR pszSound, HMODULE hmod, DWORD fdwSound);

namespace ui {

// An open-file dialog: the filter in the form "Description|*.a;*.b|All files (*.*)|*.*".
struct FileDialogRequest {
  std::u16string title;
  std::u16string filter;
  std::u16string initialDir;  // '\' form
  std::u16string fileName;
};

// PCM samples of a WAV file.
struct Sound {
  int formatTag = 1;  // 1 integer PCM, 3 floating point
  int channels = 0;
  int sampleRate = 0;
  int bitsPerSample = 0;
  std::vector<std::uint8_t> samples;  // whole frames only
};
// nullopt for anything but a RIFF WAVE with a usable format and data chunk (outside input: never
// reads past `size`). A data chunk longer than the file is cut to what is there.
std::optional<Sound> parseWav(const std::uint8_t* data, std::size_t size);

class Shell {
 public:
  virtual ~Shell() = default;
  virtual int messageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT type) = 0;
  // The chosen file, or nullopt when cancelled.
  virtual std::optional<std::u16string> openFile(HWND owner, const FileDialogRequest& request) = 0;
  virtual std::optional<std::u16string> selectFolder(HWND owner, const std::u16string& caption,
                                                     const std::u16string& initialDir) = 0;
  // "open" (or empty) of a document, folder or link.
  virtual bool shellExecute(const std::u16string& operation, const std::u16string& file,
                            const std::u16string& parameters) = 0;
  virtual bool playSound(const std::u16string& name, const Sound& sound) = 0;
};

// Installs a shell (not owned) and returns the previous one; nullptr goes back to Qt's.
Shell* installShell(Shell* shell);
Shell& currentShell();

// Where Qt's shell sends sounds: the application's audio output. Without one, a sound is traced
// and not played.
using SoundSink = std::function<bool(const Sound& sound)>;
void setSoundSink(SoundSink sink);

std::optional<std::u16string> openFileDialog(HWND owner, const FileDialogRequest& request);
// SelectDirectory: the chosen folder, or nullopt when cancelled.
std::optional<std::u16string> selectFolderDialog(HWND owner, const std::u16string& caption,
                                                 const std::u16string& initialDir);

}  // namespace ui
