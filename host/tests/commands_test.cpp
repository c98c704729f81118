// The Host's commands with their dialogs, launcher and worker threads
// replaced by doubles: every command, every error text, and the grants that
// keep the page from writing anywhere the user did not choose.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "commands.h"
#include "packaged.h"
#include "paths.h"
#include "percent.h"
#include "temp_dir.h"

using namespace trazalia::host;
namespace fs = std::filesystem;

namespace {

// Stands in for the platform dialogs. It records each request and answers at once from the answers
// queue, so the done callback has run before saveFile or pickFolder returns and a test can read
// the reply straight after invoke.
class FakeDialogs : public Dialogs {
 public:
  // saveFile and pickFolder share this one queue: each dialog consumes the front entry,
  // std::nullopt plays a cancel, and once the queue is empty every further dialog is answered as a
  // cancel.
  std::deque<std::optional<std::string>> answers;  // what the user picks, in order
  // Every save request in call order, so a test can check title, proposed name and filter; tests
  // clear it themselves between cases.
  std::vector<SaveDialogRequest> saves;
  // The title of each folder picker shown, which tells a test whether the several-names path was
  // taken.
  std::vector<std::string> folders;

  void saveFile(const SaveDialogRequest& r, std::function<void(std::optional<std::string>)> done) override {
    saves.push_back(r);
    done(next());
  }
  // A test that expects the folder picker puts a folder path, not a file path, at the front of
  // answers.
  void pickFolder(const std::string& title, std::function<void(std::optional<std::string>)> done) override {
    folders.push_back(title);
    done(next());
  }
  // Always cancels and leaves answers untouched, so it cannot shift the answers meant for the file
  // dialogs.
  void pickSerialPort(const std::string&, const std::vector<SerialPortInfo>&,
                      std::function<void(std::optional<std::size_t>)> done) override {
    done(std::nullopt);
  }

 private:
  // An empty queue yields std::nullopt rather than failing, so a dialog the test did not plan for
  // behaves like a user cancel.
  std::optional<std::string> next() {
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

// Records every URL the commands ask to open and returns failWith as the launcher's answer;
// LinksOnlyToTheFontSites sets it to see that text come back as the command's error.
class FakeLauncher : public Launcher {
 public:
  std::vector<std::string> opened;
  std::string failWith;
  std::string openUrl(const std::string& url) override {
    opened.push_back(url);
    return failWith;
  }
};

// Copies the characters byte for byte, with no terminator, for raw request bodies.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Percent-encodes byte by byte: letters, digits and the nine marks pass, every other byte becomes
// "%" and two upper-case hex digits. ':' is 0x3A, so c >> 4 is 3 and c & 15 is 10, giving "%3A"; a
// UTF-8 "ñ" (C3 B1) becomes "%C3%B1".
std::string encodeComponent(const std::string& s) {  // the page's encodeURIComponent
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Gives each test a fresh temp folder holding a resource folder with one model file, and a
// Commands whose worker runner calls work and then done on the calling thread, so every reply
// arrives before invoke returns.
class CommandsTest : public ::testing::Test {
 protected:
  // ASSERT_FALSE ends SetUp when no temp folder could be made, so nothing below touches an empty
  // path.
  void SetUp() override {
    dir_ = trazalia::host::testing::makeTempDir("trazalia-host");
    ASSERT_FALSE(dir_.empty());
    fs::create_directories(dir_ / "res" / "modelos");
    // ModelsByName reads these exact bytes back through leer_modelo.
    std::ofstream(dir_ / "res" / "modelos" / "isnet-general-use.onnx", std::ios::binary) << "ONNX-bytes";
    HostConfig config;
    config.resourceDir = (dir_ / "res").string();
    // The runner runs the job inline instead of on a worker thread, which is what lets call()
    // return the reply synchronously.
    commands_ = std::make_unique<Commands>(config, dialogs_, launcher_,
                                           [](std::function<Reply()> work, std::function<void(Reply)> done) { done(work()); });
  }
  // Removes the whole temp folder, including anything the commands wrote into it.
  void TearDown() override { fs::remove_all(dir_); }

  Reply call(const std::string& name, const std::string& json) {
    Request r;
    r.json = json;
    return callRequest(name, r);
  }
  // out starts as a failure with its own text, so a command that never calls back shows up as that
  // error instead of as an empty Reply.
  Reply callRequest(const std::string& name, const Request& r) {
    Reply out = Reply::fail("sin respuesta");
    commands_->invoke(name, r, [&](Reply reply) { out = std::move(reply); });
    return out;
  }
  // Sends the bytes the way the page does: a raw body with the target path in the "x-ruta" header,
  // percent-encoded unless encode is false, which lets a test send malformed headers as they
  // stand.
  Reply write(const std::string& path, std::string_view data, bool encode = true) {
    Request r;
    r.raw = true;
    r.body = bytes(data);
    r.headers["x-ruta"] = encode ? encodeComponent(path) : path;
    return callRequest("escribir_archivo", r);
  }
  // Reads the whole file in binary; a missing file yields an empty string.
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Members are destroyed in reverse order, so commands_ goes before the dialogs_ and launcher_ it
  // was given.
  fs::path dir_;
  FakeDialogs dialogs_;
  FakeLauncher launcher_;
  std::unique_ptr<Commands> commands_;
};

}  // namespace

// A "%" followed by fewer than two characters is kept as text, while two characters that are not
// hex, or bytes that decode to invalid UTF-8, make the whole result std::nullopt.
TEST(PercentDecode, Cases) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {"C%3A%5CUsers%5Cana%5Clogo.svg", "C:\\Users\\ana\\logo.svg"},
      {"%2Fhome%2Fana%2Fdise%C3%B1o.plt", "/home/ana/diseño.plt"},
      {"abc%4", "abc%4"},      // too short to be an escape: kept
      {"abc%", "abc%"},
      {"a+b%2b", "a+b+"},      // "+" is not a space here
      {"%zz", std::nullopt},
      {"%4g", std::nullopt},
      {"%C3%28", std::nullopt},  // not UTF-8 once decoded
      {"%ED%A0%80", std::nullopt},  // a surrogate
      {"%C0%AF", std::nullopt},     // an overlong form
      {"", ""},
  };
  // Each failing case prints its input, since the table runs in one test.
  for (const auto& c : cases) EXPECT_EQ(percentDecode(c.in), c.out) << c.in;
}

// A single name goes to the save dialog with surrounding spaces trimmed, including the ideographic
// space U+3000, and the reply is a JSON array holding the chosen path.
TEST_F(CommandsTest, SaveOneFileThroughTheDialogAndWriteItOnce) {
  fs::path target = dir_ / "logo.svg";
  dialogs_.answers = {target.string()};
  Reply r = call("elegir_destino", R"({"nombres":["  logo.svg \u3000"]})");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.json, "[" + jsonString(target.string()) + "]");
  ASSERT_EQ(dialogs_.saves.size(), 1u);
  EXPECT_EQ(dialogs_.saves[0].title, "Guardar como");
  EXPECT_EQ(dialogs_.saves[0].proposedName, "logo.svg");
  // The filter comes from the extension: "svg" gives "Archivo SVG" with the pattern "svg".
  EXPECT_EQ(dialogs_.saves[0].filterName, "Archivo SVG");
  EXPECT_EQ(dialogs_.saves[0].filterPattern, "svg");

  Reply w = write(target.string(), "<svg/>");
  ASSERT_TRUE(w.ok()) << w.error;
  EXPECT_EQ(w.json, "null");
  EXPECT_EQ(read(target), "<svg/>");
  EXPECT_EQ(write(target.string(), "otra vez").error, "ruta no autorizada");  // one write per grant
  EXPECT_EQ(read(target), "<svg/>");
}

// Filter names upper-case the last extension while the pattern keeps its case, so
// "corte.final.PLT" gives "Archivo PLT" and "PLT", and "diseño.trazalia" gives "Archivo TRAZALIA"
// and "trazalia"; a name with no extension, or only a leading dot, gets no filter.
TEST_F(CommandsTest, SaveDialogNamesAndFilters) {
  struct Case {
    std::string name;
    std::string proposed, filter, pattern;
  };
  for (const Case& c : std::vector<Case>{{"notas", "notas", "", ""},
                                         {".perfil", ".perfil", "", ""},
                                         {"corte.final.PLT", "corte.final.PLT", "Archivo PLT", "PLT"},
                                         {"diseño.trazalia", "diseño.trazalia", "Archivo TRAZALIA", "trazalia"}}) {
    dialogs_.saves.clear();
    dialogs_.answers = {std::nullopt};  // the user cancels
    Reply r = call("elegir_destino", R"({"nombres":[)" + jsonString(c.name) + "]}");
    // A cancel is not an error: the reply is ok and its JSON is null.
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.json, "null");
    ASSERT_EQ(dialogs_.saves.size(), 1u);
    EXPECT_EQ(dialogs_.saves[0].proposedName, c.proposed);
    EXPECT_EQ(dialogs_.saves[0].filterName, c.filter);
    EXPECT_EQ(dialogs_.saves[0].filterPattern, c.pattern);
  }
  // Four cancelled dialogs leave nothing granted.
  EXPECT_EQ(commands_->grants().size(), 0u);
}

// Separators, a drive colon, wildcards, quotes, angle brackets, a pipe and names that are only
// blanks (tabs and newlines too) are refused before any dialog opens.
TEST_F(CommandsTest, BadNamesAreRefusedBeforeAnyDialog) {
  for (std::string bad : {"a/b.png", "a\\b", "c:d", "x*y", "que?", "\"q\"", "<a>", "a|b", "   ", "\t\n"}) {
    Reply r = call("elegir_destino", R"({"nombres":[)" + jsonString(bad) + "]}");
    EXPECT_EQ(r.error, "nombre de archivo no válido") << bad;
  }
  EXPECT_TRUE(dialogs_.saves.empty());
  EXPECT_TRUE(dialogs_.folders.empty());
}

// Several names open the folder picker once, and the reply lists the folder joined with each name
// in the order given; each grant is separate, so the writes may come in any order.
TEST_F(CommandsTest, SeveralNamesGoToAChosenFolder) {
  dialogs_.answers = {dir_.string()};
  Reply r = call("elegir_destino", R"({"nombres":["cian.pdf","magenta.pdf"]})");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(dialogs_.folders, std::vector<std::string>{"Elegir carpeta donde guardar"});
  EXPECT_EQ(r.json, "[" + jsonString((dir_ / "cian.pdf").string()) + "," + jsonString((dir_ / "magenta.pdf").string()) + "]");
  EXPECT_TRUE(write((dir_ / "magenta.pdf").string(), "M").ok());
  EXPECT_TRUE(write((dir_ / "cian.pdf").string(), "C").ok());

  // One bad name among three: the folder picker shows first, then nothing is granted.
  dialogs_.answers = {dir_.string()};
  Reply bad = call("elegir_destino", R"({"nombres":["a.png","b?.png","c.png"]})");
  EXPECT_EQ(bad.error, "nombre de archivo no válido");
  // The count reaches two because the call with a bad name still opened the picker before
  // refusing.
  EXPECT_EQ(dialogs_.folders.size(), 2u);
  // Not even the two valid names were granted, so a refused call grants nothing at all.
  for (const char* n : {"a.png", "b?.png", "c.png"}) EXPECT_EQ(write((dir_ / n).string(), "x").error, "ruta no autorizada");

  // An empty list: an empty list once a folder is chosen, null after a cancel.
  dialogs_.answers = {dir_.string()};
  EXPECT_EQ(call("elegir_destino", R"({"nombres":[]})").json, "[]");
  dialogs_.answers = {std::nullopt};
  EXPECT_EQ(call("elegir_destino", R"({"nombres":[]})").json, "null");
}

TEST_F(CommandsTest, WritesOnlyWhereTheUserChose) {
  fs::path chosen = dir_ / "elegido.plt";
  dialogs_.answers = {chosen.string()};
  ASSERT_TRUE(call("elegir_destino", R"({"nombres":["elegido.plt"]})").ok());

  EXPECT_EQ(write((dir_ / "otro.plt").string(), "x").error, "ruta no autorizada");  // never granted
  EXPECT_EQ(write((dir_ / "sub" / ".." / "elegido.plt").string(), "x").error, "ruta no autorizada");  // climbs with ..
  EXPECT_FALSE(fs::exists(dir_ / "otro.plt"));

  Request noHeader;
  noHeader.raw = true;
  // With no "x-ruta" header the write is refused before any grant is looked at.
  EXPECT_EQ(callRequest("escribir_archivo", noHeader).error, "falta la ruta");
  EXPECT_EQ(write("ruta\xC3\xB1", "x", false).error, "falta la ruta");  // not visible ASCII
  // "%zz" is not a valid escape; "%C3%28" decodes to bytes that are not UTF-8.
  EXPECT_EQ(write("%zz", "x", false).error, "ruta mal codificada");
  EXPECT_EQ(write("%C3%28", "x", false).error, "ruta mal codificada");

  // The same path written with the other separator and doubled separators is the same path.
  std::string odd = chosen.string();
#ifdef _WIN32
  // On Windows the same path uses forward slashes, a doubled separator and a lower-case drive
  // letter.
  std::replace(odd.begin(), odd.end(), '\\', '/');
  odd.insert(odd.find('/'), "/");
  odd[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(odd[0])));  // the drive letter's case
#else
  // Elsewhere the separators become backslashes with one more in front, and the test still expects
  // the write to reach the granted file.
  std::replace(odd.begin(), odd.end(), '/', '\\');
  odd.insert(0, "\\");
#endif
  // This odd spelling uses up the grant, which is why the exact spelling is refused two lines on.
  EXPECT_TRUE(write(odd, "elegido").ok());
  EXPECT_EQ(read(chosen), "elegido");  // written where the user chose, not to a file named with backslashes
  EXPECT_EQ(write(chosen.string(), "x").error, "ruta no autorizada");

  // JSON instead of bytes: refused, and the grant is gone all the same.
  dialogs_.answers = {chosen.string()};
  ASSERT_TRUE(call("elegir_destino", R"({"nombres":["elegido.plt"]})").ok());
  Request json;
  json.json = "{}";
  json.headers["x-ruta"] = encodeComponent(chosen.string());
  // A JSON body where bytes are expected is refused, and the next line checks that the grant was
  // used up even so.
  EXPECT_EQ(callRequest("escribir_archivo", json).error, "datos no válidos");
  EXPECT_EQ(write(chosen.string(), "x").error, "ruta no autorizada");

  // A folder that does not exist: the operating system's refusal, in words.
  fs::path missing = dir_ / "no-existe" / "a.plt";
  // Granting does not check that the folder exists; the failure only comes with the write.
  dialogs_.answers = {missing.string()};
  ASSERT_TRUE(call("elegir_destino", R"({"nombres":["a.plt"]})").ok());
#ifdef _WIN32
  // Windows' own message text is not fixed here, so only the prefix and the presence of some
  // reason after it are checked.
  const std::string osText = write(missing.string(), "x").error;
  const std::string prefix = "No se pudo guardar " + missing.string() + ": ";
  EXPECT_TRUE(osText.starts_with(prefix) && osText.size() > prefix.size()) << osText;
#else
  // Elsewhere the reason is the C library's text for a missing directory.
  EXPECT_EQ(write(missing.string(), "x").error, "No se pudo guardar " + missing.string() + ": No such file or directory");
#endif
}

// Names a user gives a file are UTF-8 from the page to the disk: the file is
// found under its own name afterwards, on every platform (Windows reads a
// narrow path in the ANSI code page unless it is made wide).
TEST_F(CommandsTest, SavesUnderNamesWithAccentsAndTheEuroSign) {
  // Paths are built as UTF-8 text, the way the page sends them, rather than through fs::path.
  const std::string base = utf8FromPath(dir_);
  const std::string sub = joinPathText(base, "Diseños €");
  fs::create_directory(pathFromUtf8(sub));

  const std::string one = joinPathText(sub, "diseño €.svg");
  dialogs_.answers = {one};
  Reply chosen = call("elegir_destino", R"({"nombres":["diseño €.svg"]})");
  ASSERT_TRUE(chosen.ok()) << chosen.error;
  EXPECT_EQ(chosen.json, "[" + jsonString(one) + "]");
  Reply w = write(one, "<svg/>");
  ASSERT_TRUE(w.ok()) << w.error;

  // Several names into the folder picked.
  dialogs_.answers = {sub};
  Reply many = call("elegir_destino", R"({"nombres":["cian ñ.pdf","magenta €.pdf"]})");
  ASSERT_TRUE(many.ok()) << many.error;
  EXPECT_TRUE(write(joinPathText(sub, "cian ñ.pdf"), "C").ok());
  EXPECT_TRUE(write(joinPathText(sub, "magenta €.pdf"), "M").ok());

  std::vector<std::string> names;
  // The names are read back from the disk and sorted, so the comparison does not depend on
  // directory order.
  for (const auto& entry : fs::directory_iterator(pathFromUtf8(sub))) names.push_back(utf8FromPath(entry.path().filename()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"cian ñ.pdf", "diseño €.svg", "magenta €.pdf"}));
  EXPECT_EQ(read(pathFromUtf8(one)), "<svg/>");
}

// A name that would reach another file, a device or a hidden stream instead
// of a file of its own is refused before anything is granted.
TEST_F(CommandsTest, NamesThatWouldNameSomethingElseAreRefused) {
  struct Case {
    const char* name;
    bool everywhere;  // refused on every platform, or only where Windows rules the names
  };
  const Case cases[] = {
      {".", true},           {"..", true},          {"a.svg:oculto", true},  // ":" is forbidden everywhere
      {"CON", false},        {"nul.svg", false},    {"Com1.plt", false},     {"LPT9", false},
      {"aux .txt", false},   {"logo.svg.", false},  {"ARCHIV~1.SVG", false},
  };
  for (const Case& c : cases) {
    // On Windows every case is refused; elsewhere only the cases marked everywhere are refused.
    bool refused = c.everywhere;
#ifdef _WIN32
    refused = true;
#endif
    const std::string args = R"({"nombres":[)" + jsonString(c.name) + "]}";
    // The single-name call gets a file path, while the several-names call below gets the folder.
    dialogs_.answers = {(dir_ / "x").string()};
    Reply single = call("elegir_destino", args);
    dialogs_.answers = {dir_.string()};
    Reply several = call("elegir_destino", R"({"nombres":["bien.svg",)" + jsonString(c.name) + "]}");
    if (refused) {
      EXPECT_EQ(single.error, "nombre de archivo no válido") << c.name;
      EXPECT_EQ(several.error, "nombre de archivo no válido") << c.name;
      // "bien.svg" from the refused several-names call was not granted either.
      EXPECT_EQ(write((dir_ / "bien.svg").string(), "x").error, "ruta no autorizada") << c.name;
    } else {
      // Outside Windows, device names, trailing dots and "~" short forms are ordinary names.
      EXPECT_TRUE(single.ok() && several.ok()) << c.name;
    }
  }
}

// windowsNameProblem returns empty text for an acceptable name and a reason otherwise. Device
// names are refused with any extension or a trailing space, as are "COM¹", trailing dots or
// spaces, streams and "~" short forms such as "LOGO~12", while "COM10", "consola.svg",
// "mi~archivo.svg" and "ARCHIVO~1.SVG2" pass.
TEST(WindowsNames, WhatWindowsWouldStoreElsewhere) {
  // The literal "a\x01" "b" is split so the hex escape stops at 01 instead of also swallowing the
  // b.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"logo.svg", false},     {"diseño €.svg", false},  {"consola.svg", false}, {"CONSOLA", false},
      {"COM10.plt", false},    {"mi~archivo.svg", false}, {"ARCHIVO~1.SVG2", false}, {".oculto", false},
      {"CON", true},           {"con.tenido.svg", true},         {"NUL.tar.gz", true},      {"nul .svg", true},
      {"COM1", true},          {"lpt9.plt", true},        {"COM¹", true},     {"CONOUT$", true},
      {"logo.svg.", true},     {"logo.svg ", true},       {"a.svg:oculto", true},    {"...", true},
      {"ARCHIV~1.SVG", true},  {"LOGO~12", true},         {"tab\tname", true},     {"a\x01" "b", true},
  };
  for (const auto& [name, refused] : cases) EXPECT_EQ(!windowsNameProblem(name).empty(), refused) << name;
}

// Grants compare paths by their components: separator style, doubled separators and "." do not
// matter, case does, and a relative path never matches. take removes the grant and returns the
// spelling that was granted.
TEST(Grants, PathsCompareByComponents) {
  Grants g;
  // Four paths with one repeated leave three grants.
  g.add({"C:\\Users\\ana\\logo.svg", "/home/ana//x.plt", "/tmp/a.pdf", "/tmp/a.pdf"});
  EXPECT_EQ(g.size(), 3u);  // granting twice leaves one grant
  EXPECT_EQ(g.take("C:/Users/ana/logo.svg"), "C:\\Users\\ana\\logo.svg");
  EXPECT_EQ(g.take("/home/ana/./x.plt"), "/home/ana//x.plt");
  EXPECT_FALSE(g.take("/tmp/A.pdf"));  // case-sensitive
  EXPECT_FALSE(g.take("tmp/a.pdf"));   // relative is not absolute
  EXPECT_TRUE(g.take("/tmp/a.pdf"));
  EXPECT_FALSE(g.take("/tmp/a.pdf"));
  // A granted path that contains ".." is never handed out, even when asked for with its own
  // spelling.
  g.add({"/tmp/../etc/passwd"});
  EXPECT_FALSE(g.take("/tmp/../etc/passwd"));
}

// The page sends back the path it was given; any other spelling that could
// lead elsewhere on Windows matches no grant. (The file written is always
// the granted path itself, never the page's spelling.)
TEST(Grants, WindowsFormsOfAGrantedPath) {
  // Only the drive letter's case, the separator style, doubled separators and "." are forgiven.
  // Device or long-path prefixes, shares, another drive, "..", streams, trailing dots or spaces,
  // short names, device names, other case and drive-relative forms all miss.
  const std::string granted = "C:\\Users\\ana\\Documentos\\logo.svg";
  const std::vector<std::pair<std::string, bool>> cases = {
      {"C:\\Users\\ana\\Documentos\\logo.svg", true},
      {"c:\\Users\\ana\\Documentos\\logo.svg", true},  // a drive letter in either case
      {"C:/Users/ana/Documentos/logo.svg", true},
      {"C:\\Users\\ana\\\\Documentos\\.\\logo.svg", true},
      {"\\\\?\\C:\\Users\\ana\\Documentos\\logo.svg", false},
      {"\\\\.\\C:\\Users\\ana\\Documentos\\logo.svg", false},
      {"\\\\servidor\\C$\\Users\\ana\\Documentos\\logo.svg", false},
      {"D:\\Users\\ana\\Documentos\\logo.svg", false},
      {"C:\\Users\\ana\\Documentos\\..\\..\\ana\\Documentos\\logo.svg", false},
      {"C:/Users/ana/Documentos/sub/../logo.svg", false},
      {"C:\\Users\\ana\\Documentos\\logo.svg:oculto", false},
      {"C:\\Users\\ana\\Documentos\\logo.svg.", false},
      {"C:\\Users\\ana\\Documentos\\logo.svg ", false},
      {"C:\\Users\\ana\\DOCUME~1\\logo.svg", false},
      {"C:\\Users\\ana\\Documentos\\NUL", false},
      {"C:\\Users\\ana\\Documentos\\LOGO.SVG", false},
      {"C:Users\\ana\\Documentos\\logo.svg", false},
  };
  for (const auto& [spelling, matches] : cases) {
    // A fresh Grants for each case, since a match consumes the grant.
    Grants g;
    g.add({granted});
    auto taken = g.take(spelling);
    EXPECT_EQ(taken.has_value(), matches) << spelling;
    // A match returns the granted spelling, never the one the page asked with.
    if (taken) EXPECT_EQ(*taken, granted) << spelling;
  }
}

// A model name maps to "<name>.onnx" in the installation's "modelos" folder. Names with an
// extension, separators, spaces, non-ASCII letters, a colon, or nothing at all are refused as
// invalid before any lookup.
TEST_F(CommandsTest, ModelsByName) {
  Reply ok = call("leer_modelo", R"({"nombre":"isnet-general-use"})");
  ASSERT_EQ(ok.kind, Reply::Kind::Bytes) << ok.error;
  EXPECT_EQ(std::string(ok.bytes.begin(), ok.bytes.end()), "ONNX-bytes");
  EXPECT_EQ(call("leer_modelo", R"({"nombre":"realesr-general-x4v3"})").error, "modelo no incluido en esta instalación");
  for (const char* bad : {"", "modelo.onnx", "../modelos/isnet-general-use", "a/b", "a b", "ñ", "a\\b", "C:x"})
    EXPECT_EQ(call("leer_modelo", R"({"nombre":)" + jsonString(bad) + "}").error, "nombre de modelo no válido") << bad;

  // An installation whose "modelos" is a file, or whose model is a folder.
  fs::create_directories(dir_ / "otra" / "modelos-no");
  std::ofstream(dir_ / "otra" / "modelos") << "no soy una carpeta";
  // A folder with a model's file name, which must not be served as that model.
  fs::create_directories(dir_ / "res" / "modelos" / "carpeta.onnx");
  HostConfig config;
  config.resourceDir = utf8FromPath(dir_ / "otra");
  // Uses the same inline runner, so r is set by the time invoke returns.
  Commands broken(config, dialogs_, launcher_, [](std::function<Reply()> work, std::function<void(Reply)> done) { done(work()); });
  Reply r = Reply::fail("sin respuesta");
  Request req;
  req.json = R"({"nombre":"isnet-general-use"})";
  broken.invoke("leer_modelo", req, [&](Reply reply) { r = std::move(reply); });
  EXPECT_EQ(r.error, "modelo no incluido en esta instalación");
  EXPECT_EQ(call("leer_modelo", R"({"nombre":"carpeta"})").error, "modelo no incluido en esta instalación");
}

// Only https links under a fixed set of font sites open, matched at the start and by exact case.
// Any kind of space, and characters such as &, ", ^ and |, are refused even after an allowed
// prefix.
TEST_F(CommandsTest, LinksOnlyToTheFontSites) {
  EXPECT_EQ(call("abrir_enlace", R"({"url":"https://fonts.google.com/specimen/Roboto"})").json, "null");
  EXPECT_EQ(launcher_.opened, std::vector<std::string>{"https://fonts.google.com/specimen/Roboto"});
  for (const char* bad : {
           "https://fonts.google.com/?q=a&b=c",     // allowed prefix, forbidden character
           "http://fonts.google.com/",              // not the secure scheme
           "https://evil.example/https://fonts.google.com/",  // the prefix further on
           "https://www.dafont.com/a b",            // white space
           "https://www.dafont.com/a\u00a0b",       // no-break space
           "https://www.dafont.com/a\u3000b",       // ideographic space
           "https://www.fontshare.com/\"x",
           "https://www.fontsquirrel.com/^",
           "https://www.fontsquirrel.com/|calc",
           "HTTPS://FONTS.GOOGLE.COM/",
       })
    EXPECT_EQ(call("abrir_enlace", R"({"url":)" + jsonString(bad) + "}").error, "enlace no permitido") << bad;
  // Refused links never reached the launcher.
  EXPECT_EQ(launcher_.opened.size(), 1u);
  // The launcher's failure text comes back as the command's error.
  launcher_.failWith = "no hay navegador";
  EXPECT_EQ(call("abrir_enlace", R"({"url":"https://www.dafont.com/"})").error, "no hay navegador");
}

// Unknown commands are named in the error, each argument's type is checked by name, and unparsable
// JSON gets a per-command message. "indice" must fit 32 bits unsigned: -1 and 4294967296 (2^32)
// are refused.
TEST_F(CommandsTest, TheBridgeRefusesUnknownCommandsAndMalformedArguments) {
  EXPECT_EQ(call("borrar_todo", "{}").error, "orden desconocida: borrar_todo");
  EXPECT_EQ(call("elegir_destino", "{}").error, "argumento no válido: nombres");
  EXPECT_EQ(call("elegir_destino", R"({"nombres":"a.png"})").error, "argumento no válido: nombres");
  EXPECT_EQ(call("elegir_destino", R"({"nombres":[1]})").error, "argumento no válido: nombres");
  EXPECT_EQ(call("leer_modelo", "no es json").error, "argumentos no válidos para leer_modelo");
  EXPECT_EQ(call("leer_fuente_sistema", R"({"ruta":"/x.ttf","indice":-1})").error, "argumento no válido: indice");
  EXPECT_EQ(call("leer_fuente_sistema", R"({"ruta":"/x.ttf","indice":4294967296})").error, "argumento no válido: indice");
  EXPECT_EQ(call("leer_fuente_sistema", R"({"indice":0})").error, "argumento no válido: ruta");
  EXPECT_EQ(call("abrir_enlace", R"({"url":7})").error, "argumento no válido: url");
  // No malformed call got as far as a dialog.
  EXPECT_TRUE(dialogs_.saves.empty());
}

// With an empty font folder the list is "[]", and a font file that exists outside the listed
// folders is still refused.
TEST_F(CommandsTest, InstalledFontsGoThroughTheFolderCheck) {
  fs::create_directories(dir_ / "fonts");
  HostConfig config;
  config.fontDirs = {(dir_ / "fonts").string()};
  Commands c(config, dialogs_, launcher_, [](std::function<Reply()> w, std::function<void(Reply)> d) { d(w()); });
  Reply list;
  c.invoke("fuentes_sistema", Request{}, [&](Reply r) { list = std::move(r); });
  EXPECT_EQ(list.json, "[]");
  std::ofstream(dir_ / "fuera.ttf") << "x";
  Reply outside;
  Request req;
  req.json = R"({"ruta":)" + jsonString((dir_ / "fuera.ttf").string()) + R"(,"indice":0})";
  c.invoke("leer_fuente_sistema", req, [&](Reply r) { outside = std::move(r); });
  EXPECT_EQ(outside.error, "ruta de fuente no permitida");
}

// lookup maps "/" and "/docs" or "/docs/" to their index.html, "/about" to about.html, decodes
// escapes and drops the query. Anything unknown or climbing out falls back to the start page, and
// the MIME type follows the extension.
TEST(Packaged, LookupFallbacksAndRoundTrip) {
  std::vector<std::uint8_t> big(300000);
  // Deterministic bytes, so the round trip through the pack can be compared exactly.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
  auto blob = buildPack({{"/index.html", bytes("<!doctype html>inicio")},
                         {"/about.html", bytes("acerca")},
                         {"/docs/index.html", bytes("docs")},
                         {"/fonts/Open Sans.woff", bytes("wOFF")},
                         {"/engine.wasm", big}});
  PackagedFiles files(blob);
  EXPECT_EQ(files.size(), 5u);
  struct Case {
    std::string request, entry, mime;
  };
  for (const Case& c : std::vector<Case>{
           {"/index.html", "/index.html", "text/html; charset=utf-8"},
           {"/", "/index.html", "text/html; charset=utf-8"},
           {"/about", "/about.html", "text/html; charset=utf-8"},
           {"/docs", "/docs/index.html", "text/html; charset=utf-8"},
           {"/docs/", "/docs/index.html", "text/html; charset=utf-8"},
           {"/fonts/Open%20Sans.woff?v=2", "/fonts/Open Sans.woff", "font/woff"},
           {"/models/isnet-general-use.onnx", "/index.html", "text/html; charset=utf-8"},  // unknown: the start page
           {"/../../etc/passwd", "/index.html", "text/html; charset=utf-8"},
           {"/engine.wasm", "/engine.wasm", "application/wasm"},
       }) {
    auto s = files.lookup(c.request);
    ASSERT_TRUE(s) << c.request;
    EXPECT_EQ(s->path, c.entry) << c.request;
    EXPECT_EQ(s->mime, c.mime) << c.request;
  }
  EXPECT_EQ(files.lookup("/engine.wasm")->body, big);
  EXPECT_LT(blob.size(), big.size() / 2);  // stored compressed
  // A pack cut to 20 bytes yields no entry at all, not even the start page.
  PackagedFiles broken(std::span<const std::uint8_t>(blob.data(), 20));
  EXPECT_FALSE(broken.lookup("/index.html"));
}

// serve also answers "/models/<name>.onnx" from the installation folder, but a packaged entry of
// the same name wins. Encoded "..", subfolders and missing models fall back to the start page.
TEST(Packaged, ModelsTheUserAddsAreServedFromTheInstallation) {
  auto blob = buildPack({{"/index.html", bytes("<!doctype html>inicio")}, {"/models/esrgan-slim-x4.onnx", bytes("empaquetado")}});
  PackagedFiles files(blob);
  const auto dir = std::filesystem::temp_directory_path() / "trazalia-modelos-prueba";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "realesr-general-x4v3.onnx", std::ios::binary) << "propio";
  std::ofstream(dir / "esrgan-slim-x4.onnx", std::ios::binary) << "sustituto";
  // A model placed one level up, which the "..%2F" case would reach if it were decoded into a
  // path.
  std::ofstream(dir.parent_path() / "fuera.onnx", std::ios::binary) << "fuera";
  struct Case {
    std::string request, entry, body;
  };
  for (const Case& c : std::vector<Case>{
           {"/models/realesr-general-x4v3.onnx", "/models/realesr-general-x4v3.onnx", "propio"},
           {"/models/realesr-general-x4v3.onnx?x=1", "/models/realesr-general-x4v3.onnx", "propio"},
           {"/models/esrgan-slim-x4.onnx", "/models/esrgan-slim-x4.onnx", "empaquetado"},  // the packaged one wins
           {"/models/isnet-general-use.onnx", "/index.html", "<!doctype html>inicio"},     // not there: the start page
           {"/models/..%2Ffuera.onnx", "/index.html", "<!doctype html>inicio"},            // never outside the folder
           {"/models/sub/realesr-general-x4v3.onnx", "/index.html", "<!doctype html>inicio"},
       }) {
    auto s = files.serve(c.request, dir.string());
    ASSERT_TRUE(s) << c.request;
    EXPECT_EQ(s->path, c.entry) << c.request;
    EXPECT_EQ(std::string(s->body.begin(), s->body.end()), c.body) << c.request;
  }
  // Without an installation folder, only the packaged files answer.
  EXPECT_EQ(files.serve("/models/realesr-general-x4v3.onnx", "")->path, "/index.html");
  std::filesystem::remove_all(dir);
  std::filesystem::remove(dir.parent_path() / "fuera.onnx");
}
