// The Linux window: GTK 3 with WebKitGTK. The packaged files are served from
// memory under the application's own scheme with the cross-origin isolation
// headers; POSTs to /__invoke/<command> from our own page reach the commands.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "../platform.h"
#include "percent.h"

namespace trazalia::host {
namespace {

// Every scheme response gets these through `finish`, including errors and dropped files.
void addIsolationHeaders(SoupMessageHeaders* h) {
  soup_message_headers_append(h, "Cross-Origin-Opener-Policy", "same-origin");
  soup_message_headers_append(h, "Cross-Origin-Embedder-Policy", "require-corp");
  soup_message_headers_append(h, "Cross-Origin-Resource-Policy", "same-origin");
  soup_message_headers_append(h, "Cache-Control", "no-cache");
}

// Takes ownership of `body` and releases it at the end. Callers pass a freshly made GBytes. The
// stream and response references are dropped after finishing because the request keeps what it
// needs.
void finish(WebKitURISchemeRequest* request, int status, const std::string& type, GBytes* body) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  addIsolationHeaders(headers);
  // The header list replaces the response's own, type included.
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// Plain-text replies for 403, 404 and 405, and for command errors via `answer`.
void finishText(WebKitURISchemeRequest* request, int status, const std::string& text) {
  finish(request, status, "text/plain; charset=utf-8", g_bytes_new(text.data(), text.size()));
}

// Reads until end (0) or error (negative). An error ends the body at whatever was read, and a null
// stream gives an empty body.
std::vector<std::uint8_t> readAll(GInputStream* in) {
  std::vector<std::uint8_t> out;
  if (!in) return out;
  std::uint8_t buf[65536];
  for (;;) {
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// The system's dialogs, without blocking the interface thread.
class GtkDialogs final : public Dialogs {
 public:
  // `parent_` makes every dialog transient for the main window.
  explicit GtkDialogs(GtkWindow* parent) : parent_(parent) {}

  // GTK itself asks before overwriting. The filter uses "*." plus the pattern, so "svg" becomes
  // "*.svg", and it is added only when a filter name is given.
  void saveFile(const SaveDialogRequest& req, std::function<void(std::optional<std::string>)> done) override {
    GtkFileChooserNative* d = gtk_file_chooser_native_new(req.title.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                          "_Guardar", "_Cancelar");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, req.proposedName.c_str());
    if (!req.filterName.empty()) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, req.filterName.c_str());
      gtk_file_filter_add_pattern(filter, ("*." + req.filterPattern).c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    run(d, std::move(done));
  }

  void pickFolder(const std::string& title, std::function<void(std::optional<std::string>)> done) override {
    GtkFileChooserNative* d = gtk_file_chooser_native_new(title.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                          "_Elegir", "_Cancelar");
    run(d, std::move(done));
  }

  // A small modal list of the ports; answers through its response signal,
  // so the interface keeps running while it is open.
  void pickSerialPort(const std::string& title, const std::vector<SerialPortInfo>& ports,
                      std::function<void(std::optional<std::size_t>)> done) override {
    // With no ports, the list stays null and "Conectar" is made insensitive, so the callback can
    // only receive nullopt.
    GtkWidget* dialog = gtk_dialog_new_with_buttons(
        title.c_str(), parent_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        "_Cancelar", GTK_RESPONSE_CANCEL, "_Conectar", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_default_size(GTK_WINDOW(dialog), 460, -1);
    GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_set_spacing(GTK_BOX(box), 8);
    GtkWidget* list = nullptr;
    if (ports.empty()) {
      GtkWidget* none = gtk_label_new(
          "No se encontró ningún puerto serie. Conecta el plotter por USB, enciéndelo y vuelve a intentarlo.");
      gtk_label_set_line_wrap(GTK_LABEL(none), TRUE);
      gtk_label_set_xalign(GTK_LABEL(none), 0);
      gtk_box_pack_start(GTK_BOX(box), none, FALSE, FALSE, 0);
      gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT, FALSE);
    } else {
      GtkWidget* hint = gtk_label_new("Elige el puerto al que está conectado el plotter:");
      gtk_label_set_xalign(GTK_LABEL(hint), 0);
      gtk_box_pack_start(GTK_BOX(box), hint, FALSE, FALSE, 0);
      list = gtk_list_box_new();
      gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_BROWSE);
      for (const auto& port : ports) {
        // Device names come from the hardware: plain text, never markup.
        GtkWidget* label = gtk_label_new(port.label.c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
        g_object_set(label, "margin", 6, nullptr);
        gtk_list_box_insert(GTK_LIST_BOX(list), label, -1);
      }
      // Browse mode plus preselecting row 0 means "Conectar" without a click answers index 0.
      gtk_list_box_select_row(GTK_LIST_BOX(list), gtk_list_box_get_row_at_index(GTK_LIST_BOX(list), 0));
      // Activating a row (double click or Enter) answers as if "Conectar" were pressed.
      g_signal_connect(list, "row-activated", G_CALLBACK(+[](GtkListBox*, GtkListBoxRow*, gpointer d) {
                         gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
                       }),
                       dialog);
      GtkWidget* frame = gtk_frame_new(nullptr);
      gtk_container_add(GTK_CONTAINER(frame), list);
      gtk_box_pack_start(GTK_BOX(box), frame, TRUE, TRUE, 0);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    }
    struct Pending {
      std::function<void(std::optional<std::size_t>)> done;
      GtkWidget* list;
    };
    // The dialog owns Pending through its object data; the destroy notify deletes it when the
    // dialog is destroyed.
    auto* pending = new Pending{std::move(done), list};
    g_object_set_data_full(G_OBJECT(dialog), "trazalia-pending", pending,
                           +[](gpointer p) { delete static_cast<Pending*>(p); });
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer) {
                       auto* p = static_cast<Pending*>(g_object_get_data(G_OBJECT(d), "trazalia-pending"));
                       if (!p || !p->done) return;
                       std::optional<std::size_t> chosen;
                       if (response == GTK_RESPONSE_ACCEPT && p->list) {
                         GtkListBoxRow* row = gtk_list_box_get_selected_row(GTK_LIST_BOX(p->list));
                         // Rows were inserted in the order of `ports`, so the row index is the
                         // index into that vector.
                         if (row) chosen = static_cast<std::size_t>(gtk_list_box_row_get_index(row));
                       }
                       // `done` is moved out before gtk_widget_destroy frees Pending. Clearing it
                       // makes any later response signal return at the check above.
                       auto done = std::move(p->done);
                       p->done = nullptr;
                       gtk_widget_destroy(GTK_WIDGET(d));
                       done(chosen);
                     }),
                     nullptr);
    gtk_widget_show_all(dialog);
  }

 private:
  // The callback is boxed on the heap because the signal carries only a pointer. It is deleted
  // after the single response, and the native dialog (owned by whoever created it) is unref'd
  // there too.
  static void run(GtkFileChooserNative* d, std::function<void(std::optional<std::string>)> done) {
    auto* cb = new std::function<void(std::optional<std::string>)>(std::move(done));
    g_signal_connect(d, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                       auto* fn = static_cast<std::function<void(std::optional<std::string>)>*>(data);
                       std::optional<std::string> path;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         // GTK hands back the file name in the file system's bytes, converted with
                         // utf8Lossy and then freed with g_free.
                         if (char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                           path = utf8Lossy(f);
                           g_free(f);
                         }
                       }
                       (*fn)(path);
                       delete fn;
                       g_object_unref(dialog);
                     }),
                     cb);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
  }

  GtkWindow* parent_;
};

// Opens addresses in the default browser through GIO: no shell involved.
class GioLauncher final : public Launcher {
 public:
  // Returns empty text on success, otherwise GIO's message or a Spanish fallback.
  std::string openUrl(const std::string& url) override {
    GError* err = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) return {};
    std::string text = err ? err->message : "no se pudo abrir el enlace";
    if (err) g_error_free(err);
    return text;
  }
};

// Work on a thread of its own; the reply comes back on the interface thread.
void runOffThread(std::function<Reply()> work, std::function<void(Reply)> done) {
  std::thread([work = std::move(work), done = std::move(done)]() mutable {
    auto* payload = new std::pair<Reply, std::function<void(Reply)>>(work(), std::move(done));
    g_main_context_invoke(
        nullptr,
        +[](gpointer data) -> gboolean {
          auto* p = static_cast<std::pair<Reply, std::function<void(Reply)>>*>(data);
          p->second(std::move(p->first));
          delete p;
          return G_SOURCE_REMOVE;
        },
        payload);
  }).detach();
}

// Lives on runWindow's stack for the whole of gtk_main. Its address is the data of the scheme
// handler, the signals and the view's "trazalia-window" entry.
struct Window {
  const PackagedFiles* files = nullptr;
  // The installation's "modelos" folder: models a user adds are served from it.
  std::string modelsDir;
  std::unique_ptr<Commands> commands;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WindowHooks hooks;
  bool loaded = false;
  // Files dropped on the window, served once each under /__drop/<token>.
  std::map<std::string, std::string> dropped;
  unsigned dropCounter = 0;
};

bool fromOurPage(Window* w, WebKitURISchemeRequest* request) {
  if (webkit_uri_scheme_request_get_web_view(request) != w->view) return false;
  const char* uri = webkit_web_view_get_uri(w->view);
  if (!uri || std::strncmp(uri, "trazalia://app/", 15) != 0) return false;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = h ? soup_message_headers_get_one(h, "Origin") : nullptr;
  return !origin || std::strcmp(origin, kAppOrigin) == 0;
}

// Errors become 400 with the message as text, which the bridge script throws as the rejection
// value. Bytes and JSON become 200 with the matching content type.
void answer(WebKitURISchemeRequest* request, const Reply& r) {
  if (r.kind == Reply::Kind::Error) return finishText(request, 400, r.error);
  if (r.kind == Reply::Kind::Bytes)
    return finish(request, 200, "application/octet-stream", g_bytes_new(r.bytes.data(), r.bytes.size()));
  finish(request, 200, "application/json", g_bytes_new(r.json.data(), r.json.size()));
}

// Each refusal is answered immediately. Otherwise the request is converted into a Request and
// handed to Commands, which may answer later.
void onInvoke(Window* w, WebKitURISchemeRequest* request, const std::string& command) {
  if (!fromOurPage(w, request)) return finishText(request, 403, "origen no permitido");
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::strcmp(method, "POST") != 0) return finishText(request, 405, "use POST");
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  Request req;
  if (h) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) {
      std::string key = name;
      // Names are lowercased so lookups such as "content-type" match any spelling. A repeated
      // header keeps its last value.
      for (char& c : key) c = static_cast<char>(g_ascii_tolower(c));
      req.headers[key] = value;
    }
  }
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  std::vector<std::uint8_t> bytes = readAll(body);
  if (body) g_object_unref(body);
  auto type = req.headers.find("content-type");
  // rfind(..., 0) == 0 is a prefix test, so "application/octet-stream; x=y" still counts as raw.
  // Anything else is taken as JSON text.
  req.raw = type != req.headers.end() && type->second.rfind("application/octet-stream", 0) == 0;
  if (req.raw) req.body = std::move(bytes);
  else req.json.assign(bytes.begin(), bytes.end());
  // The extra reference keeps the request alive until the reply arrives, possibly from
  // runOffThread; the reply callback drops it after answering.
  g_object_ref(request);
  w->commands->invoke(command, req, [request](Reply r) {
    answer(request, r);
    g_object_unref(request);
  });
}

// Routes by path prefix: "/__invoke/" (10 bytes), then "/__drop/" (8 bytes), then the packaged
// files.
void onScheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* w = static_cast<Window*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.rfind("/__invoke/", 0) == 0) {
    // A malformed escape or invalid UTF-8 in the command name gives an empty name, which Commands
    // receives as it is.
    std::string name = percentDecode(path.substr(10)).value_or("");
    return onInvoke(w, request, name);
  }
  if (path.rfind("/__drop/", 0) == 0) {
    auto it = w->dropped.find(path.substr(8));
    // An unknown token and a foreign requester get the same 404.
    if (it == w->dropped.end() || !fromOurPage(w, request)) return finishText(request, 404, "No encontrado");
    std::string file = it->second;
    // The token is spent before the read, so a failed read cannot be retried under it.
    w->dropped.erase(it);
    gchar* contents = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(file.c_str(), &contents, &size, nullptr))
      return finishText(request, 404, "No encontrado");
    // g_bytes_new_take adopts the buffer from g_file_get_contents, so no copy is made.
    return finish(request, 200, "application/octet-stream", g_bytes_new_take(contents, size));
  }
  // User models are looked up in modelsDir, which is empty when no resource folder is known.
  auto served = w->files->serve(path, w->modelsDir);
  if (!served) return finishText(request, 404, "No encontrado");
  finish(request, 200, served->mime, g_bytes_new(served->body.data(), served->body.size()));
}

// Only our own pages are shown; everything else (file:, other sites, new
// windows) is refused.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves response decisions to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && std::strncmp(uri, "trazalia://app/", 15) == 0)
    return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A file drop on the window: WebKitGTK does not give the page the files'
// contents, so the Host takes the drop and hands the files over.
void handOverDrop(Window* w, gchar** uris, int x, int y) {
  std::string list = "[";
  for (gchar** u = uris; u && *u; ++u) {
    gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
    if (!file) continue;
    if (!g_file_test(file, G_FILE_TEST_IS_REGULAR)) {
      g_free(file);
      continue;
    }
    // A counter followed by a random number, so two drops never reuse a token and a token cannot
    // be predicted from the counter alone.
    std::string token = std::to_string(++w->dropCounter) + "-" + std::to_string(g_random_int());
    w->dropped[token] = file;
    gchar* base = g_path_get_basename(file);
    if (list.size() > 1) list += ",";
    list += "{\"name\":" + jsonString(utf8Lossy(base)) + ",\"url\":\"/__drop/" + token + "\",\"type\":\"\"}";
    g_free(base);
    g_free(file);
  }
  list += "]";
  std::string js = "window.trazaliaHost.dropFiles(" + list + "," + std::to_string(x) + "," + std::to_string(y) + ")";
  webkit_web_view_evaluate_javascript(w->view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Claims only drops that offer "text/uri-list". The flag tells onDragDataReceived that this
// handler asked for the data.
gboolean onDragDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  GdkAtom uriList = gdk_atom_intern_static_string("text/uri-list");
  GList* targets = gdk_drag_context_list_targets(context);
  if (!g_list_find(targets, GDK_ATOM_TO_POINTER(uriList))) return FALSE;  // not files: the web view handles it
  g_object_set_data(G_OBJECT(widget), "trazalia-drop", GINT_TO_POINTER(1));
  gtk_drag_get_data(widget, context, uriList, time);
  return TRUE;
}

void onDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint,
                        guint time, gpointer user) {
  // Data GTK delivers for other reasons is left to the web view. The flag is cleared so one
  // request is consumed once.
  if (!g_object_get_data(G_OBJECT(widget), "trazalia-drop")) return;
  g_object_set_data(G_OBJECT(widget), "trazalia-drop", nullptr);
  // Stops the web view's own handler from also acting on this drop.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  gchar** uris = gtk_selection_data_get_uris(data);
  (void)user;
  // Goes through handOverDroppedFiles, which finds the Window through the view's "trazalia-window"
  // data.
  handOverDroppedFiles(widget, uris, x, y);
  g_strfreev(uris);
  // Reports success with no delete of the source files.
  gtk_drag_finish(context, TRUE, FALSE, time);
}

}  // namespace

// Does nothing for a view without the "trazalia-window" data set by runWindow.
void handOverDroppedFiles(void* webView, char** uris, int x, int y) {
  auto* w = static_cast<Window*>(g_object_get_data(G_OBJECT(webView), "trazalia-window"));
  if (w) handOverDrop(w, uris, x, y);
}

// The folder holding the running executable, or empty text if /proc/self/exe cannot be read.
std::string resourceDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().string();
}

// Order matters here. Commands exists before the view, the scheme handler is registered on the
// context before the first load, and the bridge script is injected at document start. The function
// blocks in gtk_main until the window is destroyed, keeping `w` valid for every callback.
int runWindow(const PackagedFiles& files, const HostConfig& config, WindowHooks hooks) {
  gtk_init(nullptr, nullptr);
  Window w;
  w.files = &files;
  if (!config.resourceDir.empty()) w.modelsDir = config.resourceDir + "/modelos";
  w.hooks = hooks;

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.window), "Trazalia");
  gtk_window_set_default_size(GTK_WINDOW(w.window), 1440, 900);
  GdkGeometry minimum{};
  minimum.min_width = 1000;
  minimum.min_height = 640;
  gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(w.window), TRUE);
  g_signal_connect(w.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // The program's icon, drawn from the packaged one.
  if (auto icon = files.lookup("/icon.svg"); icon && icon->path == "/icon.svg") {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_set_size(loader, 128, 128);
    if (gdk_pixbuf_loader_write(loader, icon->body.data(), icon->body.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(GTK_WINDOW(w.window), pixbuf);
    }
    g_object_unref(loader);
  }

  // A new GtkDialogs is made on each call. Test hooks can supply other dialogs in place of the
  // system ones.
  static GtkDialogs* systemDialogs = nullptr;
  systemDialogs = new GtkDialogs(GTK_WINDOW(w.window));
  static GioLauncher launcher;
  w.commands = std::make_unique<Commands>(config, hooks.dialogs ? *hooks.dialogs : *systemDialogs, launcher,
                                          runOffThread);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "trazalia", onScheme, &w, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marks the scheme as secure and allows it in CORS requests, so the page and its fetches to the
  // scheme are handled accordingly.
  webkit_security_manager_register_uri_scheme_as_secure(security, "trazalia");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "trazalia");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(bridgeScript().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_webgl(settings, TRUE);
  // The page's console (the technical detail behind a failure the user saw
  // in Spanish) goes to the Host's standard output, its log.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  g_object_set_data(G_OBJECT(w.view), "trazalia-window", &w);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
  g_signal_connect(w.view, "drag-drop", G_CALLBACK(onDragDrop), &w);
  g_signal_connect(w.view, "drag-data-received", G_CALLBACK(onDragDataReceived), &w);
  // Calls onLoaded once, on the first finished load only.
  g_signal_connect(w.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     if (event != WEBKIT_LOAD_FINISHED || win->loaded) return;
                     win->loaded = true;
                     if (win->hooks.onLoaded) win->hooks.onLoaded(win->view);
                   }),
                   &w);

  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  webkit_web_view_load_uri(w.view, kStartPage);
  gtk_widget_show_all(w.window);
  gtk_main();
  return 0;
}

}  // namespace trazalia::host
