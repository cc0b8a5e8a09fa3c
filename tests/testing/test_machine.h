#pragma once
// A pretend machine for tests: the machine-wide and per-user folders inside
// a temporary root, and a login session of the test account (when it
// exists; scripts/setup makes it).

#include <memory>
#include <optional>
#include <string>

#include "platform/folders/known_folders.h"
#include "platform/identity/accounts.h"
#include "tests/fakes/fake_session_provider.h"

namespace marlune {

namespace testing_support {

struct TestMachine {
    std::shared_ptr<platform::FakeSessionProvider> sessions;
    std::optional<platform::UserAccount> user;
};

inline TestMachine UseTestMachine(const std::string& root, uint32_t ownSession,
                                  uint32_t consoleSession,
                                  const std::string& userName = "marlune-test",
                                  platform::SessionRecord details = {}) {
    platform::SetKnownFolderRoot(platform::KnownFolder::ProgramData, root + "/programdata");
    platform::SetKnownFolderRoot(platform::KnownFolder::LocalAppData, root + "/localappdata");
    TestMachine m;
    m.sessions = std::make_shared<platform::FakeSessionProvider>();
    m.sessions->ownId = ownSession;
    m.sessions->consoleId = consoleSession;
    m.user = platform::LookupUserByName(userName);
    if (m.user) {
        details.id = ownSession;
        details.userName = m.user->name;
        details.uid = m.user->uid;
        m.sessions->Add(details);
    }
    platform::SetSessionProvider(m.sessions);
    return m;
}

inline void LeaveTestMachine() {
    platform::SetSessionProvider(nullptr);
    platform::ResetKnownFolderRoots();
}

}  // namespace testing_support

}  // namespace marlune
