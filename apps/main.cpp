// The process entry of every role: the command line picks one, which runs
// on this thread and whose result is the exit code.

#include <string>
#include <vector>

#include "apps/role_dispatch.h"
#include "apps/role_runner.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    return marlune::RunRole(marlune::SelectRole(args));
}
