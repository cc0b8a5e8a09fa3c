#include "clipboard/virtual/virtual_data_object.h"

#include <cstring>
#include <new>

namespace marlune {

namespace {

std::string Dword(uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        out[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
    }
    return out;
}

uint32_t ReadDword(const std::string& bytes) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = v << 8 | static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
    }
    return v;
}

bool IsHGlobalFormat(const std::string& name) {
    return name == kFormatFileGroupDescriptor || name == kFormatPreferredDropEffect ||
           name == kFormatCanIncludeInClipboardHistory || name == kFormatCanUploadToCloudClipboard;
}

}  // namespace

platform::HResult VirtualFileDataObject::Create(std::vector<VirtualFileItem> items,
                                                std::shared_ptr<ListObject> list,
                                                std::shared_ptr<StreamApartment> apartment,
                                                std::shared_ptr<VirtualFileDataObject>* out) {
    if (out == nullptr) {
        return platform::kEPointer;
    }
    out->reset();
    if (!list) {
        return platform::kEInvalidArg;
    }
    for (const VirtualFileItem& item : items) {
        if (!item.dir && item.size > kMaxVirtualTotalBytes) {
            return platform::kEInvalidArg;
        }
    }
    std::shared_ptr<VirtualFileDataObject> object(new (std::nothrow) VirtualFileDataObject());
    if (!object) {
        return platform::kEOutOfMemory;
    }
    object->descriptor_ = BuildFileGroupDescriptor(items);
    if (object->descriptor_.empty()) {
        return platform::kEInvalidArg;
    }
    for (const VirtualFileItem& item : items) {
        std::u16string path;
        if (ConvertRelativePath(item.rel, path) != PathConversion::kOk) {
            return platform::kEInvalidArg;
        }
        const size_t slash = path.rfind(u'\\');
        std::u16string leaf = slash == std::u16string::npos ? path : path.substr(slash + 1);
        if (leaf.empty()) {
            return platform::kEInvalidArg;
        }
        object->leafNames_.push_back(std::move(leaf));
    }
    object->items_ = std::move(items);
    object->list_ = std::move(list);
    object->apartment_ = std::move(apartment);
    *out = std::move(object);
    return platform::kSOk;
}

platform::HResult VirtualFileDataObject::CheckFormat(const FormatEtc& format) const {
    if (IsHGlobalFormat(format.format)) {
        return (format.tymed & kTymedHGlobal) != 0 ? platform::kSOk : platform::kDvETymed;
    }
    if (format.format == kFormatFileContents) {
        return (format.tymed & kTymedIStream) != 0 ? platform::kSOk : platform::kDvETymed;
    }
    return platform::kDvEFormatEtc;
}

platform::HResult VirtualFileDataObject::GetData(const FormatEtc* format, StorageMedium* medium) {
    if (format == nullptr || medium == nullptr) {
        return platform::kEInvalidArg;
    }
    *medium = StorageMedium{};
    if (format->aspect != kAspectContent) {
        return platform::kDvEDvAspect;
    }
    const platform::HResult check = CheckFormat(*format);
    if (check != platform::kSOk) {
        return check;
    }
    const std::string& name = format->format;
    if (name == kFormatFileContents) {
        return CreateFileContentsStream(format->lindex, medium);
    }
    medium->tymed = kTymedHGlobal;
    if (name == kFormatFileGroupDescriptor) {
        medium->global = descriptor_;
    } else if (name == kFormatPreferredDropEffect) {
        medium->global = Dword(kDropEffectCopy);
    } else {
        medium->global = Dword(0);
    }
    return platform::kSOk;
}

platform::HResult VirtualFileDataObject::CreateFileContentsStream(int32_t lindex,
                                                                  StorageMedium* medium) {
    if (lindex < 0 || static_cast<size_t>(lindex) >= items_.size() ||
        items_[static_cast<size_t>(lindex)].dir) {
        return platform::kDvELindex;
    }
    const VirtualFileItem& item = items_[static_cast<size_t>(lindex)];
    auto stream = std::make_shared<VirtualFileStream>(list_, static_cast<uint32_t>(lindex),
                                                      item.size, UnixToFileTime(item.mtime),
                                                      leafNames_[static_cast<size_t>(lindex)]);
    std::shared_ptr<StreamHandle> handle;
    if (!apartment_ || platform::Failed(apartment_->MarshalStream(stream, handle)) || !handle) {
        handle = DirectStreamHandle(std::move(stream));
    }
    medium->tymed = kTymedIStream;
    medium->stream = std::move(handle);
    return platform::kSOk;
}

platform::HResult VirtualFileDataObject::GetDataHere(const FormatEtc*, StorageMedium*) {
    return platform::kENotImpl;
}

platform::HResult VirtualFileDataObject::QueryGetData(const FormatEtc* format) {
    if (format == nullptr) {
        return platform::kEInvalidArg;
    }
    if (format->aspect != kAspectContent) {
        return platform::kDvEDvAspect;
    }
    return CheckFormat(*format);
}

platform::HResult VirtualFileDataObject::GetCanonicalFormatEtc(const FormatEtc* in,
                                                               FormatEtc* out) {
    if (in == nullptr || out == nullptr) {
        return platform::kEInvalidArg;
    }
    *out = *in;
    return platform::kDataSSameFormatEtc;
}

platform::HResult VirtualFileDataObject::SetData(const FormatEtc* format, StorageMedium* medium,
                                                 bool release) {
    if (format == nullptr || medium == nullptr) {
        return platform::kEInvalidArg;
    }
    std::atomic<uint32_t>* slot = nullptr;
    if (format->format == kFormatPerformedDropEffect) {
        slot = &performed_;
    } else if (format->format == kFormatPasteSucceeded) {
        slot = &pasteSucceeded_;
    } else if (format->format == kFormatLogicalPerformedDropEffect) {
        slot = &logicalPerformed_;
    } else {
        return platform::kENotImpl;
    }
    const bool usable = medium->tymed == kTymedHGlobal && medium->global.size() >= 4;
    slot->store(usable ? ReadDword(medium->global) : 0);
    if (release) {
        *medium = StorageMedium{};
    }
    return platform::kSOk;
}

platform::HResult VirtualFileDataObject::EnumFormatEtc(uint32_t direction,
                                                       std::vector<FormatEtc>* out) {
    if (out == nullptr) {
        return platform::kEInvalidArg;
    }
    if (direction != kDataDirGet) {
        return platform::kENotImpl;
    }
    *out = {
        {kFormatFileGroupDescriptor, kAspectContent, -1, kTymedHGlobal},
        {kFormatFileContents, kAspectContent, -1, kTymedIStream},
        {kFormatPreferredDropEffect, kAspectContent, -1, kTymedHGlobal},
        {kFormatCanIncludeInClipboardHistory, kAspectContent, -1, kTymedHGlobal},
        {kFormatCanUploadToCloudClipboard, kAspectContent, -1, kTymedHGlobal},
    };
    return platform::kSOk;
}

platform::HResult VirtualFileDataObject::DAdvise() {
    return platform::kOleEAdviseNotSupported;
}
platform::HResult VirtualFileDataObject::DUnadvise() {
    return platform::kOleEAdviseNotSupported;
}

platform::HResult VirtualFileDataObject::EnumDAdvise(std::vector<FormatEtc>* out) {
    if (out != nullptr) {
        out->clear();
    }
    return platform::kOleEAdviseNotSupported;
}

platform::HResult VirtualFileDataObject::SetAsyncMode(bool) {
    return platform::kSOk;
}

platform::HResult VirtualFileDataObject::GetAsyncMode(bool* async) {
    if (async == nullptr) {
        return platform::kEInvalidArg;
    }
    *async = true;
    return platform::kSOk;
}

platform::HResult VirtualFileDataObject::StartOperation() {
    inOperation_ = true;
    return platform::kSOk;
}

platform::HResult VirtualFileDataObject::InOperation(bool* inOperation) {
    if (inOperation == nullptr) {
        return platform::kEInvalidArg;
    }
    *inOperation = inOperation_.load();
    return platform::kSOk;
}

platform::HResult VirtualFileDataObject::EndOperation(platform::HResult result, uint32_t effects) {
    inOperation_ = false;
    list_->ReportDone(result, effects);
    return platform::kSOk;
}

}  // namespace marlune
