// CommitJournal: a group commit cut short by a crash is finished or undone at the next start,
// unit by unit; and a commit that runs to its end leaves no work behind.
#include "platform/CommitJournal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <cstdio>

#include "TestHome.h"
#include "platform/FlushWorker.h"

namespace korvane::platform {
namespace {

ino_t Inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Where a crash left one unit of two deliveries (a mailbox copy and a forwarded RAW file) of
// the spool message spool/KV0000.MSG.
struct CrashCase {
    const char* name;
    int placed;             // renames done before the crash (0, 1 or 2)
    bool lostStaged;        // the second staged file vanished
    bool targetTaken;       // another file holds the second target's name
    bool originalReplaced;  // the spool name now holds another file
    bool originalSetAside;  // the original had already left the spool
    bool cutShort;          // the journal was not written whole
    bool finished;          // expected: rolled forward (else back, or nothing)
    bool undone;
};

class CommitJournalTest : public ::testing::TestWithParam<CrashCase> {
  protected:
    test::TestHome home;
};

TEST_P(CommitJournalTest, UnitIsFinishedOrUndoneWhole) {
    const CrashCase& c = GetParam();
    home.Write("box/.kv1.tmp", "copy");
    home.Write("raw/~kv2.TMP", "forward");
    home.Write("spool/KV0000.MSG", "original");
    CommitJournal::Unit unit;
    unit.renames = {
        {home.At("box/.kv1.tmp"), home.At("box/KV0000.MSG"), Inode(home.At("box/.kv1.tmp"))},
        {home.At("raw/~kv2.TMP"), home.At("raw/KV0000.RAW"), Inode(home.At("raw/~kv2.TMP"))}};
    unit.originals = {{home.At("spool/KV0000.MSG"), Inode(home.At("spool/KV0000.MSG"))}};
    // A second unit, already whole when the crash came.
    home.Write("box/KV0001.MSG", "other copy");
    home.Write("spool/KV0001.MSG", "other original");
    CommitJournal::Unit whole;
    whole.renames = {
        {home.At("box/.kv3.tmp"), home.At("box/KV0001.MSG"), Inode(home.At("box/KV0001.MSG"))}};
    whole.originals = {{home.At("spool/KV0001.MSG"), Inode(home.At("spool/KV0001.MSG"))}};

    std::string bytes = CommitJournal::Encode({unit, whole});
    if (c.cutShort) bytes.resize(bytes.size() - 5);
    home.Write("commit.jnl", bytes);

    if (c.placed >= 1)
        std::rename(home.At("box/.kv1.tmp").c_str(), home.At("box/KV0000.MSG").c_str());
    if (c.placed >= 2)
        std::rename(home.At("raw/~kv2.TMP").c_str(), home.At("raw/KV0000.RAW").c_str());
    if (c.lostStaged) std::remove(home.At("raw/~kv2.TMP").c_str());
    if (c.targetTaken) home.Write("raw/KV0000.RAW", "someone else's");
    if (c.originalSetAside)
        std::rename(home.At("spool/KV0000.MSG").c_str(), home.At("aside").c_str());
    if (c.originalReplaced) {
        // Written while the old file still holds its inode, as the old one stays in the
        // trash until the journal is emptied.
        home.Write("spool/new", "new mail under the old name");
        std::rename(home.At("spool/new").c_str(), home.At("spool/KV0000.MSG").c_str());
    }

    CommitJournal::Recovery r = CommitJournal::Recover(home.At("commit.jnl"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(home.Read("commit.jnl"), "");
    EXPECT_EQ(r.finished, c.finished ? 2 : (c.cutShort ? 0 : 1));
    EXPECT_EQ(r.undone, c.undone ? 1 : 0);

    if (c.cutShort) {
        // Nothing was renamed under a journal cut short: everything stays as it was.
        EXPECT_EQ(home.Read("spool/KV0000.MSG"), "original");
        EXPECT_EQ(home.Read("spool/KV0001.MSG"), "other original");
        return;
    }
    // The whole unit's original is gone; its copy stays.
    EXPECT_FALSE(home.Exists("spool/KV0001.MSG"));
    EXPECT_EQ(home.Read("box/KV0001.MSG"), "other copy");
    if (c.finished) {
        EXPECT_EQ(home.Read("box/KV0000.MSG"), "copy");
        EXPECT_EQ(home.Read("raw/KV0000.RAW"), "forward");
        EXPECT_FALSE(home.Exists("box/.kv1.tmp"));
        EXPECT_FALSE(home.Exists("raw/~kv2.TMP"));
        if (c.originalReplaced) {
            EXPECT_EQ(home.Read("spool/KV0000.MSG"), "new mail under the old name");
        } else {
            EXPECT_FALSE(home.Exists("spool/KV0000.MSG"));
        }
    } else {
        // Undone: no copy of the unit is left, the original stays for the next pass.
        EXPECT_FALSE(home.Exists("box/KV0000.MSG"));
        EXPECT_EQ(home.Read("spool/KV0000.MSG"), "original");
        if (c.targetTaken)
            EXPECT_EQ(home.Read("raw/KV0000.RAW"), "someone else's");
        else
            EXPECT_FALSE(home.Exists("raw/KV0000.RAW"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    CrashPoints, CommitJournalTest,
    ::testing::Values(
        // name, placed, lostStaged, targetTaken, originalReplaced, originalSetAside, cutShort,
        // finished, undone
        CrashCase{"BeforeAnyRename", 0, false, false, false, false, false, true, false},
        CrashCase{"BetweenTheRenames", 1, false, false, false, false, false, true, false},
        CrashCase{"AfterTheRenames", 2, false, false, false, false, false, true, false},
        CrashCase{"AfterTheOriginalLeft", 2, false, false, false, true, false, true, false},
        CrashCase{"OriginalNameTakenAgain", 2, false, false, true, false, false, true, false},
        CrashCase{"StagedFileLost", 1, true, false, false, false, false, false, true},
        CrashCase{"TargetNameTaken", 1, false, true, false, false, false, false, true},
        CrashCase{"JournalCutShort", 0, false, false, false, false, true, false, false}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

TEST(CommitJournal, EncodedUnitsReadBackAndDamageIsSeen) {
    CommitJournal::Unit u;
    u.renames = {{"a dir/.kv x.tmp", "a dir/KV0000.MSG", 12},
                 {"raw/~kv\n.TMP", "raw/KV0007.RAW", 13}};
    u.originals = {{"spool/KV0003.MSG", 99}};
    std::string bytes = CommitJournal::Encode({u, {}});
    std::vector<CommitJournal::Unit> back;
    ASSERT_TRUE(CommitJournal::Decode(bytes, back));
    ASSERT_EQ(back.size(), 2u);
    ASSERT_EQ(back[0].renames.size(), 2u);
    EXPECT_EQ(back[0].renames[1].staged, "raw/~kv\n.TMP");
    EXPECT_EQ(back[0].renames[1].inode, 13u);
    EXPECT_EQ(back[0].originals[0].path, "spool/KV0003.MSG");
    for (std::size_t cut : {std::size_t(0), std::size_t(5), bytes.size() - 1}) {
        EXPECT_FALSE(CommitJournal::Decode(bytes.substr(0, cut), back)) << cut;
    }
    std::string flipped = bytes;
    flipped[flipped.find("KV0003")] = 'X';
    EXPECT_FALSE(CommitJournal::Decode(flipped, back));
}

// A journaled commit: a unit stands or falls whole, and the journal is empty afterwards.
TEST(CommitJournal, JournaledCommitKeepsUnitsWholeAndEndsEmpty) {
    test::TestHome home;
    home.Write("box/.a.tmp", "copy a");
    home.Write("raw/~a.TMP", "forward a");
    home.Write("box/.b.tmp", "copy b");
    home.Write("raw/~b.TMP", "forward b");
    home.Write("raw/KV0001.RAW", "already there");
    home.Write("spool/KV0000.MSG", "a");
    home.Write("spool/KV0001.MSG", "b");
    home.Write("commit.jnl", "");
    int fd = ::open(home.At("commit.jnl").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    FlushResult r = FlushWorker::Commit(
        {
            {home.At("box/.a.tmp"), home.At("box/KV0000.MSG"), home.At("spool/KV0000.MSG"), 0},
            {home.At("raw/~a.TMP"), home.At("raw/KV0000.RAW"), "", 0},
            {home.At("box/.b.tmp"), home.At("box/KV0001.MSG"), home.At("spool/KV0001.MSG"), 1},
            {home.At("raw/~b.TMP"), home.At("raw/KV0001.RAW"), "", 1},
        },
        fd);
    ::close(fd);
    EXPECT_TRUE(r.flushed);
    EXPECT_EQ(r.errors, (std::vector<int>{0, 0, EEXIST, EEXIST}));
    EXPECT_EQ(home.Read("box/KV0000.MSG"), "copy a");
    EXPECT_EQ(home.Read("raw/KV0000.RAW"), "forward a");
    EXPECT_FALSE(home.Exists("spool/KV0000.MSG"));
    // b's forward could not have its name: its copy was taken back and its original stays.
    EXPECT_FALSE(home.Exists("box/KV0001.MSG"));
    EXPECT_EQ(home.Read("box/.b.tmp"), "copy b");
    EXPECT_EQ(home.Read("spool/KV0001.MSG"), "b");
    EXPECT_EQ(home.Read("commit.jnl"), "");
}

}  // namespace
}  // namespace korvane::platform
