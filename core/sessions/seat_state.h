#pragma once
// The process's seat record, shared by the seat and API block code.

#include <memory>
#include <mutex>
#include <string>

#include "platform/ipc/named_mutex.h"
#include "platform/ipc/shared_memory.h"

namespace marlune {

struct SeatRecord {
    bool initialised = false;
    int state = 0;
    uint32_t sessionId = 0;
    std::string userSid;
    std::string directory;
    std::unique_ptr<platform::NamedMutex> seatMutex;
    std::unique_ptr<platform::SharedMemoryBlock> apiBlock;
};

std::mutex& SeatMutex();
SeatRecord& Seat();

}  // namespace marlune
