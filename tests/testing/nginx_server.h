#pragma once
// nginx from Debian serving a folder over HTTP (or HTTPS with a test CA's
// certificate) on an ephemeral loopback port, as a real peer (Range,
// If-Range, ETag) for the HTTP clients.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "tests/testing/free_port.h"
#include "tests/testing/script_process.h"

namespace marlune {

namespace testing_support {

struct NginxOptions {
    // Both set: the server speaks HTTPS with them.
    std::string certificate;
    std::string key;
    // Lines added inside the server block (locations of the test's own).
    std::string serverConfig;
    // Each request's line, Range and If-Range headers go to access.log.
    bool logRequests = false;
};

class NginxServer {
  public:
    // dir must be world-readable: nginx's workers run as nobody.
    explicit NginxServer(const std::string& dir, NginxOptions options = {})
        : dir_(dir), options_(std::move(options)) {
        std::filesystem::create_directories(dir + "/www");
        chmod(dir.c_str(), 0755);
        chmod((dir + "/www").c_str(), 0755);
        // nginx cannot report the port it got; a free one is taken and the
        // start retried if another process grabbed it meanwhile.
        for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
            const int port = testing_support::FreeLoopbackPort();
            WriteConfig(port);
            process_ = std::make_unique<ScriptProcess>(
                std::vector<std::string>{"nginx", "-p", dir, "-c", dir + "/nginx.conf"});
            if (WaitForPort(port)) {
                port_ = port;
            } else {
                process_.reset();
            }
        }
    }

    int port() const { return port_; }
    std::string www() const { return dir_ + "/www"; }
    std::string Url(const std::string& path) const {
        return std::string(Tls() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
               path;
    }
    std::string AccessLog() const { return dir_ + "/access.log"; }

  private:
    static bool WaitForPort(int port) {
        for (int i = 0; i < 100; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<uint16_t>(port));
            const bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            close(fd);
            if (up) {
                return true;
            }
            usleep(50000);
        }
        return false;
    }

    bool Tls() const { return !options_.certificate.empty() && !options_.key.empty(); }

    std::string AccessLogConfig() const {
        if (!options_.logRequests)
            return "  access_log off;\n";
        return "  log_format ranges '$request range=\"$http_range\" "
               "if_range=\"$http_if_range\" status=$status';\n  access_log " +
               dir_ + "/access.log ranges;\n";
    }

    std::string ListenConfig(int port) const {
        std::string text =
            "    listen 127.0.0.1:" + std::to_string(port) + (Tls() ? " ssl" : "") + ";\n";
        if (Tls())
            text += "    ssl_certificate " + options_.certificate + ";\n    ssl_certificate_key " +
                    options_.key + ";\n";
        return text + options_.serverConfig;
    }

    void WriteConfig(int port) {
        std::ofstream(dir_ + "/nginx.conf")
            << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << dir_
            << "/nginx.pid;\nerror_log " << dir_ << "/error.log;\n"
            << "events { worker_connections 64; }\n"
            << "http {\n"
            << AccessLogConfig() << "  client_body_temp_path " << dir_ << "/t1;\n"
            << "  proxy_temp_path " << dir_ << "/t2;\n  fastcgi_temp_path " << dir_
            << "/t3;\n  uwsgi_temp_path " << dir_ << "/t4;\n  scgi_temp_path " << dir_
            << "/t5;\n  default_type application/octet-stream;\n"
            << "  server {\n"
            << ListenConfig(port) << "    root " << dir_ << "/www;\n  }\n}\n";
    }

    std::string dir_;
    NginxOptions options_;
    int port_ = 0;
    std::unique_ptr<ScriptProcess> process_;
};

}  // namespace testing_support

}  // namespace marlune
