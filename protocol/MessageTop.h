#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

// What POP3 TOP sends of a message file: every line of the header block up to and including
// the line that ends it, then at most bodyLines lines of the body. A byte filter for the
// session's chunked file transfer: feed each chunk to Take, send what it returns (through a
// DotStuffer), and stop reading once Done. Lines are passed whole, whatever their length.
class MessageTop {
  public:
    explicit MessageTop(long bodyLines) : bodyLeft_(bodyLines < 0 ? 0 : bodyLines) {}

    // The leading part of chunk that belongs to the output (all of it until the end is found).
    std::string_view Take(std::string_view chunk);

    bool Done() const { return done_; }

  private:
    bool LineEndsHeader() const;

    long bodyLeft_;
    bool inHeader_ = true;
    bool done_ = false;
    std::string lineStart_;  // the first bytes of the current header line
};

}  // namespace korvane
