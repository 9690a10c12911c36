#pragma once
// The lenient XML parser and the file loader. Positions are pointers into the caller's text,
// which is never copied as a whole; a recorded error position is an index into that text.
// The parser runs in time linear in the length of its input, whatever the input.
#include "platform/file.h"
#include "xml/xml.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

enum : int32_t {
    kXErrorUnclosedTag = 1,      // "/" in a start tag not followed by ">"
    kXErrorEndTagAtEnd = 2,      // an end tag's name runs to the end of the text
    kXErrorEndTagMismatch = 3,   // an end tag names another element
    kXErrorAttribute = 4,        // an attribute name followed by neither a space nor "="
};

enum : int {
    kXLoadOk = 0,
    kXLoadCannotOpen = 2,
    kXLoadNotParsed = 3,
};

// Elements nested deeper than this fail the parse, so hostile input cannot exhaust the stack.
constexpr int kXMaxDepth = 1000;

// Files larger than this are refused as unopenable rather than read whole into memory.
constexpr std::uintmax_t kXMaxFileBytes = 64u << 20;

// Where a parse found its elements and attributes, for messages that point into the text: the
// index of an element's "<" or of the first character of an attribute's name, in UTF-16
// characters from the start of the text, as error positions are counted. Also what the lenient
// parser lets pass: elements the text ended inside, and where reading stopped after the document
// element. Filled only when given to ParseDocument or ParseXmlBytes; a parse that fails leaves
// the places it reached, whose nodes are gone with the document, so only Last() is of use then.
class CXSourcePlaces {
public:
    std::optional<std::size_t> Of(const CXNode* element) const { return Find(element); }
    std::optional<std::size_t> Of(const CXAttribute* attribute) const { return Find(attribute); }
    // The place recorded last: the furthest element or attribute the parse reached.
    std::optional<std::size_t> Last() const { return m_last; }
    // An element without its end tag: the text ended inside it.
    bool Unclosed(const CXNode* element) const { return m_unclosed.count(element) != 0; }
    // Where reading stopped after the document element and the comments and instructions that
    // follow it: whatever stands from there on was not read. At the end of the text when nothing does.
    std::optional<std::size_t> Rest() const { return m_rest; }

    // For the parser.
    void Put(const void* node, std::size_t index)
    {
        m_places[node] = index;
        m_last = index;
    }
    void PutUnclosed(const void* element) { m_unclosed.insert(element); }
    void PutRest(std::size_t index) { m_rest = index; }

private:
    std::optional<std::size_t> Find(const void* node) const
    {
        const auto it = m_places.find(node);
        return it == m_places.end() ? std::nullopt : std::optional<std::size_t>(it->second);
    }

    std::unordered_map<const void*, std::size_t> m_places;
    std::unordered_set<const void*> m_unclosed;
    std::optional<std::size_t> m_last;
    std::optional<std::size_t> m_rest;
};

// What ParseDocument builds the document with (its arena, the lists under construction);
// without one the steps build nodes from the factory, one by one.
struct CXParseState;

// The state of one parse: the document under construction, the text's bounds and the record
// that receives errors. pEnd is the first NUL or the end of the given text. The text is UTF-16;
// inside the library a file's bytes are read the same way.
template <class Unit>
struct CXParseContextOf {
    CXDocument* pDocument;
    const Unit* pBegin;
    const Unit* pEnd;
    CXParseInfo* pInfo;
    int nDepth;
    CXParseState* pState = nullptr;
};
using CXParseContext = CXParseContextOf<char16_t>;

// A new document, or none when the text does not parse. The text ends at its first NUL.
// Without a record, errors go into the new document's own m_parseInfo. With pPlaces, where
// each element and attribute stands is recorded there.
std::unique_ptr<CXDocument> ParseDocument(std::u16string_view text, CXParseInfo* pInfo = nullptr,
                                          CXSourcePlaces* pPlaces = nullptr);

// A file's bytes parsed as LoadXmlFile parses them: the same document, the same errors and the
// same places as ParseDocument(XmlTextFromBytes(bytes)), without decoding the whole text first.
std::unique_ptr<CXDocument> ParseXmlBytes(std::span<const uint8_t> bytes, CXParseInfo* pInfo = nullptr,
                                          CXSourcePlaces* pPlaces = nullptr);

// Parser steps: each returns the position after what it read, or none for failure. pParent is
// none at the top level. Steps that expect an opener ("<?", "<!--", "<![CDATA[") fail without it.
const char16_t* ParseElement(CXParseContext& ctx, const char16_t* p, CXNode* pParent);
// pStopped reports that it stopped right after a comment or CDATA section below the document element.
const char16_t* ParseMisc(CXParseContext& ctx, const char16_t* p, CXNode* pParent, bool* pStopped = nullptr);
const char16_t* ParseProcessInfo(CXParseContext& ctx, const char16_t* p, CXNode* pParent);
const char16_t* ParseComment(CXParseContext& ctx, const char16_t* p, CXNode* pParent);
const char16_t* ParseCData(CXParseContext& ctx, const char16_t* p, CXNode* pParent);
// Reads attributes into pNode up to ">" or "/" or, with pEndPos, until pEndPos is reached. With
// pEndPos no name or value reaches beyond it: a processing instruction's attributes end at its
// "?>", so a name without "=" or space before it is an attribute error.
const char16_t* ParseAttributes(CXParseContext& ctx, const char16_t* p, CXAttrElement* pNode,
                                const char16_t* pEndPos = nullptr);

// A file's bytes as text: after FF FE, UTF-16 little-endian up to the first NUL (an odd last
// byte dropped); otherwise 8-bit text in the locale's character set up to the first NUL byte.
// A byte the character set cannot convert becomes U+FFFD and conversion goes on after it.
std::u16string XmlTextFromBytes(std::span<const uint8_t> bytes);
// The same with 8-bit text in the named character set.
std::u16string XmlTextFromBytes(std::span<const uint8_t> bytes, std::string_view charset);

// Why a file could not be read whole.
using CXReadFailure = FileReadFailure;

// The whole content of a regular file of at most kXMaxFileBytes (FileReadAll).
bool ReadXmlFileBytes(const std::filesystem::path& path, std::vector<uint8_t>& bytes, CXReadFailure* pWhy = nullptr);

// Reads and parses a file. *pStatus (when given) gets kXLoadOk, kXLoadCannotOpen (missing,
// unreadable, not a regular file, or over kXMaxFileBytes) or kXLoadNotParsed.
std::unique_ptr<CXDocument> LoadXmlFile(const std::filesystem::path& path, CXParseInfo* pInfo = nullptr,
                                        int* pStatus = nullptr);
