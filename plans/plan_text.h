#pragma once
// Text of plans and their reports: the XML library's UTF-16 as UTF-8, XML's character
// references in attribute values, escaping for XML and JSON, and the line and column of a place
// in a text.
#include <cstddef>
#include <string>
#include <string_view>

// UTF-16 as UTF-8; a surrogate without its partner becomes U+FFFD.
std::string PlanUtf8(std::u16string_view text);
// Bytes as well-formed UTF-8: every byte that is not part of a well-formed sequence becomes
// U+FFFD (a file name given on the command line may hold anything).
std::string PlanValidUtf8(std::string_view bytes);

// The predefined entities (&lt; &gt; &amp; &quot; &apos;) and character references (&#60;
// &#x3C;) replaced by their characters; anything else, a lone "&" or a reference to no
// character included, stays as written.
std::u16string PlanDecodeReferences(std::u16string_view text);

// UTF-8 for an XML text (attribute = false) or a double-quoted attribute value: markup
// characters as entities, in a value also tab and line breaks as references, so that they
// survive the reader's normalisation, and a backslash at the end as a reference; characters
// XML 1.0 cannot hold become U+FFFD.
std::string PlanXmlEscaped(std::string_view utf8, bool attribute);
// UTF-8 as a JSON string, quotes included.
std::string PlanJsonString(std::string_view utf8);

// Line and column (both from 1) of the character at index: a line ends at LF, CR or CR LF, a
// column counts characters, a surrogate pair as one.
struct PlanTextPlace {
    unsigned line = 1;
    unsigned column = 1;
};
PlanTextPlace PlanPlaceOf(std::u16string_view text, std::size_t index);
