#pragma once
// The agent's ownership of the clipboard for the host: the published data
// object of the current list, the one object that a failed clearing left on
// the clipboard (retired, released once the clipboard lets it go or after
// ten 500 ms ticks), and the answers to the host (Ready, SetFailed, Cleared,
// Lost). Runs on the agent's event loop only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clipboard/agent/agent_channel.h"
#include "clipboard/virtual/stream_apartment.h"
#include "clipboard/virtual/virtual_data_object.h"

namespace marlune {

// The clipboard as the owner uses it.
class AgentClipboard {
  public:
    virtual ~AgentClipboard() = default;
    // Makes the object the clipboard's contents for list, or empties the
    // clipboard (object null); false when that did not happen.
    virtual bool Set(const std::string& list,
                     const std::shared_ptr<VirtualFileDataObject>& object) = 0;
    // The object is still what the clipboard holds.
    virtual bool IsCurrent(const VirtualFileDataObject* object) = 0;
    // The clipboard change count (after a Set: the count that Set made).
    virtual uint32_t SequenceNumber() = 0;
};

// Timer 1 of the owner's window: a periodic tick.
class OwnerTimer {
  public:
    virtual ~OwnerTimer() = default;
    virtual bool Start(int periodMs) = 0;
    virtual void Stop() = 0;
};

class ClipboardOwner {
  public:
    // Clipboard attempts and the pause after each failed one but the last.
    static constexpr int kSetAttempts = 5;
    static constexpr int kSetRetryMs = 100;
    // A retired object is asked to leave every tick, ten times at most.
    static constexpr int kRetireTickMs = 500;
    static constexpr int kRetireTicks = 10;

    using Sleep = std::function<void(int ms)>;

    ClipboardOwner(std::shared_ptr<AgentChannel> channel,
                   std::shared_ptr<StreamApartment> apartment, AgentClipboard& clipboard,
                   OwnerTimer* timer, Sleep sleep = {});
    ~ClipboardOwner();
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    void Handle(OwnerMessage message);
    void PublishList(const std::string& list, std::vector<VirtualFileItem> items);
    void ClearList(const std::string& list);
    void DropCurrent();
    // The clipboard changed (another client may have taken it).
    void OnClipboardUpdate();
    void OnTimer();
    // At the agent's end: what is still on the clipboard goes.
    void ShutdownClear();

    const std::string& currentList() const { return currentList_; }
    bool hasRetired() const { return retired_ != nullptr; }

  private:
    bool SetClipboardRetry(const std::string& list,
                           const std::shared_ptr<VirtualFileDataObject>& object);
    void Retire(std::shared_ptr<VirtualFileDataObject> object);
    void SendWithSeq(const char* op, const std::string& list, uint32_t seq);

    std::shared_ptr<AgentChannel> channel_;
    std::shared_ptr<StreamApartment> apartment_;
    AgentClipboard& clipboard_;
    OwnerTimer* timer_;
    Sleep sleep_;
    std::shared_ptr<VirtualFileDataObject> current_;
    std::string currentList_;
    std::shared_ptr<VirtualFileDataObject> retired_;
    int retiredTicks_ = 0;
};

}  // namespace marlune
