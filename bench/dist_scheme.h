// The benchmarks' "bench" scheme: a built page (a dist folder) served straight from its files,
// with no compression and no call routing. Addresses: bench://localhost/index.html.
#pragma once
#include <webkit2/webkit2.h>

#include <string>

inline void serve_dist_file(WebKitURISchemeRequest* request, gpointer dist) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  if (path.find("..") != std::string::npos) path = "/missing";
  path = static_cast<const char*>(dist) + path;
  gchar* bytes = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path.c_str(), &bytes, &size, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* type = g_str_has_suffix(path.c_str(), ".js")    ? "text/javascript"
                     : g_str_has_suffix(path.c_str(), ".css") ? "text/css"
                                                              : "text/html";
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, size, g_free);
  webkit_uri_scheme_request_finish(request, stream, size, type);
  g_object_unref(stream);
}

// Registers the scheme on the default context, secure (the page needs a secure context) and
// CORS-enabled (its module script and stylesheet are marked crossorigin).
inline void register_dist_scheme(const char* dist) {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bench", serve_dist_file, const_cast<char*>(dist), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");
}
