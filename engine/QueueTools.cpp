/*
 * Reads, lists, shows, retries and deletes the messages waiting in the mail spool for the
 * administration requests. Read turns each .MSG file's header and its saved QueueState into a
 * QueuedMessage. List sorts these by the time queued, and Format and Show turn them into text.
 * Retry and Delete change the saved state or move the file. Every verb given an id goes through
 * Find, and Administration::Queue picks the verb and returns the text with whether it succeeded.
 */
#include "engine/QueueTools.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "base/FileHelpers.h"
#include "config/Setup.h"
#include "engine/Administration.h"
#include "message/HeaderEntry.h"
#include "message/MessageLines.h"
#include "platform/FileSync.h"
#include "platform/TextCase.h"
#include "queue/MessageFileName.h"

namespace fs = std::filesystem;

namespace korvane {

namespace {

std::string Stem(const std::string& name) {
    // Cuts at the last dot, so "ABC.MSG" becomes "ABC" and a name without a dot stays whole. Given
    // a full path the directory is kept, which puts the lock name beside the message.
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::int64_t FileTime(const std::string& path) {
    std::error_code ec;
    // Returns 0 when the time cannot be read. The file clock is converted to the system clock
    // first, since the two need not share an epoch.
    auto t = fs::last_write_time(path, ec);
    if (ec) return 0;
    auto system = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

// Cuts a column's text to its width.
std::string Column(std::string text, std::size_t width) {
    for (char& c : text) {
        // Control characters become spaces, so a header value cannot break the table's lines.
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    // Too long: cut to width - 1 and marked with "~", so "abcdefg" at width 5 gives "abcd~".
    // Shorter text is then padded with spaces to exactly the width.
    if (text.size() > width) text = text.substr(0, width - 1) + "~";
    text.resize(width, ' ');
    return text;
}

}  // namespace

QueueTools::QueueTools(std::string spoolDir, std::string badDir)
    : spoolDir_(WithTrailingSlash(std::move(spoolDir))),
      badDir_(WithTrailingSlash(std::move(badDir))) {}

QueuedMessage QueueTools::Read(const std::string& name) const {
    QueuedMessage m;
    m.id = Stem(name);
    m.path = spoolDir_ + name;
    FileLines lines(m.path);
    HeaderBlock header(lines);
    std::string value;
    // The envelope line ("X-From ") is preferred. The header field ("From: ") is used only when
    // that line is absent or empty once comments are stripped.
    auto address = [&](const char* word, const char* field) {
        if (header.Find(word, value)) value = AddressWithoutComments(value);
        if (value.empty() && header.Find(field, value)) value = AddressWithoutComments(value);
        return value;
    };
    m.sender = address("X-From ", "From: ");
    m.recipient = address("X-To ", "To: ");
    if (header.Find("Subject: ", value)) m.subject = value;
    if (auto state = QueueState::Load(m.path)) {
        m.state = *state;
        m.hasState = true;
    }
    // The state's queue time is used when it has one, else the file's modification time, which may
    // be 0 when unreadable.
    m.queued = m.hasState && m.state.queued > 0 ? m.state.queued : FileTime(m.path);
    // A lock file with the same stem and ".LCK" marks the message as being sent by a session.
    m.locked = FileExists(MessageLockNameOf(m.path)) != 0;
    return m;
}

std::string QueueTools::MessageLockNameOf(const std::string& path) {
    return Stem(path) + ".LCK";
}

std::vector<QueuedMessage> QueueTools::List() const {
    std::vector<QueuedMessage> all;
    for (const std::string& name : ListFiles(spoolDir_, "*.MSG")) all.push_back(Read(name));
    // Oldest first. Equal times fall back to the id, so the order does not depend on the directory
    // listing.
    std::stable_sort(all.begin(), all.end(), [](const QueuedMessage& a, const QueuedMessage& b) {
        return a.queued != b.queued ? a.queued < b.queued : a.id < b.id;
    });
    return all;
}

std::string QueueTools::Age(std::int64_t seconds) {
    // A time in the future shows as "0s". Examples: 93784 s gives d=1, h=2, "1d02h"; 3725 s gives
    // "1h02m"; 59 s gives "59s".
    if (seconds < 0) seconds = 0;
    const std::int64_t d = seconds / 86400, h = seconds % 86400 / 3600, m = seconds % 3600 / 60;
    char out[32];
    if (d > 0) {
        std::snprintf(out, sizeof out, "%lldd%02lldh", static_cast<long long>(d),
                      static_cast<long long>(h));
    } else if (h > 0) {
        std::snprintf(out, sizeof out, "%lldh%02lldm", static_cast<long long>(h),
                      static_cast<long long>(m));
    } else if (m > 0) {
        std::snprintf(out, sizeof out, "%lldm", static_cast<long long>(m));
    } else {
        std::snprintf(out, sizeof out, "%llds", static_cast<long long>(seconds));
    }
    return out;
}

std::string QueueTools::Format(const std::vector<QueuedMessage>& messages, std::int64_t now) {
    std::string out = Column("ID", 10) + " " + Column("AGE", 7) + " " + Column("SENDER", 28) + " " +
                      Column("RECIPIENT", 28) + " " + Column("TRIED", 5) + " " + Column("NEXT", 9) +
                      " LAST ERROR\n";
    for (const QueuedMessage& m : messages) {
        // The NEXT column reads "sending" while locked, "in …" while the retry time is still
        // ahead, and "now" otherwise.
        std::string next = "now";
        if (m.locked) {
            next = "sending";
        } else if (m.state.nextAttempt > now) {
            next = "in " + Age(m.state.nextAttempt - now);
        }
        out += Column(m.id, 10) + " " + Column(Age(now - m.queued), 7) + " " +
               Column(m.sender, 28) + " " + Column(m.recipient, 28) + " " +
               Column(std::to_string(m.state.attempts), 5) + " " + Column(next, 9) + " " +
               m.state.lastError + "\n";
    }
    out += std::to_string(messages.size()) + (messages.size() == 1 ? " message\n" : " messages\n");
    return out;
}

bool QueueTools::Find(const std::string& id, QueuedMessage& out) const {
    // Only names the spool lists: an id never reaches outside it.
    std::string wanted = Stem(id);
    for (const std::string& name : ListFiles(spoolDir_, "*.MSG")) {
        // Takes the first match, by stem or by full file name, ignoring case, so "abc" and
        // "ABC.msg" both find ABC.MSG.
        if (EqualsNoCase(Stem(name), wanted) || EqualsNoCase(name, id)) {
            out = Read(name);
            return true;
        }
    }
    return false;
}

bool QueueTools::Show(const std::string& id, std::int64_t now, std::string& out) const {
    QueuedMessage m;
    if (!Find(id, m)) {
        out = "no message " + id + " in the mail spool\n";
        return false;
    }
    out = "Message:      " + m.path + "\n";
    out += "Sender:       " + m.sender + "\n";
    out += "Recipient:    " + m.recipient + "\n";
    out += "Subject:      " + m.subject + "\n";
    out += "Age:          " + Age(now - m.queued) + "\n";
    out += "Attempts:     " + std::to_string(m.state.attempts) + "\n";
    out += "Next attempt: " +
           std::string(m.locked                    ? "being sent now"
                       : m.state.nextAttempt > now ? "in " + Age(m.state.nextAttempt - now)
                                                   : "at the next queue run") +
           "\n";
    out += "Last error:   " + m.state.lastError + "\n";
    out += "Delay notice: " + std::string(m.state.delayNoticeSent ? "sent" : "not sent") + "\n\n";
    FileLines lines(m.path);
    HeaderBlock header(lines);
    for (const std::string& line : header.Lines()) out += line + "\n";
    return true;
}

bool QueueTools::Retry(const std::string& id, std::string& out) const {
    std::vector<QueuedMessage> which;
    if (EqualsNoCase(id, "all")) {
        which = List();
    } else {
        QueuedMessage m;
        if (!Find(id, m)) {
            out = "no message " + id + " in the mail spool\n";
            return false;
        }
        which.push_back(m);
    }
    int changed = 0;
    for (QueuedMessage& m : which) {
        // Messages without a state, or already due, are counted in the reply but left unwritten.
        if (!m.hasState || m.state.nextAttempt == 0) continue;  // due already
        m.state.nextAttempt = 0;
        // A failed save stops at once: messages before it in the list stay due, those after keep
        // their times.
        if (!m.state.Save(m.path)) {
            out = "the state of " + m.id + " could not be written\n";
            return false;
        }
        ++changed;
    }
    // With one message the reply names its id, otherwise it gives the count, e.g. "3 messages due
    // at the next queue run (nothing was waiting)".
    out = (which.size() == 1 ? which.front().id + ": due"
                             : std::to_string(which.size()) + " messages due") +
          " at the next queue run" +
          (changed == 0 ? std::string(" (nothing was waiting)") : std::string()) + "\n";
    return true;
}

bool QueueTools::Delete(const std::string& id, bool toBad, std::string& out) const {
    QueuedMessage m;
    if (!Find(id, m)) {
        out = "no message " + id + " in the mail spool\n";
        return false;
    }
    // A locked message is in a session's hands, so neither a delete nor a move is allowed.
    if (m.locked) {
        out = m.id + " is being sent right now; try again when the session has ended\n";
        return false;
    }
    if (!toBad) {
        if (!DeleteFile(m.path)) {
            out = m.path + " could not be deleted\n";
            return false;
        }
        // The saved retry state goes with the file, so a later message of the same name starts
        // fresh.
        QueueState::Remove(m.path);
        out = m.id + " deleted\n";
        return true;
    }
    // A new name in the bad message directory for the same file: linked there, flushed, and
    // only then gone from the spool.
    ReservedName target(badDir_, "KV", ".MSG");
    // A hard link keeps the message in at least one directory at every moment. The directory is
    // synced so the new name survives a crash before the spool copy is removed.
    bool moved = !target.Path().empty() && ::link(m.path.c_str(), target.Path().c_str()) == 0;
    if (moved) {
        platform::FileSync::SyncDirectory(badDir_);
    } else if (errno == EXDEV && !target.Path().empty()) {
        moved = CopyFileA(m.path, target.Path(), 0, 1) > 0;
    }
    if (!moved) {
        out = m.id + " could not be moved to " + badDir_ + "\n";
        return false;
    }
    // The spool copy goes only after the message is safe in the bad directory.
    DeleteFile(m.path);
    QueueState::Remove(m.path);
    out = m.id + " moved to " + target.Path() + "\n";
    return true;
}

// ---- the administration requests -------------------------------------------------------------

AdminReply Administration::Queue(const AdminRequest& r) {
    // Built for each request from the current spool and bad paths, so a changed setup takes effect
    // at once.
    QueueTools tools(setup_.GetMailSpoolPath(), setup_.GetBadMessagePath());
    const std::int64_t now = std::time(nullptr);
    std::string out;
    bool ok = true;
    if (r.verb == "list") {
        out = QueueTools::Format(tools.List(), now);
    } else if (r.verb == "show") {
        ok = tools.Show(r.operands[0], now, out);
    } else if (r.verb == "retry") {
        ok = tools.Retry(r.operands[0], out);
    } else {
        // Any verb other than list, show or retry is a delete. With "yes" the file is removed
        // outright, without it it is moved to the bad directory. The request is expected to carry
        // an operand for show, retry and delete.
        ok = tools.Delete(r.operands[0], !r.Has("yes"), out);
    }
    return AdminReply{ok, out};
}

}  // namespace korvane
