/*
 * Keeps the work a delivery still owes in a line-based record file: Encode writes a magic line,
 * then four lines per note or program run, then END, and Decode turns such bytes back into a
 * record. Decode refuses anything cut short or out of shape. CarryOut does the work of one record.
 * CarryOutAll reads every record file in a directory, removes those that do not decode, and
 * carries out the rest.
 */
#include "services/PendingRun.h"

#include <algorithm>

#include "base/File.h"
#include "base/FileHelpers.h"
#include "base/Strings.h"
#include "services/AutoResponder.h"

namespace korvane {

namespace {

constexpr const char* kMagic = "KORVANE-RUN 1";

// Decode splits on LF, so a value holding "\nRUN" would forge a new entry; here it becomes " RUN"
// on the same line.
std::string OneLine(const std::string& value) {
    std::string s = value;
    for (char& c : s) {
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    }
    return s;
}

}  // namespace

// Each entry is exactly four lines (its tag and three fields), the fixed stride Decode walks;
// notes come before runs.
std::string PendingRun::Encode() const {
    std::string out = std::string(kMagic) + "\r\n";
    auto put = [&out](const std::string& v) { out += OneLine(v) + "\r\n"; };
    for (const Note& n : notes) {
        put("NOTE");
        put(n.day);
        put(n.mailbox);
        put(n.sender);
    }
    for (const Run& r : runs) {
        put("RUN");
        put(r.program);
        put(r.passMessage ? "1" : "0");
        put(r.message);
    }
    put("END");
    return out;
}

bool PendingRun::Decode(const std::string& bytes, PendingRun& record) {
    record = PendingRun();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        // Bytes not ending in LF are taken as a write that stopped part of the way.
        if (end == std::string::npos) return false;  // cut short
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    // Two lines, the magic line then END, are an empty record.
    if (lines.size() < 2 || lines.front() != kMagic || lines.back() != "END") return false;
    for (std::size_t i = 1; i + 1 < lines.size();) {
        // Refuses a group that would reach the END line: with magic, NOTE, a, b, c, END there are
        // 6 lines and 1 + 4 > 5 is false; drop c and 5 > 4 refuses it.
        if (i + 4 > lines.size() - 1) return false;
        if (lines[i] == "NOTE") {
            record.notes.push_back({lines[i + 1], lines[i + 2], lines[i + 3]});
        } else if (lines[i] == "RUN") {
            // Only the exact field "1" passes the message; any other value is false.
            record.runs.push_back({lines[i + 1], lines[i + 2] == "1", lines[i + 3]});
        } else {
            return false;
        }
        i += 4;
    }
    return true;
}

void PendingRun::CarryOut(const ServerContext& server, const std::string& path) const {
    const std::string today = AutoResponder::Today();
    for (const Note& n : notes) {
        // A note from another day is dropped without being written.
        if (n.day == today) AutoResponder::NoteAnswered(server, n.mailbox, n.sender, n.day);
    }
    if (!path.empty()) DeleteFile(path);
    for (const Run& r : runs) {
        int code = AutoResponder::RunAutoProcess(r.program, r.passMessage, r.message);
        if (code != 0) {
            server.Display(text::Format(text::kAutoProcessFailed, r.program.c_str(), code));
        }
    }
}

int PendingRun::CarryOutAll(const ServerContext& server, const std::string& dir) {
    std::vector<std::string> names = ListFiles(dir, std::string("*") + kExtension);
    // Sorted so records are carried out in name order, whatever order ListFiles gives.
    std::sort(names.begin(), names.end());
    int done = 0;
    for (const std::string& name : names) {
        const std::string path = dir + name;
        std::string bytes;
        {
            File in = File::Open(path, "rb");
            // A file that cannot be opened is left in place and not counted.
            if (!in) continue;
            char block[4096];
            std::size_t n = 0;
            while ((n = std::fread(block, 1, sizeof block, in.get())) > 0) bytes.append(block, n);
        }
        PendingRun record;
        if (!Decode(bytes, record)) {
            // Never written whole: it was not committed, so nothing of it is owed.
            DeleteFile(path);
            continue;
        }
        record.CarryOut(server, path);
        // Only decoded records count; deleted undecodable files do not.
        ++done;
    }
    return done;
}

}  // namespace korvane
