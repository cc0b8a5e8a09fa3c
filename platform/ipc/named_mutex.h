#pragma once
// A named mutex that exists while some process holds it: it is a write
// lock on the object's file, so it vanishes with its holder, also when the
// holder is killed. Only a file of an account IpcOwnerTrusted accepts, that
// nobody else may write, counts: the runtime folder is open to every
// account, and one of them must not be able to pass for a holder.

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

namespace marlune::platform {

class NamedMutex {
  public:
    // Creates and holds the mutex. When another holder of ours has it,
    // returns null with *alreadyExists set; on any other failure null with
    // it cleared. mode, without write access for group and others, is given
    // to a newly made object file (who may test for it). A file of another
    // account under the name, or one of ours that someone who may only read
    // it has locked, is never taken for a holder: it is replaced, also while
    // held, where the folder lets this process remove it, and otherwise the
    // call fails.
    static std::unique_ptr<NamedMutex> Create(std::string_view name, bool* alreadyExists,
                                              mode_t mode = 0644);
    // True when some process (this one included) holds the mutex in a file
    // of ours.
    static bool Exists(std::string_view name);

    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

  private:
    NamedMutex(int fd, std::string path);
    int fd_;
    std::string path_;
    pid_t creator_;  // a forked child that drops its copy leaves the file alone
};

}  // namespace marlune::platform
