// The Windows parts of the Host shared by the window and the web edition:
// the system dialogs, the link launcher, wide/UTF-8 text and the program's
// folders.
#pragma once

#include <windows.h>

#include <string>

#include "commands.h"

namespace trazalia::host::win {

std::wstring wide(const std::string& utf8);
std::string utf8(const std::wstring& text);

// The save-file dialog and folder picker (IFileDialog) and the plotter port
// chooser, owned by `owner` (may be null). Each call shows its dialog at
// once and answers when it closes; call them on a thread with a message
// loop (the window's), or on any thread when there is no window.
class Dialogs final : public trazalia::host::Dialogs {
 public:
  explicit Dialogs(HWND owner = nullptr) : owner_(owner) {}
  void setOwner(HWND owner) { owner_ = owner; }
  void saveFile(const SaveDialogRequest& request, std::function<void(std::optional<std::string>)> done) override;
  void pickFolder(const std::string& title, std::function<void(std::optional<std::string>)> done) override;
  void pickSerialPort(const std::string& title, const std::vector<SerialPortInfo>& ports,
                      std::function<void(std::optional<std::size_t>)> done) override;

 private:
  HWND owner_;
};

// Opens an address with "rundll32 url.dll,FileProtocolHandler <url>": no
// shell, no console window, not waited for.
class Launcher final : public trazalia::host::Launcher {
 public:
  std::string openUrl(const std::string& url) override;
};

// %APPDATA%\Trazalia (created when missing), or empty text.
std::string appDataDir();

// Appends a line to %APPDATA%\Trazalia\trazalia.log (the program's log: why
// the window could not open, for instance).
void log(const std::string& line);

}  // namespace trazalia::host::win
