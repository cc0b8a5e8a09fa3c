#pragma once
// An in-memory clipboard for the logic tests: what another program copies
// is set directly, and the faults the real clipboard can show (busy, a
// refused empty or format) are set by the test.

#include <map>
#include <mutex>
#include <set>

#include "platform/clipboard/clipboard.h"

namespace marlune::platform {

class FakeClipboard : public Clipboard {
  public:
    struct Contents {
        std::map<ClipboardFormat, std::string> data;
        std::optional<std::vector<std::string>> files;
        int otherFormats = 0;          // formats the host does not read
        bool otherImage = false;       // an image in a format the host does not read
        bool unreadableFiles = false;  // a file list is offered but gives nothing
    };

    // Faults, each consumed by the calls it affects.
    int openFailures = 0;  // the next N opens fail with ERROR_BUSY
    bool emptyFails = false;
    std::set<ClipboardFormat> setFails;

    // Another program copies: the contents change and the sequence moves on.
    void Copy(Contents c);
    Contents contents();
    int opens() const;

    uint32_t SequenceNumber() override;
    std::unique_ptr<OpenedClipboard> Open(uint32_t* error) override;

  private:
    friend class FakeOpened;
    mutable std::mutex mutex_;
    Contents contents_;
    uint32_t sequence_ = 1;
    int opens_ = 0;
};

}  // namespace marlune::platform
