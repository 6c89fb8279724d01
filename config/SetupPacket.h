#pragma once

#include <string>
#include <vector>

namespace korvane {

// What the set-up record's checks found. The checks run in the dialog's order, and the
// directories that do not exist are listed as far as the first refusal: a caller that asks
// about each (creating those the operator agrees to) and then shows the refusal keeps that
// order. Texts are string-table numbers.
struct SetupCheck {
    struct MissingDirectory {
        std::string path;
        int questionId;    // "... doesn't exist.  Create it now?"
        int notCreatedId;  // "Directory couldn't be created!  Respecify?"
    };
    std::vector<MissingDirectory> missing;
    int refusalId = 0;  // the first refusal, 0 when none

    bool Passed() const { return refusalId == 0 && missing.empty(); }
};

// The values the operator's set-up dialog edits (filled from and written to Setup).
struct SetupPacket {
    std::string release;        // 4 characters
    std::string version;        // 4 characters
    std::string domainName;     // 127
    std::string domainIp;       // 19
    std::string gatewayName;    // 127
    std::string badMessageDir;  // 259 each
    std::string mailSpoolDir;
    std::string rawDir;
    std::string logDir;
    std::string smtpInboundDir;
    std::string inpost;
    std::string outpost;
    int spoolUndeliverable = 1;  // exactly one of these two is 1
    int spoolAll = 0;
    int autoDetectName = 1;
    int autoDetectIp = 1;
    int routeBack = 0;
    int sendToPostmaster = 0;
    int sendToBad = 1;
    // [Security], as written in the file (ports and sizes as text).
    struct Security {
        std::string certificateFile;
        std::string keyFile;
        std::string smtpsPort;
        std::string pop3sPort;
        std::string submissionPort;
        std::string relayNetworks;
        std::string maxMessageSize;
        std::string outboundTls;
        int plainLoginWithoutTls = 1;
        int confirmSubscriptions = 0;
        bool filled = false;  // read from the file (FillPacket): only then written back
    } security;

    // Cuts every text to its field width.
    void CutToWidths();

    // The checks of the dialog's accept step. Creates nothing and asks nothing; fills empty
    // directories with their defaults and gives each a trailing "/" (unless a domain check
    // already refused the record).
    SetupCheck Validate();
};

}  // namespace korvane
