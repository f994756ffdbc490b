// The one reader of a decimal integer at the start of a text, shared by the command line's
// deadline, the requests' integer members and the truth of an "on" text.
#include <algorithm>
#include <cctype>

#include "screen-control.h"

LeadingInteger readLeadingInteger(std::string_view text, uint64_t limit)
{
    LeadingInteger read;
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        i++;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        read.negative = text[i++] == '-';
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); i++)
        read.magnitude = std::min(read.magnitude * 10 + uint64_t(text[i] - '0'), limit);
    read.end = i;
    return read;
}
