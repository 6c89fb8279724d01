#include "engine/LogFile.h"

#include <filesystem>
#include <system_error>

#include "base/DateStamp.h"
#include "base/FileHelpers.h"
#include "base/Strings.h"
#include "config/Setup.h"

namespace korvane {

namespace {

const std::string kRule(79, '-');

std::string Padded(std::string date) {
    if (date.size() < 28) date.resize(28, ' ');
    return date;
}

}  // namespace

LogFile::LogFile(std::string path, long limit, const Setup& setup)
    : path_(std::move(path)), limit_(limit) {
    std::string h;
    auto line = [&h](const std::string& l) { h += l + "\r\n"; };
    line(kRule);
    line("Event Log / " + std::string(text::kProductId) +
         " Release code: " + std::string(text::kProductRelease));
    line(kRule);
    line("Current Settings:");
    line("---");
    line("---");
    line("RawFiles   : " + setup.GetRawFilePath());
    line("BadMessages: " + setup.GetBadMessagePath());
    line("MailSpool  : " + setup.GetMailSpoolPath());
    line("SmtpInbound: " + setup.GetSmtpInboundQueue());
    line("LogFiles   : " + setup.GetLogFilePath());
    line("---");
    line("WelcomeFile : " + setup.GetWelcomeFileName());
    line("Account Info: " + setup.GetAccountInfoFileName());
    line("Alias File  : " + setup.GetAliasFileName());
    line("Help File   : " + setup.GetHelpFileName());
    line("Mime Types  : " + setup.GetMimeTypesFileName());
    line("Rfc822 MBF  : " + setup.GetRfc822TemplateFileName());
    line("Domain Maps : " + setup.GetDomainMapFileName());
    line("Firewall    : " + setup.GetFirewallFileName());
    line("Setup File  : " + setup.GetSetupFileName());
    line("Inpost EXE  : " + setup.GetInpostProcessName());
    line("Outpost EXE : " + setup.GetOutpostProcessName());
    line("---");
    line("RootMailPath: " + setup.GetDefRootMailPath());
    line("RootFilePath: " + setup.GetDefRootFilePath());
    line("MailboxName : " + setup.GetDefMailboxName());
    line("PopName     : " + setup.GetDefPopName());
    line("PopPassword : " + setup.GetDefPopPassword());
    line("---");
    line("");
    line(kRule);
    line(text::kLogEventHeading);
    line(kRule);
    Append(h);
}

LogFile::~LogFile() {
    Append(kRule + "\r\n" + text::kLogShutdown + GetDateStamp() + "\r\n" + kRule + "\r\n\r\n");
    Close();
}

void LogFile::Close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

std::string LogFile::OldPath() const {
    std::size_t slash = path_.rfind('/');
    std::size_t dot = path_.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path_ + ".OLD";
    return path_.substr(0, dot) + ".OLD";
}

bool LogFile::Append(const std::string& bytes) {
    std::error_code ec;
    auto onDisk = std::filesystem::file_size(path_, ec);
    if (file_ && (ec || static_cast<long>(onDisk) != size_)) Close();
    if (!file_) {
        file_ = std::fopen(path_.c_str(), "ab");
        if (!file_) return false;
        onDisk = std::filesystem::file_size(path_, ec);
        size_ = ec ? 0 : static_cast<long>(onDisk);
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
    ok = std::fflush(file_) == 0 && ok;
    if (!ok) {
        Close();  // the size is not known any more
        return false;
    }
    size_ += static_cast<long>(bytes.size());
    return true;
}

void LogFile::Write(const std::string& text) {
    std::time_t now = std::time(nullptr);
    if (now != stampTime_) {
        stamp_ = Padded(GetDateStamp(now));
        stampTime_ = now;
    }
    if (!Append(stamp_ + text + "\r\n")) return;
    if (size_ < limit_) return;
    // Keep one old generation; the log goes only when its copy is complete.
    Close();
    if (CopyFileA(path_, OldPath(), 0, 0) == size_) DeleteFile(path_);
}

}  // namespace korvane
