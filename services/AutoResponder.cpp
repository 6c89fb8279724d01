/*
 * Decides whether an incoming message may get an automatic reply, builds that reply from a script,
 * and keeps a per-day log of who was answered. ReasonNotToAnswer screens the sender and the
 * Auto-Submitted and Precedence headers; PrepareResponse expands the script into a work file and
 * turns it into a staged RAW reply. AnsweredToday and NoteAnswered read and rewrite the reply log,
 * whose entries both build through LogLine, so they must be given the same day string, normally
 * Today(). RunAutoProcess starts the auto-process program.
 */
#include "services/AutoResponder.h"

#include <cstdio>

#include "base/LineReader.h"
#include "message/Rfc822.h"
#include "platform/AtomicFile.h"
#include "platform/LocalTime.h"
#include "platform/ProgramStarter.h"
#include "platform/TextCase.h"
#include "services/Daemon.h"
#include "services/FilterMessage.h"

namespace korvane {

namespace {

// The first word of a header value ("auto-replied; by=x" gives "auto-replied").
std::string_view Keyword(std::string_view value) {
    // Stops at the first ';', blank, tab or '(' so parameters and comments after the keyword are
    // ignored; with none of them the whole value is kept.
    std::size_t end = value.find_first_of("; \t(");
    return TrimBlanks(value.substr(0, end));
}

// True for any byte below 0x20 or DEL.
bool HasControl(std::string_view s) {
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// Mailbox and sender are lowercased so entries match whatever their case: day D, mailbox "Sales"
// and sender "Bob@x" give "D sales bob@x".
std::string LogLine(const std::string& day, std::string_view mailbox, std::string_view sender) {
    return day + " " + ToLowerAscii(mailbox) + " " + ToLowerAscii(sender);
}

}  // namespace

std::string AutoResponder::ReasonNotToAnswer(const Rfc822& message) {
    const std::string& sender = message.GetSender();
    if (sender.empty()) return "the sender is empty";
    if (HasControl(sender) || sender.find(' ') != std::string::npos) {
        return "the sender is not an address";
    }
    // The local part is everything before the first '@', or the whole sender when there is none.
    std::string_view local = std::string_view(sender).substr(0, sender.find('@'));
    if (EqualsNoCase(local, "MAILER-DAEMON") || EqualsNoCase(local, "postmaster")) {
        return "mail from " + std::string(local) + " is not answered";
    }
    if (Daemon::IsRefusedReplyAddress(sender)) return "the sender is the server itself";
    // A nullopt is treated as an unreadable message and refuses the reply; an empty value passes
    // this check.
    std::optional<std::string> submitted = message.GetHeader("Auto-Submitted: ");
    if (!submitted) return "the message cannot be read";
    // Any keyword other than "no" refuses: "auto-replied; by=x" gives the keyword "auto-replied"
    // and a refusal.
    if (!submitted->empty() && !EqualsNoCase(Keyword(*submitted), "no")) {
        return "it was sent automatically (Auto-Submitted: " + *submitted + ")";
    }
    // Unlike Auto-Submitted, a Precedence header that yields nothing is treated as empty and
    // allows the reply.
    std::string precedence = message.GetHeader("Precedence: ").value_or(std::string());
    std::string_view p = Keyword(precedence);
    if (EqualsNoCase(p, "bulk") || EqualsNoCase(p, "junk") || EqualsNoCase(p, "list")) {
        return "it is " + std::string(p) + " mail";
    }
    return {};
}

std::unique_ptr<StagedFile> AutoResponder::PrepareResponse(const ServerContext& server,
                                                           Rfc822& message,
                                                           const std::string& scriptPath) {
    std::string work;
    FilterOptions options;
    options.formatIsName = false;
    options.sendAsReply = false;
    options.keepMessage = true;
    // An empty result from FilterMessage is taken as failure and yields no reply.
    if (FilterMessage(server, message, scriptPath, work, options).empty()) return nullptr;
    std::unique_ptr<StagedFile> reply =
        Daemon::PrepareMessage(server, message.GetSender(), message.GetRecipient(),
                               message.GetSubject(), work, Daemon::kAutoReplied);
    // The work file is removed whether or not PrepareMessage produced a reply.
    std::remove(work.c_str());
    return reply;
}

std::string AutoResponder::Today() {
    platform::LocalTime now = platform::LocalTime::Now();
    char buf[16];
    // Each field is reduced modulo its width, so the output has exactly eight digits and fits buf.
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", now.year % 10000, now.month % 100,
                  now.day % 100);
    return buf;
}

bool AutoResponder::AnsweredToday(const ServerContext& server, std::string_view mailbox,
                                  std::string_view sender, const std::string& day) {
    const std::string wanted = LogLine(day, mailbox, sender);
    LineReader in(server.programDir + kReplyLogName);
    std::string line;
    while (in.ReadLine(line, 1024)) {
        if (line == wanted) return true;
    }
    return false;
}

bool AutoResponder::NoteAnswered(const ServerContext& server, std::string_view mailbox,
                                 std::string_view sender, const std::string& day) {
    // A CR or LF in either value would split the entry into extra log lines, so such values are
    // refused.
    if (HasControl(mailbox) || HasControl(sender)) return false;
    const std::string path = server.programDir + kReplyLogName;
    std::string bytes;
    LineReader in(path);
    std::string line;
    // Only the day's entries matter: older ones are dropped, so the file stays small.
    while (in.ReadLine(line, 1024)) {
        // Keeps only lines beginning with the day followed by a space: with day D, "D sales bob@x"
        // stays and any entry of an earlier day is dropped.
        if (line.compare(0, day.size() + 1, day + " ") == 0) bytes += line + "\r\n";
    }
    // Appended even if already present; AnsweredToday's exact-match scan is unaffected by
    // duplicates.
    bytes += LogLine(day, mailbox, sender) + "\r\n";
    // The rebuilt contents replace the file whole; the result of the replacement is the return
    // value.
    return platform::AtomicFile::Replace(path, bytes, false, 0666, server.turns);
}

int AutoResponder::RunAutoProcess(const std::string& program, bool passMessage,
                                  const std::string& messagePath) {
    // The program is the first word and the message path the only argument, so no shell parses
    // either.
    std::vector<std::string> words{program};
    if (passMessage) words.push_back(messagePath);
    return platform::ProgramStarter::StartWords(words);
}

}  // namespace korvane
