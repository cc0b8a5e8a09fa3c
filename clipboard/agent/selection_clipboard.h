#pragma once
// The agent's clipboard on the X selection: placing a data object mounts
// its list and takes CLIPBOARD with the list's targets; emptying gives the
// selection up. The change count a Set reports is the one the host's
// clipboard publishes for that change, awaited for a moment.

#include <memory>
#include <string>

#include "clipboard/agent/agent_targets.h"
#include "clipboard/agent/clipboard_owner.h"
#include "clipboard/agent/list_mounts.h"
#include "platform/clipboard/selection_owner.h"

namespace marlune {

class SelectionClipboard : public AgentClipboard {
  public:
    // How long a Set waits for the host to count the change.
    static constexpr int kSequenceWaitMs = 300;

    SelectionClipboard(platform::SelectionOwner& selection, ListMounts& mounts,
                       std::function<void()> wake)
        : selection_(selection), mounts_(mounts), wake_(std::move(wake)) {}

    bool Set(const std::string& list,
             const std::shared_ptr<VirtualFileDataObject>& object) override;
    bool IsCurrent(const VirtualFileDataObject* object) override;
    uint32_t SequenceNumber() override;

  private:
    platform::SelectionOwner& selection_;
    ListMounts& mounts_;
    std::function<void()> wake_;
    const VirtualListContents* contents_ = nullptr;
    bool countPending_ = false;
    uint32_t countBefore_ = 0;
    bool mountFailureLogged_ = false;
};

}  // namespace marlune
