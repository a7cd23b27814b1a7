#pragma once

namespace tarnwick::testhost {

// `tarnwick-testhost serve --data-dir DIR [--port N]`: the packed front end and the page bridge
// over HTTP on 127.0.0.1, for the browser tests.
int serve(int argc, char** argv);

}  // namespace tarnwick::testhost
