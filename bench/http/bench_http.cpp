// Runs our HTTP server and nginx side by side on ephemeral loopback ports,
// both serving the same bytes, and prints the ratios:
//   - keep-alive GETs of a small JSON document, 8 connections (wrk)
//   - a 64 MiB download (curl), pacer off, in alternating rounds
// Usage: bench_http [seconds per wrk run, default 5] [download rounds, default 9]

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/wrk_rate.h"
#include "core/http/http_responses.h"
#include "core/http/http_server.h"
#include "tests/testing/free_port.h"

namespace marlune {

namespace {

using testing_support::RunCommand;

double WrkRate(int port, int seconds) {
    return bench::WrkRate(port, "/small.json", seconds);
}

double DownloadRate(int port) {
    std::string out = RunCommand("curl -s -o /dev/null -w '%{speed_download}' http://127.0.0.1:" +
                                 std::to_string(port) + "/big.bin");
    return std::atof(out.c_str());
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Downloads alternate between the servers, each round swapping who goes first,
// so that a burst of load from elsewhere on the machine hits both alike; the
// median of the per-round ratios is the result.
void CompareDownloads(int ours, int theirs, int rounds) {
    std::vector<double> ourRates, nginxRates, ratios;
    for (int round = 0; round < rounds; ++round) {
        double a, b;
        if (round % 2 == 0) {
            a = DownloadRate(ours);
            b = DownloadRate(theirs);
        } else {
            b = DownloadRate(theirs);
            a = DownloadRate(ours);
        }
        ourRates.push_back(a);
        nginxRates.push_back(b);
        ratios.push_back(b > 0 ? a / b : 0);
    }
    std::printf("64 MiB download, %d rounds, per-round ratios:", rounds);
    for (double ratio : ratios) {
        std::printf(" %.2f", ratio);
    }
    std::printf("\n64 MiB download: ours %.0f MiB/s, nginx %.0f MiB/s (medians), ratio %.2f\n",
                Median(ourRates) / (1 << 20), Median(nginxRates) / (1 << 20), Median(ratios));
}

bool WaitForPort(int port) {
    for (int i = 0; i < 100; ++i) {
        std::string code = RunCommand("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" +
                                      std::to_string(port) + "/small.json");
        if (code == "200") {
            return true;
        }
        usleep(50000);
    }
    return false;
}

}  // namespace

int Main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "marlune-bench-http-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = tmpl;
    chmod(dir.c_str(), 0755);  // nginx workers run as nobody
    fs::create_directories(dir + "/www");

    JsonValue doc = JsonMakeObject();
    JsonSetBool(doc, "running", true);
    JsonSetInt(doc, "port", 17581);
    JsonSetString(doc, "version", "0.1.0");
    JsonSetInt(doc, "sessions", 2);
    const std::string small = JsonToString(doc, false);
    std::ofstream(dir + "/www/small.json", std::ios::binary) << small;
    {
        std::ofstream big(dir + "/www/big.bin", std::ios::binary);
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i) {
            block[i] = static_cast<char>(i * 131);
        }
        for (int i = 0; i < 64; ++i) {
            big << block;
        }
    }

    HttpServer server;
    server.Get("/small.json",
               [&](HttpRequest&, HttpResponse& res) { SendJson(res, ParseJson(small)); });
    server.Get("/big.bin", [&](HttpRequest&, HttpResponse& res) {
        res.SendFile(dir + "/www/big.bin", "application/octet-stream");
    });
    int ours = server.ListenLoopback();
    std::thread runner([&] { server.Run(); });

    int theirs = testing_support::FreeLoopbackPort();
    std::ofstream(dir + "/nginx.conf")
        << "daemon off;\nworker_processes auto;\npid " << dir << "/nginx.pid;\n"
        << "error_log " << dir << "/error.log;\nevents { worker_connections 1024; }\n"
        << "http {\n  access_log off;\n  client_body_temp_path " << dir << "/t1;\n"
        << "  proxy_temp_path " << dir << "/t2;\n  fastcgi_temp_path " << dir << "/t3;\n"
        << "  uwsgi_temp_path " << dir << "/t4;\n  scgi_temp_path " << dir << "/t5;\n"
        << "  types { application/json json; application/octet-stream bin; }\n"
        << "  server {\n    listen 127.0.0.1:" << theirs << ";\n    root " << dir
        << "/www;\n  }\n}\n";
    pid_t nginx = fork();
    if (nginx == 0) {
        execlp("nginx", "nginx", "-p", dir.c_str(), "-c", (dir + "/nginx.conf").c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (!WaitForPort(ours) || !WaitForPort(theirs)) {
        std::fprintf(stderr, "a server did not come up\n");
        status = 1;
    } else {
        double ourRate = WrkRate(ours, seconds);
        double nginxRate = WrkRate(theirs, seconds);
        std::printf(
            "small JSON GET, 8 keep-alive connections: ours %.0f req/s, nginx %.0f req/s, "
            "ratio %.2f\n",
            ourRate, nginxRate, nginxRate > 0 ? ourRate / nginxRate : 0);
        CompareDownloads(ours, theirs, rounds);
    }
    kill(nginx, SIGQUIT);
    waitpid(nginx, nullptr, 0);
    server.Stop();
    runner.join();
    fs::remove_all(dir);
    return status;
}

}  // namespace marlune

int main(int argc, char** argv) {
    return marlune::Main(argc, argv);
}
