#pragma once
// Requests per second that wrk reaches on a loopback URL with 8 keep-alive
// connections on 2 threads, the load the HTTP benchmarks share; header,
// when given, goes with every request ("Name: value").

#include <cstdlib>
#include <string>

#include "tests/testing/temp_dir.h"

namespace marlune::bench {

inline double WrkRate(int port, const std::string& path, int seconds,
                      const std::string& header = "") {
    const std::string out =
        testing_support::RunCommand("wrk -t 2 -c 8 -d " + std::to_string(seconds) + "s " +
                                    (header.empty() ? std::string() : "-H '" + header + "' ") +
                                    "http://127.0.0.1:" + std::to_string(port) + path);
    const size_t at = out.find("Requests/sec:");
    return at == std::string::npos ? 0 : std::atof(out.c_str() + at + 13);
}

}  // namespace marlune::bench
