#include "tests/core/http/http_test_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/text/text.h"

namespace marlune {

std::string RunCommand(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (status) {
            *status = -1;
        }
        return out;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) {
        out.append(buf, n);
    }
    int rc = pclose(pipe);
    if (status) {
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    return out;
}

std::string RawClient(const std::string& args, int* status) {
    return RunCommand(
        std::string("python3 ") + MARLUNE_SOURCE_DIR + "/tests/core/http/raw_client.py " + args,
        status);
}

std::string RawExchange(int port, const std::string& bytes, bool halfClose) {
    TempDir dir;
    std::string file = dir.Write("request.bin", bytes);
    return RawClient((halfClose ? "sendhalf " : "send ") + std::to_string(port) + " " + file);
}

int ConnectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string ParsedResponse::Header(const std::string& name) const {
    std::string lower = ToLowerAscii(name);
    for (const auto& [key, value] : headers) {
        if (ToLowerAscii(key) == lower) {
            return value;
        }
    }
    return "";
}

int ParsedResponse::HeaderCount(const std::string& name) const {
    std::string lower = ToLowerAscii(name);
    int count = 0;
    for (const auto& header : headers) {
        count += ToLowerAscii(header.first) == lower;
    }
    return count;
}

std::vector<ParsedResponse> ParseResponses(const std::string& raw,
                                           const std::vector<bool>& headOnly) {
    std::vector<ParsedResponse> out;
    size_t pos = 0;
    size_t finalIndex = 0;
    while (pos < raw.size()) {
        size_t end = raw.find("\r\n\r\n", pos);
        if (end == std::string::npos) {
            break;
        }
        ParsedResponse r;
        std::string head = raw.substr(pos, end - pos);
        size_t lineEnd = head.find("\r\n");
        r.statusLine = head.substr(0, lineEnd);
        r.status = r.statusLine.size() >= 12 ? std::atoi(r.statusLine.c_str() + 9) : 0;
        while (lineEnd != std::string::npos) {
            size_t next = head.find("\r\n", lineEnd + 2);
            std::string line = head.substr(
                lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
            size_t colon = line.find(": ");
            if (colon != std::string::npos) {
                r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
            }
            lineEnd = next;
        }
        pos = end + 4;
        if (r.status >= 100 && r.status < 200) {
            out.push_back(std::move(r));
            continue;
        }
        bool noBody = finalIndex < headOnly.size() && headOnly[finalIndex];
        ++finalIndex;
        if (!noBody) {
            size_t length = std::strtoull(r.Header("Content-Length").c_str(), nullptr, 10);
            r.body = raw.substr(pos, length);
            pos += r.body.size();
        }
        out.push_back(std::move(r));
    }
    return out;
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "marlune-http-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    path_ = made ? made : "";
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
    std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

ServerRunner::ServerRunner(HttpServer& server) : server_(server), port_(server.ListenLoopback()) {
    thread_ = std::thread([this] { server_.Run(); });
}

ServerRunner::~ServerRunner() {
    StopAndJoin();
}

void ServerRunner::StopAndJoin() {
    if (thread_.joinable()) {
        server_.Stop();
        thread_.join();
    }
}

int ThreadCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            count += entry->d_name[0] != '.';
        }
        closedir(dir);
    }
    return count;
}

std::string Url(int port, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

}  // namespace marlune
