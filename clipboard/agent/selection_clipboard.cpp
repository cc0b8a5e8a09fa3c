#include "clipboard/agent/selection_clipboard.h"

#include "platform/log/debug_output.h"

namespace marlune {

bool SelectionClipboard::Set(const std::string& list,
                             const std::shared_ptr<VirtualFileDataObject>& object) {
    const uint32_t before = selection_.SequenceNumber();
    if (!object) {
        contents_ = nullptr;
        if (!selection_.Release()) {
            return false;
        }
    } else {
        const platform::Result<std::string> folder = mounts_.Ensure(list, object);
        std::vector<std::string> paths;
        if (folder) {
            for (const std::string& name : TopLevelNames(object->items())) {
                paths.push_back(folder.value() + "/" + name);
            }
        } else if (!mountFailureLogged_) {
            // Without the mount only the list's own targets are offered.
            mountFailureLogged_ = true;
            platform::WriteDebugOutput("Marlune agente appunti: elenco non montato: " +
                                       folder.error());
        }
        auto contents = std::make_shared<VirtualListContents>(object, std::move(paths), wake_);
        const VirtualListContents* raw = contents.get();
        if (!selection_.Take(std::move(contents))) {
            return false;
        }
        contents_ = raw;
    }
    countPending_ = true;
    countBefore_ = before;
    return true;
}

bool SelectionClipboard::IsCurrent(const VirtualFileDataObject* object) {
    return object != nullptr && contents_ != nullptr && selection_.owned() == contents_ &&
           contents_->object() == object;
}

uint32_t SelectionClipboard::SequenceNumber() {
    if (!countPending_) {
        return selection_.SequenceNumber();
    }
    countPending_ = false;
    return selection_.WaitSequenceAfter(countBefore_, kSequenceWaitMs);
}

}  // namespace marlune
