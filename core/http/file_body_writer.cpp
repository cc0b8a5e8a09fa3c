#include "core/http/file_body_writer.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/http/transfer_pacer.h"

namespace marlune {

FileBodyWriter::FileBodyWriter(platform::UniqueFd file, uint64_t length,
                               const std::atomic<bool>* cancel, TransferPacer* pacer)
    : file_(std::make_shared<platform::UniqueFd>(std::move(file))),
      length_(length),
      cancel_(cancel),
      pacer_(pacer ? pacer : &TransferPacer::Global()) {}

bool FileBodyWriter::operator()(const BodySink& sink) const {
    std::vector<char> chunk(static_cast<size_t>(std::min<uint64_t>(kChunkSize, length_)));
    bool paced = length_ >= kPacedFrom;
    uint64_t left = length_;
    while (left > 0) {
        if (cancel_ && cancel_->load()) {
            return false;
        }
        size_t want = static_cast<size_t>(std::min<uint64_t>(kChunkSize, left));
        ssize_t got;
        do {
            got = ::read(file_->Get(), chunk.data(), want);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            return false;
        }
        if (paced) {
            pacer_->Pace(static_cast<uint64_t>(got), cancel_);
            if (cancel_ && cancel_->load()) {
                return false;
            }
        }
        if (!sink(chunk.data(), static_cast<size_t>(got))) {
            return false;
        }
        left -= static_cast<uint64_t>(got);
    }
    return true;
}

}  // namespace marlune
