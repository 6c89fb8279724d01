#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

// Cuts received bytes into command lines, with a bound: the session's receive buffer holds
// 8192 bytes, and a line (with its line end) that does not fit is over-long. An over-long line
// is reported once, as soon as it is known, and its bytes are thrown away up to and including
// its line feed; it never turns into a shorter line or into several lines. A line ends at LF
// (CR LF or a bare LF); every byte is kept, NULs included.
class LineFramer {
  public:
    static constexpr std::size_t kReceiveBuffer = 8192;

    explicit LineFramer(std::size_t maxLine = kReceiveBuffer) : maxLine_(maxLine) {}

    void Append(std::string_view bytes);

    enum class Next { kNone, kLine, kOverlong };
    // The next complete line with its line end (kLine), the report of an over-long line
    // (kOverlong, line empty), or kNone when no complete line is buffered yet.
    Next TakeLine(std::string& line);

    // Everything buffered and not yet taken, for a change to raw data (SMTP DATA). A line
    // being thrown away is not part of it.
    std::string TakeRest();

    std::size_t Buffered() const { return buffer_.size() - start_; }

  private:
    void Clear();

    std::string buffer_;
    std::size_t start_ = 0;     // bytes before it are taken already
    std::size_t searched_ = 0;  // no line feed between start_ and here
    std::size_t maxLine_;
    bool discarding_ = false;  // inside an over-long line already reported
};

}  // namespace korvane
