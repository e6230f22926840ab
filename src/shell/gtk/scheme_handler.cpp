// The page's files: the asset table served under our own scheme, only for our host.
#include "shell/gtk/gtk_shell_parts.h"

#include "shell/assets.h"

namespace parvela::shell::gtk {

namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_local_page(uri)) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Unknown host"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A null path is looked up as an empty string.
  auto asset = lookup_asset(shell->context().assets, path ? path : "");
  if (!asset) {
    static const char body[] = "Not found";
    GObjectPtr<GInputStream> stream(
        g_memory_input_stream_new_from_data(body, sizeof body - 1, nullptr));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), sizeof body - 1));
    webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
    return;
  }
  // The size is read before the bytes are moved out of the asset.
  auto size = static_cast<gssize>(asset->bytes.size());
  // The bytes move to the heap without copying. GBytes frees them through its free function once
  // the stream and response release it.
  auto* bytes = new std::vector<std::uint8_t>(std::move(asset->bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
      bytes);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(gbytes));
  g_bytes_unref(gbytes);
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_page_scheme(GtkShell& shell) {
  WebKitWebContext* web_context = webkit_web_context_get_default();
  // The shell is the user data through which serve_asset reaches the asset table; no destroy
  // notify is given.
  webkit_web_context_register_uri_scheme(web_context, scheme, serve_asset, &shell, nullptr);
  // Secure: the page needs a secure context (random UUIDs). CORS: module scripts with
  // crossorigin are fetched in CORS mode.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

}  // namespace parvela::shell::gtk
