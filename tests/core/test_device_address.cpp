/*
 * Checks that parse_device_address accepts a plain IPv4 address or an IPv6 address in square
 * brackets, and gives back the family, the host without brackets and a socket address ready for
 * port 22.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>

#include "kobo/ssh/device_address.h"

using namespace lorvane;

TEST(DeviceAddress, OnlyNumericAddressesOnPort22)
{
    const auto v4 = parse_device_address("192.168.1.20");
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->family, AF_INET);
    EXPECT_EQ(v4->host, "192.168.1.20");
    // Ports are held in network byte order, hence ntohs before the comparison.
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(&v4->socket_address)->sin_port), 22);

    const auto v6 = parse_device_address("[fe80::1]");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->family, AF_INET6);
    EXPECT_EQ(v6->host, "fe80::1");
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in6*>(&v6->socket_address)->sin6_port), 22);

    // Names are never looked up; a port is always added, so one given fails.
    for (const char* refused : {"kobo.local", "localhost", "192.168.1.20:22", "fe80::1", "[192.168.1.20]",
                                " 192.168.1.20", "192.168.1.20 ", "192.168.1", "", "[]", "[fe80::1]:22"})
        EXPECT_FALSE(parse_device_address(refused)) << refused;
}
