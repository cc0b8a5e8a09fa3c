#include "host/main/codec_fetch.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "core/bridge/bridge_config.h"
#include "stream/videolog/video_log.h"

namespace marlune {

namespace {

constexpr auto kWaitStep = std::chrono::seconds(1);

std::string RelayHost(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) {
        return {};
    }
    std::string_view rest = url.substr(scheme + 3);
    return std::string(rest.substr(0, rest.find('/')));
}

std::string RelayUrl() {
    const std::string configured = LoadBridgeConfig().url;
    return configured.empty() ? DefaultBridgeUrl() : configured;
}

// The log shows the URL with anything beyond ASCII in the file name as '?'.
std::string LoggedUrl(const std::string& url) {
    const size_t name = url.rfind('/') + 1;
    std::string logged = url;
    for (size_t i = name; i < logged.size(); ++i) {
        if (static_cast<unsigned char>(logged[i]) > 127) {
            logged[i] = '?';
        }
    }
    return logged;
}

}  // namespace

std::string CodecSourceUrl(std::string_view relayUrl, std::string_view fileName) {
    const std::string host = RelayHost(relayUrl);
    if (host.empty()) {
        return {};
    }
    return "https://dl." + host + "/codec/" + std::string(fileName);
}

void CodecFetcher::Start() {
    if (!thread_.joinable()) {
        stop_ = false;
        thread_ = std::thread([this] { Loop(); });
    }
}

void CodecFetcher::Stop() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool CodecFetcher::Attempt() {
    const std::string source = CodecSourceUrl(RelayUrl(), library_.FileName());
    if (source.empty()) {
        return false;
    }
    const platform::Result<void> fetched = FetchOpenH264(library_, source);
    if (fetched) {
        WriteVideoLog("OpenH264: DLL scaricata e caricata");
        return true;
    }
    const std::string error = platform::ErrorTextOr(fetched, "caricamento della DLL non riuscito");
    WriteVideoLog("OpenH264: download fallito da " + LoggedUrl(source) + ": " + error);
    std::fprintf(stderr, "OpenH264: %s\n", error.c_str());
    return false;
}

void CodecFetcher::Loop() {
    if (library_.Load()) {
        return;
    }
    const std::string folder = library_.Folder();
    std::error_code ec;
    if (folder.empty() || (!std::filesystem::create_directories(folder, ec) && ec)) {
        return;
    }
    WriteVideoLog("OpenH264: DLL assente, scarico da dl." + RelayHost(RelayUrl()) + "/codec/");
    while (!stop_) {
        if (Attempt()) {
            return;
        }
        for (int i = 0; i < kRetrySeconds && !stop_; ++i) {
            std::this_thread::sleep_for(kWaitStep);
        }
    }
}

}  // namespace marlune
