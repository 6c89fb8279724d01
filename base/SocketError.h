#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

// A socket error code with its text, "Winsock Error %d %s": the code and the table text
// (Strings: SocketErrorText). The text is kept within the capacity given (every user passes 128).
class SocketError {
  public:
    explicit SocketError(int code = 0, std::size_t capacity = 128);

    // Sets the code and formats its text.
    void ISocketError(int code);
    int GetReasonValue() const { return code_; }
    const std::string& GetReasonString() const { return reason_; }
    void CopyReasonString(std::string& out) const { out = reason_; }
    // The prefix, two line feeds and the reason text: how start-up and listener errors are
    // shown to the operator. Written to out when given; returned in any case.
    std::string AppendError(std::string_view prefix, std::string* out = nullptr) const;

  private:
    int code_ = 0;
    std::size_t capacity_;
    std::string reason_;
};

}  // namespace korvane
