#include "kobo/ssh/utf8_stream_decoder.h"

#include "util/utf8.h"

namespace lorvane {

namespace {

// Length of the sequence a lead byte starts, 0 for a byte that starts none.
std::size_t sequence_length(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// The allowed range of the byte after a lead byte (the rest are 80..BF).
bool second_byte_fits(unsigned char lead, unsigned char second)
{
    switch (lead) {
    case 0xE0:
        return second >= 0xA0 && second <= 0xBF;
    case 0xED:
        return second >= 0x80 && second <= 0x9F;
    case 0xF0:
        return second >= 0x90 && second <= 0xBF;
    case 0xF4:
        return second >= 0x80 && second <= 0x8F;
    default:
        return second >= 0x80 && second <= 0xBF;
    }
}

// Where an incomplete but so far valid sequence starts at the end of the
// bytes, or the size when there is none.
std::size_t incomplete_tail_start(std::string_view bytes)
{
    const std::size_t size = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: the lead is further back
        const std::size_t need = sequence_length(byte);
        if (need <= back)
            return size; // complete, or not a lead at all
        if (back >= 2 && !second_byte_fits(byte, static_cast<unsigned char>(bytes[size - back + 1])))
            return size; // already invalid: replace it now
        return size - back;
    }
    return size;
}

} // namespace

std::string Utf8StreamDecoder::feed(std::string_view bytes)
{
    m_pending.append(bytes);
    const std::size_t cut = incomplete_tail_start(m_pending);
    std::string text = repair_utf8(std::string_view(m_pending).substr(0, cut));
    m_pending.erase(0, cut);
    return text;
}

std::string Utf8StreamDecoder::finish()
{
    std::string text = repair_utf8(m_pending);
    m_pending.clear();
    return text;
}

} // namespace lorvane
