#include "clipboard/virtual/virtual_data_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>

#include "tests/clipboard/virtual/scripted_list.h"

namespace marlune {
namespace {

using testing_support::ScriptedList;

const std::vector<VirtualFileItem> kItems = {
    {"dir", true, 0, 0},
    {"dir/a.bin", false, 300, 1700000000},
    {"b.txt", false, 5, 0},
};

std::shared_ptr<VirtualFileDataObject> Make(std::shared_ptr<ListObject> list,
                                            std::shared_ptr<StreamApartment> apartment = {}) {
    std::shared_ptr<VirtualFileDataObject> object;
    EXPECT_EQ(VirtualFileDataObject::Create(kItems, std::move(list), std::move(apartment), &object),
              platform::kSOk);
    return object;
}

uint32_t Dword(const std::string& bytes) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data(), 4);
    return v;
}

TEST(VirtualDataObject, CreateRefusals) {
    auto list = std::make_shared<ScriptedList>(0);
    std::shared_ptr<VirtualFileDataObject> object;
    EXPECT_EQ(VirtualFileDataObject::Create(kItems, list, nullptr, nullptr), platform::kEPointer);
    EXPECT_EQ(VirtualFileDataObject::Create(kItems, nullptr, nullptr, &object),
              platform::kEInvalidArg);
    EXPECT_EQ(VirtualFileDataObject::Create({}, list, nullptr, &object), platform::kEInvalidArg);
    EXPECT_EQ(VirtualFileDataObject::Create({{"big", false, kMaxVirtualTotalBytes + 1, 0}}, list,
                                            nullptr, &object),
              platform::kEInvalidArg);
    EXPECT_EQ(VirtualFileDataObject::Create({{"a\xff", false, 1, 0}}, list, nullptr, &object),
              platform::kEInvalidArg);
    EXPECT_EQ(object, nullptr);
}

TEST(VirtualDataObject, GetDataAndQueryGetData) {
    auto object = Make(std::make_shared<ScriptedList>(300));
    struct Case {
        FormatEtc format;
        platform::HResult hr;
        uint32_t tymed;
    } cases[] = {
        {{kFormatFileGroupDescriptor, kAspectContent, -1, kTymedHGlobal},
         platform::kSOk,
         kTymedHGlobal},
        {{kFormatFileGroupDescriptor, kAspectContent, -1, kTymedIStream},
         platform::kDvETymed,
         kTymedNull},
        {{kFormatFileGroupDescriptor, 4, -1, kTymedHGlobal}, platform::kDvEDvAspect, kTymedNull},
        {{kFormatPreferredDropEffect, kAspectContent, -1, kTymedHGlobal | kTymedIStream},
         platform::kSOk,
         kTymedHGlobal},
        {{kFormatCanIncludeInClipboardHistory, kAspectContent, -1, kTymedHGlobal},
         platform::kSOk,
         kTymedHGlobal},
        {{kFormatCanUploadToCloudClipboard, kAspectContent, -1, kTymedHGlobal},
         platform::kSOk,
         kTymedHGlobal},
        {{kFormatFileContents, kAspectContent, 1, kTymedIStream}, platform::kSOk, kTymedIStream},
        {{kFormatFileContents, kAspectContent, 1, kTymedHGlobal}, platform::kDvETymed, kTymedNull},
        {{kFormatFileContents, kAspectContent, 0, kTymedIStream}, platform::kDvELindex, kTymedNull},
        {{kFormatFileContents, kAspectContent, 3, kTymedIStream}, platform::kDvELindex, kTymedNull},
        {{kFormatFileContents, kAspectContent, -1, kTymedIStream},
         platform::kDvELindex,
         kTymedNull},
        {{kFormatPerformedDropEffect, kAspectContent, -1, kTymedHGlobal},
         platform::kDvEFormatEtc,
         kTymedNull},
        {{"text/plain", kAspectContent, -1, kTymedHGlobal}, platform::kDvEFormatEtc, kTymedNull},
    };
    for (const Case& c : cases) {
        StorageMedium m;
        m.tymed = 99;
        EXPECT_EQ(object->GetData(&c.format, &m), c.hr) << c.format.format;
        EXPECT_EQ(m.tymed, c.tymed) << c.format.format;
        // QueryGetData has the same rules, but lindex is only read by GetData.
        if (c.hr != platform::kDvELindex) {
            EXPECT_EQ(object->QueryGetData(&c.format), c.hr) << c.format.format;
        }
    }
    StorageMedium m;
    FormatEtc f{kFormatFileGroupDescriptor, kAspectContent, -1, kTymedHGlobal};
    ASSERT_EQ(object->GetData(&f, &m), platform::kSOk);
    EXPECT_EQ(m.global, BuildFileGroupDescriptor(kItems));
    f.format = kFormatPreferredDropEffect;
    ASSERT_EQ(object->GetData(&f, &m), platform::kSOk);
    EXPECT_EQ(m.global.size(), 4u);
    EXPECT_EQ(Dword(m.global), kDropEffectCopy);
    f.format = kFormatCanUploadToCloudClipboard;
    ASSERT_EQ(object->GetData(&f, &m), platform::kSOk);
    EXPECT_EQ(Dword(m.global), 0u);
    EXPECT_EQ(object->GetData(nullptr, &m), platform::kEInvalidArg);
    EXPECT_EQ(object->GetData(&f, nullptr), platform::kEInvalidArg);
    EXPECT_EQ(object->QueryGetData(nullptr), platform::kEInvalidArg);
    EXPECT_EQ(object->GetDataHere(&f, &m), platform::kENotImpl);
}

TEST(VirtualDataObject, SetDataStoresOnlyTheThreeValues) {
    auto object = Make(std::make_shared<ScriptedList>(0));
    auto medium = [](std::string bytes) {
        StorageMedium m;
        m.tymed = kTymedHGlobal;
        m.global = std::move(bytes);
        return m;
    };
    FormatEtc f{kFormatPerformedDropEffect, kAspectContent, -1, kTymedHGlobal};
    StorageMedium m = medium(std::string("\x02\0\0\0\xff", 5));
    EXPECT_EQ(object->SetData(&f, &m, true), platform::kSOk);
    EXPECT_EQ(object->performedDropEffect(), 2u);
    EXPECT_EQ(m.tymed, kTymedNull);  // released
    // Stored, but still not offered.
    StorageMedium out;
    EXPECT_EQ(object->GetData(&f, &out), platform::kDvEFormatEtc);

    f.format = kFormatPasteSucceeded;
    m = medium(std::string("\x05\0\0", 3));  // too short: stored as 0
    EXPECT_EQ(object->SetData(&f, &m, false), platform::kSOk);
    EXPECT_EQ(object->pasteSucceeded(), 0u);
    EXPECT_EQ(m.global.size(), 3u);  // kept
    f.format = kFormatLogicalPerformedDropEffect;
    m = medium(std::string("\x01\0\0\0", 4));
    EXPECT_EQ(object->SetData(&f, &m, false), platform::kSOk);
    EXPECT_EQ(object->logicalPerformedDropEffect(), 1u);

    f.format = kFormatPreferredDropEffect;
    m = medium(std::string("\x01\0\0\0", 4));
    EXPECT_EQ(object->SetData(&f, &m, true), platform::kENotImpl);
    EXPECT_EQ(m.tymed, kTymedHGlobal);  // not released
}

TEST(VirtualDataObject, FormatsAdviseAndAsyncOperation) {
    auto list = std::make_shared<ScriptedList>(0);
    auto object = Make(list);
    std::vector<FormatEtc> formats;
    EXPECT_EQ(object->EnumFormatEtc(2, &formats), platform::kENotImpl);
    EXPECT_EQ(object->EnumFormatEtc(kDataDirGet, nullptr), platform::kEInvalidArg);
    ASSERT_EQ(object->EnumFormatEtc(kDataDirGet, &formats), platform::kSOk);
    std::vector<std::pair<std::string, uint32_t>> names;
    for (const FormatEtc& f : formats) {
        EXPECT_EQ(f.aspect, kAspectContent);
        EXPECT_EQ(f.lindex, -1);
        names.push_back({f.format, f.tymed});
    }
    EXPECT_EQ(names, (std::vector<std::pair<std::string, uint32_t>>{
                         {kFormatFileGroupDescriptor, kTymedHGlobal},
                         {kFormatFileContents, kTymedIStream},
                         {kFormatPreferredDropEffect, kTymedHGlobal},
                         {kFormatCanIncludeInClipboardHistory, kTymedHGlobal},
                         {kFormatCanUploadToCloudClipboard, kTymedHGlobal}}));
    FormatEtc canonical;
    EXPECT_EQ(object->GetCanonicalFormatEtc(&formats[1], &canonical),
              platform::kDataSSameFormatEtc);
    EXPECT_EQ(canonical.format, kFormatFileContents);
    EXPECT_EQ(object->GetCanonicalFormatEtc(nullptr, &canonical), platform::kEInvalidArg);
    EXPECT_EQ(object->DAdvise(), platform::kOleEAdviseNotSupported);
    EXPECT_EQ(object->DUnadvise(), platform::kOleEAdviseNotSupported);
    EXPECT_EQ(object->EnumDAdvise(&formats), platform::kOleEAdviseNotSupported);
    EXPECT_TRUE(formats.empty());

    bool flag = false;
    EXPECT_EQ(object->SetAsyncMode(false), platform::kSOk);
    EXPECT_EQ(object->GetAsyncMode(&flag), platform::kSOk);
    EXPECT_TRUE(flag);
    EXPECT_EQ(object->InOperation(&flag), platform::kSOk);
    EXPECT_FALSE(flag);
    EXPECT_EQ(object->StartOperation(), platform::kSOk);
    EXPECT_EQ(object->InOperation(&flag), platform::kSOk);
    EXPECT_TRUE(flag);
    EXPECT_EQ(object->EndOperation(platform::kSOk, kDropEffectCopy), platform::kSOk);
    EXPECT_EQ(object->InOperation(&flag), platform::kSOk);
    EXPECT_FALSE(flag);
    EXPECT_EQ(
        list->done(),
        (std::vector<std::pair<platform::HResult, uint32_t>>{{platform::kSOk, kDropEffectCopy}}));
}

TEST(VirtualDataObject, FileContentsWithAndWithoutAnApartment) {
    for (bool withApartment : {true, false}) {
        auto list = std::make_shared<ScriptedList>(300);
        auto apartment = withApartment ? StreamApartment::Start() : nullptr;
        auto object = Make(list, apartment);
        StorageMedium m;
        FormatEtc f{kFormatFileContents, kAspectContent, 1, kTymedIStream};
        ASSERT_EQ(object->GetData(&f, &m), platform::kSOk);
        ASSERT_NE(m.stream, nullptr);
        EXPECT_EQ(m.stream->marshalled(), withApartment);
        std::promise<std::string> read;
        m.stream->Run([&](VirtualFileStream& s) {
            std::string buf(400, '\0');
            uint32_t got = 0;
            const platform::HResult hr = s.Read(buf.data(), 400, &got);
            StreamStat st;
            s.Stat(&st, kStatFlagDefault);
            buf.resize(got);
            read.set_value(hr == platform::kSFalse && st.name == u"a.bin" && st.size == 300 ? buf
                                                                                            : "");
        });
        const std::string got = read.get_future().get();
        ASSERT_EQ(got.size(), 300u) << withApartment;
        EXPECT_EQ(got[299], testing_support::PatternByte(299));
        EXPECT_EQ(list->opened()[0].index, 1u);
    }
}

}  // namespace
}  // namespace marlune
