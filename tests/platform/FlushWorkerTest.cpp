// FlushWorker: group commits (flush, rename without replacing, originals set aside) on a
// thread, completions back on the loop, and no completion for an owner that is gone.
#include "platform/FlushWorker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>

#include "TestHome.h"
#include "platform/SpareFiles.h"
#include "platform/UnnamedFile.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;

using test::PumpUntil;

class FlushWorkerTest : public ::testing::Test {
  protected:
    test::TestHome home;
};

TEST_F(FlushWorkerTest, CommitRenamesAfterTheFlushAndSetsOriginalsAside) {
    home.Write("box/.a.tmp", "message a");
    home.Write("box/.b.tmp", "message b");
    home.Write("spool/KV0000.MSG", "original a");
    home.Write("spool/KV0001.MSG", "original b");
    home.Write("box/KV0001.MSG", "already there");
    FlushResult r = FlushWorker::Commit({
        {home.At("box/.a.tmp"), home.At("box/KV0000.MSG"), home.At("spool/KV0000.MSG")},
        {home.At("box/.b.tmp"), home.At("box/KV0001.MSG"), home.At("spool/KV0001.MSG")},
    });
    EXPECT_TRUE(r.flushed);
    ASSERT_EQ(r.errors.size(), 2u);
    EXPECT_EQ(r.errors[0], 0);
    EXPECT_EQ(r.errors[1], EEXIST);  // never replaces: the file there stays, so does b
    EXPECT_EQ(home.Read("box/KV0000.MSG"), "message a");
    EXPECT_EQ(home.Read("box/KV0001.MSG"), "already there");
    EXPECT_TRUE(home.Exists("box/.b.tmp"));
    EXPECT_EQ(home.Files("spool"), std::vector<std::string>{"KV0001.MSG"});
    ASSERT_EQ(r.trash.size(), 1u);
    EXPECT_EQ(r.trash[0], home.At("spool/.kvtrash/KV0000.MSG"));
}

TEST_F(FlushWorkerTest, FailedFlushRenamesAndDeletesNothing) {
    home.Write("spool/KV0000.MSG", "original");
    FlushResult r = FlushWorker::Commit(
        {{home.At("box/.missing.tmp"), home.At("box/KV0000.MSG"), home.At("spool/KV0000.MSG")}});
    EXPECT_FALSE(r.flushed);
    EXPECT_EQ(r.errors, std::vector<int>{ENOENT});
    EXPECT_TRUE(home.Exists("spool/KV0000.MSG"));
    EXPECT_FALSE(home.Exists("box/KV0000.MSG"));
}

// A unit that replaces a file (the ids of collected mail beside a collected message): the file
// is replaced only once the unit's new names are all in place, never otherwise.
TEST_F(FlushWorkerTest, AReplacedFileGoesWithItsUnitOrStaysAsItWas) {
    struct Case {
        bool nameTaken;  // another file holds the new name
        bool replaced;
    };
    for (const Case& c : {Case{false, true}, Case{true, false}}) {
        test::TestHome h;
        h.Write("spool/.a.tmp", "collected");
        h.Write("ids.tmp", "ids with a");
        h.Write("ids.dat", "ids before");
        if (c.nameTaken) h.Write("spool/KV0000.MSG", "someone else's");
        FlushEntry ids{h.At("ids.tmp"), h.At("ids.dat"), "", 0};
        ids.replace = true;
        FlushResult r =
            FlushWorker::Commit({ids, {h.At("spool/.a.tmp"), h.At("spool/KV0000.MSG"), "", 0}});
        EXPECT_TRUE(r.flushed);
        EXPECT_EQ(h.Read("ids.dat"), c.replaced ? "ids with a" : "ids before");
        EXPECT_EQ(h.Read("spool/KV0000.MSG"), c.replaced ? "collected" : "someone else's");
        EXPECT_EQ(r.errors,
                  c.replaced ? (std::vector<int>{0, 0}) : (std::vector<int>{EEXIST, EEXIST}));
    }
    // A unit that would take an original away cannot replace a file: it is refused whole.
    home.Write("ids.tmp", "new");
    home.Write("ids.dat", "old");
    home.Write("spool/KV0001.MSG", "original");
    FlushEntry ids{home.At("ids.tmp"), home.At("ids.dat"), home.At("spool/KV0001.MSG"), 0};
    ids.replace = true;
    FlushResult r = FlushWorker::Commit({ids});
    EXPECT_EQ(r.errors, std::vector<int>{EINVAL});
    EXPECT_EQ(home.Read("ids.dat"), "old");
    EXPECT_TRUE(home.Exists("spool/KV0001.MSG"));
}

// Files without a name (received mail) get their names by a link after the flush; in a unit
// that cannot have all its names they get none, and nothing of them is left once closed.
TEST_F(FlushWorkerTest, AnUnnamedFileIsLinkedWithItsUnitOrNotAtAll) {
    auto unnamed = [](const test::TestHome& h, const std::string& bytes) {
        UnnamedFile f;
        EXPECT_TRUE(f.Create(h.At("spool/")));
        EXPECT_TRUE(f.Write(bytes));
        return f;
    };
    auto entry = [](const UnnamedFile& f, const std::string& target, int unit) {
        FlushEntry e{f.Label(), target, "", unit};
        e.fd = f.Descriptor();
        return e;
    };
    home.Write("spool/KV0001.MSG", "someone else's");
    UnnamedFile a = unnamed(home, "copy a");
    UnnamedFile b1 = unnamed(home, "copy b1");
    UnnamedFile b2 = unnamed(home, "copy b2");
    FlushResult r = FlushWorker::Commit({entry(a, home.At("spool/KV0000.MSG"), 0),
                                         entry(b1, home.At("spool/KV0002.MSG"), 1),
                                         entry(b2, home.At("spool/KV0001.MSG"), 1)});
    EXPECT_TRUE(r.flushed);
    EXPECT_EQ(r.errors, (std::vector<int>{0, EEXIST, EEXIST}));
    EXPECT_EQ(home.Read("spool/KV0000.MSG"), "copy a");
    EXPECT_EQ(home.Read("spool/KV0001.MSG"), "someone else's");
    EXPECT_EQ(home.Files("spool"), (std::vector<std::string>{"KV0000.MSG", "KV0001.MSG"}));

    // One cannot go with a unit that takes an original away.
    home.Write("raw/KV0000.RAW", "original");
    UnnamedFile c = unnamed(home, "copy c");
    FlushEntry e = entry(c, home.At("spool/KV0003.MSG"), 0);
    e.original = home.At("raw/KV0000.RAW");
    EXPECT_EQ(FlushWorker::Commit({e}).errors, std::vector<int>{EINVAL});
    EXPECT_FALSE(home.Exists("spool/KV0003.MSG"));
    EXPECT_TRUE(home.Exists("raw/KV0000.RAW"));
}

TEST_F(FlushWorkerTest, RemovedFilesLeaveTheirDirectoryForGood) {
    home.Write("box/KV0000.MSG", "a");
    home.Write("box/KV0001.MSG", "b");
    home.Write("box/KV0002.MSG", "c");
    FlushResult r = FlushWorker::RemoveFiles(
        {home.At("box/KV0000.MSG"), home.At("box/KV0002.MSG"), home.At("box/GONE.MSG")});
    EXPECT_TRUE(r.flushed);
    EXPECT_EQ(r.errors, (std::vector<int>{0, 0, 0}));  // one already gone is removed too
    EXPECT_EQ(home.Files("box"), std::vector<std::string>{"KV0001.MSG"});
    EXPECT_EQ(r.trash, (std::vector<std::string>{home.At("box/.kvtrash/KV0000.MSG"),
                                                 home.At("box/.kvtrash/KV0002.MSG")}));

    // Through the worker: reported on the loop, and the moved files kept as spares.
    FlushWorker worker;
    FlushWorker::Client client(worker);
    bool done = false;
    client.Remove({home.At("box/KV0001.MSG")}, [&](const FlushResult& result) {
        done = true;
        EXPECT_EQ(result.errors, std::vector<int>{0});
    });
    ASSERT_TRUE(PumpUntil([&] { return done; }));
    EXPECT_TRUE(home.Files("box").empty());
    ASSERT_TRUE(PumpUntil([&] { return worker.FreeingDone(); }));
    EXPECT_EQ(worker.Spares().Count(), 1u);
}

TEST_F(FlushWorkerTest, CompletionArrivesOnTheLoopAndTrashBecomesSpare) {
    FlushWorker worker;
    FlushWorker::Client client(worker);
    home.Write("box/.a.tmp", "a");
    home.Write("spool/KV0000.MSG", "o");
    bool done = false;
    client.Submit({{home.At("box/.a.tmp"), home.At("box/KV0000.MSG"), home.At("spool/KV0000.MSG")}},
                  [&](const FlushResult& r) {
                      done = true;
                      EXPECT_EQ(r.errors, std::vector<int>{0});
                  });
    EXPECT_EQ(client.Pending(), 1);
    EXPECT_FALSE(done);  // never inside Submit
    ASSERT_TRUE(PumpUntil([&] { return done; }));
    EXPECT_EQ(client.Pending(), 0);
    EXPECT_EQ(home.Read("box/KV0000.MSG"), "a");
    // The original set aside becomes a spare file, written over by the next new file.
    ASSERT_TRUE(PumpUntil([&] { return worker.FreeingDone(); }));
    EXPECT_EQ(worker.Spares().Count(), 1u);
    ASSERT_TRUE(worker.Spares().TakeAs(home.At("spool/.next.tmp")));
    EXPECT_TRUE(home.Files("spool/.kvtrash").empty());

    // Leftovers of an earlier run are kept as spares where they can be, freed otherwise.
    home.Write("bad/.kvtrash/KV0003.MSG", "old");
    home.Write("bad/.kvtrash/KV0004.MSG", std::string(300 * 1024, 'x'));  // too large to keep
    worker.FreeContents({home.At("bad/.kvtrash/")});
    ASSERT_TRUE(PumpUntil([&] { return worker.FreeingDone(); }));
    EXPECT_EQ(home.Files("bad/.kvtrash"), std::vector<std::string>{"KV0003.MSG"});
    EXPECT_EQ(worker.Spares().Count(), 1u);
}

TEST_F(FlushWorkerTest, DestroyingTheOwnerDropsThePendingCompletion) {
    FlushWorker worker;
    auto gone = std::make_unique<FlushWorker::Client>(worker);
    FlushWorker::Client other(worker);
    home.Write("box/.a.tmp", "a");
    home.Write("box/.b.tmp", "b");
    bool goneCalled = false, otherCalled = false;
    gone->Submit({{home.At("box/.a.tmp"), home.At("box/A.MSG"), ""}},
                 [&](const FlushResult&) { goneCalled = true; });
    gone.reset();
    // Completions come back in order: once the later one has arrived, the first would have.
    other.Submit({{home.At("box/.b.tmp"), home.At("box/B.MSG"), ""}},
                 [&](const FlushResult&) { otherCalled = true; });
    ASSERT_TRUE(PumpUntil([&] { return otherCalled; }));
    EXPECT_FALSE(goneCalled);
    EXPECT_EQ(home.Read("box/A.MSG"), "a");  // the commit itself was finished
}

TEST_F(FlushWorkerTest, DestroyingTheWorkerFinishesItsJobsAndReportsNothing) {
    home.Write("box/.a.tmp", "a");
    bool called = false;
    {
        FlushWorker worker;
        FlushWorker::Client client(worker);
        client.Submit({{home.At("box/.a.tmp"), home.At("box/A.MSG"), ""}},
                      [&](const FlushResult&) { called = true; });
    }
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(called);
    EXPECT_EQ(home.Read("box/A.MSG"), "a");
}

TEST_F(FlushWorkerTest, AFollowingWorkerWaitsForLeadingCommitsButNeverStarves) {
    auto priority = std::make_shared<CommitPriority>();
    FlushWorker leader(true), follower;
    leader.Lead(priority);
    follower.Follow(priority);
    FlushWorker::Client first(leader), second(follower);
    home.Write("in/.a.tmp", "a");
    home.Write("box/.b.tmp", "b");
    bool leaderDone = false, followerDone = false;
    first.Submit({{home.At("in/.a.tmp"), home.At("in/A.MSG"), ""}},
                 [&](const FlushResult& r) { leaderDone = r.flushed; });
    second.Submit({{home.At("box/.b.tmp"), home.At("box/B.MSG"), ""}},
                  [&](const FlushResult& r) { followerDone = r.flushed; });
    ASSERT_TRUE(PumpUntil([&] { return leaderDone && followerDone; }));

    // A leading commit that never ends (as if the disk hung) holds the follower only a moment.
    priority->Begin();
    home.Write("box/.c.tmp", "c");
    followerDone = false;
    second.Submit({{home.At("box/.c.tmp"), home.At("box/C.MSG"), ""}},
                  [&](const FlushResult& r) { followerDone = r.flushed; });
    ASSERT_TRUE(PumpUntil([&] { return followerDone; }));
    EXPECT_EQ(home.Read("box/C.MSG"), "c");
    priority->End();
}

}  // namespace
}  // namespace korvane::platform
