/*
 * Log and Packet append under one mutex and wake the waiters, while WaitLines and WaitPackets
 * block another thread until enough entries have arrived. The getters return copies made under the
 * lock, so a test can inspect them while recording goes on. Nothing is ever cleared, so the counts
 * run from construction.
 */
#pragma once

// Records what an audio loopback hands out on its capture thread, its log
// lines and packets, and waits (boundedly) for them.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace marlune::testing {

class Recorder {
  public:
    void Log(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_);
        lines_.push_back(line);
        cv_.notify_all();
    }
    void Packet(const uint8_t*, size_t len, uint32_t ts) {
        std::lock_guard<std::mutex> lock(m_);
        // Both vectors grow under one lock, so index i is the same packet in each; the payload
        // itself is dropped.
        sizes_.push_back(len);
        stamps_.push_back(ts);
        cv_.notify_all();
    }
    // False means ten seconds passed with fewer than n lines.
    bool WaitLines(size_t n) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return lines_.size() >= n; });
    }
    bool WaitPackets(size_t n) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return sizes_.size() >= n; });
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(m_);
        return lines_;
    }
    std::vector<size_t> sizes() {
        std::lock_guard<std::mutex> lock(m_);
        return sizes_;
    }
    std::vector<uint32_t> stamps() {
        std::lock_guard<std::mutex> lock(m_);
        return stamps_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    std::vector<size_t> sizes_;
    std::vector<uint32_t> stamps_;
};

}  // namespace marlune::testing
