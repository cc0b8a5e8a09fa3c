#pragma once

// Streams a file from its current position in 64 KiB chunks, yielding to
// live screen streams through the pacer when the body is large.

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/http/http_body.h"
#include "platform/fd/unique_fd.h"

namespace marlune {

class TransferPacer;

class FileBodyWriter {
  public:
    static constexpr size_t kChunkSize = 65536;
    static constexpr uint64_t kPacedFrom = 262144;

    // A null pacer means the process-wide one.
    FileBodyWriter(platform::UniqueFd file, uint64_t length, const std::atomic<bool>* cancel,
                   TransferPacer* pacer = nullptr);

    bool operator()(const BodySink& sink) const;

  private:
    // Shared so that the writer can live in a copyable callable.
    std::shared_ptr<platform::UniqueFd> file_;
    uint64_t length_;
    const std::atomic<bool>* cancel_;
    TransferPacer* pacer_;
};

}  // namespace marlune
