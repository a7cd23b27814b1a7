/*
 * Runs a callable on a new pthread with a chosen stack size and blocks until it finishes.
 */
#include "platform/thread.h"

#include <pthread.h>

#include "platform/system_error.h"

namespace tarnwick::platform {

namespace {

// The argument is the address of the caller's `body`, which stays alive because the caller joins
// before returning.
void* thread_main(void* argument) {
    (*static_cast<std::function<void()>*>(argument))();
    return nullptr;
}

}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                          std::function<void()> body) {
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes); error != 0)
        return std::unexpected(system_error_text(error));
    // A refused size skips pthread_create, and its error is answered through the same path as a
    // failed create.
    int error = pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread{};
    if (error == 0) error = pthread_create(&thread, &attributes, thread_main, &body);
    pthread_attr_destroy(&attributes);
    if (error != 0) return std::unexpected(system_error_text(error));
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace tarnwick::platform
