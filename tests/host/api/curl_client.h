#pragma once
// curl as the HTTP client of the route tests.

#include <cstdlib>
#include <string>

#include "tests/core/http/http_test_support.h"

namespace marlune {

struct CurlReply {
    int status = 0;
    std::string body;
};

// curl with the given arguments against the server: status and body (or,
// with "-o FILE" among the arguments, status alone).
inline CurlReply Curl(int port, const std::string& args, const std::string& path) {
    CurlReply reply;
    int rc = 0;
    const std::string out =
        RunCommand("curl -s -g -w '\\n%{http_code}' " + args + " '" + Url(port, path) + "'", &rc);
    const size_t cut = out.rfind('\n');
    reply.body = cut == std::string::npos ? std::string() : out.substr(0, cut);
    reply.status = std::atoi(out.c_str() + (cut == std::string::npos ? 0 : cut + 1));
    return reply;
}

}  // namespace marlune
