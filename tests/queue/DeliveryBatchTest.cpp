// DeliveryBatch and reserved names: deliveries appear whole under the lowest free name once
// flushed, originals go only then, and nothing a reader takes for a message is ever partial.
#include "queue/DeliveryBatch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TestHome.h"
#include "platform/FlushWorker.h"
#include "platform/SpareFiles.h"
#include "queue/DirectoryIndex.h"
#include "queue/MessageFileName.h"
#include "queue/StagedFile.h"

namespace korvane {
namespace {

// The messages of a directory as a mailbox reader sees them: its files but the hidden ones.
std::vector<std::string> Messages(const test::TestHome& home, const std::string& dir) {
    // Names starting with '.' are the hidden staged files of StagedFile and DeliveryBatch; leaving
    // them out shows what a reader would take for a message.
    std::vector<std::string> names;
    for (const std::string& n : home.Files(dir))
        if (n.front() != '.') names.push_back(n);
    return names;
}

using test::PumpUntil;

// Commit hands its renames to a FlushWorker client and reports back through a callback, so each
// test owns a worker and one client bound to it.
class DeliveryBatchTest : public ::testing::Test {
  protected:
    // Commits the batch and waits for its outcome.
    std::vector<DeliveryBatch::Outcome> CommitAndWait(DeliveryBatch& batch,
                                                      bool* flushed = nullptr) {
        std::vector<DeliveryBatch::Outcome> outcomes;
        bool done = false;
        // The callback captures outcomes and done by reference from this frame, so PumpUntil must
        // wait for it before the function returns. If the wait times out, outcomes comes back
        // empty and the callers' size ASSERT stops the test.
        batch.Commit(client, [&](const std::vector<DeliveryBatch::Outcome>& o, bool f) {
            outcomes = o;
            if (flushed) *flushed = f;
            done = true;
        });
        EXPECT_TRUE(PumpUntil([&] { return done; }));
        return outcomes;
    }

    test::TestHome home;
    platform::FlushWorker worker;
    // Members are built in declaration order, so worker exists before client binds to it, and
    // client is destroyed first.
    platform::FlushWorker::Client client{worker};
};

TEST_F(DeliveryBatchTest, DeliveriesAppearWholeAfterTheCommit) {
    home.Write("box/KV0000.MSG", "older");
    home.Write("spool/KV0007.MSG", "first");
    home.Write("spool/KV0008.MSG", "second");
    home.Write("work.WRK", "converted second");
    DeliveryBatch batch;
    // KV0000 is taken in box, so a gets KV0001. The extension is given without a dot here and with
    // one for b, and both end in .MSG. The last argument names the original that goes only once
    // the commit succeeds.
    std::string a = batch.Add(home.At("spool/KV0007.MSG"), false, home.At("box/"), "KV", "MSG",
                              home.At("spool/KV0007.MSG"));
    std::string b = batch.Add(home.At("work.WRK"), true, home.At("box/"), "KV", ".MSG",
                              home.At("spool/KV0008.MSG"));
    EXPECT_EQ(a, home.At("box/KV0001.MSG"));
    EXPECT_EQ(b, home.At("box/KV0002.MSG"));  // the first name is held back for a
    EXPECT_FALSE(home.Exists("work.WRK"));    // our own work file moved, not copied
    // Until the commit: the originals stay, and the mailbox shows no new message.
    EXPECT_EQ(Messages(home, "box"), std::vector<std::string>{"KV0000.MSG"});
    // The two deliveries already lie in box, but only as hidden files, so a reader still sees one
    // message.
    EXPECT_EQ(home.Files("box").size(), 3u);
    EXPECT_EQ(home.Files("spool").size(), 2u);

    std::vector<DeliveryBatch::Outcome> outcomes = CommitAndWait(batch);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].error, 0);
    EXPECT_EQ(outcomes[1].error, 0);
    EXPECT_EQ(home.Files("box"),
              (std::vector<std::string>{"KV0000.MSG", "KV0001.MSG", "KV0002.MSG"}));
    EXPECT_EQ(home.Read("box/KV0001.MSG"), "first");
    EXPECT_EQ(home.Read("box/KV0002.MSG"), "converted second");
    // The originals are removed only after the flush, so a stop before it loses nothing.
    EXPECT_TRUE(home.Files("spool").empty());
    EXPECT_TRUE(batch.Empty());
}

TEST_F(DeliveryBatchTest, ACopyWrittenInPlaceIsTakenOverWhereItLies) {
    home.Write("spool/KV0000.MSG", "original");
    home.Write("spool/KV0001.MSG", "second original");
    std::filesystem::create_directories(home.At("box"));
    // Release hands over the hidden file's path, so the file outlives the StagedFile.
    auto writeHidden = [&](const std::string& text) {
        StagedFile out;
        EXPECT_TRUE(out.OpenHidden(home.At("box/")));
        out.Write(text);
        return out.Release();
    };
    // A spare file (longer than the copy) is written over: the copy holds its own bytes only.
    platform::SpareFiles spares;
    home.Write("spool/.kvtrash/KV0009.MSG", "an older and much longer message than the copy");
    ASSERT_TRUE(spares.Keep(home.At("spool/.kvtrash/KV0009.MSG")));
    std::string copy;
    {
        StagedFile out;
        // The kept spare is moved into box and reused, which empties the trash directory and the
        // spare list. Its old, longer content is cut to the seven new bytes, as the later read of
        // KV0000.MSG shows.
        ASSERT_TRUE(out.OpenHidden(home.At("box/"), &spares));
        out.Write("converted");
        copy = out.Release();
    }
    EXPECT_EQ(spares.Count(), 0u);
    EXPECT_TRUE(home.Files("spool/.kvtrash").empty());
    EXPECT_TRUE(StagedFile::IsHiddenName(copy));
    // rfind with position 0 tests for a prefix: the copy lies directly in box.
    EXPECT_EQ(copy.rfind(home.At("box/"), 0), 0u);
    EXPECT_TRUE(Messages(home, "box").empty());  // no reader takes it for a message

    {
        // The batch is destroyed without a commit, which removes its hidden file. Box ends with
        // one file and spool/KV0001.MSG survives, which shows both.
        DeliveryBatch dropped;  // never committed: its file goes with it
        dropped.AddWritten(writeHidden("dropped"), home.At("box/"), "KV", ".MSG",
                           home.At("spool/KV0001.MSG"));
    }
    DeliveryBatch batch;
    // The hidden copy does not count as taken, so the lowest free name is still KV0000.
    EXPECT_EQ(batch.AddWritten(copy, home.At("box/"), "KV", ".MSG", home.At("spool/KV0000.MSG")),
              home.At("box/KV0000.MSG"));
    // Exists takes a path relative to home, so the home prefix is cut off the copy's full path.
    EXPECT_TRUE(home.Exists(copy.substr(home.At("").size())));  // not moved before the commit
    std::vector<DeliveryBatch::Outcome> outcomes = CommitAndWait(batch);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].error, 0);
    EXPECT_EQ(home.Files("box"), std::vector<std::string>{"KV0000.MSG"});
    EXPECT_EQ(home.Read("box/KV0000.MSG"), "converted");
    EXPECT_EQ(home.Files("spool"), std::vector<std::string>{"KV0001.MSG"});

    // One left by a crash between its writing and the commit is removed at the next start.
    writeHidden("left by a crash");
    // RemoveLeftovers returns how many hidden files it removed.
    EXPECT_EQ(DeliveryBatch::RemoveLeftovers(home.At("box/")), 1);
    EXPECT_EQ(home.Files("box"), std::vector<std::string>{"KV0000.MSG"});
}

TEST_F(DeliveryBatchTest, ReservedNamesAreSkippedUntilReleased) {
    home.Write("box/KV0000.MSG", "x");
    {
        // The reservation holds KV0001 without creating it, so GenMessageFileName skips to KV0002;
        // KV0001 becomes free again once held goes out of scope and KV0002 is deleted.
        ReservedName held(home.At("box/"), "KV", ".MSG");
        EXPECT_EQ(held.Path(), home.At("box/KV0001.MSG"));
        EXPECT_FALSE(home.Exists("box/KV0001.MSG"));
        EXPECT_EQ(GenMessageFileName(home.At("box/"), "KV", ".MSG"), home.At("box/KV0002.MSG"));
    }
    DeleteMessageFile(home.At("box/KV0002.MSG"));
    EXPECT_EQ(GenMessageFileName(home.At("box/"), "KV", ".MSG"), home.At("box/KV0001.MSG"));
}

TEST_F(DeliveryBatchTest, NameTakenByAnotherProgramKeepsTheOriginal) {
    home.Write("spool/KV0000.MSG", "mine");
    std::filesystem::create_directories(home.At("box"));
    DeliveryBatch batch;
    std::string target = batch.Add(home.At("spool/KV0000.MSG"), false, home.At("box/"), "KV",
                                   ".MSG", home.At("spool/KV0000.MSG"));
    // The other program's file appears after the name was chosen. The commit's rename then fails
    // with EEXIST instead of replacing that file, and the original and the other file are both
    // left untouched.
    home.Write("box/KV0000.MSG", "someone else's");  // between the choice and the rename
    std::vector<DeliveryBatch::Outcome> outcomes = CommitAndWait(batch);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].error, EEXIST);
    EXPECT_EQ(home.Read("box/KV0000.MSG"), "someone else's");
    EXPECT_EQ(target, home.At("box/KV0000.MSG"));
    EXPECT_EQ(home.Read("spool/KV0000.MSG"), "mine");
    EXPECT_EQ(home.Files("box"), std::vector<std::string>{"KV0000.MSG"});  // nothing hidden left
}

TEST_F(DeliveryBatchTest, UnusableTargetStagesNothing) {
    home.Write("spool/KV0000.MSG", "mine");
    home.Write("file", "a file where a directory should be");
    DeliveryBatch batch;
    int error = 0;
    // A target that is a regular file fails with ENOTDIR, and a missing source fails with ENOENT;
    // in both cases Add returns an empty name and stages nothing.
    EXPECT_EQ(batch.Add(home.At("spool/KV0000.MSG"), false, home.At("file/"), "KV", ".MSG",
                        home.At("spool/KV0000.MSG"), &error),
              "");
    EXPECT_EQ(error, ENOTDIR);
    EXPECT_EQ(
        batch.Add(home.At("spool/none.MSG"), false, home.At("box/"), "KV", ".MSG", "", &error), "");
    EXPECT_EQ(error, ENOENT);
    EXPECT_TRUE(batch.Empty());
    EXPECT_TRUE(home.Exists("spool/KV0000.MSG"));
}

TEST_F(DeliveryBatchTest, UncommittedAndLeftoverHiddenFilesAreRemoved) {
    home.Write("spool/KV0000.MSG", "mine");
    home.Write("box/.kv1234-1-0.tmp", "left by a crash");
    home.Write("box/.profile", "not ours");
    {
        DeliveryBatch batch;
        batch.Add(home.At("spool/KV0000.MSG"), false, home.At("box/"), "KV", ".MSG", "");
    }
    // Only the crash leftover is counted, since the uncommitted batch already removed its own
    // file. .profile is kept because only hidden names in the staged-file pattern are removed.
    EXPECT_EQ(DeliveryBatch::RemoveLeftovers(home.At("box/")), 1);
    EXPECT_TRUE(home.Exists("box/.profile"));
    EXPECT_TRUE(home.Files("box") == std::vector<std::string>{".profile"});
    EXPECT_TRUE(home.Exists("spool/KV0000.MSG"));
}

// The index keeps up with files that other programs add and remove, without being told. The lock
// name matches regardless of case, so kv0000.lck counts as KV0000.LCK. LowestFree moves from 1 to
// 2 and then back to 0 as messages come and go.
TEST(DirectoryIndex, LocksAndNumbersFollowOtherProgramsAtOnce) {
    test::TestHome home;
    DirectoryIndex index;
    home.Write("q/KV0000.MSG", "m");
    EXPECT_FALSE(index.HasLock(home.At("q/"), "KV0000.LCK"));
    EXPECT_EQ(index.LowestFree(home.At("q/"), "KV", ".MSG"), 1);
    home.Write("q/kv0000.lck", "Lockcount=1\r\n");
    home.Write("q/KV0001.MSG", "m");
    EXPECT_TRUE(index.HasLock(home.At("q/"), "KV0000.LCK"));
    EXPECT_EQ(index.LowestFree(home.At("q/"), "KV", ".MSG"), 2);
    std::filesystem::remove(home.At("q/kv0000.lck"));
    std::filesystem::remove(home.At("q/KV0000.MSG"));
    EXPECT_FALSE(index.HasLock(home.At("q/"), "KV0000.LCK"));
    EXPECT_EQ(index.LowestFree(home.At("q/"), "KV", ".MSG"), 0);
}

}  // namespace
}  // namespace korvane
