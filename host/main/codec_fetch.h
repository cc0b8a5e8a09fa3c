#pragma once
// While the OpenH264 library is missing, a thread fetches it from the relay
// operator's download host ("dl." + the relay's host), verifies it against
// the digest this build pins, installs and loads it; it tries again every
// 300 s until it succeeds or the host stops.

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

#include "stream/encode/openh264_library.h"

namespace marlune {

// The download URL of the library for a relay URL ("wss://relay.example/x"
// gives "https://dl.relay.example/codec/" + file name); empty when the URL
// names no host.
std::string CodecSourceUrl(std::string_view relayUrl, std::string_view fileName);

class CodecFetcher {
  public:
    // Seconds between two attempts, waited in 1 s steps.
    static constexpr int kRetrySeconds = 300;

    explicit CodecFetcher(OpenH264Library& library) : library_(library) {}
    ~CodecFetcher() { Stop(); }
    CodecFetcher(const CodecFetcher&) = delete;
    CodecFetcher& operator=(const CodecFetcher&) = delete;

    void Start();
    void Stop();

  private:
    void Loop();
    bool Attempt();

    OpenH264Library& library_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace marlune
