/*
 * Serves the app's packed pages through a WebKit custom URI scheme. Each request's URI is parsed,
 * and only the host localhost is accepted. The path is looked up in the asset table, and the bytes
 * are answered with the asset's content type and status 200, or else with a not-found error.
 * WebKit keeps a bare pointer to the table with no destroy function, so the table must outlive the
 * web context.
 */
#include "shell/gtk/asset_scheme.h"

#include <string>

namespace tarnwick::shell::gtk {

namespace {

void finish_not_found(WebKitURISchemeRequest* request, const char* uri) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", uri);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto& assets = *static_cast<const AssetTable*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // One origin only: the pages live at tarnwick://localhost/.
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    // g_strcmp0 accepts a null host, so a URI without one, or an unparsable one, is simply not
    // ours.
    bool ours = parsed != nullptr && g_strcmp0(g_uri_get_host(parsed), "localhost") == 0;
    std::string path = parsed != nullptr ? g_uri_get_path(parsed) : "";
    if (parsed != nullptr) g_uri_unref(parsed);
    auto asset = ours ? find_asset(assets, path) : std::nullopt;
    if (!asset) return finish_not_found(request, uri);

    // The bytes move into a heap string that the GBytes owns. The free function deletes it when
    // the last reference drops, which may be after this function returns, while the response
    // stream is still being read.
    auto* body = new std::string(std::move(asset->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer owner) { delete static_cast<std::string*>(owner); },
        body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These drop only this function's references; the finished request keeps what it still needs.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const AssetTable& assets) {
    webkit_web_context_register_uri_scheme(context, APP_SCHEME, serve,
                                           const_cast<AssetTable*>(&assets), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure lets pages on this scheme use secure-context features. The CORS registration lets
    // them make cross-origin requests under it.
    webkit_security_manager_register_uri_scheme_as_secure(security, APP_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, APP_SCHEME);
}

}  // namespace tarnwick::shell::gtk
