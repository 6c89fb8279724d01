#include "base/SocketError.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(SocketError, CodeAndTableText) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {10061, "Winsock Error 10061 (WSAECONNREFUSED): The connection was refused"},
        {10048, "Winsock Error 10048 (WSAEADDRINUSE): The specified address is already in use"},
        {11004,
         "Winsock Error 11004 (WSANO_DATA): No information of the requested type was available"},
        {0, "Winsock Error 0 (?\?\?): Unknown error or no error"},
        {10000, "Winsock Error 10000 (?\?\?): Unknown error or no error"},
    };
    for (const Case& c : cases) {
        SocketError e(c.code);
        EXPECT_EQ(e.GetReasonValue(), c.code);
        EXPECT_EQ(e.GetReasonString(), c.text);
    }
    SocketError e(10061);
    e.ISocketError(10035);
    EXPECT_EQ(e.GetReasonString(), "Winsock Error 10035 (WSAEWOULDBLOCK): Operation would block");
    // The capacity bounds the text.
    EXPECT_EQ(SocketError(10061, 14).GetReasonString(), "Winsock Error");
}

TEST(SocketError, AppendErrorAsTheOperatorSeesIt) {
    std::string out;
    SocketError e(10048);
    // The caller's text and the reason are joined by a blank line, and the same string is returned
    // and stored in out.
    std::string shown = e.AppendError("Error attempting Smtp Listen()", &out);
    EXPECT_EQ(shown,
              "Error attempting Smtp Listen()\n\nWinsock Error 10048 (WSAEADDRINUSE): The "
              "specified address is already in use");
    EXPECT_EQ(out, shown);
}

}  // namespace
}  // namespace korvane
