// The start-up of the real program over the front end packed into the executable. Kept apart from
// run_app so that the tests, which link no packed front end, can drive run_app with their own.
#include "app/run.h"

#include <cstdlib>

#include "app/run_app.h"
#include "platform/paths.h"
#include "shell/app_config.h"
#include "shell/assets.h"

namespace tarnwick {

void run(int argc, char** argv, const shell::BuilderFactory& make_builder) {
    // Before any thread exists: setenv is not safe beside threads that read the environment, and
    // every later tool launch must find the Windows stand-ins first.
    platform::put_tool_folder_first_on_path();
    std::vector<std::string> args(argv, argv + argc);
    std::exit(run_app(args, make_builder, [] {
        return std::make_shared<const shell::AppContext>(
            shell::build_app_context(shell::packed_front_end()));
    }));
}

}  // namespace tarnwick
