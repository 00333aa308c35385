#include "smb/smb_url.h"

#include <algorithm>

namespace lorvane {

namespace {

bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
           || c == '_' || c == '~';
}

// A host is a name or an IPv4 address: anything that would read as a login,
// a port, a path or an option in the address is refused rather than encoded,
// since the client does not decode the host part.
std::string host_fault(std::string_view host)
{
    if (host.empty())
        return "no server name";
    for (unsigned char c : host) {
        // Bytes from 0x80 up pass, so a UTF-8 name is accepted as it stands.
        if (c <= ' ' || c == 0x7f
            || std::string_view("/\\@:;?#%[]").find(static_cast<char>(c)) != std::string_view::npos)
            return "the server name holds a character an address cannot carry";
    }
    return {};
}

std::string share_fault(std::string_view share)
{
    if (share.empty())
        return "no share name";
    if (share.find_first_of("/\\") != std::string_view::npos)
        return "the share name holds a path separator";
    return {};
}

} // namespace

std::string percent_encode(std::string_view segment)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(segment.size());
    // Unsigned, so that the shift below stays within the 16 digits: 0xC3 gives %C3.
    for (unsigned char c : segment) {
        if (unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        }
    }
    return out;
}

Result<std::string, std::string> build_unc_path(std::string_view host, std::string_view share, std::string_view path)
{
    std::string inner(path);
    std::replace(inner.begin(), inner.end(), '/', '\\');
    const auto first = inner.find_first_not_of('\\');
    // Trims both ends: in "\a\b\" first is 1 and the last kept index is 3, so 3 characters remain,
    // "a\b". A path of separators alone becomes empty.
    inner = first == std::string::npos ? std::string() : inner.substr(first, inner.find_last_not_of('\\') - first + 1);

    std::string fault = host_fault(host);
    if (fault.empty())
        fault = share_fault(share);
    if (!fault.empty()) {
        std::string unc = "\\\\" + std::string(host) + "\\" + std::string(share);
        if (!inner.empty())
            unc += "\\" + inner;
        return fail("bad UNC " + unc + ": " + fault);
    }

    std::string url = "smb://" + std::string(host) + "/" + percent_encode(share) + "/";
    std::string_view rest = inner;
    bool first_segment = true;
    while (!rest.empty()) {
        // Without a further separator cut is npos, substr takes the whole remainder, and the rest
        // set below is empty and ends the loop.
        const auto cut = rest.find('\\');
        const std::string_view segment = rest.substr(0, cut);
        // Doubled separators name nothing; they are skipped.
        if (!segment.empty()) {
            if (!first_segment)
                url += '/';
            url += percent_encode(segment);
            first_segment = false;
        }
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
    return url;
}

} // namespace lorvane
