#pragma once
// The pretend machine shared by the seat tests and their child processes:
// folders and named objects under one temporary root, and a session of the
// test user with a chosen id (the console is session 1).

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/ipc/ipc_names.h"
#include "tests/testing/test_machine.h"

namespace marlune {

inline constexpr uint32_t kConsoleSession = 1;

inline std::shared_ptr<platform::FakeSessionProvider> UseSeatEnvironment(
    const std::string& root, const std::string& shmPrefix, uint32_t ownSession,
    const std::string& userName) {
    platform::SetIpcRoots(root + "/run", shmPrefix);
    platform::SessionRecord details;
    details.remote = ownSession != kConsoleSession;
    details.clientName = "tech-laptop";
    details.clientAddress = "192.0.2.7";
    return testing_support::UseTestMachine(root, ownSession, kConsoleSession, userName, details)
        .sessions;
}

}  // namespace marlune
