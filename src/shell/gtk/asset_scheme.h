#pragma once

#include <webkit2/webkit2.h>

#include "shell/assets.h"

namespace tarnwick::shell::gtk {

// The scheme of the app's own pages: "tarnwick://localhost/{key}".
inline constexpr const char* APP_SCHEME = "tarnwick";

// Serves the packed front end under the app's scheme, decompressed, and registers the scheme as
// secure so that its pages get local storage and the other secure-context features.
void register_asset_scheme(WebKitWebContext* context, const AssetTable& assets);

}  // namespace tarnwick::shell::gtk
