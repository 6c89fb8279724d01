/*
 * Exercises parsing of IPv4 and IPv6 networks written as address/prefix and the membership test,
 * including prefixes that end inside an octet, bracketed addresses, and IPv4-mapped IPv6 addresses
 * matched against IPv4 networks and the reverse. NetworkList splits a list on commas, semicolons
 * and spaces, keeps the entries that parse and collects the rest as text.
 */
#include <gtest/gtest.h>

#include "base/NetworkMask.h"

namespace korvane {
namespace {

TEST(NetworkMaskTest, AddressesAndNetworks) {
    struct Case {
        const char* network;
        const char* address;
        bool inside;
    };
    for (const Case& c : {
             Case{"127.0.0.0/8", "127.0.0.1", true},
             Case{"127.0.0.0/8", "127.255.3.4", true},
             Case{"127.0.0.0/8", "128.0.0.1", false},
             Case{"127.0.0.1/32", "127.0.0.2", false},
             Case{"127.0.0.1", "127.0.0.1", true},
             Case{"10.1.2.99/24", "10.1.2.7", true},  // host bits ignored
             Case{"0.0.0.0/0", "203.0.113.9", true},
             Case{"192.168.0.0/23", "192.168.1.200", true},
             Case{"192.168.0.0/23", "192.168.2.1", false},
             Case{"::1/128", "::1", true},
             Case{"::1/128", "::2", false},
             Case{"2001:db8::/32", "2001:db8:ffff::1", true},
             Case{"2001:db8::/32", "2001:db9::1", false},
             Case{"fe80::/10", "FEBF::1", true},
             Case{"::ffff:10.0.0.0/104", "10.9.8.7", true},  // IPv4-mapped form
             Case{"10.0.0.0/8", "::ffff:10.9.8.7", true},
             Case{"10.0.0.0/8", "[::ffff:10.9.8.7]", true},
             Case{"::/0", "10.0.0.1", true},
         }) {
        auto mask = NetworkMask::Parse(c.network);
        ASSERT_TRUE(mask) << c.network;
        EXPECT_EQ(mask->Contains(c.address), c.inside) << c.network << " " << c.address;
    }
}

TEST(NetworkMaskTest, WhatIsNotANetwork) {
    for (const char* bad :
         {"", "/8", "127.0.0/8", "256.0.0.0/8", "1.2.3.4/33", "1.2.3.4/", "1.2.3.4/x", "01.2.3.4",
          "1.2.3.4.5", "::1/129", ":::1", "1::2::3", "12345::", "1:2:3:4:5:6:7:8:9",
          "1:2:3:4:5:6:7", "fe80::1:", "g::1", "localhost"}) {
        EXPECT_FALSE(NetworkMask::Parse(bad)) << bad;
    }
    // An address that does not parse is never inside a network.
    EXPECT_FALSE(NetworkMask::Parse("10.0.0.0/8")->Contains("not an address"));
}

TEST(NetworkMaskTest, ListsKeepTheGoodEntriesAndNameTheBad) {
    // Empty items between separators are skipped rather than reported, so only "nonsense" counts
    // as bad.
    NetworkList list = NetworkList::Parse("127.0.0.0/8, ::1/128;10.0.0.0/8  nonsense,,");
    EXPECT_EQ(list.networks.size(), 3u);
    ASSERT_EQ(list.bad.size(), 1u);
    EXPECT_EQ(list.bad[0], "nonsense");
    EXPECT_TRUE(list.Contains("10.2.3.4"));
    EXPECT_TRUE(list.Contains("::1"));
    EXPECT_FALSE(list.Contains("192.0.2.1"));
    // An empty list contains no address.
    EXPECT_FALSE(NetworkList::Parse("").Contains("127.0.0.1"));
}

}  // namespace
}  // namespace korvane
