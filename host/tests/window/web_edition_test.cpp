// The web edition as a user starts it: `trazalia --web 0` serves the packaged
// files with the isolation headers and the start-page fallback, and listens
// on the loopback address only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

// Owns the spawned server process; the destructor sends SIGTERM and waits for it, so the server is
// stopped and reaped even when an assertion ends the test early.
struct Server {
  pid_t pid = -1;
  int port = 0;
  ~Server() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

void start(Server& s) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  s.pid = fork();
  if (s.pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execl(TRAZALIA_BIN, TRAZALIA_BIN, "--web", "0", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent closes its copy of the write end so that read returns 0 once the child's stdout
  // closes, instead of blocking forever.
  close(out[1]);
  std::string text;
  char buf[256];
  std::smatch m;
  std::regex re(R"(http://127\.0\.0\.1:(\d+)/)");
  // Output is accumulated because the URL may arrive split across reads; end of output or a read
  // error fails with everything printed so far.
  while (!std::regex_search(text, m, re)) {
    ssize_t n = read(out[0], buf, sizeof buf);
    ASSERT_GT(n, 0) << "trazalia --web dijo: " << text;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  s.port = std::stoi(m[1]);
}

// Sends an HTTP/1.0 request, so the whole response is whatever arrives until the server closes the
// connection; headers and body come back together, or an empty string if connect fails.
std::string get(int port, const std::string& path) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return {};
  }
  std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  (void)!write(fd, req.data(), req.size());
  std::string resp;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) resp.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return resp;
}

// Local addresses listening on a port, from the kernel's socket tables.
std::vector<std::string> listeners(int port) {
  std::vector<std::string> found;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state;
      f >> slot >> local >> remote >> state;
      auto colon = local.rfind(':');
      // State 0A is a listening socket; the local field is hex address and hex port, so port 8080
      // appears as ":1F90".
      if (state == "0A" && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
        found.push_back(local.substr(0, colon));
    }
  }
  return found;
}

}  // namespace

TEST(WebEdition, ServesThePackagedFilesOnLoopbackOnly) {
  Server s;
  start(s);
  ASSERT_GT(s.port, 0);
  std::string index = get(s.port, "/");
  EXPECT_NE(index.find(" 200 OK"), std::string::npos) << index.substr(0, 200);
  EXPECT_NE(index.find("Cross-Origin-Opener-Policy: same-origin"), std::string::npos);
  EXPECT_NE(index.find("Cross-Origin-Embedder-Policy: require-corp"), std::string::npos);
  EXPECT_NE(index.find("<title>Trazalia</title>"), std::string::npos);
  std::string wasm = get(s.port, "/trazalia-engine.wasm");
  EXPECT_NE(wasm.find("Content-Type: application/wasm"), std::string::npos);
  // An unknown path is the start page with a success status.
  std::string unknown = get(s.port, "/models/isnet-general-use.onnx");
  EXPECT_NE(unknown.find(" 200 OK"), std::string::npos);
  EXPECT_NE(unknown.find("<title>Trazalia</title>"), std::string::npos);
  // Listening on 127.0.0.1 (7F000001, little-endian in the table) and nowhere else.
  EXPECT_EQ(listeners(s.port), std::vector<std::string>{"0100007F"});
}
