#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct Setting;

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
    // A field of the table of settings whose value cannot be used: "[Section] Key=value: why".
    std::string refusalText;

    bool Refused() const { return refusalId != 0 || !refusalText.empty(); }
    bool Passed() const { return !Refused() && missing.empty(); }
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
    // The fields of the table of settings marked for the dialog, in the table's order, as
    // the file gives them (yes/no ones as "Yes" or "No").
    struct Field {
        const Setting* setting = nullptr;
        std::string value;
    };
    std::vector<Field> fields;
    bool fieldsFilled = false;  // read from the file (FillPacket): only then written back
    // The field of a key; null when the record has none.
    std::string* FieldValue(std::string_view key);

    // Cuts every text to its field width.
    void CutToWidths();

    // The checks of the dialog's accept step. Creates nothing and asks nothing; fills empty
    // directories with their defaults and gives each a trailing "/" (unless a domain check
    // already refused the record).
    SetupCheck Validate();
};

}  // namespace korvane
