#pragma once
// The data object of one published virtual file list: it describes the
// files (the file group descriptor) and hands out each file's contents as a
// stream that pulls its bytes on demand. Formats are named as the clipboard
// registers them; the agent offers them as X selection targets beside the
// file manager's own (see clipboard/agent/agent_targets.h).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clipboard/virtual/file_list.h"
#include "clipboard/virtual/list_object.h"
#include "clipboard/virtual/stream_apartment.h"
#include "clipboard/virtual/virtual_file_stream.h"

namespace marlune {

inline constexpr char kFormatFileGroupDescriptor[] = "FileGroupDescriptorW";
inline constexpr char kFormatFileContents[] = "FileContents";
inline constexpr char kFormatPreferredDropEffect[] = "Preferred DropEffect";
inline constexpr char kFormatPerformedDropEffect[] = "Performed DropEffect";
inline constexpr char kFormatPasteSucceeded[] = "Paste Succeeded";
inline constexpr char kFormatLogicalPerformedDropEffect[] = "Logical Performed DropEffect";
inline constexpr char kFormatCanIncludeInClipboardHistory[] = "CanIncludeInClipboardHistory";
inline constexpr char kFormatCanUploadToCloudClipboard[] = "CanUploadToCloudClipboard";

// Medium kinds (a mask in a format request), aspects and directions.
inline constexpr uint32_t kTymedNull = 0;
inline constexpr uint32_t kTymedHGlobal = 1;
inline constexpr uint32_t kTymedIStream = 4;
inline constexpr uint32_t kAspectContent = 1;
inline constexpr uint32_t kDataDirGet = 1;
inline constexpr uint32_t kDropEffectCopy = 1;

struct FormatEtc {
    std::string format;
    uint32_t aspect = kAspectContent;
    int32_t lindex = -1;
    uint32_t tymed = kTymedHGlobal;
};

struct StorageMedium {
    uint32_t tymed = kTymedNull;
    std::string global;                    // kTymedHGlobal: the block's bytes
    std::shared_ptr<StreamHandle> stream;  // kTymedIStream
};

class VirtualFileDataObject {
  public:
    // kEPointer without out; kEInvalidArg without a list object, for a file
    // above 8 GiB, a list the descriptor cannot hold or a leaf name that
    // cannot be made.
    static platform::HResult Create(std::vector<VirtualFileItem> items,
                                    std::shared_ptr<ListObject> list,
                                    std::shared_ptr<StreamApartment> apartment,
                                    std::shared_ptr<VirtualFileDataObject>* out);

    platform::HResult GetData(const FormatEtc* format, StorageMedium* medium);
    platform::HResult GetDataHere(const FormatEtc* format, StorageMedium* medium);
    platform::HResult QueryGetData(const FormatEtc* format);
    platform::HResult GetCanonicalFormatEtc(const FormatEtc* in, FormatEtc* out);
    platform::HResult SetData(const FormatEtc* format, StorageMedium* medium, bool release);
    platform::HResult EnumFormatEtc(uint32_t direction, std::vector<FormatEtc>* out);
    platform::HResult DAdvise();
    platform::HResult DUnadvise();
    platform::HResult EnumDAdvise(std::vector<FormatEtc>* out);

    // The asynchronous capability of a paste that reports its end.
    platform::HResult SetAsyncMode(bool async);
    platform::HResult GetAsyncMode(bool* async);
    platform::HResult StartOperation();
    platform::HResult InOperation(bool* inOperation);
    platform::HResult EndOperation(platform::HResult result, uint32_t effects);

    // The stream of item lindex: kDvELindex outside the items or for a
    // directory. Marshalled into the stream apartment when the object has
    // one, else (or when that fails) the stream itself.
    platform::HResult CreateFileContentsStream(int32_t lindex, StorageMedium* medium);

    const std::vector<VirtualFileItem>& items() const { return items_; }
    const std::string& descriptor() const { return descriptor_; }
    const std::shared_ptr<ListObject>& list() const { return list_; }
    // What the paste target stored with SetData.
    uint32_t performedDropEffect() const { return performed_; }
    uint32_t pasteSucceeded() const { return pasteSucceeded_; }
    uint32_t logicalPerformedDropEffect() const { return logicalPerformed_; }

  private:
    VirtualFileDataObject() = default;
    // The format's rule for a request: kSOk, kDvETymed or kDvEFormatEtc.
    platform::HResult CheckFormat(const FormatEtc& format) const;

    std::vector<VirtualFileItem> items_;
    std::vector<std::u16string> leafNames_;
    std::string descriptor_;
    std::shared_ptr<ListObject> list_;
    std::shared_ptr<StreamApartment> apartment_;
    std::atomic<uint32_t> performed_{0};
    std::atomic<uint32_t> pasteSucceeded_{0};
    std::atomic<uint32_t> logicalPerformed_{0};
    std::atomic<bool> inOperation_{false};
};

}  // namespace marlune
