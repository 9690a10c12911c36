#pragma once
// The lenient XML parser and the file loader. Positions are pointers into the caller's text,
// which is never copied as a whole; a recorded error position is an index into that text.
#include "xml/xml.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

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

// The state of one parse: the document under construction, the text's bounds and the record
// that receives errors. pEnd is the first NUL or the end of the given text.
struct CXParseContext {
    CXDocument* pDocument;
    const char16_t* pBegin;
    const char16_t* pEnd;
    CXParseInfo* pInfo;
    int nDepth;
};

// A new document, or none when the text does not parse. The text ends at its first NUL.
// Without a record, errors go into the new document's own m_parseInfo.
std::unique_ptr<CXDocument> ParseDocument(std::u16string_view text, CXParseInfo* pInfo = nullptr);

// Parser steps: each returns the position after what it read, or none for failure. pParent is
// none at the top level. Steps that expect an opener ("<?", "<!--", "<![CDATA[") fail without it.
const char16_t* ParseElement(CXParseContext& ctx, const char16_t* p, CXNode* pParent);
// pStopped reports that it stopped right after a comment or CDATA section below the document element.
const char16_t* ParseMisc(CXParseContext& ctx, const char16_t* p, CXNode* pParent, bool* pStopped = nullptr);
const char16_t* ParseProcessInfo(CXParseContext& ctx, const char16_t* p, CXNode* pParent);
const char16_t* ParseComment(CXParseContext& ctx, const char16_t* p, CXNode* pParent);
const char16_t* ParseCData(CXParseContext& ctx, const char16_t* p, CXNode* pParent);
// Reads attributes into pNode up to ">" or "/" or, with pEndPos, until pEndPos is reached.
const char16_t* ParseAttributes(CXParseContext& ctx, const char16_t* p, CXAttrElement* pNode,
                                const char16_t* pEndPos = nullptr);

// A file's bytes as text: after FF FE, UTF-16 little-endian up to the first NUL (an odd last
// byte dropped); otherwise 8-bit text in the locale's character set up to the first NUL byte.
// A byte the character set cannot convert becomes U+FFFD and conversion goes on after it.
std::u16string XmlTextFromBytes(std::span<const uint8_t> bytes);

// Reads and parses a file. *pStatus (when given) gets kXLoadOk, kXLoadCannotOpen (missing,
// unreadable, not a regular file, or over kXMaxFileBytes) or kXLoadNotParsed.
std::unique_ptr<CXDocument> LoadXmlFile(const std::filesystem::path& path, CXParseInfo* pInfo = nullptr,
                                        int* pStatus = nullptr);
