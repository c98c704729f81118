// The web edition: the packaged files over HTTP with libsoup, bound to the
// loopback address only. Same headers and fallbacks as the window; no bridge.
#include <libsoup/soup.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../platform.h"

namespace trazalia::host {
namespace {

// Handler data for the server. The files pointer is borrowed from runWebEdition's caller and is
// not owned.
struct Site {
  const PackagedFiles* files;
  std::string modelsDir;
};

// Answers every request path. The isolation and no-cache headers are appended before any check, so
// refusals carry them too.
void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  auto* site = static_cast<const Site*>(data);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_append(headers, "Cross-Origin-Opener-Policy", "same-origin");
  soup_message_headers_append(headers, "Cross-Origin-Embedder-Policy", "require-corp");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  const char* method = soup_server_message_get_method(msg);
  // Only reads are served. Other methods get 405 with no body.
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
    return;
  }
  // Libsoup may give a null path; it is served as the site root.
  auto served = site->files->serve(path ? path : "/", site->modelsDir);
  if (!served) {
    soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
    // 13 is the byte length of the literal, which is static and so needs no copy.
    soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_STATIC, "No encontrado", 13);
    return;
  }
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  // SOUP_MEMORY_COPY is needed because `served` is a local that is destroyed when the handler
  // returns.
  soup_server_message_set_response(msg, served->mime.c_str(), SOUP_MEMORY_COPY,
                                   reinterpret_cast<const char*>(served->body.data()), served->body.size());
}

}  // namespace

int runWebEdition(const PackagedFiles& files, unsigned port, const std::string& modelsDir) {
  SoupServer* server = soup_server_new("server-header", "Trazalia", nullptr);
  // Static so the address given to the handler stays valid for the whole server loop. Each call
  // overwrites it.
  static Site site;
  site = {&files, modelsDir};
  soup_server_add_handler(server, nullptr, handle, &site, nullptr);
  GError* err = nullptr;
  // Loopback only, IPv4: nothing outside this machine can reach it.
  if (!soup_server_listen_local(server, port, SOUP_SERVER_LISTEN_IPV4_ONLY, &err)) {
    std::fprintf(stderr, "No se pudo abrir el puerto %u: %s\n", port, err ? err->message : "error desconocido");
    if (err) g_error_free(err);
    return 1;
  }
  // The list shows the address actually bound, including a port the system chose when `port` is 0.
  GSList* uris = soup_server_get_uris(server);
  for (GSList* u = uris; u; u = u->next) {
    char* text = g_uri_to_string(static_cast<GUri*>(u->data));
    std::printf("Trazalia (edición web): %s\n", text);
    g_free(text);
  }
  // Frees both the list and each GUri it holds.
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  std::fflush(stdout);
  // Serves from the default main context. g_main_loop_run returns only when the loop is quit,
  // which nothing here does.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}

}  // namespace trazalia::host
