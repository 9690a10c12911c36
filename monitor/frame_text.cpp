/*
 * Turns tapped frames and their messages into one line of text, and finds the variables they name.
 * FrameLine takes the message length from TapMessageLength and hands the bytes to DecodeMessage,
 * which reads the header and picks a decoder by class and type. The decoders collect words and
 * remarks in a Payload, whose text is appended last. Lengths are compared before bytes are read,
 * so a short message yields a remark instead of an overrun. FrameNamesVariable filters frames
 * through MessageVariables, which reads the same layout but gathers only identifiers.
 */
#include "monitor/frame_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "board/catalogue.h"
#include "board/values.h"
#include "stack/msg.h"
#include "stack/tap.h"

namespace {

constexpr size_t kHeader = 3;  // class, sequence number, type
constexpr size_t kIdBytes = 4;
constexpr size_t kCrcBytes = 2;

std::string Hex2(uint8_t b)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

std::string ClassText(uint8_t cls)
{
    if (cls == CLASS_REQUEST)
        return "request";
    if (cls == CLASS_ANSWER)
        return "answer";
    // Errors and notices are recognised by their upper four bits alone, so the lower four may hold
    // anything; requests and answers must match the whole byte.
    if ((cls & 0xF0) == CLASS_ERROR)
        return "error";
    if ((cls & 0xF0) == CLASS_NOTICE)
        return "notice";
    return "class=" + Hex2(cls);
}

std::string TypeText(uint8_t type)
{
    switch (type) {
    case MSG_VAR_VALUE: return "VAR_VALUE";
    case MSG_VAR_WRITE: return "VAR_WRITE";
    case MSG_BYTE: return "BYTE";
    case MSG_VAR_LIST: return "VAR_LIST";
    default: return "type=" + Hex2(type);
    }
}

std::string Bytes(size_t n)
{
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// The payload after class, number and type, and what is said of it.
class Payload {
public:
    // Keeps the pointer without copying, so the message must outlive this object. At, Id and From
    // do no range check: callers compare Size() first.
    Payload(const uint8_t* bytes, size_t length) : m_p(bytes), m_n(length) {}

    size_t Size() const { return m_n; }
    uint8_t At(size_t i) const { return m_p[i]; }
    uint32_t Id(size_t at) const { return LittleEndian(m_p + at, kIdBytes); }
    const uint8_t* From(size_t at) const { return m_p + at; }

    void Word(const std::string& w) { m_text += " " + w; }
    // The first note opens the parenthesis, later ones follow a semicolon, and Text() closes it:
    // notes a and b give " (a; b)". Notes come after all words, whatever the order of the calls.
    void Note(const std::string& n) { m_notes += (m_notes.empty() ? " (" : "; ") + n; }
    std::string Text() const { return m_text + (m_notes.empty() ? "" : m_notes + ")"); }

private:
    const uint8_t* m_p;
    size_t m_n;
    std::string m_text;
    std::string m_notes;
};

void Malformed(Payload& p, const char* what, size_t needs)
{
    p.Note("malformed: " + Bytes(p.Size()) + " after the type, " + what + " needs " + std::to_string(needs));
}

// A value given as bytes: NAME=0x.. when they are the variable's size, else the bytes as they are.
std::string ValueText(uint32_t id, const uint8_t* bytes, size_t n, Payload& p)
{
    // A size of 0 means no size to compare with: the bytes are then listed without a remark, while
    // a mismatch with a known size also adds a note to p.
    const uint8_t size = VarValueSize(VarNumber(id));
    if (size != 0 && n == size)
        return VarHexText(id, LittleEndian(bytes, n));
    if (size != 0)
        p.Note(Bytes(n) + " of value, " + VarText(id) + " has " + Bytes(size));
    return VarText(id) + "=[" + HexBytes(bytes, n) + "]";
}

// count, then the identifiers; `values` says whether the values follow them (an answer).
void DecodeList(Payload& p, bool values)
{
    if (p.Size() < 1) {
        Malformed(p, "a list", 1);
        return;
    }
    const size_t count = p.At(0);
    p.Word("n=" + std::to_string(count));
    // Counts only identifiers that are there in full. A count of 3 with a 10-byte payload gives
    // min(3, 9 / 4) = 2, and the odd byte left over is ignored.
    const size_t present = std::min(count, (p.Size() - 1) / kIdBytes);
    // The count comes from one byte, so 255 entries hold any list.
    uint32_t ids[255];
    for (size_t i = 0; i < present; ++i)
        ids[i] = p.Id(1 + kIdBytes * i);
    const size_t idsEnd = 1 + kIdBytes * count;
    // Leaving here also protects the subtractions of idsEnd below: with all identifiers present,
    // Size() is at least idsEnd, so they cannot wrap.
    if (present < count) {
        for (size_t i = 0; i < present; ++i)
            p.Word(VarText(ids[i]));
        p.Note("cut short: " + std::to_string(present) + " of " + std::to_string(count) + " identifiers");
        return;
    }
    // Only a remark: the decoding below still goes through the full count.
    if (count > kMsgMaxListAnswer && values)
        p.Note("count above " + std::to_string(kMsgMaxListAnswer) + ": the tool takes the first " +
               std::to_string(kMsgMaxListAnswer));
    if (!values) {
        for (size_t i = 0; i < count; ++i)
            p.Word(VarText(ids[i]));
        if (p.Size() > idsEnd)
            p.Note(Bytes(p.Size() - idsEnd) + " after the identifiers");
        return;
    }
    const size_t valueBytes = p.Size() - idsEnd;
    VarListWalk walk(uint32_t(count), ids, p.From(idsEnd), valueBytes);
    // Sums the sizes of the values walked, so that surplus bytes behind the last one can be
    // reported.
    size_t used = 0;
    for (VarValue v; walk.Next(v);) {
        p.Word(v.size ? VarHexText(v.id, v.value) : VarText(v.id) + "=?");
        used += v.size;
    }
    if (!walk.Complete()) {
        // Identifiers the walk did not reach are still listed, with an unknown value, so the line
        // names every variable of the message.
        for (size_t i = walk.Walked(); i < count; ++i)
            p.Word(VarText(ids[i]) + "=?");
        p.Note("values cut short after " + Bytes(valueBytes));
    } else if (valueBytes > used) {
        p.Note(Bytes(valueBytes - used) + " after the values");
    }
}

void DecodeWriteRequest(Payload& p)
{
    // At least one value byte must follow the identifier; whether the number of bytes suits the
    // variable is left to ValueText.
    if (p.Size() < kIdBytes + 1) {
        Malformed(p, "a write", kIdBytes + 1);
        return;
    }
    const uint32_t id = p.Id(0);
    p.Word(ValueText(id, p.From(kIdBytes), p.Size() - kIdBytes, p));
}

// An answer, notice or any other message from the board, by its type.
void DecodeFromBoard(Payload& p, uint8_t type)
{
    switch (type) {
    case MSG_VAR_LIST:
        DecodeList(p, true);
        return;
    case MSG_VAR_WRITE:
        if (p.Size() < kIdBytes) {
            Malformed(p, "a write answer", kIdBytes);
            return;
        }
        p.Word(VarText(p.Id(0)));
        if (p.Size() > kIdBytes)
            p.Note(Bytes(p.Size() - kIdBytes) + " after the identifier");
        return;
    case MSG_VAR_VALUE: {
        if (p.Size() < kIdBytes) {
            Malformed(p, "a value", kIdBytes);
            return;
        }
        const uint32_t id = p.Id(0);
        const size_t size = VarValueSize(VarNumber(id));
        const size_t have = p.Size() - kIdBytes;
        // With no known size or too few bytes, ValueText shows the raw bytes. Too many bytes are
        // handled below instead: a 2-byte variable with 3 bytes shows its value and notes 1 byte
        // after it.
        if (size == 0 || have < size) {
            p.Word(ValueText(id, p.From(kIdBytes), have, p));
            return;
        }
        p.Word(VarHexText(id, LittleEndian(p.From(kIdBytes), size)));
        if (have > size)
            p.Note(Bytes(have - size) + " after the value");
        return;
    }
    case MSG_BYTE:
        if (p.Size() < 1) {
            Malformed(p, "a byte message", 1);
            return;
        }
        p.Word(Hex2(p.At(0)));
        if (p.Size() > 1)
            p.Note(Bytes(p.Size() - 1) + " after the byte");
        return;
    default:
        if (p.Size() > 0)
            p.Note(Bytes(p.Size()) + " of payload");
        return;
    }
}

bool ContainsIgnoringCase(const std::string& haystack, const std::string& needle)
{
    const auto same = [](char a, char b) {
        // toupper is undefined for negative values other than EOF, which a plain char above 0x7F
        // can become, hence the casts.
        return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    };
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), same) != haystack.end();
}

} // namespace

std::string HexBytes(const uint8_t* bytes, size_t length)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    if (!bytes)
        return text;
    // Two digits and a space for each byte, one character more than needed as no space precedes
    // the first.
    text.reserve(length * 3);
    for (size_t i = 0; i < length; ++i) {
        if (i)
            text += ' ';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

std::string DecodeMessage(const uint8_t* m, size_t length)
{
    // A null message is treated as an empty one, so nothing below reads through the pointer.
    if (!m)
        length = 0;
    // The sequence number is the second byte, so a message of one byte shows a dash, then its
    // class and the malformed remark.
    std::string text = "seq=" + (length >= 2 ? std::to_string(m[1]) : std::string("-"));
    if (length == 0)
        return text + " empty message";
    text += " " + ClassText(m[0]);
    if (length < kHeader)
        return text + " (malformed: " + Bytes(length) + ", no type)";
    const uint8_t cls = m[0];
    const uint8_t type = m[2];
    text += " " + TypeText(type);
    Payload p(m + kHeader, length - kHeader);
    // Tested before the type, since the payload of an error is read as a code whatever type it
    // carries. The code is low byte first: 34 12 shows as code=0x1234.
    if ((cls & 0xF0) == CLASS_ERROR) {
        if (p.Size() < 2) {
            Malformed(p, "an error code", 2);
        } else {
            char code[16];
            std::snprintf(code, sizeof code, "code=0x%04X", static_cast<unsigned>(LittleEndian(p.From(0), 2)));
            p.Word(code);
            if (p.Size() > 2)
                p.Note(Bytes(p.Size() - 2) + " after the code");
        }
    } else if (cls == CLASS_REQUEST && type == MSG_VAR_LIST) {
        DecodeList(p, false);
    } else if (cls == CLASS_REQUEST && type == MSG_VAR_WRITE) {
        DecodeWriteRequest(p);
    } else if (cls == CLASS_REQUEST) {
        if (p.Size() > 0)
            p.Note(Bytes(p.Size()) + " of payload");
    } else {
        // Also takes classes that ClassText does not know, so their payload is still decoded by
        // type.
        DecodeFromBoard(p, type);
    }
    return text + p.Text();
}

std::vector<uint32_t> MessageVariables(const uint8_t* m, size_t length)
{
    std::vector<uint32_t> ids;
    // An error names no variables: its payload starts with a code, which would be misread as part
    // of an identifier.
    if (!m || length < kHeader || (m[0] & 0xF0) == CLASS_ERROR)
        return ids;
    const uint8_t type = m[2];
    const uint8_t* p = m + kHeader;
    const size_t n = length - kHeader;
    if (type == MSG_VAR_LIST && n >= 1) {
        // As in DecodeList, a list cut short still yields the identifiers that are complete.
        // Repeated identifiers are kept.
        const size_t present = std::min<size_t>(p[0], (n - 1) / kIdBytes);
        for (size_t i = 0; i < present; ++i)
            ids.push_back(LittleEndian(p + 1 + kIdBytes * i, kIdBytes));
    } else if ((type == MSG_VAR_WRITE || type == MSG_VAR_VALUE) && n >= kIdBytes) {
        ids.push_back(LittleEndian(p, kIdBytes));
    }
    return ids;
}

size_t TapMessageLength(const TapFrame& frame)
{
    // Clamped before use so that no reader goes past kTapMaxBytes of the frame's bytes.
    const size_t length = std::min<size_t>(frame.length, kTapMaxBytes);
    if (frame.crcGood)
        return length;
    // With a bad CRC the last two bytes are taken to be the CRC and left out: a length of 10 gives
    // 8. A length of 0 or 1 is kept as it is, since subtracting would wrap.
    return length >= kCrcBytes ? length - kCrcBytes : length;
}

std::string FrameLine(const TapFrame& frame)
{
    const size_t length = TapMessageLength(frame);
    // Whole milliseconds, rounded down: 1999 microseconds shows as 1.
    std::string line = std::to_string(frame.micros / 1000);
    line += frame.direction == TapDirection::kSent ? " tx " : " rx ";
    line += DecodeMessage(frame.bytes, length);
    // Uses the same clamped length as TapMessageLength, so "no CRC" appears exactly where that
    // function had no two bytes to remove.
    if (!frame.crcGood)
        line += std::min<size_t>(frame.length, kTapMaxBytes) < kCrcBytes ? " [no CRC: dropped]" : " [wrong CRC: dropped]";
    line += " |";
    if (length > 0)
        line += " " + HexBytes(frame.bytes, length);
    return line;
}

bool FrameNamesVariable(const TapFrame& frame, const std::string& text)
{
    // An empty filter passes every frame, even one that names no variable; the loop below would
    // reject those.
    if (text.empty())
        return true;
    for (uint32_t id : MessageVariables(frame.bytes, TapMessageLength(frame)))
        if (ContainsIgnoringCase(VarText(id), text))
            return true;
    return false;
}
