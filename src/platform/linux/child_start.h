#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace tarnwick::platform {

// The descriptors a child gets as its standard input, output and error; two may be the same.
struct ChildStreams {
    int input = -1;
    int output = -1;
    int error = -1;
};

// Forks and runs the program at the full path `program` with `args` and this process's
// environment: the given descriptors as its standard streams and no other descriptor of this
// process, no signal blocked. The child is killed (SIGKILL) when the thread that started it
// ends, which the program's end, however it comes, includes: a caller whose thread may end
// before the child must allow for that. Answers the child's pid once it runs the program, or the
// error number of a failed fork or start; a child that could not start is reaped before this
// returns. With a `confinement` (a Landlock ruleset made before, platform/confinement.h) the
// child takes it on just before it runs the program, and can never gain privileges again.
[[nodiscard]] std::expected<pid_t, int> start_child(const std::string& program,
                                                    const std::vector<std::string>& args,
                                                    ChildStreams streams, int confinement = -1);

}  // namespace tarnwick::platform
