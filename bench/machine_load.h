#pragma once
// The cores and the load average of the moment, printed with every figure:
// the benches run on a shared machine and a figure means little without them.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace marlune::bench {

inline std::string MachineLoad() {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 0)
        load[0] = load[1] = load[2] = -1;
    char text[96];
    std::snprintf(text, sizeof text, "cores %ld, load %.2f %.2f %.2f",
                  sysconf(_SC_NPROCESSORS_ONLN), load[0], load[1], load[2]);
    return text;
}

}  // namespace marlune::bench
