#include "services/Daemon.h"

#include "base/FileHelpers.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "platform/TextCase.h"
#include "queue/MessageFileName.h"
#include "queue/StagedFile.h"

namespace korvane {

namespace {

// A value written into a RAW header line stays on that line: a CR, LF or NUL in it (which
// no parsed field holds, but a caller's text might) becomes a space.
std::string OneLine(std::string_view value) {
    std::string s(value);
    for (char& c : s) {
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    }
    return s;
}

// Writes the three header lines and the empty line that begin every reply.
bool WriteReplyHeader(StagedFile& out, std::string_view from, std::string_view to,
                      std::string_view subject) {
    return out.WriteLine("From <" + OneLine(from) + ">") &&
           out.WriteLine("To <" + OneLine(to) + ">") &&
           out.WriteLine("Subject <" + OneLine(subject) + ">") && out.WriteLine("");
}

// The RAW directory, or empty before the configuration exists.
std::string RawDirectory(const ServerContext& server) {
    return server.setup ? server.setup->GetRawFilePath() : std::string();
}

}  // namespace

bool Daemon::IsRefusedReplyAddress(std::string_view to) {
    return to.empty() || StartsWithNoCase(to, text::kServerAccountMailbox);
}

bool Daemon::SendNoSuchUserMessage(const ServerContext& server, std::string_view to,
                                   std::string_view user, const std::string& messageFile) {
    if (IsRefusedReplyAddress(to)) return false;
    const Setup* setup = server.setup;
    std::string rawDir = RawDirectory(server);
    if (!setup || rawDir.empty()) return false;

    StagedFile out;
    if (!out.Open(rawDir, ".TMP")) return false;
    std::string from = std::string(text::kServerAccountMailbox) + "@" + setup->GetDomainName();
    bool ok = WriteReplyHeader(out, from, to, text::kNoSuchUserSubject) &&
              out.WriteLine(text::Format(text::kNoSuchUserLine, OneLine(user).c_str())) &&
              out.WriteLine("") && out.WriteLine(text::kOriginalMessage) &&
              out.AppendFile(messageFile);
    if (!ok) return false;  // out discards the temporary file
    return !out.Commit("KV", ".RAW", true).empty();
}

bool Daemon::SendMessageA(const ServerContext& server, std::string_view to, std::string_view from,
                          std::string_view subject, const std::string& bodyFile) {
    if (IsRefusedReplyAddress(to)) return false;
    std::string rawDir = RawDirectory(server);
    if (rawDir.empty()) return false;

    StagedFile out;
    if (!out.Open(rawDir, ".TMP")) return false;
    bool ok =
        WriteReplyHeader(out, from, to, "RE: " + std::string(subject)) && out.AppendFile(bodyFile);
    if (!ok) return false;
    if (out.Commit("KV", ".RAW", true).empty()) return false;
    DeleteMessageFile(bodyFile);
    return true;
}

}  // namespace korvane
