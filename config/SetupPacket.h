#pragma once

#include <string>

namespace korvane {

namespace platform {
class OperatorConsole;
}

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

    // Cuts every text to its field width.
    void CutToWidths();

    // The dialog's accept step: shows the first failing check's message (asking where the
    // rules ask) and returns false to keep the dialog open. Fills empty directories with
    // their defaults, gives each a trailing "/" and creates those the operator agrees to.
    bool Validate(platform::OperatorConsole& console);
};

}  // namespace korvane
