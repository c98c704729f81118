// The system dialogs and the link launcher on Windows.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <filesystem>
#include <fstream>

#include "paths.h"
#include "win32.h"

namespace trazalia::host::win {
namespace {

// COM for the calling thread, for as long as the object lives.
struct ComScope {
  // Keeps the result so that the destructor undoes only a successful CoInitializeEx. S_FALSE,
  // returned when the thread already had COM, counts as success and is balanced too. A failure
  // such as a thread already in another apartment leaves COM as it was.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ~ComScope() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

// Owns one COM reference: out() gives a creating call the slot to fill with its added reference,
// operator-> borrows it, and the destructor releases it once.
template <class T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// Shows a file dialog and gives the chosen file-system path, or nothing.
std::optional<std::string> showFileDialog(IFileDialog* dialog, HWND owner) {
  if (FAILED(dialog->Show(owner))) return std::nullopt;  // cancelled, or no dialog could be shown
  Com<IShellItem> item;
  // GetResult can still fail or give no item after a shown dialog; either case is answered with
  // nothing.
  if (FAILED(dialog->GetResult(item.out())) || !item) return std::nullopt;
  wchar_t* path = nullptr;
  // SIGDN_FILESYSPATH fails for items with no file-system path, and runFileDialog asks for
  // FOS_FORCEFILESYSTEM to keep those out. The returned text belongs to the shell and is freed
  // with CoTaskMemFree once it has been converted.
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return std::nullopt;
  std::string result = utf8(path);
  CoTaskMemFree(path);
  return result;
}

}  // namespace

// Forwarders to wideFromUtf8 and utf8FromWide, so the Windows code can use win::wide and
// win::utf8.
std::wstring wide(const std::string& text) { return wideFromUtf8(text); }

std::string utf8(const std::wstring& text) { return utf8FromWide(text); }

namespace {

// Makes a file dialog of the given kind with the usual options plus `extra`
// and a title, lets `configure` add to it, shows it and answers.
template <class Dialog>
void runFileDialog(REFCLSID kind, FILEOPENDIALOGOPTIONS extra, const std::string& title, HWND owner,
                   const std::function<void(Dialog*)>& configure, const std::function<void(std::optional<std::string>)>& done) {
  // com is declared before dialog, and locals are destroyed in reverse order. The dialog is
  // therefore released before CoUninitialize runs.
  ComScope com;
  Com<Dialog> dialog;
  // When no dialog object can be made, done is still called once, with nothing, so every caller
  // gets an answer.
  if (FAILED(CoCreateInstance(kind, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(dialog.out())))) return done(std::nullopt);
  FILEOPENDIALOGOPTIONS options = 0;
  // Starts from the dialog's own default options and adds to them. FOS_NOCHANGEDIR keeps the
  // process's current folder from following the user's browsing.
  dialog->GetOptions(&options);
  dialog->SetOptions(options | extra | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR | FOS_PATHMUSTEXIST);
  dialog->SetTitle(wide(title).c_str());
  // configure runs before Show, so any names and filters it sets are in place when the dialog
  // appears. done is called before this function returns, while COM is still initialized.
  configure(dialog.p);
  done(showFileDialog(dialog.p, owner));
}

}  // namespace

// The wide strings live in this frame because COMDLG_FILTERSPEC and SetDefaultExtension are given
// raw pointers into them. They outlive the dialog, since runFileDialog shows it and answers before
// returning. For example, a filterPattern of svg gives the pattern *.svg and the default extension
// svg.
void Dialogs::saveFile(const SaveDialogRequest& request, std::function<void(std::optional<std::string>)> done) {
  const std::wstring filterName = wide(request.filterName);
  const std::wstring pattern = L"*." + wide(request.filterPattern);
  const std::wstring extension = wide(request.filterPattern);
  runFileDialog<IFileSaveDialog>(CLSID_FileSaveDialog, FOS_OVERWRITEPROMPT, request.title, owner_,
                                 [&](IFileSaveDialog* dialog) {
                                   dialog->SetFileName(wide(request.proposedName).c_str());
                                   // With no filter name, only the proposed name is set: no file
                                   // type list and no default extension.
                                   if (request.filterName.empty()) return;
                                   COMDLG_FILTERSPEC filter{filterName.c_str(), pattern.c_str()};
                                   dialog->SetFileTypes(1, &filter);
                                   dialog->SetDefaultExtension(extension.c_str());
                                 },
                                 done);
}

void Dialogs::pickFolder(const std::string& title, std::function<void(std::optional<std::string>)> done) {
  // FOS_PICKFOLDERS turns the open dialog into a folder chooser, so it needs no further setup.
  runFileDialog<IFileOpenDialog>(CLSID_FileOpenDialog, FOS_PICKFOLDERS, title, owner_, [](IFileOpenDialog*) {}, done);
}

void Dialogs::pickSerialPort(const std::string& title, const std::vector<SerialPortInfo>& ports,
                             std::function<void(std::optional<std::size_t>)> done) {
  // A task dialog with one choice per port: "Conectar" takes the marked one.
  const std::wstring caption = wide(title);
  std::vector<std::wstring> labels;
  std::vector<TASKDIALOG_BUTTON> radios;
  // labels is filled completely before radios takes c_str() pointers into it. Growing the vector
  // afterwards could move the strings and leave those pointers behind.
  for (std::size_t i = 0; i < ports.size(); ++i) labels.push_back(wide(ports[i].label));
  for (std::size_t i = 0; i < labels.size(); ++i)
    radios.push_back({static_cast<int>(1000 + i), labels[i].c_str()});
  const std::wstring content =
      ports.empty() ? L"No se encontró ningún puerto serie. Conecta el plotter por USB, enciéndelo y vuelve a intentarlo."
                    : L"Elige el puerto al que está conectado el plotter:";
  TASKDIALOG_BUTTON buttons[] = {{IDOK, L"Conectar"}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner_;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.pszWindowTitle = caption.c_str();
  config.pszMainInstruction = caption.c_str();
  config.pszContent = content.c_str();
  config.dwCommonButtons = TDCBF_CANCEL_BUTTON;
  // With no ports, the dialog shows only the message and Cancel, so the only outcome is no choice.
  if (!ports.empty()) {
    config.cButtons = 1;
    config.pButtons = buttons;
    config.cRadioButtons = static_cast<UINT>(radios.size());
    config.pRadioButtons = radios.data();
    config.nDefaultRadioButton = 1000;
    config.nDefaultButton = IDOK;
  }
  int button = 0, radio = 0;
  // A failed dialog, any button but Conectar, or a radio id outside 1000 to 1000+ports.size()-1
  // all give nothing. Otherwise the answer is radio-1000; for example, radio 1001 gives port index
  // 1.
  if (FAILED(TaskDialogIndirect(&config, &button, &radio, nullptr)) || button != IDOK || radio < 1000 ||
      static_cast<std::size_t>(radio - 1000) >= ports.size())
    return done(std::nullopt);
  done(static_cast<std::size_t>(radio - 1000));
}

std::string Launcher::openUrl(const std::string& url) {
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return lastSystemError();
  // rundll32 is named by its full path in the system folder, so CreateProcessW does not look for
  // it anywhere else.
  const std::wstring program = std::wstring(system) + L"\\rundll32.exe";
  // The address holds no spaces or quotes (checked before), so it is one
  // argument as it is.
  std::wstring commandLine = L"\"" + program + L"\" url.dll,FileProtocolHandler " + wide(url);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The process is not waited for, and both of its handles are closed at once. Empty text means
  // success; on failure the caller gets whatever lastSystemError gives.
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &process))
    return lastSystemError();
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

std::string appDataDir() {
  // Gives empty text when APPDATA is unset or the folder cannot be made. create_directories with
  // an error code does not throw, and succeeds when the folder already exists.
  auto base = environmentText("APPDATA");
  if (!base) return {};
  const std::string dir = joinPathText(*base, "Trazalia");
  std::error_code ec;
  std::filesystem::create_directories(pathFromUtf8(dir), ec);
  return ec ? std::string() : dir;
}

void log(const std::string& line) {
  // Does nothing when there is no app-data folder. Each call reopens the file for appending, so
  // lines from earlier runs are kept. Binary mode writes the CRLF endings exactly as given.
  const std::string dir = appDataDir();
  if (dir.empty()) return;
  std::ofstream out(pathFromUtf8(joinPathText(dir, "trazalia.log")), std::ios::app | std::ios::binary);
  SYSTEMTIME t;
  GetLocalTime(&t);
  char stamp[32];
  // The stamp is 19 digits and separators plus a trailing space, which fits the 32-byte buffer.
  std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  out << stamp << line << "\r\n";
}

}  // namespace trazalia::host::win
