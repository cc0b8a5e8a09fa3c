#pragma once
// The short background jobs of a front-end window (a status read, a host
// request, an elevated run): each runs on a thread of its own, reports by
// posting to the window, and is joined by the window's owner at the latest
// when it ends, so no job outlives the process's objects.

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace marlune {

class WorkerThreads {
  public:
    WorkerThreads() = default;
    ~WorkerThreads() { JoinAll(); }
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    void Start(std::function<void()> work) {
        Reap();
        workers_.push_back(std::make_unique<Worker>());
        Worker* w = workers_.back().get();
        w->thread = std::thread([w, work = std::move(work)] {
            work();
            w->done.store(true);
        });
    }

    void JoinAll() {
        for (auto& w : workers_)
            if (w->thread.joinable())
                w->thread.join();
        workers_.clear();
    }

  private:
    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    // Finished jobs are joined as new ones start.
    void Reap() {
        for (auto it = workers_.begin(); it != workers_.end();) {
            if ((*it)->done.load()) {
                (*it)->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace marlune
