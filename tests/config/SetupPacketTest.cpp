/*
 * Checks SetupPacket::Validate on the record a setup dialog edits. It reports each configured
 * directory that does not exist, in a fixed order, with the question to ask and the text to show
 * if the directory cannot be made. At most one refusal follows, for a missing required field or a
 * log path that names a file. Validate also changes the record: empty directories take defaults, a
 * trailing slash is added and text fields are cut to their widths. It creates no directory.
 */
#include "config/SetupPacket.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestHome.h"
#include "base/Strings.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::TestHome;

// The check's findings in the order a dialog presents them: the question of each missing
// directory, then the refusal.
std::vector<int> Steps(const SetupCheck& c) {
    // A refusalId of 0 means none, so only a real refusal is added after the questions.
    std::vector<int> steps;
    for (const auto& m : c.missing) steps.push_back(m.questionId);
    if (c.refusalId) steps.push_back(c.refusalId);
    return steps;
}

// A record whose directories all exist and whose other fields pass.
class SetupPacketTest : public ::testing::Test {
  protected:
    // Creates the five directories in the test home and points the record at them with relative
    // paths ending in '/', and names a gateway, so the unchanged record passes.
    SetupPacketTest() {
        for (const char* d : {"bad", "spool", "raw", "in", "log"}) fs::create_directory(home.At(d));
        p.badMessageDir = "bad/";
        p.mailSpoolDir = "spool/";
        p.rawDir = "raw/";
        p.smtpInboundDir = "in/";
        p.logDir = "log/";
        p.gatewayName = "gw.example.org";
    }
    TestHome home;
    SetupPacket p;
};

TEST_F(SetupPacketTest, CompleteRecordPasses) {
    EXPECT_TRUE(p.Validate().Passed());
}

TEST_F(SetupPacketTest, DomainNameAndIpNeededUnlessDetected) {
    // With name detection off, the domain name is required. Once it is given, turning IP detection
    // off makes the IP the single refusal reported.
    p.autoDetectName = 0;
    EXPECT_EQ(Steps(p.Validate()), std::vector<int>{text::kNeedDomainName});
    p.domainName = "example.org";
    p.autoDetectIp = 0;
    EXPECT_EQ(Steps(p.Validate()), std::vector<int>{text::kNeedDomainIp});
    p.domainIp = "192.0.2.1";
    EXPECT_TRUE(p.Validate().Passed());
}

TEST_F(SetupPacketTest, MissingDirectoriesReportedInOrderAndNothingCreated) {
    p.badMessageDir = "n/bad";
    p.mailSpoolDir = "n/spool";
    p.rawDir = "n/raw";
    p.smtpInboundDir = "n/in";
    p.logDir = "n/log";
    p.gatewayName.clear();
    // Every directory is missing and the gateway is empty, so five questions come first in a fixed
    // order and the gateway refusal last.
    const SetupCheck check = p.Validate();
    EXPECT_EQ(Steps(check), (std::vector<int>{text::kBadDirMissing, text::kSpoolDirMissing,
                                              text::kRawDirMissing, text::kInboundDirMissing,
                                              text::kLogDirMissing, text::kNeedGateway}));
    ASSERT_EQ(check.missing.size(), 5u);
    // The reported path and the record both gain the trailing slash: "n/bad" becomes "n/bad/".
    EXPECT_EQ(check.missing[0].path, "n/bad/");
    EXPECT_EQ(check.missing[0].notCreatedId, text::kBadDirNotCreated);
    EXPECT_EQ(check.missing[4].notCreatedId, text::kLogDirNotCreated);
    // Validate only reports, so the common parent "n" is never made.
    EXPECT_FALSE(fs::exists(home.At("n")));
    EXPECT_EQ(p.badMessageDir, "n/bad/");
    EXPECT_EQ(p.logDir, "n/log/");
}

TEST_F(SetupPacketTest, EmptyDirectoriesTakeDefaults) {
    p.badMessageDir.clear();
    p.mailSpoolDir.clear();
    p.rawDir.clear();
    p.smtpInboundDir.clear();
    p.logDir.clear();
    // The default names are not present in the test home, so all five are reported missing.
    EXPECT_EQ(p.Validate().missing.size(), 5u);
    EXPECT_EQ(p.badMessageDir, "badmsgs/");
    EXPECT_EQ(p.mailSpoolDir, "mlspool/");
    EXPECT_EQ(p.rawDir, "rawfiles/");
    EXPECT_EQ(p.smtpInboundDir, "smtpin/");
    EXPECT_EQ(p.logDir, "logs/");
}

TEST_F(SetupPacketTest, LogPathWithFileNameRefusedBeforeItsOwnCheck) {
    p.rawDir = "nope/";
    // With or without a trailing slash, a last part holding a dot is taken as a file name. The raw
    // directory, checked earlier, is still reported, and the log's own missing-directory question
    // is not.
    for (const char* log : {"nolog/korvane.log", "nolog/korvane.log/"}) {
        p.logDir = log;
        // Directories checked before the refusal are still reported; the log's own is not.
        EXPECT_EQ(Steps(p.Validate()),
                  (std::vector<int>{text::kRawDirMissing, text::kLogPathHasFileName}))
            << log;
    }
    // A dot higher up the path is a directory name, not a file name.
    fs::create_directories(home.At(".korvane/logs"));
    p.rawDir = "raw/";
    // An absolute path through ".korvane" passes, because only the last part is judged.
    p.logDir = home.At(".korvane/logs/");
    EXPECT_TRUE(p.Validate().Passed());
}

TEST_F(SetupPacketTest, GatewayNeeded) {
    p.gatewayName.clear();
    EXPECT_EQ(Steps(p.Validate()), std::vector<int>{text::kNeedGateway});
}

TEST_F(SetupPacketTest, FieldsCutToTheirWidths) {
    // Cutting is silent and the record still passes. The widths are 4 for release and version, 127
    // for the domain and gateway names, 19 for the IP and 259 for inpost.
    p.release = "rKXYZ";
    p.version = "2.0.1.7";
    p.domainName = std::string(200, 'd');
    p.domainIp = std::string(40, '1');
    p.gatewayName = std::string(200, 'g');
    p.inpost = std::string(300, 'i');
    EXPECT_TRUE(p.Validate().Passed());
    EXPECT_EQ(p.release, "rKXY");
    EXPECT_EQ(p.version, "2.0.");
    EXPECT_EQ(p.domainName.size(), 127u);
    EXPECT_EQ(p.domainIp.size(), 19u);
    EXPECT_EQ(p.gatewayName.size(), 127u);
    EXPECT_EQ(p.inpost.size(), 259u);
}

}  // namespace
}  // namespace korvane
