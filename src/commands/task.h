#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "commands/answer.h"
#include "host/app.h"
#include "runtime/runtime.h"

namespace tarnwick::commands {

// Runs a command's blocking body on the runtime's blocking pool and answers its value as JSON
// (null for none), its error text, or the runtime's text when the body threw.
template <typename T>
void answer_from_blocking(AppHandle& app, std::function<void(Answer)> respond,
                          std::function<std::expected<T, std::string>()> body) {
    app.runtime().spawn_blocking<std::expected<T, std::string>>(
        std::move(body), [respond = std::move(respond)](
                             std::expected<std::expected<T, std::string>, std::string> outcome) {
            if (!outcome) return respond(std::unexpected(outcome.error()));
            respond(as_answer(std::move(*outcome)));
        });
}

// Moves the whole call into a task on the runtime's workers; `run` reads the arguments there.
inline void command_task(CommandCall& call, AppHandle& app, void (*run)(CommandCall&, AppHandle&)) {
    auto moved = std::make_shared<CommandCall>(std::move(call));
    app.runtime().spawn([moved, &app, run] { run(*moved, app); });
}

}  // namespace tarnwick::commands
