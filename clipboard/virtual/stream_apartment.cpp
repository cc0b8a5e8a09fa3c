#include "clipboard/virtual/stream_apartment.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <deque>

namespace marlune {

namespace {

std::atomic<bool> g_failNextStart{false};

// The apartment's threads leave every signal to the agent's main thread.
bool BlockSignals() {
    sigset_t all;
    sigfillset(&all);
    return pthread_sigmask(SIG_BLOCK, &all, nullptr) == 0;
}

}  // namespace

// One marshalled stream's thread and its queue of calls. The thread holds
// the stream until the handle is let go and every queued call has run.
struct StreamApartment::CallThread {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<StreamHandle::Call> queue;
    std::shared_ptr<VirtualFileStream> stream;
    bool closed = false;
    bool ended = false;
    std::thread thread;

    void Main(StreamApartment* apartment) {
        BlockSignals();
        for (;;) {
            StreamHandle::Call call;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return closed || !queue.empty(); });
                if (queue.empty()) {
                    break;
                }
                call = std::move(queue.front());
                queue.pop_front();
            }
            call(*stream);
        }
        std::shared_ptr<VirtualFileStream> last;
        {
            std::lock_guard<std::mutex> lock(mutex);
            last = std::move(stream);
        }
        last.reset();  // the stream's pull closes here, on this thread
        std::lock_guard<std::mutex> lock(apartment->mutex_);
        ended = true;
        apartment->wake_.notify_all();
    }
};

class ApartmentStreamHandle : public StreamHandle {
  public:
    explicit ApartmentStreamHandle(std::shared_ptr<StreamApartment::CallThread> call)
        : call_(std::move(call)) {}

    ~ApartmentStreamHandle() override {
        {
            std::lock_guard<std::mutex> lock(call_->mutex);
            call_->closed = true;
        }
        call_->wake.notify_all();
    }

    bool Run(Call call) override {
        {
            std::lock_guard<std::mutex> lock(call_->mutex);
            if (call_->closed) {
                return false;  // the apartment stopped
            }
            call_->queue.push_back(std::move(call));
        }
        call_->wake.notify_all();
        return true;
    }

    bool marshalled() const override { return true; }

  private:
    // Not the apartment: a handle may outlive it, and then takes no calls.
    std::shared_ptr<StreamApartment::CallThread> call_;
};

void StreamApartment::FailNextStartForTesting() {
    g_failNextStart = true;
}

std::shared_ptr<StreamApartment> StreamApartment::Start() {
    std::shared_ptr<StreamApartment> apartment(new StreamApartment());
    StreamApartment* self = apartment.get();
    try {
        self->thread_ = std::thread([self] { self->Main(); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    std::unique_lock<std::mutex> lock(self->mutex_);
    self->done_.wait(lock, [self] { return self->started_; });
    if (!self->initOk_) {
        lock.unlock();
        self->thread_.join();
        return nullptr;
    }
    return apartment;
}

StreamApartment::~StreamApartment() {
    Stop();
}

void StreamApartment::Main() {
    const bool ok = BlockSignals() && !g_failNextStart.exchange(false);
    std::unique_lock<std::mutex> lock(mutex_);
    initOk_ = ok;
    started_ = true;
    done_.notify_all();
    if (!ok) {
        return;
    }
    for (;;) {
        wake_.wait(lock, [this] {
            if (stopping_ || requestPending_) {
                return true;
            }
            for (const auto& c : calls_) {
                if (c->ended) {
                    return true;
                }
            }
            return false;
        });
        JoinEnded(lock);
        if (requestPending_) {
            auto call = std::make_shared<CallThread>();
            call->stream = std::move(requestStream_);
            lock.unlock();
            platform::HResult hr = platform::kSOk;
            std::shared_ptr<StreamHandle> handle;
            try {
                CallThread* raw = call.get();
                call->thread = std::thread([raw, this] { raw->Main(this); });
                handle = std::make_shared<ApartmentStreamHandle>(call);
            } catch (const std::system_error&) {
                hr = platform::kEOutOfMemory;
            }
            lock.lock();
            if (hr == platform::kSOk) {
                calls_.push_back(call);
            }
            requestHr_ = hr;
            requestResult_ = std::move(handle);
            requestPending_ = false;
            requestDone_ = true;
            done_.notify_all();
        }
        if (stopping_) {
            break;
        }
    }
    // Stopping: every call thread finishes what it was given, then ends.
    std::vector<std::shared_ptr<CallThread>> calls;
    calls.swap(calls_);
    lock.unlock();
    for (auto& c : calls) {
        {
            std::lock_guard<std::mutex> callLock(c->mutex);
            c->closed = true;
        }
        c->wake.notify_all();
        c->thread.join();
    }
}

void StreamApartment::JoinEnded(std::unique_lock<std::mutex>& lock) {
    std::vector<std::shared_ptr<CallThread>> ended;
    for (auto it = calls_.begin(); it != calls_.end();) {
        if ((*it)->ended) {
            ended.push_back(std::move(*it));
            it = calls_.erase(it);
        } else {
            ++it;
        }
    }
    if (ended.empty()) {
        return;
    }
    lock.unlock();
    for (auto& c : ended) {
        c->thread.join();
    }
    lock.lock();
}

platform::HResult StreamApartment::MarshalStream(std::shared_ptr<VirtualFileStream> stream,
                                                 std::shared_ptr<StreamHandle>& out) {
    out.reset();
    if (!stream) {
        return platform::kEPointer;
    }
    std::lock_guard<std::mutex> request(requestMutex_);
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_ || !initOk_) {
        return platform::kEUnexpected;
    }
    requestStream_ = std::move(stream);
    requestPending_ = true;
    requestDone_ = false;
    wake_.notify_all();
    done_.wait(lock, [this] { return requestDone_; });
    out = std::move(requestResult_);
    const platform::HResult hr = requestHr_;
    requestDone_ = false;
    return hr;
}

void StreamApartment::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) {
            return;
        }
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // the last reference went on the apartment's own thread
        return;
    }
    thread_.join();
}

}  // namespace marlune
