// The file browser's download route against nginx serving the same 1 GiB
// file over loopback, pacer off, in alternating rounds (curl as the
// client); prints both rates and the median of the per-round ratios.
// Usage: bench_fs_download [rounds, default 7]

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/api/fs_routes.h"
#include "core/http/http_server.h"
#include "core/sessionuser/session_user.h"
#include "platform/drives/drive_table.h"
#include "tests/testing/nginx_server.h"
#include "tests/testing/temp_dir.h"

namespace marlune {

namespace {

constexpr uint64_t kFileBytes = 1ull << 30;

// Bytes per second of one whole download, or 0 when it failed.
double DownloadRate(int port, const std::string& path) {
    const std::string out = testing_support::RunCommand(
        "curl -s -o /dev/null -w '%{http_code} %{size_download} "
        "%{speed_download}' 'http://127.0.0.1:" +
        std::to_string(port) + path + "'");
    unsigned long long size = 0;
    double speed = 0;
    int code = 0;
    if (std::sscanf(out.c_str(), "%d %llu %lf", &code, &size, &speed) != 3 || code != 200 ||
        size != kFileBytes) {
        return 0;
    }
    return speed;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void WriteFile(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>(i * 131);
    }
    for (uint64_t i = 0; i < kFileBytes / block.size(); ++i) {
        out << block;
    }
}

}  // namespace

int Main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    testing_support::TempDir dir;
    chmod(dir.path().c_str(), 0755);  // nginx workers run as nobody
    testing_support::NginxServer nginx(dir.path());
    if (nginx.port() == 0) {
        std::fprintf(stderr, "nginx did not come up\n");
        return 1;
    }
    WriteFile(nginx.www() + "/big.bin");

    // The host as the user's own process: no session user to act for.
    SetProcessIdentityForTesting(ProcessIdentity::kUser);
    platform::SetDriveTableForTesting(
        platform::DriveTable({{'C', nginx.www(), platform::DriveType::kFixed, ""}}));
    HttpServer server;
    RegisterFsRoutes(server, true);
    const int ours = server.ListenLoopback();
    std::thread runner([&] { server.Run(); });
    const int theirs = nginx.port();

    std::vector<double> ourRates, nginxRates, ratios;
    for (int round = 0; round < rounds; ++round) {
        double a = 0, b = 0;
        // Who goes first alternates, so that load from elsewhere hits both alike.
        if (round % 2 == 0) {
            a = DownloadRate(ours, "/api/fs/download?path=C:%5Cbig.bin");
            b = DownloadRate(theirs, "/big.bin");
        } else {
            b = DownloadRate(theirs, "/big.bin");
            a = DownloadRate(ours, "/api/fs/download?path=C:%5Cbig.bin");
        }
        ourRates.push_back(a);
        nginxRates.push_back(b);
        ratios.push_back(b > 0 ? a / b : 0);
    }
    std::printf("1 GiB download over loopback, %d rounds, %u cores, per-round ratios:", rounds,
                std::thread::hardware_concurrency());
    for (double ratio : ratios) {
        std::printf(" %.2f", ratio);
    }
    std::printf("\nfile route %.0f MiB/s, nginx %.0f MiB/s (medians), ratio %.2f\n",
                Median(ourRates) / (1 << 20), Median(nginxRates) / (1 << 20), Median(ratios));
    const int status = Median(ourRates) > 0 && Median(nginxRates) > 0 ? 0 : 1;
    server.Stop();
    runner.join();
    return status;
}

}  // namespace marlune

int main(int argc, char** argv) {
    return marlune::Main(argc, argv);
}
