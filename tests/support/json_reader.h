/*
 * Parses a string by recursive descent, with one cursor, m_at, that moves forward and is never put
 * back. Read starts Value, which looks at the next character and hands over to Members, Elements,
 * String, Word or Integer; Members and Elements call Value again one level deeper. A failure is an
 * empty optional passed straight up through every caller, so one bad spot anywhere refuses the
 * whole text. The result is a tree of JsonValue that owns its strings and is searched through
 * accessors returning null pointers when the kind does not match.
 */
#pragma once
// A JSON reader for tests: a whole text read into a value, or nothing for a text that is not
// JSON of the kinds the programs write (numbers are integers of at most 18 digits; an object
// holds a key once; \u escapes only of ASCII characters). Strings come back as they are in
// the text, UTF-8, escapes replaced.
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace testsupport {

// Declared ahead because values and members contain each other; a vector may name an element type
// that is still incomplete.
struct JsonValue;
struct JsonMember;
using JsonArray = std::vector<JsonValue>;
using JsonMembers = std::vector<JsonMember>;

// One value of any kind; default-made it is null, the variant's first alternative. The pointers
// handed out lead into this value and last only while it lives unchanged.
struct JsonValue {
    std::variant<std::nullptr_t, bool, int64_t, std::string, JsonArray, JsonMembers> v;

    bool IsNull() const { return std::holds_alternative<std::nullptr_t>(v); }
    const int64_t* Int() const { return std::get_if<int64_t>(&v); }
    const std::string* Str() const { return std::get_if<std::string>(&v); }
    // Test the pointer first, then what it points to: a JSON false gives a non-null pointer.
    const bool* Bool() const { return std::get_if<bool>(&v); }
    const JsonArray* Array() const { return std::get_if<JsonArray>(&v); }
    const JsonMembers* Object() const { return std::get_if<JsonMembers>(&v); }
    // The member of an object, or none.
    const JsonValue* Get(const std::string& key) const;
};

// A key and its value. Not a std::pair: clang with libstdc++ wants the pair's types complete
// where the variant above names the vector of them.
struct JsonMember {
    JsonMember(std::string key, JsonValue value) : first(std::move(key)), second(std::move(value)) {}
    std::string first;
    JsonValue second;
};

// Null both for a missing key and for a value that is no object; a member holding JSON null gives
// a non-null pointer. Defined down here because the loop needs JsonMember complete.
inline const JsonValue* JsonValue::Get(const std::string& key) const
{
    if (const JsonMembers* members = Object())
        for (const auto& [k, value] : *members)
            if (k == key)
                return &value;
    return nullptr;
}

// kQuoteSlashOnly accepts a backslash only before a quote, a backslash or a slash, and refuses the
// text at any other escape.
enum class JsonEscapes { kAll, kQuoteSlashOnly };

class JsonReader {
public:
    // Keeps a reference to the text, which must outlive the reader.
    JsonReader(const std::string& text, JsonEscapes escapes = JsonEscapes::kAll) : m_text(text), m_escapes(escapes) {}

    // Good for one call: the cursor does not go back to the start, so a second call finds no
    // value.
    std::optional<JsonValue> Read()
    {
        auto value = Value(0);
        Blank();
        // Anything but blanks after the value refuses the text, as in "1 2".
        if (!value || m_at != m_text.size())
            return std::nullopt;
        return value;
    }

private:
    // Gives a zero character at the end, so callers can compare without checking the length.
    char Peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }
    void Blank()
    {
        while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at])))
            ++m_at;
    }
    // Skips blanks even when the character then does not match.
    bool Take(char c)
    {
        Blank();
        if (Peek() != c)
            return false;
        ++m_at;
        return true;
    }
    bool Word(const char* word)
    {
        const std::string w(word);
        if (m_text.compare(m_at, w.size(), w) != 0)
            return false;
        m_at += w.size();
        return true;
    }

    std::optional<JsonValue> Value(int depth)
    {
        // The outermost value has depth 0, so 65 nested arrays are read and a 66th is refused;
        // this bounds the recursion.
        if (depth > 64)
            return std::nullopt;
        Blank();
        const char c = Peek();
        if (c == '{')
            return Members(depth);
        if (c == '[')
            return Elements(depth);
        if (c == '"') {
            if (auto s = String())
                return JsonValue{*s};
            return std::nullopt;
        }
        if (Word("true"))
            return JsonValue{true};
        if (Word("false"))
            return JsonValue{false};
        if (Word("null"))
            return JsonValue{nullptr};
        if (auto n = Integer())
            return JsonValue{*n};
        return std::nullopt;
    }

    std::optional<JsonValue> Members(int depth)
    {
        Take('{');
        JsonValue object{JsonMembers{}};
        auto& members = std::get<JsonMembers>(object.v);
        if (Take('}'))
            return object;
        do {
            Blank();
            auto key = String();
            if (!key || !Take(':'))
                return std::nullopt;
            auto value = Value(depth + 1);
            // Get looks through the members read so far, so a repeated key is refused before it is
            // added.
            if (!value || object.Get(*key))
                return std::nullopt;
            members.emplace_back(std::move(*key), std::move(*value));
        } while (Take(','));
        if (!Take('}'))
            return std::nullopt;
        return object;
    }

    std::optional<JsonValue> Elements(int depth)
    {
        Take('[');
        JsonValue array{JsonArray{}};
        auto& items = std::get<JsonArray>(array.v);
        if (Take(']'))
            return array;
        // A comma must be followed by another value: in "[1,]" Value meets the bracket and fails.
        do {
            auto value = Value(depth + 1);
            if (!value)
                return std::nullopt;
            items.push_back(std::move(*value));
        } while (Take(','));
        if (!Take(']'))
            return std::nullopt;
        return array;
    }

    std::optional<unsigned> Hex4()
    {
        if (m_at + 4 > m_text.size())
            return std::nullopt;
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = m_text[m_at++];
            if (!std::isxdigit(static_cast<unsigned char>(h)))
                return std::nullopt;
            // For "001f" v runs 0, 0, 1, then 1 * 16 + 15 = 31.
            v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : std::tolower(h) - 'a' + 10);
        }
        return v;
    }

    // Does not skip blanks; the cursor must already be on the opening quote.
    std::optional<std::string> String()
    {
        if (Peek() != '"')
            return std::nullopt;
        ++m_at;
        std::string s;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '"')
                return s;
            // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative
            // and be taken for control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return std::nullopt;
            if (c != '\\') {
                s += c;
                continue;
            }
            if (m_at >= m_text.size())
                return std::nullopt;
            const char e = m_text[m_at++];
            if (e == '"' || e == '\\' || e == '/') {
                s += e;
                continue;
            }
            if (m_escapes == JsonEscapes::kQuoteSlashOnly)
                return std::nullopt;
            const std::string simple = "bfnrt";
            // Matches the string above position by position: 'n' is at index 2, and so is the line
            // feed.
            const std::string meant = "\b\f\n\r\t";
            if (const size_t i = simple.find(e); i != std::string::npos) {
                s += meant[i];
                continue;
            }
            // The programs escape only control characters this way.
            auto unit = e == 'u' ? Hex4() : std::nullopt;
            // From 0x80 on, a single byte would no longer be the character's UTF-8 form.
            if (!unit || *unit >= 0x80)
                return std::nullopt;
            s += static_cast<char>(*unit);
        }
        return std::nullopt;
    }

    std::optional<int64_t> Integer()
    {
        const size_t start = m_at;
        if (Peek() == '-')
            ++m_at;
        if (!std::isdigit(static_cast<unsigned char>(Peek())))
            return std::nullopt;
        // A lone 0 is fine, but "007" is refused.
        if (Peek() == '0' && m_at + 1 < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_at + 1])))
            return std::nullopt;
        while (std::isdigit(static_cast<unsigned char>(Peek())))
            ++m_at;
        // The sign counts towards the 18 characters, so the value stays below 10^18 in size and
        // stoll cannot overflow.
        if (Peek() == '.' || Peek() == 'e' || Peek() == 'E' || m_at - start > 18)
            return std::nullopt;
        return std::stoll(m_text.substr(start, m_at - start));
    }

    const std::string& m_text;
    JsonEscapes m_escapes;
    size_t m_at = 0;
};

} // namespace testsupport
