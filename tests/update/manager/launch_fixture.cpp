// A service's program for the container test: it starts a stand-in apply
// helper the way the install worker does, says so, and waits to be stopped.

#include <unistd.h>

#include <fstream>
#include <string>

#include "update/manager/update_manager.h"
#include "update/staging/detached_process.h"

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string folder = argv[1];
    const marlune::UpdateEnvironment env = marlune::SystemUpdateEnvironment("");
    const marlune::UpdateHelperProcess helper = env.launchHelper(
        {"/bin/sh", "-c", "sleep 3; echo survived > '" + folder + "/survived'"}, folder);
    // The same started as a plain detached child stays in the service's
    // cgroup: the control that shows what the unit of its own is for.
    marlune::SpawnDetached({"/bin/sh", "-c", "sleep 3; echo survived > '" + folder + "/plain'"},
                           folder);
    std::ofstream(folder + "/launched") << (helper.started ? "1" : "0") << "\n";
    for (;;)
        pause();
}
