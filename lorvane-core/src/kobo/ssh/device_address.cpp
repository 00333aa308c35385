/*
 * Turns the numeric address text of a device into a socket address ready for connect, with square
 * brackets selecting IPv6 and their absence IPv4. inet_pton does the checking, so a host name
 * gives nothing and no lookup takes place.
 */
#include "kobo/ssh/device_address.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

namespace lorvane {

namespace {

constexpr std::string_view port_suffix = ":22";
constexpr unsigned short ssh_port = 22;

} // namespace

std::optional<DeviceAddress> parse_device_address(std::string_view ip)
{
    const std::string text = std::string(ip) + std::string(port_suffix);
    std::string_view host(text);
    host.remove_suffix(port_suffix.size());
    DeviceAddress address;
    // The size test comes first because front() and back() need a non-empty view. "[]" passes here
    // with an empty host, which inet_pton then refuses.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        address.host = std::string(host.substr(1, host.size() - 2));
        sockaddr_in6 v6{};
        if (inet_pton(AF_INET6, address.host.c_str(), &v6.sin6_addr) != 1)
            return std::nullopt;
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(ssh_port);
        std::memcpy(&address.socket_address, &v6, sizeof v6);
        address.length = sizeof v6;
        address.family = AF_INET6;
        return address;
    }
    address.host = std::string(host);
    sockaddr_in v4{};
    if (inet_pton(AF_INET, address.host.c_str(), &v4.sin_addr) != 1)
        return std::nullopt;
    v4.sin_family = AF_INET;
    v4.sin_port = htons(ssh_port);
    std::memcpy(&address.socket_address, &v4, sizeof v4);
    address.length = sizeof v4;
    address.family = AF_INET;
    return address;
}

} // namespace lorvane
