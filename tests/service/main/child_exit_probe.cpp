// Reports one unexpected end of a host child the way the service does,
// with the real journal and registry: "child_exit_probe CODE" (or "-" for
// an exit code that could not be read). Run inside the test's container.

#include <cstdlib>
#include <cstring>

#include "service/main/child_exit_report.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    const bool known = std::strcmp(argv[1], "-") != 0;
    marlune::ReportChildExit(4242, 7, known, known ? static_cast<uint32_t>(std::atoi(argv[1])) : 0,
                             5);
    return 0;
}
