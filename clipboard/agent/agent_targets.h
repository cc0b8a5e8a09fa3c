#pragma once
// What the agent's clipboard contents offer as X selection targets: the
// file manager's file lists ("text/uri-list" and
// "x-special/gnome-copied-files", naming the mounted items at the list's
// root), and the data object's own formats under their names:
// "FileGroupDescriptorW", "Preferred DropEffect",
// "CanIncludeInClipboardHistory", "CanUploadToCloudClipboard", and the
// contents of each file item n (its index in the list, in decimal) as the
// target "FileContents;lindex=n", streamed in pieces as its pulls bring
// the bytes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clipboard/virtual/virtual_data_object.h"
#include "platform/clipboard/selection_owner.h"

namespace marlune {

std::string FileContentsTarget(uint32_t index);
// The item index of a "FileContents;lindex=n" target; false for any other.
bool ParseFileContentsTarget(const std::string& target, int32_t& lindex);

class VirtualListContents : public platform::SelectionContents {
  public:
    // paths: the items at the list's root as native paths (none when the
    // list is not mounted); wake: asks the event loop to dispatch again.
    VirtualListContents(std::shared_ptr<VirtualFileDataObject> object,
                        std::vector<std::string> paths, std::function<void()> wake);

    std::vector<std::string> Targets() override;
    std::optional<std::string> Bytes(const std::string& target) override;
    std::unique_ptr<platform::SelectionPieces> Pieces(const std::string& target) override;

    const VirtualFileDataObject* object() const { return object_.get(); }

  private:
    std::shared_ptr<VirtualFileDataObject> object_;
    std::vector<std::string> paths_;
    std::function<void()> wake_;
};

}  // namespace marlune
