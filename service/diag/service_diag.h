#pragma once
// What the service records about the host child it ran last: its exit code
// and when it ended (machine registry, Software\Marlune\ServiceDiag).

#include <cstdint>
#include <string>

namespace marlune {

inline constexpr char kServiceDiagKey[] = "SOFTWARE\\Marlune\\ServiceDiag";

struct ServiceDiag {
    bool hasExitCode = false;
    uint32_t exitCode = 0;
    std::string exitAt;  // printable ASCII only
};

ServiceDiag ReadServiceDiag();

}  // namespace marlune
