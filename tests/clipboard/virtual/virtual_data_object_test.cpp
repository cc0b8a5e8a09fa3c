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
              kSOk);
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
    EXPECT_EQ(VirtualFileDataObject::Create(kItems, list, nullptr, nullptr), kEPointer);
    EXPECT_EQ(VirtualFileDataObject::Create(kItems, nullptr, nullptr, &object), kEInvalidArg);
    EXPECT_EQ(VirtualFileDataObject::Create({}, list, nullptr, &object), kEInvalidArg);
    EXPECT_EQ(VirtualFileDataObject::Create({{"big", false, kMaxVirtualTotalBytes + 1, 0}}, list,
                                            nullptr, &object),
              kEInvalidArg);
    EXPECT_EQ(VirtualFileDataObject::Create({{"a\xff", false, 1, 0}}, list, nullptr, &object),
              kEInvalidArg);
    EXPECT_EQ(object, nullptr);
}

TEST(VirtualDataObject, GetDataAndQueryGetData) {
    auto object = Make(std::make_shared<ScriptedList>(300));
    struct Case {
        FormatEtc format;
        HResult hr;
        uint32_t tymed;
    } cases[] = {
        {{kFormatFileGroupDescriptor, kAspectContent, -1, kTymedHGlobal}, kSOk, kTymedHGlobal},
        {{kFormatFileGroupDescriptor, kAspectContent, -1, kTymedIStream}, kDvETymed, kTymedNull},
        {{kFormatFileGroupDescriptor, 4, -1, kTymedHGlobal}, kDvEDvAspect, kTymedNull},
        {{kFormatPreferredDropEffect, kAspectContent, -1, kTymedHGlobal | kTymedIStream},
         kSOk,
         kTymedHGlobal},
        {{kFormatCanIncludeInClipboardHistory, kAspectContent, -1, kTymedHGlobal},
         kSOk,
         kTymedHGlobal},
        {{kFormatCanUploadToCloudClipboard, kAspectContent, -1, kTymedHGlobal},
         kSOk,
         kTymedHGlobal},
        {{kFormatFileContents, kAspectContent, 1, kTymedIStream}, kSOk, kTymedIStream},
        {{kFormatFileContents, kAspectContent, 1, kTymedHGlobal}, kDvETymed, kTymedNull},
        {{kFormatFileContents, kAspectContent, 0, kTymedIStream}, kDvELindex, kTymedNull},
        {{kFormatFileContents, kAspectContent, 3, kTymedIStream}, kDvELindex, kTymedNull},
        {{kFormatFileContents, kAspectContent, -1, kTymedIStream}, kDvELindex, kTymedNull},
        {{kFormatPerformedDropEffect, kAspectContent, -1, kTymedHGlobal},
         kDvEFormatEtc,
         kTymedNull},
        {{"text/plain", kAspectContent, -1, kTymedHGlobal}, kDvEFormatEtc, kTymedNull},
    };
    for (const Case& c : cases) {
        StorageMedium m;
        m.tymed = 99;
        EXPECT_EQ(object->GetData(&c.format, &m), c.hr) << c.format.format;
        EXPECT_EQ(m.tymed, c.tymed) << c.format.format;
        // QueryGetData has the same rules, but lindex is only read by GetData.
        if (c.hr != kDvELindex) {
            EXPECT_EQ(object->QueryGetData(&c.format), c.hr) << c.format.format;
        }
    }
    StorageMedium m;
    FormatEtc f{kFormatFileGroupDescriptor, kAspectContent, -1, kTymedHGlobal};
    ASSERT_EQ(object->GetData(&f, &m), kSOk);
    EXPECT_EQ(m.global, BuildFileGroupDescriptor(kItems));
    f.format = kFormatPreferredDropEffect;
    ASSERT_EQ(object->GetData(&f, &m), kSOk);
    EXPECT_EQ(m.global.size(), 4u);
    EXPECT_EQ(Dword(m.global), kDropEffectCopy);
    f.format = kFormatCanUploadToCloudClipboard;
    ASSERT_EQ(object->GetData(&f, &m), kSOk);
    EXPECT_EQ(Dword(m.global), 0u);
    EXPECT_EQ(object->GetData(nullptr, &m), kEInvalidArg);
    EXPECT_EQ(object->GetData(&f, nullptr), kEInvalidArg);
    EXPECT_EQ(object->QueryGetData(nullptr), kEInvalidArg);
    EXPECT_EQ(object->GetDataHere(&f, &m), kENotImpl);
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
    EXPECT_EQ(object->SetData(&f, &m, true), kSOk);
    EXPECT_EQ(object->performedDropEffect(), 2u);
    EXPECT_EQ(m.tymed, kTymedNull);  // released
    // Stored, but still not offered.
    StorageMedium out;
    EXPECT_EQ(object->GetData(&f, &out), kDvEFormatEtc);

    f.format = kFormatPasteSucceeded;
    m = medium(std::string("\x05\0\0", 3));  // too short: stored as 0
    EXPECT_EQ(object->SetData(&f, &m, false), kSOk);
    EXPECT_EQ(object->pasteSucceeded(), 0u);
    EXPECT_EQ(m.global.size(), 3u);  // kept
    f.format = kFormatLogicalPerformedDropEffect;
    m = medium(std::string("\x01\0\0\0", 4));
    EXPECT_EQ(object->SetData(&f, &m, false), kSOk);
    EXPECT_EQ(object->logicalPerformedDropEffect(), 1u);

    f.format = kFormatPreferredDropEffect;
    m = medium(std::string("\x01\0\0\0", 4));
    EXPECT_EQ(object->SetData(&f, &m, true), kENotImpl);
    EXPECT_EQ(m.tymed, kTymedHGlobal);  // not released
}

TEST(VirtualDataObject, FormatsAdviseAndAsyncOperation) {
    auto list = std::make_shared<ScriptedList>(0);
    auto object = Make(list);
    std::vector<FormatEtc> formats;
    EXPECT_EQ(object->EnumFormatEtc(2, &formats), kENotImpl);
    EXPECT_EQ(object->EnumFormatEtc(kDataDirGet, nullptr), kEInvalidArg);
    ASSERT_EQ(object->EnumFormatEtc(kDataDirGet, &formats), kSOk);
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
    EXPECT_EQ(object->GetCanonicalFormatEtc(&formats[1], &canonical), kDataSSameFormatEtc);
    EXPECT_EQ(canonical.format, kFormatFileContents);
    EXPECT_EQ(object->GetCanonicalFormatEtc(nullptr, &canonical), kEInvalidArg);
    EXPECT_EQ(object->DAdvise(), kOleEAdviseNotSupported);
    EXPECT_EQ(object->DUnadvise(), kOleEAdviseNotSupported);
    EXPECT_EQ(object->EnumDAdvise(&formats), kOleEAdviseNotSupported);
    EXPECT_TRUE(formats.empty());

    bool flag = false;
    EXPECT_EQ(object->SetAsyncMode(false), kSOk);
    EXPECT_EQ(object->GetAsyncMode(&flag), kSOk);
    EXPECT_TRUE(flag);
    EXPECT_EQ(object->InOperation(&flag), kSOk);
    EXPECT_FALSE(flag);
    EXPECT_EQ(object->StartOperation(), kSOk);
    EXPECT_EQ(object->InOperation(&flag), kSOk);
    EXPECT_TRUE(flag);
    EXPECT_EQ(object->EndOperation(kSOk, kDropEffectCopy), kSOk);
    EXPECT_EQ(object->InOperation(&flag), kSOk);
    EXPECT_FALSE(flag);
    EXPECT_EQ(list->done(), (std::vector<std::pair<HResult, uint32_t>>{{kSOk, kDropEffectCopy}}));
}

TEST(VirtualDataObject, FileContentsWithAndWithoutAnApartment) {
    for (bool withApartment : {true, false}) {
        auto list = std::make_shared<ScriptedList>(300);
        auto apartment = withApartment ? StreamApartment::Start() : nullptr;
        auto object = Make(list, apartment);
        StorageMedium m;
        FormatEtc f{kFormatFileContents, kAspectContent, 1, kTymedIStream};
        ASSERT_EQ(object->GetData(&f, &m), kSOk);
        ASSERT_NE(m.stream, nullptr);
        EXPECT_EQ(m.stream->marshalled(), withApartment);
        std::promise<std::string> read;
        m.stream->Run([&](VirtualFileStream& s) {
            std::string buf(400, '\0');
            uint32_t got = 0;
            const HResult hr = s.Read(buf.data(), 400, &got);
            StreamStat st;
            s.Stat(&st, kStatFlagDefault);
            buf.resize(got);
            read.set_value(hr == kSFalse && st.name == u"a.bin" && st.size == 300 ? buf : "");
        });
        const std::string got = read.get_future().get();
        ASSERT_EQ(got.size(), 300u) << withApartment;
        EXPECT_EQ(got[299], testing_support::PatternByte(299));
        EXPECT_EQ(list->opened()[0].index, 1u);
    }
}

}  // namespace
}  // namespace marlune
