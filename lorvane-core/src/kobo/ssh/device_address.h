#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <sys/socket.h>

namespace lorvane {

// A numeric device address on the SSH port.
struct DeviceAddress {
    sockaddr_storage socket_address{};
    socklen_t length = 0;
    int family = 0;
    std::string host; // the numeric host without brackets
};

// Reads "{ip}:22" as a numeric socket address: an IPv4 address, or an IPv6
// address in square brackets, then ":22". No name is looked up; anything
// else (a host name, an address that already has a port) gives nothing.
std::optional<DeviceAddress> parse_device_address(std::string_view ip);

} // namespace lorvane
