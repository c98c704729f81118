// The real window under a virtual display: the packaged start page loads in
// WebKitGTK and the page reaches the Host through window.trazaliaHost.invoke
// (JSON commands, a raw write through a granted path with the dialog answered
// by a double, raw reads), dropped files are handed over, and foreign
// navigations are refused. Saves a screenshot of the window.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "fonts/font_scanner.h"
#include "platform/platform.h"
#include "run_in_page.h"

// Together with the end symbol on the next line, this marks the packaged blob linked into the
// test; its length is the distance between the two addresses.
extern "C" const unsigned char trazalia_packaged_start[];
extern "C" const unsigned char trazalia_packaged_end[];

using namespace trazalia::host;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// A Dialogs double that answers at once, inside the call itself: save dialogs take queued answers
// in order, and every other dialog declines.
class AnsweringDialogs : public Dialogs {
 public:
  // Answers are consumed from the front, one per save dialog; a nullopt entry answers as a cancel.
  std::deque<std::optional<std::string>> answers;
  // Counts every dialog the Host opened, of any kind, so the tests can check how many times the
  // user would have been asked.
  int shown = 0;
  void saveFile(const SaveDialogRequest&, std::function<void(std::optional<std::string>)> done) override {
    ++shown;
    // With answers {path, nullopt}, the first save gets path, the second gets nullopt, and any
    // later save also gets nullopt because the queue is empty.
    auto a = answers.empty() ? std::nullopt : answers.front();
    if (!answers.empty()) answers.pop_front();
    done(a);
  }
  void pickFolder(const std::string&, std::function<void(std::optional<std::string>)> done) override {
    ++shown;
    done(std::nullopt);
  }
  void pickSerialPort(const std::string&, const std::vector<SerialPortInfo>&,
                      std::function<void(std::optional<std::size_t>)> done) override {
    ++shown;
    done(std::nullopt);
  }
};

// Runs in the page once it says "Listo"; answers with a JSON summary.
const char* kPageScript = R"JS(
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));
  for (let i = 0; i < 200 && document.getElementById('st-msg')?.textContent !== 'Listo'; i++) await wait(50);
  const host = window.trazaliaHost;
  const t = (p) => p.then(
    (v) => ({ ok: v instanceof Uint8Array ? { bytes: v.length, head: Array.from(v.slice(0, 4)) } : v }),
    (e) => ({ error: String(e), type: typeof e }));
  const r = { listo: document.getElementById('st-msg').textContent, hasHost: !!host,
              isolated: self.crossOriginIsolated, sab: typeof SharedArrayBuffer };
  r.fonts = await t(host.invoke('fuentes_sistema', {}));
  r.modelBad = await t(host.invoke('leer_modelo', { nombre: 'a/b' }));
  r.modelMissing = await t(host.invoke('leer_modelo', { nombre: 'isnet-general-use' }));
  r.destBad = await t(host.invoke('elegir_destino', { nombres: ['a/b.png'] }));
  const dest = await host.invoke('elegir_destino', { nombres: ['prueba.bin'] });
  r.dest = dest;
  const data = new Uint8Array(3 * 1024 * 1024);
  for (let i = 0; i < data.length; i++) data[i] = (i * 31 + (i >> 11)) & 255;
  const start = performance.now();
  r.write = await t(host.invoke('escribir_archivo', data, { headers: { 'x-ruta': encodeURIComponent(dest[0]) } }));
  r.writeMs = performance.now() - start;
  r.writeAgain = await t(host.invoke('escribir_archivo', data, { headers: { 'x-ruta': encodeURIComponent(dest[0]) } }));
  r.unknown = await t(host.invoke('borrar_todo', {}));
  const f = r.fonts.ok && r.fonts.ok[0];
  if (f) r.font = await t(host.invoke('leer_fuente_sistema', { ruta: f.ruta, indice: f.indice }));
  // A drop hands the files to the page as an ordinary drop event.
  r.dropped = await new Promise((resolve) => {
    window.addEventListener('drop', async (e) => {
      const files = [...e.dataTransfer.files];
      resolve(await Promise.all(files.map(async (x) => ({ name: x.name, size: x.size, text: (await x.text()).slice(0, 5) }))));
    }, { once: true });
    window.__pedirSoltar = true;
  });
  return JSON.stringify(r);
)JS";

// State shared between the test body and the C callbacks, passed by address as their user data, so
// it must outlive the main loop that runWindow runs.
struct Session {
  // Null until onLoaded stores the loaded view; every callback reaches the page through it.
  WebKitWebView* view = nullptr;
  // Exactly one of result and error is filled once the page script finishes; the drop poller stops
  // when either is non-empty.
  std::string result;
  std::string error;
  std::string uriAfterFileNavigation;
  std::string screenshot;
  // Written by the test before the run and handed to the page as a drop; its 41 bytes are checked
  // on the page side.
  fs::path dropFile;
};

// Runs after the page script has answered: it asks the page to leave for a local file, waits,
// records where the view is, saves a snapshot and only then ends the main loop.
void finishAll(Session* run) {
  // A page-initiated navigation to a local file must be refused.
  webkit_web_view_evaluate_javascript(run->view, "location.href = 'file:///etc/hostname'", -1, nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  // The 800 ms give the navigation attempt time to go through or be refused before the URI is
  // read.
  g_timeout_add(800, +[](gpointer data) -> gboolean {
    auto* r = static_cast<Session*>(data);
    r->uriAfterFileNavigation = webkit_web_view_get_uri(r->view);
    // Only the visible region is captured; the PNG lands at run.screenshot.
    webkit_web_view_get_snapshot(r->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 +[](GObject* src, GAsyncResult* res, gpointer d) {
                                   auto* rr = static_cast<Session*>(d);
                                   GError* err = nullptr;
                                   cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
                                   if (s) {
                                     cairo_surface_write_to_png(s, rr->screenshot.c_str());
                                     cairo_surface_destroy(s);
                                   } else if (err) {
                                     // On failure no PNG is written, and the later check that the
                                     // screenshot exists fails.
                                     g_error_free(err);
                                   }
                                   // Both snapshot outcomes quit here, so the run always ends
                                   // through this callback once the page script is done.
                                   gtk_main_quit();
                                 },
                                 r);
    return G_SOURCE_REMOVE;
  }, run);
}

}  // namespace

TEST(Window, StartPageAndBridge) {
  // mkdtemp replaces the XXXXXX in place, which works because data() of a std::string is writable.
  std::string tmpl = (fs::temp_directory_path() / "trazalia-window-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  fs::path dir = tmpl;
  fs::create_directories(dir / "fonts");
  // A real font from the machine, if it has one, stands in for the installed fonts.
  for (const char* candidate : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"}) {
    // Only the first candidate found is copied; with neither present the fonts folder stays empty
    // and the font checks further down are skipped.
    if (fs::exists(candidate)) {
      fs::copy_file(candidate, dir / "fonts" / fs::path(candidate).filename());
      break;
    }
  }
  // Set before the window is made; the test expects typeof SharedArrayBuffer to be "function" in
  // the page.
  setenv("JSC_useSharedArrayBuffer", "1", 1);

  PackagedFiles files(std::span<const std::uint8_t>(
      trazalia_packaged_start, static_cast<std::size_t>(trazalia_packaged_end - trazalia_packaged_start)));
  // Keys carry a leading slash, the form the packing tool gives each relative path.
  ASSERT_TRUE(files.contains("/index.html"));

  AnsweringDialogs dialogs;
  // The single answer serves the one valid elegir_destino; the invalid name is refused before any
  // dialog, so shown ends at 1.
  dialogs.answers = {(dir / "prueba.bin").string()};
  HostConfig config;
  config.resourceDir = dir.string();
  config.fontDirs = {(dir / "fonts").string()};

  Session run;
  // TRAZALIA_TEST_OUTPUT comes from the build; the screenshot is kept there after the temporary
  // folder is removed.
  run.screenshot = (fs::path(TRAZALIA_TEST_OUTPUT) / "host-window.png").string();
  run.dropFile = dir / "soltado.svg";
  // The text is 41 bytes: "<svg " is 5, "xmlns=" 6, the quoted namespace 28 and "/>" 2, matching
  // the size the drop check expects.
  std::ofstream(run.dropFile) << "<svg xmlns='http://www.w3.org/2000/svg'/>";

  WindowHooks hooks;
  hooks.dialogs = &dialogs;
  // The callback receives the view as void*; storing it lets finishAll and the drop poller reach
  // the same page.
  hooks.onLoaded = [&run](void* v) {
    run.view = WEBKIT_WEB_VIEW(v);
    // The script runs as the body of an async function, so its top-level await and return work and
    // the promise's value arrives in the finish callback below.
    webkit_web_view_call_async_javascript_function(
        run.view, kPageScript, -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer data) {
          auto* r = static_cast<Session*>(data);
          GError* err = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
          if (value) {
            // The page returns JSON.stringify output, so the string form of the value is the whole
            // summary.
            char* text = jsc_value_to_string(value);
            r->result = text;
            g_free(text);
            g_object_unref(value);
          } else {
            // "sin resultado" covers a failed call that brings no GError.
            r->error = err ? err->message : "sin resultado";
            if (err) g_error_free(err);
          }
          // Called on success and on failure, so the navigation check, snapshot and quit always
          // follow.
          finishAll(r);
        },
        &run);
    // Once the page waits for it, drop a file on the window the way the Host
    // does after a real drag.
    g_timeout_add(100, +[](gpointer data) -> gboolean {
      auto* r = static_cast<Session*>(data);
      // Asks every 100 ms whether the page has installed its drop listener and raised
      // window.__pedirSoltar.
      webkit_web_view_evaluate_javascript(
          r->view, "!!window.__pedirSoltar", -1, nullptr, nullptr, nullptr,
          +[](GObject* src, GAsyncResult* res, gpointer d) {
            auto* rr = static_cast<Session*>(d);
            JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
            bool ready = v && jsc_value_to_boolean(v);
            if (v) g_object_unref(v);
            // Evaluations are asynchronous and can overlap; the "soltado" flag on the view makes
            // sure the file is handed over once even if several polls see the page ready.
            if (!ready || g_object_get_data(G_OBJECT(rr->view), "soltado")) return;
            g_object_set_data(G_OBJECT(rr->view), "soltado", GINT_TO_POINTER(1));
            // A NULL-terminated array of file URIs, here holding the one test file.
            gchar* uri = g_filename_to_uri(rr->dropFile.c_str(), nullptr, nullptr);
            gchar* uris[] = {uri, nullptr};
            // The page's drop listener then resolves with each file's name, size and first five
            // characters.
            handOverDroppedFiles(rr->view, uris, 400, 300);
            g_free(uri);
          },
          r);
      // Polling continues until the page script has finished either way.
      return r->result.empty() && r->error.empty() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }, &run);
  };
  // A 90-second guard ends the main loop if nothing else does; the assertions below then fail on
  // an empty result.
  g_timeout_add_seconds(90, +[](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);

  // Runs until a callback calls gtk_main_quit; everything below reads what the callbacks stored in
  // run and dialogs.
  runWindow(files, config, hooks);

  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_FALSE(run.result.empty());
  json r = json::parse(run.result);
  EXPECT_EQ(r["listo"], "Listo");
  EXPECT_EQ(r["hasHost"], true);
  EXPECT_EQ(r["sab"], "function") << "SharedArrayBuffer";
  EXPECT_EQ(r["modelBad"]["error"], "nombre de modelo no válido");
  EXPECT_EQ(r["modelBad"]["type"], "string");  // every error is one text
  EXPECT_EQ(r["modelMissing"]["error"], "modelo no incluido en esta instalación");
  EXPECT_EQ(r["destBad"]["error"], "nombre de archivo no válido");
  // The dialog's answer comes back as the chosen destination, a one-element array.
  EXPECT_EQ(r["dest"], json::array({(dir / "prueba.bin").string()}));
  EXPECT_EQ(r["write"]["ok"], nullptr);
  // The test expects the path granted by the dialog to accept one write only; repeating it is
  // refused.
  EXPECT_EQ(r["writeAgain"]["error"], "ruta no autorizada");
  EXPECT_EQ(r["unknown"]["error"], "orden desconocida: borrar_todo");
  // Only the valid destination request reached a dialog.
  EXPECT_EQ(dialogs.shown, 1);
  // The 3 MiB written arrived intact.
  std::ifstream in(dir / "prueba.bin", std::ios::binary);
  std::vector<unsigned char> got((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(got.size(), 3u * 1024 * 1024);
  bool same = true;
  // Same pattern as the page script: at i = 2048, 2048 * 31 + (2048 >> 11) = 63489, and 63489 &
  // 255 = 1.
  for (std::size_t i = 0; i < got.size() && same; ++i) same = got[i] == ((i * 31 + (i >> 11)) & 255);
  EXPECT_TRUE(same);
  // Timing and cross-origin isolation are printed, not asserted.
  std::cout << "escritura de 3 MiB por el puente: " << r["writeMs"].get<double>() << " ms; aislamiento entre orígenes: "
            << r["isolated"] << "\n";
  // Font checks run only when a system font was copied in.
  if (!fs::is_empty(dir / "fonts")) {
    ASSERT_TRUE(r["fonts"]["ok"].is_array());
    EXPECT_FALSE(r["fonts"]["ok"].empty());
    EXPECT_GT(r["font"]["ok"]["bytes"].get<int>(), 1000);
    // 0, 1, 0, 0 is the version tag at the start of a TrueType font, read through the Host as raw
    // bytes.
    EXPECT_EQ(r["font"]["ok"]["head"], json::array({0, 1, 0, 0}));
  }
  EXPECT_EQ(r["dropped"], json::parse(R"([{"name":"soltado.svg","size":41,"text":"<svg "}])"));
  // rfind with position 0 returning 0 means the URI starts with the app's own scheme, so the file
  // navigation did not happen.
  EXPECT_EQ(run.uriAfterFileNavigation.rfind("trazalia://app/", 0), 0u) << run.uriAfterFileNavigation;
  EXPECT_TRUE(fs::exists(run.screenshot));
  fs::remove_all(dir);
}

// Opens one window with the given config and dialogs, runs script after the start page says
// "Listo", and returns the script's returned string and any error, one of which is empty.
std::pair<std::string, std::string> runInPage(const HostConfig& config, Dialogs* dialogs, const char* script) {
  setenv("JSC_useSharedArrayBuffer", "1", 1);
  PackagedFiles files(std::span<const std::uint8_t>(
      trazalia_packaged_start, static_cast<std::size_t>(trazalia_packaged_end - trazalia_packaged_start)));
  std::string result, error;
  // Pointers to this function's locals, passed as callback data; valid because runWindow returns
  // before the function does.
  struct Out {
    std::string* result;
    std::string* error;
    const char* script;
  } out{&result, &error, script};
  WindowHooks hooks;
  hooks.dialogs = dialogs;
  hooks.onLoaded = [&out](void* v) {
    // The script must end with its own return; the prefix only waits for the start page.
    std::string body = std::string(R"JS(
      const wait = (ms) => new Promise((r) => setTimeout(r, ms));
      for (let i = 0; i < 200 && document.getElementById('st-msg')?.textContent !== 'Listo'; i++) await wait(50);
    )JS") + out.script;
    webkit_web_view_call_async_javascript_function(
        WEBKIT_WEB_VIEW(v), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer data) {
          auto* o = static_cast<Out*>(data);
          GError* err = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
          if (value) {
            char* t = jsc_value_to_string(value);
            *o->result = t;
            g_free(t);
            g_object_unref(value);
          } else {
            *o->error = err ? err->message : "sin resultado";
            if (err) g_error_free(err);
          }
          // Either outcome ends the run here, since no finishAll-style steps follow in this
          // helper.
          gtk_main_quit();
        },
        &out);
  };
  guint guard = g_timeout_add_seconds(90, +[](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  runWindow(files, config, hooks);
  // The guard is removed so a pending timer cannot quit the main loop of a later window run in the
  // same process.
  g_source_remove(guard);
  return {result, error};
}

fs::path makeTempDir(const char* prefix) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // An empty path signals failure; callers check for it.
  if (!mkdtemp(tmpl.data())) return {};
  return tmpl;
}

// Saving a project in the desktop edition: the Host's save dialog (answered
// by a double) and a raw write to a path with spaces and accents; the file is
// the project text byte for byte, and the next save asks again.
TEST(Window, ProjectSavedThroughTheHost) {
  fs::path dir = makeTempDir("trazalia-save");
  ASSERT_FALSE(dir.empty());
  fs::path target = dir / "mi diseño ñandú.trazalia";
  AnsweringDialogs dialogs;
  // The first save writes to target; the second is answered as cancelled, and the test expects the
  // Host to ask again rather than reuse the first path.
  dialogs.answers = {target.string(), std::nullopt};
  HostConfig config;
  config.resourceDir = dir.string();
  auto [result, error] = runInPage(config, &dialogs, R"JS(
    const { ed, shell, project } = window.trazalia;
    await ed.addText({ x: 200, y: 150 }, 'Letrero ñandú');
    ed.canvas.getActiveObject().exitEditing();
    const text = await project.buildProjectText();
    await shell.actions.saveProject.perform();
    const first = document.getElementById('toast').textContent;
    await shell.actions.saveProject.perform();
    const second = document.getElementById('toast').textContent;
    return JSON.stringify({ text, first, second });
  )JS");
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_FALSE(result.empty());
  json r = json::parse(result);
  EXPECT_EQ(r["first"], "Proyecto guardado en: " + target.string());
  EXPECT_EQ(r["second"], "No se guardó el proyecto (cancelado).");
  EXPECT_EQ(dialogs.shown, 2);  // a second save asks again
  std::ifstream in(target, std::ios::binary);
  std::string onDisk((std::istreambuf_iterator<char>(in)), {});
  // The file must equal byte for byte what buildProjectText produced in the page, accents
  // included.
  EXPECT_EQ(onDisk, r["text"].get<std::string>());
  EXPECT_NE(onDisk.find("Letrero ñandú"), std::string::npos);
  fs::remove_all(dir);
}

// A text in a font installed on the machine, read through the Host, converts
// to curves.
TEST(Window, InstalledFontTextConvertsToCurves) {
  const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  // Skipped rather than failed on a machine without this font.
  if (!fs::exists(font)) GTEST_SKIP() << "no installed font to read";
  fs::path dir = makeTempDir("trazalia-fonts");
  fs::create_directories(dir / "fonts");
  fs::copy_file(font, dir / "fonts" / "DejaVuSans.ttf");
  HostConfig config;
  config.resourceDir = dir.string();
  config.fontDirs = {(dir / "fonts").string()};
  auto [result, error] = runInPage(config, nullptr, R"JS(
    const { ed, shell, fonts } = window.trazalia;
    const family = fonts.getFamily('DejaVu Sans');
    ed.style.fontFamily = 'DejaVu Sans';
    const t = await ed.addText({ x: 300, y: 150 }, 'Señal');
    t.exitEditing();
    ed.canvas.setActiveObject(t);
    await shell.actions.toCurves.perform();
    const o = ed.canvas.getObjects()[0];
    return JSON.stringify({ origin: family && family.origin, type: o.type, name: o.name, commands: o.path ? o.path.length : 0 });
  )JS");
  ASSERT_TRUE(error.empty()) << error;
  json r = json::parse(result);
  // "sistema" is the origin the test expects for a family found in the configured font folders.
  EXPECT_EQ(r["origin"], "sistema");
  EXPECT_EQ(r["type"], "path");
  EXPECT_EQ(r["name"], "Texto 1 (curvas)");
  EXPECT_GT(r["commands"].get<int>(), 20);
  fs::remove_all(dir);
}

// Exporting in the desktop edition's web view: a PNG and a PDF go through the
// Host's save dialog and raw writes; the files on disk carry the resolution
// stamp and pass the PDF checker.
TEST(Window, ExportedFilesReachTheDisk) {
  fs::path dir = makeTempDir("trazalia-export");
  ASSERT_FALSE(dir.empty());
  fs::path png = dir / "cartel ñ.png", pdf = dir / "cartel ñ.pdf";
  AnsweringDialogs dialogs;
  // Answers are taken in export order: the PNG first, then the PDF.
  dialogs.answers = {png.string(), pdf.string()};
  HostConfig config;
  config.resourceDir = dir.string();
  auto [result, error] = runInPage(config, &dialogs, R"JS(
    const { ed } = window.trazalia;
    await ed.addText({ x: 200, y: 150 }, 'Rótulo');
    ed.canvas.getActiveObject().exitEditing();
    const ex = await window.trazalia.exporter();
    const toasts = [];
    ex.exportChoices.fmt = 'png';
    toasts.push(await ex.exportNow(ed), document.getElementById('toast').textContent);
    ex.exportChoices.fmt = 'pdf';
    toasts.push(await ex.exportNow(ed), document.getElementById('toast').textContent);
    return JSON.stringify(toasts);
  )JS");
  ASSERT_TRUE(error.empty()) << error;
  json r = json::parse(result);
  // Entries alternate: the value exportNow returned, then the toast shown after it.
  EXPECT_EQ(r[0], true);
  EXPECT_EQ(r[1], "Guardado en: " + png.string());
  EXPECT_EQ(r[2], true);
  EXPECT_EQ(r[3], "Guardado en: " + pdf.string());

  std::ifstream in(png, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(bytes.size(), 50u);
  // The PNG signature has "PNG" at bytes 1 to 3.
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, CRC 4), so a
  // pHYs chunk right after it has its length at 33 and its type at 37.
  EXPECT_EQ(bytes.substr(37, 4), "pHYs");
  // Reads four bytes as a big-endian unsigned number, the byte order PNG uses.
  auto be32 = [&](std::size_t at) {
    return (unsigned char)bytes[at] << 24 | (unsigned char)bytes[at + 1] << 16 | (unsigned char)bytes[at + 2] << 8 |
           (unsigned char)bytes[at + 3];
  };
  // Byte 41 is the first data field of pHYs; 150 / 0.0254 = 5905.5, rounded to 5906.
  EXPECT_EQ(be32(41), 5906u);  // 150 dpi in pixels per metre
  // qpdf exits with 0 when the check passes; the single quotes keep the space and accent in the
  // path together.
  std::string check = "qpdf --check '" + pdf.string() + "' > /dev/null 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0);
  fs::remove_all(dir);
}

// The colour engine in the desktop edition's web view: the packaged profiles
// load from the Host, a print shop profile is stored in the web view's own
// database and is still listed in the next window, and the plate view paints.
TEST(Window, ColourProfilesAreKeptAndThePlatesShow) {
  fs::path dir = makeTempDir("trazalia-colour");
  ASSERT_FALSE(dir.empty());
  HostConfig config;
  config.resourceDir = dir.string();
  auto [added, error] = runInPage(config, nullptr, R"JS(
    const { ed, colour, preview } = window.trazalia;
    const c = await colour();
    const bytes = new Uint8Array(await (await fetch('icc/FOGRA39L_coated.icc')).arrayBuffer());
    const entry = await c.addProfile(bytes, 'copia');
    const cmyk = await c.rgbToCmyk([0, 0, 0], { profile: entry.id, intent: 'perceptual', bpc: true });
    let refused = '';
    try { await c.addProfile(new Uint8Array(await (await fetch('icc/sRGB.icc')).arrayBuffer()), 'rgb'); } catch (e) { refused = e.message; }
    await preview.showPlate(0);
    await preview.settled();
    return JSON.stringify({ entry, cmyk, refused, toast: document.getElementById('toast').textContent });
  )JS");
  ASSERT_TRUE(error.empty()) << error;
  json r = json::parse(added);
  EXPECT_EQ(r["entry"]["name"], "FOGRA39L Coated");
  // Index 0 is the first channel of the converted colour.
  EXPECT_GT(r["cmyk"][0].get<double>(), 40);  // four-colour black through the profile
  EXPECT_EQ(r["refused"], "Este perfil es RGB. Para imprimir necesitas un perfil CMYK (el que te da la imprenta).");
  EXPECT_EQ(r["toast"], "Plancha Cian: lo más oscuro es 100 % de tinta.");

  // A second window with the same config; the test expects the profile added in the first window
  // to be listed here.
  auto [listed, error2] = runInPage(config, nullptr, R"JS(
    const c = await window.trazalia.colour();
    return JSON.stringify((await c.listProfiles()).map((p) => p.id));
  )JS");
  ASSERT_TRUE(error2.empty()) << error2;
  json ids = json::parse(listed);
  // The packaged profile the test expects listed first.
  EXPECT_EQ(ids[0], "fogra39");
  EXPECT_NE(std::find(ids.begin(), ids.end(), r["entry"]["id"]), ids.end());
  fs::remove_all(dir);
}
