#include "config/SetupPacket.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestHome.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::RecordingConsole;
using test::TestHome;

const char* const kInfo = "Program Information";
const char* const kNeedName =
    "You must specify a domain name for the mail server to use.  Alternatively, you can select "
    "the \"Auto Detect Domain Name\" option and the server will attempt to detect the current "
    "domain name dynamically.\r\n\r\nMake changes and try again.";
const char* const kNeedIp =
    "You must specify an IP address for the mail server to use.  Alternatively, you can select "
    "the \"Auto Detect IP Address\" option and the server will attempt to detect the current IP "
    "address dynamically.\r\n\r\nMake changes and try again.";
const char* const kBadMissing =
    "The bad message storage directory doesn't exist.\r\n\r\nCreate it now?";
const char* const kSpoolMissing =
    "The mail spool storage directory doesn't exist.\r\n\r\nCreate it now?";
const char* const kRawMissing =
    "The RAW file storage directory doesn't exist.\r\n\r\nCreate it now?";
const char* const kInboundMissing =
    "The inbound SMTP storage directory doesn't exist.\r\n\r\nCreate it now?";
const char* const kLogMissing =
    "The log file storage directory doesn't exist.\r\n\r\nCreate it now?";
const char* const kNotCreated = "Directory couldn't be created!\r\nRespecify?";
const char* const kLogHasFile =
    "Please do not specify a filename when providing the log file path.\r\n\r\nClick OK to "
    "continue";
const char* const kNeedGateway =
    "You must specify an email gateway host name for the server to use.\r\n\r\nClick OK to "
    "continue";

std::vector<std::string> Texts(const RecordingConsole& c) {
    std::vector<std::string> t;
    for (const auto& b : c.boxes) t.push_back(b.text);
    return t;
}

// A record whose directories all exist and whose other fields pass.
class SetupPacketTest : public ::testing::Test {
  protected:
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
    RecordingConsole console;
};

TEST_F(SetupPacketTest, CompleteRecordPassesSilently) {
    EXPECT_TRUE(p.Validate(console));
    EXPECT_TRUE(console.boxes.empty());
}

TEST_F(SetupPacketTest, DomainNameAndIpNeededUnlessDetected) {
    p.autoDetectName = 0;
    EXPECT_FALSE(p.Validate(console));
    EXPECT_EQ(Texts(console), std::vector<std::string>{kNeedName});
    EXPECT_EQ(console.boxes[0].title, kInfo);

    console.boxes.clear();
    p.domainName = "example.org";
    p.autoDetectIp = 0;
    EXPECT_FALSE(p.Validate(console));
    EXPECT_EQ(Texts(console), std::vector<std::string>{kNeedIp});

    console.boxes.clear();
    p.domainIp = "192.0.2.1";
    EXPECT_TRUE(p.Validate(console));
    EXPECT_TRUE(console.boxes.empty());
}

TEST_F(SetupPacketTest, MissingDirectoriesAskedInOrderAndCreated) {
    p.badMessageDir = "n/bad";
    p.mailSpoolDir = "n/spool";
    p.rawDir = "n/raw";
    p.smtpInboundDir = "n/in";
    p.logDir = "n/log";
    p.gatewayName.clear();
    console.answers = {true, true, true, true, true};
    EXPECT_FALSE(p.Validate(console));  // the gateway is still missing
    EXPECT_EQ(Texts(console),
              (std::vector<std::string>{kBadMissing, kSpoolMissing, kRawMissing, kInboundMissing,
                                        kLogMissing, kNeedGateway}));
    for (const auto& b : console.boxes) EXPECT_EQ(b.title, kInfo);
    for (const char* d : {"n/bad", "n/spool", "n/raw", "n/in", "n/log"}) {
        EXPECT_TRUE(fs::is_directory(home.At(d))) << d;
    }
    EXPECT_EQ(p.badMessageDir, "n/bad/");
    EXPECT_EQ(p.logDir, "n/log/");
}

TEST_F(SetupPacketTest, AnsweringNoGoesOnWithoutCreating) {
    p.rawDir = "nope/";
    console.answers = {false};
    EXPECT_TRUE(p.Validate(console));
    EXPECT_EQ(Texts(console), std::vector<std::string>{kRawMissing});
    EXPECT_FALSE(fs::exists(home.At("nope")));
}

TEST_F(SetupPacketTest, DirectoryThatCannotBeCreated) {
    home.Write("file", "x");
    // Yes to create, creation fails, yes to respecify: the dialog stays open.
    p.mailSpoolDir = "file/spool/";
    console.answers = {true, true};
    EXPECT_FALSE(p.Validate(console));
    EXPECT_EQ(Texts(console), (std::vector<std::string>{kSpoolMissing, kNotCreated}));

    // No to respecify: the next checks run.
    console.boxes.clear();
    p.logDir = "file/log/";
    console.answers = {true, false, true, false};
    EXPECT_TRUE(p.Validate(console));
    EXPECT_EQ(Texts(console),
              (std::vector<std::string>{kSpoolMissing, kNotCreated, kLogMissing, kNotCreated}));
}

TEST_F(SetupPacketTest, EmptyDirectoriesTakeDefaults) {
    p.badMessageDir.clear();
    p.mailSpoolDir.clear();
    p.rawDir.clear();
    p.smtpInboundDir.clear();
    p.logDir.clear();
    console.answers = {true, true, true, true, true};
    EXPECT_TRUE(p.Validate(console));
    EXPECT_EQ(p.badMessageDir, "badmsgs/");
    EXPECT_EQ(p.mailSpoolDir, "mlspool/");
    EXPECT_EQ(p.rawDir, "rawfiles/");
    EXPECT_EQ(p.smtpInboundDir, "smtpin/");
    EXPECT_EQ(p.logDir, "logs/");
    for (const char* d : {"badmsgs", "mlspool", "rawfiles", "smtpin", "logs"}) {
        EXPECT_TRUE(fs::is_directory(home.At(d))) << d;
    }
}

TEST_F(SetupPacketTest, LogPathWithFileNameRefused) {
    for (const char* log : {"log/korvane.log", "log/korvane.log/"}) {
        console.boxes.clear();
        p.logDir = log;
        EXPECT_FALSE(p.Validate(console)) << log;
        EXPECT_EQ(Texts(console), std::vector<std::string>{kLogHasFile}) << log;
    }
    // A dot higher up the path is a directory name, not a file name.
    fs::create_directories(home.At(".korvane/logs"));
    console.boxes.clear();
    p.logDir = home.At(".korvane/logs/");
    EXPECT_TRUE(p.Validate(console));
    EXPECT_TRUE(console.boxes.empty());
}

TEST_F(SetupPacketTest, GatewayNeeded) {
    p.gatewayName.clear();
    EXPECT_FALSE(p.Validate(console));
    EXPECT_EQ(Texts(console), std::vector<std::string>{kNeedGateway});
}

TEST_F(SetupPacketTest, FieldsCutToTheirWidths) {
    p.release = "rKXYZ";
    p.version = "2.0.1.7";
    p.domainName = std::string(200, 'd');
    p.domainIp = std::string(40, '1');
    p.gatewayName = std::string(200, 'g');
    p.inpost = std::string(300, 'i');
    EXPECT_TRUE(p.Validate(console));
    EXPECT_EQ(p.release, "rKXY");
    EXPECT_EQ(p.version, "2.0.");
    EXPECT_EQ(p.domainName.size(), 127u);
    EXPECT_EQ(p.domainIp.size(), 19u);
    EXPECT_EQ(p.gatewayName.size(), 127u);
    EXPECT_EQ(p.inpost.size(), 259u);
}

}  // namespace
}  // namespace korvane
