#pragma once

// Character rules shared by the two hand-written JSON readers of the load
// path (PayloadText, JsonRowsReader), which must refuse exactly what Qt's
// own parser refuses.

// Qt's parser refuses the Unicode noncharacters.
inline bool isJsonNonCharacter(char32_t c)
{
    return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

template <typename Char>
bool isJsonDigit(Char c)
{
    return c >= '0' && c <= '9';
}

// Reads the four hex digits of a \u escape at `p`, moving it past them.
template <typename Char>
bool readJsonHex4(const Char*& p, const Char* end, char16_t& unit)
{
    if (end - p < 4)
        return false;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        const Char c = *p++;
        value <<= 4;
        if (isJsonDigit(c))
            value |= c - '0';
        else if (c >= 'a' && c <= 'f')
            value |= c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            value |= c - 'A' + 10;
        else
            return false;
    }
    unit = static_cast<char16_t>(value);
    return true;
}
