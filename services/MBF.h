#pragma once

#include <string>

namespace korvane {

namespace platform {
class FileCache;
}

// A mailbox format: the file <name>.mbf in the program directory (name matched without
// regard to case). Its property lines ("; msg-prefix = ABCD") name the prefix and extension
// of delivered messages and extracted attachments; a missing file leaves the defaults
// (KV, MSG, empty, empty).
class MBF {
  public:
    // programDir ends in "/".
    MBF(const std::string& programDir, const std::string& formatName);
    // The same, the template read through the file cache when one is given.
    MBF(const std::string& programDir, const std::string& formatName, platform::FileCache* files);

    const std::string& GetMsgPrefix() const { return msgPrefix_; }        // at most 4
    const std::string& GetMsgExt() const { return msgExt_; }              // at most 3
    const std::string& GetAttachPrefix() const { return attachPrefix_; }  // at most 4
    const std::string& GetAttachExt() const { return attachExt_; }        // at most 3

    // The template file's path for a format name, or empty when there is none. A name that
    // holds a "/" names no format. Property values holding "/" or "\\" are not taken (they
    // would place files outside the mailbox directory).
    static std::string TemplatePath(const std::string& programDir, const std::string& formatName);

  private:
    std::string msgPrefix_ = "KV";
    std::string msgExt_ = "MSG";
    std::string attachPrefix_;
    std::string attachExt_;
};

}  // namespace korvane
