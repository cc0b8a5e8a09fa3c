#pragma once

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/http/http_server.h"

namespace marlune {

// Runs a shell command; returns its standard output and sets its exit status.
std::string RunCommand(const std::string& command, int* status = nullptr);

// Sends raw bytes through the Python raw-socket client and returns all bytes
// the server sent until it closed the connection.
// With halfClose the client shuts its sending side after the bytes.
std::string RawExchange(int port, const std::string& bytes, bool halfClose = false);

// Runs the Python raw-socket client in another mode; returns its output.
std::string RawClient(const std::string& args, int* status = nullptr);

// A TCP connection to 127.0.0.1:port, for a test that paces its own bytes;
// -1 when it cannot be made.
int ConnectLoopback(int port);

struct ParsedResponse {
    std::string statusLine;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Value of the first header with that name (any letter case), "" if none.
    std::string Header(const std::string& name) const;
    int HeaderCount(const std::string& name) const;
};

// Splits a byte stream into responses framed by Content-Length (interim 1xx
// answers included). A HEAD answer's body is empty when headOnly[i] is set.
std::vector<ParsedResponse> ParseResponses(const std::string& raw,
                                           const std::vector<bool>& headOnly = {});

// A temporary folder removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return path_; }
    std::string Write(const std::string& name, const std::string& content) const;

  private:
    std::string path_;
};

// Listens on an ephemeral loopback port and runs the accept loop on a thread.
class ServerRunner {
  public:
    explicit ServerRunner(HttpServer& server);
    ~ServerRunner();
    int Port() const { return port_; }
    // Stops the server and waits for Run to return.
    void StopAndJoin();

  private:
    HttpServer& server_;
    int port_;
    std::thread thread_;
};

int ThreadCount();

std::string Url(int port, const std::string& path);

}  // namespace marlune
