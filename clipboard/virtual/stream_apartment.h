#pragma once
// The stream apartment: where the calls on virtual file streams run, so
// that a read that waits for the technician's bytes never holds up the
// agent's event loop. Its own thread answers marshalling requests, one at a
// time; each marshalled stream gets a call thread of the apartment that
// runs that stream's calls in order (several streams read at once, each on
// its own thread). The apartment joins every thread it started.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "clipboard/virtual/virtual_file_stream.h"

namespace marlune {

class StreamApartment {
  public:
    struct CallThread;

    // Starts the apartment's thread and waits until it has started; nothing
    // when it could not be started or its set-up failed.
    static std::shared_ptr<StreamApartment> Start();
    ~StreamApartment();
    StreamApartment(const StreamApartment&) = delete;
    StreamApartment& operator=(const StreamApartment&) = delete;

    // The stream's marshalled form in out; kEPointer without a stream,
    // kEUnexpected once the apartment is stopping.
    platform::HResult MarshalStream(std::shared_ptr<VirtualFileStream> stream,
                                    std::shared_ptr<StreamHandle>& out);
    // Ends the apartment: calls already given still run, later ones are
    // dropped; returns once every thread of the apartment has ended.
    void Stop();

    // The next apartment's set-up fails (tests).
    static void FailNextStartForTesting();

  private:
    StreamApartment() = default;
    void Main();
    void JoinEnded(std::unique_lock<std::mutex>& lock);

    std::mutex requestMutex_;  // one marshalling request at a time
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    bool started_ = false;
    bool initOk_ = false;
    bool stopping_ = false;
    bool requestPending_ = false;
    bool requestDone_ = false;
    std::shared_ptr<VirtualFileStream> requestStream_;
    std::shared_ptr<StreamHandle> requestResult_;
    platform::HResult requestHr_ = platform::kEFail;
    std::vector<std::shared_ptr<CallThread>> calls_;
    std::thread thread_;
};

}  // namespace marlune
