// Background removal in the real web view: the AI worker and the inference
// runtime load from the application's own scheme, and the background model
// comes from the installation's "modelos" folder through the Host's
// leer_modelo, once per worker life. The model file is watched with inotify,
// so every read of it by the Host (an answer to leer_modelo, or the page
// fetching /models/… from that folder) is counted outside the page.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "run_in_page.h"

using namespace trazalia::host;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr int kW = 64, kH = 48;
// The dark rectangle of the test picture; the rest is light.
constexpr int kDarkX0 = 16, kDarkX1 = 48, kDarkY0 = 12, kDarkY1 = 36;

// The small stand-in for the background model (higher on dark pixels), made
// by the project's model script when it is not there yet.
fs::path testModel(std::string& whyMissing) {
  const fs::path root = TRAZALIA_SOURCE_DIR;
  const fs::path model = root / "build" / "test-models" / "isnet-general-use.onnx";
  if (fs::exists(model)) return model;
  if (std::system("command -v node > /dev/null 2>&1") != 0) {
    whyMissing = "falta node para crear build/test-models/isnet-general-use.onnx";
    return {};
  }
  const std::string cmd =
      "cd '" + root.string() + "' && node -e \"import('./scripts/build-models.mjs').then((m) => m.buildTestModels())\"";
  if (std::system(cmd.c_str()) != 0 || !fs::exists(model)) whyMissing = "no se pudo crear el modelo de prueba";
  return fs::exists(model) ? model : fs::path();
}

// Counts the times a file is opened, from the kernel's point of view.
class OpenCounter {
 public:
  explicit OpenCounter(const fs::path& file) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) watch_ = inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_CLOSE_NOWRITE);
  }
  ~OpenCounter() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0 && watch_ >= 0; }
  int opens() {
    alignas(inotify_event) char buf[4096];
    for (;;) {
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->mask & IN_OPEN) ++opens_;
        p += sizeof(inotify_event) + e->len;
      }
    }
    return opens_;
  }

 private:
  int fd_ = -1, watch_ = -1, opens_ = 0;
};

// Runs once the page is ready. Every call the page makes to the Host goes out
// as a fetch of /__invoke/<command>; the page's fetch is wrapped to note them.
// 1. The user removes the background with the panel's button.
// 2. The same worker makes a second mask (the Host is not asked again).
// 3. A request that times out ends the worker; the next mask asks again.
const char* kMatteScript = R"JS(
  const { ed } = window.trazalia;
  const asked = [];
  const pageFetch = window.fetch;
  window.fetch = function (input, init) {
    const url = String(input instanceof Request ? input.url : input);
    const at = url.indexOf('/__invoke/');
    if (at >= 0) asked.push(decodeURIComponent(url.slice(at + 10)));
    return pageFetch.call(this, input, init);
  };
  const models = () => asked.filter((c) => c === 'leer_modelo').length;
  const r = { inHost: !!window.trazaliaHost, isolated: self.crossOriginIsolated };

  // The picture: a dark rectangle on a light ground.
  const W = 64, H = 48;
  const c = document.createElement('canvas');
  c.width = W; c.height = H;
  const g = c.getContext('2d');
  g.fillStyle = 'rgb(235, 240, 230)';
  g.fillRect(0, 0, W, H);
  g.fillStyle = 'rgb(20, 30, 40)';
  g.fillRect(16, 12, 32, 24);
  const source = g.getImageData(0, 0, W, H);
  const img = await ed.addImage(c.toDataURL(), 'letrero');
  ed.canvas.setActiveObject(img);
  ed.emit('selection');

  document.querySelector('.tab[data-tab=image]').click();
  await wait(100);
  const button = [...document.querySelectorAll('#tab-image button')].find((b) => b.textContent.trim() === 'Quitar fondo con IA');
  r.button = !!button;
  if (!button) return JSON.stringify(r);
  const toast = document.getElementById('toast');
  toast.textContent = '';
  button.click();
  for (let i = 0; i < 1200 && !/Fondo quitado|No se pudo/.test(toast.textContent); i++) await wait(50);
  r.panelToast = toast.textContent;
  const el = ed.canvas.getActiveObject().getElement();
  const back = document.createElement('canvas');
  back.width = W; back.height = H;
  const bg = back.getContext('2d');
  bg.drawImage(el, 0, 0);
  r.alpha = Array.from(bg.getImageData(0, 0, W, H).data.filter((_, i) => i % 4 === 3));
  r.askedAfterPanel = models();

  const ai = await window.trazalia.ai();
  const second = await ai.matteAI(source);
  r.secondMask = Array.from(second.mask);
  r.ep = second.ep;
  r.askedAfterSecond = models();
  r.workerAfterSecond = ai.aiWorkerRunning();

  ai.setAiTimeout(1);
  r.timedOut = await ai.matteAI(source).then(() => 'respondió', (e) => e.message);
  r.workerAfterTimeOut = ai.aiWorkerRunning();
  ai.setAiTimeout(180000);
  const third = await ai.matteAI(source);
  r.thirdMask = Array.from(third.mask);
  r.askedAfterReset = models();
  r.asked = asked;
  window.fetch = pageFetch;
  return JSON.stringify(r);
)JS";

bool inDark(int x, int y) { return x >= kDarkX0 && x < kDarkX1 && y >= kDarkY0 && y < kDarkY1; }

// Pixels at least `margin` away from the rectangle's edge: those inside must
// be at least `high`, those outside at most `low`.
void expectDarkMarked(const json& values, const char* what, int high, int low, int margin = 3) {
  ASSERT_TRUE(values.is_array()) << what;
  ASSERT_EQ(values.size(), static_cast<std::size_t>(kW * kH)) << what;
  int wrongIn = 0, wrongOut = 0, checkedIn = 0, checkedOut = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      bool deepIn = inDark(x, y) && inDark(x - margin, y) && inDark(x + margin, y) && inDark(x, y - margin) &&
                    inDark(x, y + margin);
      bool farOut = !inDark(x, y) && !inDark(x - margin, y) && !inDark(x + margin, y) && !inDark(x, y - margin) &&
                    !inDark(x, y + margin) && !inDark(x - margin, y - margin) && !inDark(x + margin, y + margin) &&
                    !inDark(x - margin, y + margin) && !inDark(x + margin, y - margin);
      int v = values[static_cast<std::size_t>(y * kW + x)].get<int>();
      if (deepIn) {
        ++checkedIn;
        if (v < high) ++wrongIn;
      } else if (farOut) {
        ++checkedOut;
        if (v > low) ++wrongOut;
      }
    }
  EXPECT_GT(checkedIn, 400) << what;
  EXPECT_GT(checkedOut, 1000) << what;
  EXPECT_EQ(wrongIn, 0) << what << ": píxeles oscuros sin marcar";
  EXPECT_EQ(wrongOut, 0) << what << ": píxeles claros marcados";
}

}  // namespace

TEST(Window, BackgroundRemovalTakesTheInstalledModelOncePerWorker) {
  std::string whyMissing;
  const fs::path model = testModel(whyMissing);
  if (model.empty()) GTEST_SKIP() << whyMissing;

  fs::path dir = makeTempDir("trazalia-ia");
  ASSERT_FALSE(dir.empty());
  fs::create_directories(dir / "modelos");
  const fs::path installed = dir / "modelos" / "isnet-general-use.onnx";
  fs::copy_file(model, installed);
  OpenCounter reads(installed);
  ASSERT_TRUE(reads.ok());

  HostConfig config;
  config.resourceDir = dir.string();
  auto [result, error] = runInPage(config, nullptr, kMatteScript);
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_FALSE(result.empty());
  json r = json::parse(result);

  EXPECT_EQ(r["inHost"], true);
  ASSERT_EQ(r["button"], true);
  EXPECT_EQ(r["panelToast"].get<std::string>().rfind("Fondo quitado en ", 0), 0u) << r["panelToast"];
  // The panel's «Borde» curve makes the ground fully transparent and the
  // rectangle fully opaque.
  expectDarkMarked(r["alpha"], "transparencia tras «Quitar fondo con IA»", 250, 5);
  // The raw masks are stretched by the map's own extremes, which the smooth
  // enlargement to the model's input overshoots a little at the edges: the
  // flat areas sit near, not at, 255 and 0.
  expectDarkMarked(r["secondMask"], "segunda máscara", 200, 40);
  EXPECT_EQ(r["thirdMask"], r["secondMask"]) << "la IA reiniciada da otra máscara";

  // One question to the Host for two masks from the same worker…
  EXPECT_EQ(r["askedAfterPanel"], 1);
  EXPECT_EQ(r["askedAfterSecond"], 1);
  EXPECT_EQ(r["workerAfterSecond"], true);
  // …and one more once a time-out has ended that worker.
  EXPECT_EQ(r["timedOut"], "La IA no respondió. Cierra y vuelve a abrir Trazalia, e inténtalo de nuevo.");
  EXPECT_EQ(r["workerAfterTimeOut"], false);
  EXPECT_EQ(r["askedAfterReset"], 2);
  EXPECT_EQ(r["asked"], json::array({"leer_modelo", "leer_modelo"}));
  // The file was read only for those two answers: the worker never fetched
  // the model from the application's /models/ (nor went on to download it,
  // which only happens after that fetch).
  EXPECT_EQ(reads.opens(), 2);
  std::cout << "motor: " << r["ep"] << "; aislamiento entre orígenes: " << r["isolated"] << "\n";
  fs::remove_all(dir);
}
