// The Windows window: a Win32 window with Microsoft's WebView2. The editor's
// files are served from memory under https://trazalia.invalid (a name that
// never resolves: every request to it is answered here, none leaves the
// machine) with the cross-origin isolation headers; POSTs to /__invoke/<name>
// from our own page reach the commands.
//
// WebView2Loader.dll is loaded at run time from the program's folder. When it
// is missing, or no WebView2 runtime is installed (older machines, Wine), the
// program does not fail: it serves the web edition on 127.0.0.1, opens it in
// the user's default browser with the Host's commands for that browser only,
// and says why in a notice whose button ends the program.
#include <windows.h>
#include <objidl.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "WebView2.h"
#include "../platform.h"
#include "paths.h"
#include "percent.h"
#include "win32.h"

namespace trazalia::host {
namespace {

// Used three ways: as the prefix the request filter matches, as the start of the only pages
// navigation may reach, and as the Origin value fromOurPage accepts.
constexpr const char* kOrigin = "https://trazalia.invalid";
// The posted message owns the heap function in lParam. windowProc deletes it after running it, and
// postTask deletes it when posting fails.
constexpr UINT kRunTask = WM_APP + 1;  // lParam: std::function<void()>* to run on the window's thread

// ---- COM handlers from lambdas ---------------------------------------------

template <class Interface, class... Args>
class Handler final : public Interface {
 public:
  // Adapts a lambda to one WebView2 handler interface. It starts with one reference, held by
  // whoever called new, and each Invoke forwards the arguments to the lambda.
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    // Handlers are only ever asked for IUnknown or their own interface.
    if (!out) return E_POINTER;
    (void)riid;
    *out = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // The count is atomic so that AddRef and Release calls from different threads cannot lose an
  // update. The object deletes itself when the count reaches zero.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  std::function<HRESULT(Args...)> fn_;
  std::atomic<ULONG> refs_{1};
};

// Releases the pointer and sets it to null, so a second call does nothing.
template <class T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Converts a string allocated by WebView2 to UTF-8 and frees it with CoTaskMemFree. A null
// pointer, which a failed getter can leave, gives empty text.
std::string takeText(LPWSTR text) {
  if (!text) return {};
  std::string out = win::utf8(text);
  CoTaskMemFree(text);
  return out;
}

// ---- The program's folder and WebView2's loader ------------------------------

std::wstring exeDir() {
  // 32768 wide characters is the longest path Windows accepts. A result equal to the buffer size
  // means the path was cut off, so that case and 0 both give empty text.
  std::wstring buffer(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0 || n >= buffer.size()) return {};
  buffer.resize(n);
  return std::filesystem::path(buffer).parent_path().native();
}

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using AvailableVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// create is non-null exactly when WebView2 can be used; otherwise problem holds the reason shown
// to the user.
struct Loader {
  CreateEnvironment create = nullptr;
  std::string problem;  // why WebView2 cannot be used, in the user's words
};

Loader loadWebView2() {
  Loader l;
  const std::wstring dll = exeDir() + L"\\WebView2Loader.dll";
  // The DLL is loaded by full path from the program's folder. LOAD_WITH_ALTERED_SEARCH_PATH makes
  // its own dependencies be looked for from that folder as well.
  HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) {
    l.problem = "falta el archivo WebView2Loader.dll junto a trazalia.exe";
    return l;
  }
  auto available = reinterpret_cast<AvailableVersion>(
      reinterpret_cast<void*>(GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  l.create = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  // Both exports must be present; a DLL missing either one is refused.
  if (!available || !l.create) {
    l.create = nullptr;
    l.problem = "el archivo WebView2Loader.dll junto a trazalia.exe no es válido";
    return l;
  }
  LPWSTR version = nullptr;
  HRESULT hr = available(nullptr, &version);
  // A runtime counts as installed only when the version query succeeds and gives non-empty text.
  // The module stays loaded, because create points into it.
  if (FAILED(hr) || !version || !*version) {
    l.create = nullptr;
    l.problem = "este equipo no tiene instalado Microsoft Edge WebView2 Runtime";
  }
  if (version) CoTaskMemFree(version);
  return l;
}

// ---- The browser fallback ----

// A small window that says why the editor runs in the browser; closing it
// (or its button) ends the program. Returns when it is closed. Without a
// desktop to show it on, it never is, and the server keeps running.
void showNotice(const std::wstring& text) {
  // Registers its own window class and runs its own message loop until the notice is destroyed.
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.hInstance = instance;
  cls.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  cls.hIconSm = cls.hIcon;
  cls.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  cls.lpszClassName = L"TrazaliaAviso";
  // A lambda without captures converts to the plain function pointer the class needs. The button,
  // whose id is IDCANCEL, and the close box, whose WM_CLOSE DefWindowProcW turns into
  // DestroyWindow, both lead to WM_DESTROY, which ends the loop below.
  cls.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
      DestroyWindow(hwnd);
      return 0;
    }
    if (message == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  };
  RegisterClassExW(&cls);
  HWND window = CreateWindowExW(0, cls.lpszClassName, L"Trazalia", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                CW_USEDEFAULT, CW_USEDEFAULT, 560, 240, nullptr, nullptr, instance, nullptr);
  if (!window) {
    // Without a window this function never returns, and the server thread keeps serving.
    for (;;) Sleep(INFINITE);
  }
  HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  HWND label = CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT, 16, 16, 512, 130, window,
                               nullptr, instance, nullptr);
  HWND button = CreateWindowExW(0, L"BUTTON", L"Cerrar Trazalia", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 388, 156, 140,
                                28, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDCANCEL)), instance, nullptr);
  SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  ShowWindow(window, SW_SHOWNORMAL);
  MSG message;
  // GetMessageW gives 0 on WM_QUIT and -1 on an error; both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// On success this never returns, because the notice ends in ExitProcess. It returns only when the
// server stops before the browser is opened.
int runInBrowser(const PackagedFiles& files, const HostConfig& config, const std::string& problem) {
  win::log("Sin ventana propia: " + problem + ". Se abre la edición web en el navegador.");
  // These are static because the server's threads use them until ExitProcess. commands is never
  // deleted for the same reason.
  static win::Dialogs dialogs;
  static win::Launcher launcher;
  static Commands* commands = new Commands(config, dialogs, launcher,
                                           [](std::function<Reply()> work, std::function<void(Reply)> done) {
                                             // Commands run on the server's request thread itself;
                                             // invoke in the web edition waits for the reply there
                                             // in any case.
                                             done(work());  // already on one of the server's threads
                                           });
  WebEditionOptions options;
  // Two separate random keys: the first is the one-time entry path, the second the session cookie.
  options.bridge = {commands, randomKey(), randomKey()};
  std::atomic<bool> opened{false};
  // Runs on the server thread once the port is bound, so COM is initialized there for
  // ShellExecuteW. A result of 32 or below is an error; it is logged, not treated as fatal. opened
  // is set in every case, so the waiting loop below moves on.
  options.onListening = [&opened](const std::string& address) {
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", win::wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) win::log("No se pudo abrir el navegador (" + std::to_string(result) + ").");
    if (SUCCEEDED(com)) CoUninitialize();
    opened = true;
  };
  const std::string models = config.resourceDir.empty() ? std::string() : joinPathText(config.resourceDir, "modelos");
  // -1 for as long as runWebEdition is running. It becomes 0 or 1 only if the server stops.
  std::atomic<int> served{-1};
  // The thread captures options and opened by reference. This frame stays alive while the server
  // runs, because it either joins the thread or ends in ExitProcess.
  std::thread server([&] { served = runWebEdition(files, 0, models, options); });
  while (!opened && served < 0) Sleep(20);
  // The wait polls every 20 ms and ends either when the browser has been opened or when the server
  // has already returned.
  if (served >= 0) {  // the server could not start
    server.join();
    MessageBoxW(nullptr, L"Trazalia no pudo abrir su servidor local (127.0.0.1).", L"Trazalia", MB_ICONERROR | MB_OK);
    return served;
  }
  const std::wstring notice =
      L"Trazalia se ha abierto en tu navegador porque " + win::wide(problem) +
      L".\r\n\r\nPara usarlo en su propia ventana, instala Microsoft Edge WebView2 Runtime.\r\n\r\n"
      L"Trazalia sigue funcionando mientras esta ventana esté abierta. Guarda tu trabajo antes de cerrarla.";
  // Blocks until the notice is closed, while the server keeps answering on its own thread.
  showNotice(notice);
  // The notice was closed: the program ends, and the server with it.
  ExitProcess(0);
}

// ---- The window with WebView2 -------------------------------------------------------------

struct Window {
  const PackagedFiles* files = nullptr;
  HostConfig config;
  std::string modelsDir;
  WindowHooks hooks;
  HWND hwnd = nullptr;
  win::Dialogs dialogs;
  win::Launcher launcher;
  // Created only once the window exists, so the dialogs already have their owner.
  std::unique_ptr<Commands> commands;
  // Each raw pointer holds one reference taken in startWebView. view stays null until the
  // controller is ready, and fromOurPage checks for that.
  ICoreWebView2Environment* environment = nullptr;
  ICoreWebView2Controller* controller = nullptr;
  ICoreWebView2* view = nullptr;
  // Makes onLoaded fire on the first completed navigation only.
  bool loaded = false;
  std::string failure;  // set when WebView2 could not start
};

// windowProc and runOffThread find the window through this; runWindow sets it once.
Window* g_window = nullptr;

void postTask(HWND hwnd, std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  if (!PostMessageW(hwnd, kRunTask, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
}

// The isolation headers, with Cross-Origin-Resource-Policy added, joined by CRLF with no trailing
// break.
std::wstring headerBlock(const std::string& type) {
  return L"Content-Type: " + win::wide(type) +
         L"\r\nCross-Origin-Opener-Policy: same-origin\r\nCross-Origin-Embedder-Policy: require-corp"
         L"\r\nCross-Origin-Resource-Policy: same-origin\r\nCache-Control: no-cache";
}

ICoreWebView2WebResourceResponse* makeResponse(Window& w, int status, const std::string& type,
                                               const std::uint8_t* data, std::size_t size) {
  // SHCreateMemStream copies the bytes into the new stream, so callers may pass buffers that go
  // away after this call. The local stream reference is dropped once the response holds it.
  IStream* stream = SHCreateMemStream(data, static_cast<UINT>(size));
  ICoreWebView2WebResourceResponse* response = nullptr;
  // Only 200, 403 and 404 get their own reason text; 400 and 405 go out as Error.
  const wchar_t* reason = status == 200 ? L"OK" : status == 403 ? L"Forbidden" : status == 404 ? L"Not Found" : L"Error";
  w.environment->CreateWebResourceResponse(stream, status, reason, headerBlock(type).c_str(), &response);
  if (stream) stream->Release();
  return response;
}

ICoreWebView2WebResourceResponse* textResponse(Window& w, int status, const std::string& text) {
  return makeResponse(w, status, "text/plain; charset=utf-8", reinterpret_cast<const std::uint8_t*>(text.data()),
                      text.size());
}

ICoreWebView2WebResourceResponse* replyResponse(Window& w, const Reply& r) {
  // An error reply becomes a 400 with its message as plain text, bytes are sent as octet-stream,
  // and anything else is sent as JSON.
  if (r.kind == Reply::Kind::Error) return textResponse(w, 400, r.error);
  if (r.kind == Reply::Kind::Bytes) return makeResponse(w, 200, "application/octet-stream", r.bytes.data(), r.bytes.size());
  return makeResponse(w, 200, "application/json", reinterpret_cast<const std::uint8_t*>(r.json.data()), r.json.size());
}

// Reads in 64 KiB pieces until a read reports S_FALSE, gives zero bytes, or fails. Bytes read
// before a failure are kept, and a request with no body gives an empty vector.
std::vector<std::uint8_t> readStream(IStream* stream) {
  std::vector<std::uint8_t> out;
  if (!stream) return out;
  std::uint8_t buffer[65536];
  for (;;) {
    ULONG got = 0;
    HRESULT hr = stream->Read(buffer, sizeof buffer, &got);
    if (got) out.insert(out.end(), buffer, buffer + got);
    if (FAILED(hr) || hr == S_FALSE || got == 0) break;
  }
  return out;
}

// Two checks. The page the view currently shows must lie under kOrigin followed by a slash, and an
// Origin header, when present, must equal kOrigin exactly. A request with no Origin header passes
// on the page check alone. The caller has already lowercased the header names.
bool fromOurPage(Window& w, const Request& request) {
  LPWSTR source = nullptr;
  if (!w.view || FAILED(w.view->get_Source(&source))) return false;
  const std::string page = takeText(source);
  if (page.rfind(std::string(kOrigin) + "/", 0) != 0) return false;
  auto origin = request.headers.find("origin");
  return origin == request.headers.end() || origin->second == kOrigin;
}

void onResourceRequested(Window& w, ICoreWebView2WebResourceRequestedEventArgs* args) {
  ICoreWebView2WebResourceRequest* request = nullptr;
  if (FAILED(args->get_Request(&request)) || !request) return;
  LPWSTR uriText = nullptr, methodText = nullptr;
  request->get_Uri(&uriText);
  request->get_Method(&methodText);
  const std::string uri = takeText(uriText), method = takeText(methodText);
  std::string path = uri.substr(std::min(uri.size(), std::strlen(kOrigin)));
  if (path.empty()) path = "/";

  // Every path outside /__invoke/ is served here, whatever the method.
  if (path.rfind("/__invoke/", 0) != 0) {
    release(request);
    auto served = w.files->serve(path, w.modelsDir);
    ICoreWebView2WebResourceResponse* response =
        served ? makeResponse(w, 200, served->mime, served->body.data(), served->body.size())
               : textResponse(w, 404, "No encontrado");
    if (response) {
      args->put_Response(response);
      response->Release();
    }
    return;
  }

  Request call;
  ICoreWebView2HttpRequestHeaders* headers = nullptr;
  if (SUCCEEDED(request->get_Headers(&headers)) && headers) {
    ICoreWebView2HttpHeadersCollectionIterator* it = nullptr;
    if (SUCCEEDED(headers->GetIterator(&it)) && it) {
      BOOL has = FALSE;
      while (SUCCEEDED(it->get_HasCurrentHeader(&has)) && has) {
        LPWSTR name = nullptr, value = nullptr;
        if (SUCCEEDED(it->GetCurrentHeader(&name, &value))) {
          std::string key = takeText(name);
          // Names are lowercased so lookups such as content-type and origin match whatever case
          // the page used. When a name repeats, the last value wins.
          for (char& c : key)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
          call.headers[key] = takeText(value);
        }
        BOOL more = FALSE;
        // Stops after the last header or at the first failure of the iterator.
        if (FAILED(it->MoveNext(&more)) || !more) break;
      }
      it->Release();
    }
    headers->Release();
  }
  IStream* content = nullptr;
  request->get_Content(&content);
  std::vector<std::uint8_t> body = readStream(content);
  if (content) content->Release();
  release(request);

  auto type = call.headers.find("content-type");
  // The prefix test means that parameters after application/octet-stream still count as raw bytes.
  // Any other type, or none, is read as JSON text.
  call.raw = type != call.headers.end() && type->second.rfind("application/octet-stream", 0) == 0;
  if (call.raw) call.body = std::move(body);
  else call.json.assign(body.begin(), body.end());

  ICoreWebView2WebResourceResponse* refused = nullptr;
  // The method is checked before the origin, so a GET to /__invoke/ gets a 405 whatever its
  // source.
  if (method != "POST") refused = textResponse(w, 405, "use POST");
  else if (!fromOurPage(w, call)) refused = textResponse(w, 403, "origen no permitido");
  if (refused) {
    args->put_Response(refused);
    refused->Release();
    return;
  }
  // The command runs after this handler returns (a dialog must not open
  // inside WebView2's event), and answers through the deferral.
  ICoreWebView2Deferral* deferral = nullptr;
  if (FAILED(args->GetDeferral(&deferral))) return;
  // args gets a reference of its own so that it stays valid after this handler returns. It and the
  // deferral are released in the reply callback, after Complete.
  args->AddRef();
  // Takes the text between /__invoke/ (10 characters) and the first question mark, then
  // percent-decodes it; text that does not decode becomes an empty name. For example,
  // /__invoke/a%20b?x=1 gives the name a b.
  const std::string name = percentDecode(path.substr(10, path.find('?') == std::string::npos ? std::string::npos
                                                                                                : path.find('?') - 10))
                               .value_or("");
  // The task runs on the window thread once this handler has returned. w is captured by reference,
  // and it is the static Window, which outlives every task.
  postTask(w.hwnd, [&w, args, deferral, name, call = std::move(call)]() {
    w.commands->invoke(name, call, [&w, args, deferral](Reply r) {
      if (ICoreWebView2WebResourceResponse* response = replyResponse(w, r)) {
        args->put_Response(response);
        response->Release();
      }
      deferral->Complete();
      deferral->Release();
      args->Release();
    });
  });
}

// Creation is an asynchronous chain: first the environment, then the controller. Each failure
// records its reason in w.failure and destroys the window, which ends runWindow's loop and leads
// to the browser fallback. User data goes to %APPDATA%\Trazalia\WebView2, or to WebView2's default
// when that folder is unavailable.
void startWebView(Window& w, CreateEnvironment create) {
  std::string userData = win::appDataDir();
  if (!userData.empty()) userData = joinPathText(userData, "WebView2");
  auto* envDone = new Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                              ICoreWebView2Environment*>([&w](HRESULT hr, ICoreWebView2Environment* env) -> HRESULT {
    if (FAILED(hr) || !env) {
      w.failure = "WebView2 no pudo iniciarse (código " + std::to_string(static_cast<unsigned long>(hr)) + ")";
      DestroyWindow(w.hwnd);
      return S_OK;
    }
    w.environment = env;
    // The environment given to the callback is only lent, so a reference is added before keeping
    // it in w.environment.
    env->AddRef();
    auto* ctrlDone = new Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                 ICoreWebView2Controller*>([&w](HRESULT hr2, ICoreWebView2Controller* controller) -> HRESULT {
      if (FAILED(hr2) || !controller) {
        w.failure = "WebView2 no pudo crear la vista (código " + std::to_string(static_cast<unsigned long>(hr2)) + ")";
        DestroyWindow(w.hwnd);
        return S_OK;
      }
      w.controller = controller;
      controller->AddRef();
      controller->get_CoreWebView2(&w.view);
      ICoreWebView2Settings* settings = nullptr;
      if (SUCCEEDED(w.view->get_Settings(&settings)) && settings) {
        // Turns off dev tools, the status bar, host objects, web messages and zoom controls.
        settings->put_AreDevToolsEnabled(FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_AreHostObjectsAllowed(FALSE);
        settings->put_IsWebMessageEnabled(FALSE);
        settings->put_IsZoomControlEnabled(FALSE);
        settings->Release();
      }
      // Added before Navigate, so the bridge is present in every document the view creates, the
      // first one included.
      w.view->AddScriptToExecuteOnDocumentCreated(win::wide(bridgeScriptFor(kOrigin)).c_str(), nullptr);
      // Only requests under kOrigin reach onResourceRequested, and the ALL context covers
      // documents, scripts, fetches and workers alike.
      w.view->AddWebResourceRequestedFilter(win::wide(std::string(kOrigin) + "/*").c_str(),
                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
      EventRegistrationToken token;
      w.view->add_WebResourceRequested(
          new Handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                      ICoreWebView2WebResourceRequestedEventArgs*>(
              [&w](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                onResourceRequested(w, args);
                return S_OK;
              }),
          &token);
      // Only our own pages are shown; other addresses and new windows are refused.
      w.view->add_NavigationStarting(
          new Handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                      ICoreWebView2NavigationStartingEventArgs*>(
              [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                LPWSTR uri = nullptr;
                args->get_Uri(&uri);
                if (takeText(uri).rfind(std::string(kOrigin) + "/", 0) != 0) args->put_Cancel(TRUE);
                return S_OK;
              }),
          &token);
      w.view->add_NewWindowRequested(
          new Handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                      ICoreWebView2NewWindowRequestedEventArgs*>(
              [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                // The request is marked handled without being given a window, so no new window
                // opens.
                args->put_Handled(TRUE);
                return S_OK;
              }),
          &token);
      w.view->add_NavigationCompleted(
          new Handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                      ICoreWebView2NavigationCompletedEventArgs*>(
              [&w](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) -> HRESULT {
                if (!w.loaded) {
                  w.loaded = true;
                  if (w.hooks.onLoaded) w.hooks.onLoaded(w.view);
                }
                return S_OK;
              }),
          &token);
      // Sizes the view to the client area now; later sizes come from WM_SIZE.
      RECT bounds;
      GetClientRect(w.hwnd, &bounds);
      controller->put_Bounds(bounds);
      w.view->Navigate(win::wide(std::string(kOrigin) + "/index.html").c_str());
      return S_OK;
    });
    // ctrlDone starts with one reference; WebView2 keeps its own while the call is pending, so
    // this one is released at once.
    env->CreateCoreWebView2Controller(w.hwnd, ctrlDone);
    ctrlDone->Release();
    return S_OK;
  });
  // create returns before the environment is ready; envDone runs later through this thread's
  // message loop, so the loop in runWindow must be running for the chain to continue. A failure
  // reported at once is handled here the same way as a failed callback.
  HRESULT hr = create(nullptr, userData.empty() ? nullptr : win::wide(userData).c_str(), nullptr, envDone);
  envDone->Release();
  if (FAILED(hr)) {
    w.failure = "WebView2 no pudo iniciarse (código " + std::to_string(static_cast<unsigned long>(hr)) + ")";
    DestroyWindow(w.hwnd);
  }
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = g_window;
  switch (message) {
    case kRunTask: {
      // The unique_ptr takes over the function that postTask put on the heap and deletes it after
      // it runs.
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lParam));
      (*task)();
      return 0;
    }
    case WM_SIZE:
      if (w && w->controller) {
        RECT bounds;
        GetClientRect(hwnd, &bounds);
        w->controller->put_Bounds(bounds);
      }
      return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      UINT dpi = GetDpiForWindow(hwnd);
      if (dpi == 0) dpi = 96;
      // The minimum client area is 1000x640 at 96 DPI, scaled by the window's DPI and then grown
      // by the frame; at 144 DPI, for example, the client minimum is 1500x960.
      RECT frame{0, 0, MulDiv(1000, static_cast<int>(dpi), 96), MulDiv(640, static_cast<int>(dpi), 96)};
      AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
      info->ptMinTrackSize = {frame.right - frame.left, frame.bottom - frame.top};
      return 0;
    }
    case WM_DESTROY:
      // Ends runWindow's message loop; w.failure then decides whether the browser fallback
      // follows.
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// Work on a thread of its own; the reply comes back on the window's thread.
void runOffThread(std::function<Reply()> work, std::function<void(Reply)> done) {
  // The window handle is read on the calling thread, and the detached thread works only on its own
  // copies. The reply is carried back to the window thread, where done runs.
  HWND hwnd = g_window ? g_window->hwnd : nullptr;
  std::thread([hwnd, work = std::move(work), done = std::move(done)]() mutable {
    auto reply = std::make_shared<Reply>(work());
    postTask(hwnd, [reply, done = std::move(done)]() { done(std::move(*reply)); });
  }).detach();
}

}  // namespace

void handOverDroppedFiles(void*, char**, int, int) {
  // WebView2 gives dropped files to the page itself.
}

// The executable's folder as UTF-8, or empty text when its path cannot be read.
std::string resourceDir() { return win::utf8(exeDir()); }

// There are three ways into the browser fallback: no usable loader or runtime, no window, or a
// WebView2 start failure found in w.failure after the loop ends. After a normal close this returns
// 0.
int runWindow(const PackagedFiles& files, const HostConfig& config, WindowHooks hooks) {
  Loader loader = loadWebView2();
  if (!loader.create) return runInBrowser(files, config, loader.problem);

  // An apartment-threaded COM for this thread, which runs the window, WebView2's callbacks and the
  // dialogs.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // Static so that it outlives the window and any pending tasks, and so that g_window can point to
  // it.
  static Window w;
  g_window = &w;
  w.files = &files;
  w.config = config;
  w.hooks = hooks;
  if (!config.resourceDir.empty()) w.modelsDir = joinPathText(config.resourceDir, "modelos");

  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = windowProc;
  cls.hInstance = instance;
  cls.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  cls.hIconSm = cls.hIcon;
  cls.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  cls.lpszClassName = L"TrazaliaMain";
  RegisterClassExW(&cls);
  // The initial client area is 1440x900 at 96 DPI, scaled by the system DPI and then grown by the
  // frame; at 144 DPI, for example, it is 2160x1350.
  UINT dpi = GetDpiForSystem();
  if (dpi == 0) dpi = 96;
  RECT frame{0, 0, MulDiv(1440, static_cast<int>(dpi), 96), MulDiv(900, static_cast<int>(dpi), 96)};
  AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
  w.hwnd = CreateWindowExW(0, cls.lpszClassName, L"Trazalia", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                           frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
  if (!w.hwnd) return runInBrowser(files, config, "no se pudo crear la ventana");
  // The owner is set before Commands is made, so the system dialogs open over the window. A
  // dialogs hook from WindowHooks replaces them entirely.
  w.dialogs.setOwner(w.hwnd);
  w.commands = std::make_unique<Commands>(config, hooks.dialogs ? *hooks.dialogs : w.dialogs, w.launcher, runOffThread);
  ShowWindow(w.hwnd, SW_SHOWNORMAL);
  UpdateWindow(w.hwnd);
  // Starts the WebView2 chain, whose callbacks arrive through the message loop below.
  startWebView(w, loader.create);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (!w.failure.empty()) return runInBrowser(files, config, w.failure);
  return 0;
}

}  // namespace trazalia::host
