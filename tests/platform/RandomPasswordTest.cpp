#include "platform/RandomPassword.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace korvane::platform {
namespace {

TEST(RandomPasswordTest, UnguessableAndEasyToType) {
    std::set<std::string> seen;
    std::set<char> used;
    for (int i = 0; i < 200; ++i) {
        const std::string password = RandomPassword();
        ASSERT_EQ(password.size(), kRandomPasswordLength);
        used.insert(password.begin(), password.end());
        seen.insert(password);
    }
    EXPECT_EQ(seen.size(), 200u);  // no two alike
    // Letters and digits only, without the characters read as one another.
    for (char c : used) {
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
        EXPECT_EQ(std::string("0O1lI").find(c), std::string::npos) << c;
    }
    EXPECT_GT(used.size(), 50u);  // 3,200 draws reach nearly all 57 characters
    EXPECT_EQ(RandomPassword(20).size(), 20u);
}

}  // namespace
}  // namespace korvane::platform
