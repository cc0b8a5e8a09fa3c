#include "clipboard/agent/clipboard_owner.h"

#include <unistd.h>

#include "platform/log/debug_output.h"

namespace marlune {

ClipboardOwner::ClipboardOwner(std::shared_ptr<AgentChannel> channel,
                               std::shared_ptr<StreamApartment> apartment,
                               AgentClipboard& clipboard, OwnerTimer* timer, Sleep sleep)
    : channel_(std::move(channel)),
      apartment_(std::move(apartment)),
      clipboard_(clipboard),
      timer_(timer),
      sleep_(sleep ? std::move(sleep) : Sleep([](int ms) { usleep(ms * 1000); })) {}

ClipboardOwner::~ClipboardOwner() {
    if (timer_ != nullptr) {
        timer_->Stop();
    }
}

void ClipboardOwner::Handle(OwnerMessage message) {
    switch (message.kind) {
        case OwnerMessage::Kind::kPublish:
            PublishList(message.list, std::move(message.items));
            break;
        case OwnerMessage::Kind::kClear:
            ClearList(message.list);
            break;
        case OwnerMessage::Kind::kDropCurrent:
            DropCurrent();
            break;
    }
}

bool ClipboardOwner::SetClipboardRetry(const std::string& list,
                                       const std::shared_ptr<VirtualFileDataObject>& object) {
    for (int attempt = 0; attempt < kSetAttempts; ++attempt) {
        if (clipboard_.Set(list, object)) {
            return true;
        }
        if (attempt + 1 < kSetAttempts) {
            sleep_(kSetRetryMs);
        }
    }
    return false;
}

void ClipboardOwner::SendWithSeq(const char* op, const std::string& list, uint32_t seq) {
    JsonValue m = JsonMakeObject();
    JsonSetString(m, "op", op);
    JsonSetString(m, "list", list);
    JsonSetUint64(m, "seq", seq);
    channel_->Send(m);
}

void ClipboardOwner::PublishList(const std::string& list, std::vector<VirtualFileItem> items) {
    std::shared_ptr<VirtualFileDataObject> object;
    platform::HResult hr = VirtualFileDataObject::Create(
        std::move(items), channel_->MakeListObject(list), apartment_, &object);
    if (!platform::Failed(hr) && object) {
        if (SetClipboardRetry(list, object)) {
            const uint32_t seq = clipboard_.SequenceNumber();
            std::shared_ptr<VirtualFileDataObject> previous = std::move(current_);
            current_ = std::move(object);
            currentList_ = list;
            SendWithSeq("Ready", list, seq);
            return;  // the previous object goes here
        }
        hr = platform::kEFail;
    } else if (!platform::Failed(hr)) {
        hr = platform::kEFail;
    }
    JsonValue m = JsonMakeObject();
    JsonSetString(m, "op", "SetFailed");
    JsonSetString(m, "list", list);
    JsonSetUint64(m, "hr", hr);
    channel_->Send(m);
    object.reset();
    DropCurrent();
}

void ClipboardOwner::ClearList(const std::string& list) {
    if (!current_ || currentList_ != list) {
        SendWithSeq("Cleared", list, 0);
        return;
    }
    std::shared_ptr<VirtualFileDataObject> object = std::move(current_);
    currentList_.clear();
    uint32_t seq = 0;
    if (clipboard_.IsCurrent(object.get())) {
        if (!SetClipboardRetry(list, nullptr)) {
            SendWithSeq("Cleared", list, 0);
            Retire(std::move(object));
            return;
        }
        seq = clipboard_.SequenceNumber();
    }
    SendWithSeq("Cleared", list, seq);
}

void ClipboardOwner::DropCurrent() {
    std::shared_ptr<VirtualFileDataObject> object = std::move(current_);
    const std::string list = std::move(currentList_);
    currentList_.clear();
    if (!object) {
        return;
    }
    if (!clipboard_.IsCurrent(object.get()) || SetClipboardRetry(list, nullptr)) {
        return;  // released here
    }
    Retire(std::move(object));
}

void ClipboardOwner::Retire(std::shared_ptr<VirtualFileDataObject> object) {
    retired_.reset();
    retired_ = std::move(object);
    retiredTicks_ = 0;
    if (timer_ == nullptr || !timer_->Start(kRetireTickMs)) {
        platform::WriteDebugOutput(
            "Marlune agente appunti: timer non disponibile, oggetto chiuso negli appunti");
        retired_.reset();
    }
}

void ClipboardOwner::OnClipboardUpdate() {
    if (retired_ && !clipboard_.IsCurrent(retired_.get())) {
        timer_->Stop();
        retired_.reset();
    }
    if (current_ && !clipboard_.IsCurrent(current_.get())) {
        std::shared_ptr<VirtualFileDataObject> object = std::move(current_);
        const std::string list = std::move(currentList_);
        currentList_.clear();
        JsonValue m = JsonMakeObject();
        JsonSetString(m, "op", "Lost");
        JsonSetString(m, "list", list);
        channel_->Send(m);
    }
}

void ClipboardOwner::OnTimer() {
    if (!retired_) {
        timer_->Stop();
        return;
    }
    if (clipboard_.IsCurrent(retired_.get()) && !clipboard_.Set({}, nullptr)) {
        if (++retiredTicks_ < kRetireTicks) {
            return;
        }
        platform::WriteDebugOutput(
            "Marlune agente appunti: oggetto di un elenco chiuso rimasto negli appunti");
    }
    timer_->Stop();
    retired_.reset();
}

void ClipboardOwner::ShutdownClear() {
    if (retired_) {
        if (clipboard_.IsCurrent(retired_.get())) {
            clipboard_.Set({}, nullptr);
        }
        retired_.reset();
    }
    if (current_) {
        if (clipboard_.IsCurrent(current_.get())) {
            SetClipboardRetry(currentList_, nullptr);
        }
        current_.reset();
        currentList_.clear();
    }
}

}  // namespace marlune
