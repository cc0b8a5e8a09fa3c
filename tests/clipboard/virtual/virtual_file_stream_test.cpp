#include "clipboard/virtual/virtual_file_stream.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "clipboard/virtual/stream_apartment.h"
#include "tests/clipboard/virtual/scripted_list.h"

namespace marlune {
namespace {

using testing_support::PatternByte;
using testing_support::PullStep;
using testing_support::ScriptedList;

struct StreamFixture {
    explicit StreamFixture(uint64_t size)
        : list(std::make_shared<ScriptedList>(size)),
          stream(std::make_shared<VirtualFileStream>(list, 3, size, 777, u"leaf.txt")) {}
    std::shared_ptr<ScriptedList> list;
    std::shared_ptr<VirtualFileStream> stream;
};

bool IsPattern(const std::string& bytes, uint64_t from) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != PatternByte(from + i)) {
            return false;
        }
    }
    return true;
}

TEST(VirtualFileStream, ReadsToTheEndThenEndOfFile) {
    StreamFixture f(10);
    std::string buf(4, '\0');
    uint32_t got = 0;
    EXPECT_EQ(f.stream->Read(buf.data(), 4, &got), platform::kSOk);
    EXPECT_EQ(got, 4u);
    EXPECT_TRUE(IsPattern(buf, 0));
    // Asking past the end gives what is left, S_FALSE, and closes the pull.
    buf.assign(16, '\0');
    EXPECT_EQ(f.stream->Read(buf.data(), 16, &got), platform::kSFalse);
    EXPECT_EQ(got, 6u);
    EXPECT_TRUE(IsPattern(buf.substr(0, 6), 4));
    EXPECT_EQ(f.list->closed(), 1);
    EXPECT_EQ(f.stream->Read(buf.data(), 16, &got), platform::kSFalse);
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(f.list->opened().size(), 1u);
    EXPECT_EQ(f.list->opened()[0].index, 3u);
    EXPECT_EQ(f.list->opened()[0].offset, 0u);
    EXPECT_EQ(f.stream->Read(nullptr, 1, &got), platform::kStgEInvalidPointer);
    EXPECT_EQ(f.stream->Read(nullptr, 0, &got), platform::kSOk);  // nothing asked, nothing short
}

TEST(VirtualFileStream, ShortPiecesAreGathered) {
    StreamFixture f(100);
    f.list->Script({{platform::kSOk, 3}, {platform::kSOk, 5}, {platform::kSOk, 100}});
    std::string buf(20, '\0');
    uint32_t got = 0;
    EXPECT_EQ(f.stream->Read(buf.data(), 20, &got), platform::kSOk);
    EXPECT_EQ(got, 20u);
    EXPECT_TRUE(IsPattern(buf, 0));
}

TEST(VirtualFileStream, SeekKeepsThePullOnlyAtTheSamePosition) {
    StreamFixture f(1000);
    std::string buf(10, '\0');
    uint32_t got = 0;
    uint64_t pos = 0;
    ASSERT_EQ(f.stream->Read(buf.data(), 10, &got), platform::kSOk);
    EXPECT_EQ(f.stream->Seek(10, kStreamSeekSet, &pos), platform::kSOk);
    EXPECT_EQ(f.stream->Seek(0, kStreamSeekCur, &pos), platform::kSOk);
    EXPECT_EQ(pos, 10u);
    EXPECT_EQ(f.list->closed(), 0);
    ASSERT_EQ(f.stream->Read(buf.data(), 10, &got), platform::kSOk);
    EXPECT_EQ(f.list->opened().size(), 1u);

    EXPECT_EQ(f.stream->Seek(-500, kStreamSeekEnd, &pos), platform::kSOk);
    EXPECT_EQ(pos, 500u);
    EXPECT_EQ(f.list->closed(), 1);
    ASSERT_EQ(f.stream->Read(buf.data(), 10, &got), platform::kSOk);
    EXPECT_TRUE(IsPattern(buf, 500));
    ASSERT_EQ(f.list->opened().size(), 2u);
    EXPECT_EQ(f.list->opened()[1].offset, 500u);

    struct Bad {
        int64_t move;
        uint32_t origin;
    } bad[] = {{0, 3},
               {-1, kStreamSeekSet},
               {1001, kStreamSeekSet},
               {1, kStreamSeekEnd},
               {INT64_MAX, kStreamSeekCur},
               {INT64_MIN, kStreamSeekSet}};
    for (const Bad& b : bad) {
        EXPECT_EQ(f.stream->Seek(b.move, b.origin, &pos), platform::kStgEInvalidFunction) << b.move;
    }
    EXPECT_EQ(f.stream->Seek(0, kStreamSeekCur, &pos), platform::kSOk);
    EXPECT_EQ(pos, 510u);
    EXPECT_EQ(f.stream->Seek(0, kStreamSeekEnd, nullptr), platform::kSOk);
}

TEST(VirtualFileStream, RetriesTwiceThenReadFault) {
    StreamFixture f(100);
    f.list->Script({{platform::kSOk, 4}, {kPullRetryable, 0}});
    f.list->Script({{kPullRetryable, 0}});
    f.list->Script({{kPullRetryable, 0}});
    std::string buf(50, '\0');
    uint32_t got = 0;
    EXPECT_EQ(f.stream->Read(buf.data(), 50, &got), platform::kStgEReadFault);
    EXPECT_EQ(got, 4u);
    auto opened = f.list->opened();
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[1].offset, 4u);
    EXPECT_EQ(opened[2].offset, 4u);
    EXPECT_EQ(f.list->closed(), 3);
    // The retries are spent for the stream's life: the next failure is final.
    f.list->Script({{kPullRetryable, 0}});
    EXPECT_EQ(f.stream->Read(buf.data(), 50, &got), platform::kStgEReadFault);
    EXPECT_EQ(f.list->opened().size(), 4u);
}

TEST(VirtualFileStream, FailuresThatAreNotRetried) {
    struct Case {
        const char* what;
        std::vector<PullStep> script;
    } cases[] = {
        {"read fault", {{platform::kStgEReadFault, 0}}},
        {"cancelled", {{platform::kEAbort, 0}}},
        {"ended before the size", {{platform::kSOk, 3}, {platform::kSFalse, 0}}},
    };
    for (const Case& c : cases) {
        StreamFixture f(100);
        f.list->Script(c.script);
        std::string buf(50, '\0');
        uint32_t got = 0;
        EXPECT_EQ(f.stream->Read(buf.data(), 50, &got), platform::kStgEReadFault) << c.what;
        EXPECT_EQ(f.list->opened().size(), 1u) << c.what;
    }
    StreamFixture f(100);
    f.list->FailOpens(true);
    std::string buf(5, '\0');
    uint32_t got = 9;
    EXPECT_EQ(f.stream->Read(buf.data(), 5, &got), platform::kStgEReadFault);
    EXPECT_EQ(got, 0u);
}

TEST(VirtualFileStream, StatWriteCopyAndTheRest) {
    StreamFixture f(70000);
    StreamStat st;
    EXPECT_EQ(f.stream->Stat(&st, kStatFlagDefault), platform::kSOk);
    EXPECT_EQ(st.name, u"leaf.txt");
    EXPECT_EQ(st.type, kStorageTypeStream);
    EXPECT_EQ(st.size, 70000u);
    EXPECT_EQ(st.modified, 777u);
    EXPECT_EQ(st.created, 777u);
    EXPECT_EQ(st.accessed, 777u);
    EXPECT_EQ(f.stream->Stat(&st, kStatFlagNoName), platform::kSOk);
    EXPECT_FALSE(st.name.has_value());
    EXPECT_EQ(f.stream->Stat(nullptr, 0), platform::kStgEInvalidPointer);

    uint32_t written = 5;
    EXPECT_EQ(f.stream->Write("x", 1, &written), platform::kStgEAccessDenied);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(f.stream->SetSize(1), platform::kENotImpl);
    EXPECT_EQ(f.stream->Commit(0), platform::kENotImpl);
    EXPECT_EQ(f.stream->Revert(), platform::kENotImpl);
    EXPECT_EQ(f.stream->LockRegion(0, 1, 0), platform::kENotImpl);
    EXPECT_EQ(f.stream->UnlockRegion(0, 1, 0), platform::kENotImpl);
    std::shared_ptr<VirtualFileStream> clone = f.stream;
    EXPECT_EQ(f.stream->Clone(&clone), platform::kENotImpl);
    EXPECT_EQ(clone, nullptr);

    struct Sink : StreamTarget {
        std::string bytes;
        size_t room = SIZE_MAX;
        platform::HResult Write(const char* data, uint32_t count, uint32_t* w) override {
            const size_t n = std::min<size_t>(count, room - bytes.size());
            bytes.append(data, n);
            *w = static_cast<uint32_t>(n);
            return platform::kSOk;
        }
    };
    Sink all;
    uint64_t r = 0, w = 0;
    EXPECT_EQ(f.stream->CopyTo(&all, UINT64_MAX, &r, &w), platform::kSOk);
    EXPECT_EQ(r, 70000u);
    EXPECT_EQ(w, 70000u);
    EXPECT_TRUE(IsPattern(all.bytes, 0));
    EXPECT_EQ(f.stream->CopyTo(nullptr, 1, &r, &w), platform::kStgEInvalidPointer);
    EXPECT_EQ(r, 0u);

    StreamFixture g(70000);
    Sink small;
    small.room = 1000;
    EXPECT_EQ(g.stream->CopyTo(&small, 70000, &r, &w), platform::kStgEMediumFull);
    EXPECT_EQ(r, 65536u);
    EXPECT_EQ(w, 1000u);
}

TEST(VirtualFileStream, ReleasingTheStreamClosesItsPull) {
    StreamFixture f(100);
    std::string buf(5, '\0');
    uint32_t got = 0;
    ASSERT_EQ(f.stream->Read(buf.data(), 5, &got), platform::kSOk);
    std::weak_ptr<ScriptedList> list = f.list;
    f.list.reset();
    EXPECT_FALSE(list.expired());  // the stream holds the list object
    auto keep = list.lock();
    f.stream.reset();
    EXPECT_EQ(keep->closed(), 1);
    EXPECT_EQ(keep.use_count(), 1);
}

TEST(StreamApartment, MarshalledStreamsRunOnTheirOwnThreads) {
    auto apartment = StreamApartment::Start();
    ASSERT_NE(apartment, nullptr);
    auto list = std::make_shared<ScriptedList>(100);
    auto a = std::make_shared<VirtualFileStream>(list, 0, 100, 0, u"a");
    auto b = std::make_shared<VirtualFileStream>(list, 1, 100, 0, u"b");
    std::shared_ptr<StreamHandle> ha, hb;
    ASSERT_EQ(apartment->MarshalStream(a, ha), platform::kSOk);
    ASSERT_EQ(apartment->MarshalStream(b, hb), platform::kSOk);
    EXPECT_TRUE(ha->marshalled());
    a.reset();
    b.reset();

    // A read that waits holds up neither its caller nor the other stream.
    list->Hold();
    std::promise<std::pair<platform::HResult, std::thread::id>> first;
    ASSERT_TRUE(ha->Run([&](VirtualFileStream& s) {
        std::string buf(10, '\0');
        uint32_t got = 0;
        first.set_value({s.Read(buf.data(), 10, &got), std::this_thread::get_id()});
    }));
    list->WaitForHeldRead();
    std::promise<uint64_t> second;
    ASSERT_TRUE(hb->Run([&](VirtualFileStream& s) {
        StreamStat st;
        s.Stat(&st, kStatFlagNoName);
        second.set_value(st.size);
    }));
    EXPECT_EQ(second.get_future().get(), 100u);
    list->Release();
    auto [hr, thread] = first.get_future().get();
    EXPECT_EQ(hr, platform::kSOk);
    EXPECT_NE(thread, std::this_thread::get_id());

    // Letting go of a handle closes its stream's pull on the apartment.
    ha.reset();
    apartment->Stop();
    EXPECT_EQ(list->closed(), 1);
    EXPECT_FALSE(hb->Run([](VirtualFileStream&) {}));
    std::shared_ptr<StreamHandle> late;
    EXPECT_EQ(
        apartment->MarshalStream(std::make_shared<VirtualFileStream>(list, 0, 1, 0, u"c"), late),
        platform::kEUnexpected);
    EXPECT_EQ(apartment->MarshalStream(nullptr, late), platform::kEPointer);
}

TEST(StreamApartment, FailedSetUpGivesNoApartment) {
    StreamApartment::FailNextStartForTesting();
    EXPECT_EQ(StreamApartment::Start(), nullptr);
    EXPECT_NE(StreamApartment::Start(), nullptr);
}

}  // namespace
}  // namespace marlune
