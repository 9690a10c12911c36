// The parser, written once for both inputs it reads: UTF-16 text, and the bytes of a file in
// UTF-8 or ASCII, which it decodes only where it keeps them (names, values, texts). Every
// character the parser looks at is ASCII, and in those two encodings an ASCII character is a
// byte of its own, so both readings see the same structure; error positions are counted in
// UTF-16 characters either way.
//
// Inside ParseDocument and ParseXmlBytes the tree goes into the document's arena: children and
// attributes are gathered while their element is read and stored once, at their exact count.
// Called on their own, the steps build nodes from the factory.
#include "xml/xml_parser.h"

#include "xml/charset.h"
#include "xml/decode.h"
#include "xml/xml_internal.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

using xml_detail::ChildBlock;

// Lists up to this many children are copied into the arena; longer ones keep the buffer they
// were gathered in.
constexpr std::size_t kCopiedChildren = 512;

// Names repeat (every channel is a Ch with a Name and a Tip): equal names share one text.
class NameCache {
public:
    const CXAccess::TextRep* Find(const void* raw, std::size_t bytes, std::size_t& slot) const noexcept
    {
        slot = Hash(raw, bytes) & (kSlots - 1);
        const Entry& e = m_entries[slot];
        if (e.bytes != bytes || e.raw == nullptr)
            return nullptr;
        const auto* a = static_cast<const uint8_t*>(e.raw);
        const auto* b = static_cast<const uint8_t*>(raw);
        if (bytes > 16)
            return std::memcmp(a, b, bytes) == 0 ? e.rep : nullptr;
        for (std::size_t i = 0; i < bytes; ++i)
            if (a[i] != b[i])
                return nullptr;
        return e.rep;
    }
    void Put(std::size_t slot, const void* raw, std::size_t bytes, const CXAccess::TextRep* rep) noexcept
    {
        m_entries[slot] = Entry{raw, bytes, rep};
    }

private:
    static constexpr std::size_t kSlots = 256;
    struct Entry {
        const void* raw = nullptr;
        std::size_t bytes = 0;
        const CXAccess::TextRep* rep = nullptr;
    };
    static std::size_t Hash(const void* raw, std::size_t bytes) noexcept
    {
        const auto* p = static_cast<const uint8_t*>(raw);
        uint32_t h = 2166136261u;
        for (std::size_t i = 0; i < bytes; ++i)
            h = (h ^ p[i]) * 16777619u;
        return h ^ (h >> 15);
    }
    std::array<Entry, kSlots> m_entries{};
};

// Character classes of the units below 256; every unit above is of none.
enum : uint8_t {
    kClsSpace = 1,
    kClsTagNameEnd = 2,  // ends a start tag's name
    kClsAttrNameEnd = 4, // ends an attribute's name
    kClsPiNameEnd = 8,   // ends a processing instruction's target
    kClsWordEnd = 16,    // ends an end tag's name or an unquoted value
};

constexpr std::array<uint8_t, 256> kClasses = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0x09; c <= 0x0D; ++c)
        t[c] |= kClsSpace;
    t[' '] |= kClsSpace | kClsTagNameEnd | kClsAttrNameEnd | kClsPiNameEnd | kClsWordEnd;
    t['\t'] |= kClsTagNameEnd;
    t['\r'] |= kClsTagNameEnd;
    t['\n'] |= kClsTagNameEnd;
    t['/'] |= kClsTagNameEnd;
    t['>'] |= kClsTagNameEnd | kClsPiNameEnd | kClsWordEnd;
    t['='] |= kClsAttrNameEnd;
    t['?'] |= kClsPiNameEnd;
    return t;
}();

template <class Unit>
uint8_t ClassOf(Unit c) noexcept
{
    if constexpr (sizeof(Unit) == 1)
        return kClasses[c];
    else
        return c < 256 ? kClasses[c] : 0;
}

template <class Unit>
const Unit* FindUnit(const Unit* p, const Unit* end, char c) noexcept
{
    if (p >= end)
        return nullptr;
    if constexpr (sizeof(Unit) == 1)
        return static_cast<const Unit*>(std::memchr(p, c, static_cast<std::size_t>(end - p)));
    const Unit* found = std::find(p, end, static_cast<Unit>(c));
    return found == end ? nullptr : found;
}

} // namespace

struct CXParseState {
    CXArena* arena;
    CXTextMode mode;

    // The children of one open element, gathered behind room for the block header they get.
    struct Frame {
        char* raw = nullptr;
        std::size_t count = 0;
        std::size_t capacity = 0;
        std::size_t elements = 0;
    };
    std::vector<Frame> frames;
    std::size_t top = 0;

    struct PendingAttribute {
        const void* name;
        const void* nameEnd;
        const void* value;
        const void* valueEnd;
    };
    std::vector<PendingAttribute> attributes;
    NameCache names;

    CXParseState(CXArena* a, CXTextMode m) : arena(a), mode(m) {}
    CXParseState(const CXParseState&) = delete;
    CXParseState& operator=(const CXParseState&) = delete;
    ~CXParseState()
    {
        for (Frame& f : frames)
            std::free(f.raw);
    }

    static CXChildRef* Items(char* raw) noexcept { return reinterpret_cast<CXChildRef*>(raw + sizeof(ChildBlock)); }

    void BeginChildren()
    {
        if (top == frames.size())
            frames.emplace_back();
        Frame& f = frames[top++];
        f.count = 0;
        f.elements = 0;
    }

    void AddChild(CXElement* node, bool isElement)
    {
        Frame& f = frames[top - 1];
        if (f.count == f.capacity) {
            const std::size_t capacity = std::max<std::size_t>(16, f.capacity * 2);
            void* grown = std::realloc(f.raw, sizeof(ChildBlock) + capacity * sizeof(CXChildRef));
            if (grown == nullptr)
                throw std::bad_alloc();
            f.raw = static_cast<char*>(grown);
            f.capacity = capacity;
        }
        Items(f.raw)[f.count++] = CXAccess::MakeRef(node);
        if (isElement)
            ++f.elements;
    }

    // Stores the gathered children as the element's list.
    void EndChildren(CXNode& owner)
    {
        Frame& f = frames[--top];
        const std::size_t n = f.count;
        if (n == 0)
            return;
        const std::size_t bytes = sizeof(ChildBlock) + n * sizeof(CXChildRef);
        ChildBlock* block;
        if (n <= kCopiedChildren) {
            block = static_cast<ChildBlock*>(arena->Allocate(bytes, alignof(ChildBlock)));
            std::memcpy(reinterpret_cast<char*>(block) + sizeof(ChildBlock), Items(f.raw), n * sizeof(CXChildRef));
        } else {
            void* shrunk = std::realloc(f.raw, bytes);
            if (shrunk == nullptr)
                shrunk = f.raw;
            f.raw = nullptr;
            f.capacity = 0;
            arena->Adopt(shrunk);
            block = static_cast<ChildBlock*>(shrunk);
        }
        block->count = static_cast<uint32_t>(n);
        block->capacity = static_cast<uint32_t>(n);
        block->elementCount = static_cast<uint32_t>(f.elements);
        block->elementCapacity = 0;
        block->elements = nullptr;
        if (f.elements != 0 && f.elements != n) {
            auto** elements = static_cast<CXNode**>(arena->Allocate(f.elements * sizeof(CXNode*), alignof(CXNode*)));
            const CXChildRef* items = xml_detail::ItemsOf(block);
            std::size_t j = 0;
            for (std::size_t i = 0; i < n; ++i)
                if (CXNode* element = AsElement(items[i].get()))
                    elements[j++] = element;
            block->elements = elements;
            block->elementCapacity = static_cast<uint32_t>(f.elements);
        }
        CXAccess::Word(owner.m_children) = reinterpret_cast<uintptr_t>(block) | kStoreResident;
    }
};

namespace {

template <class Ctx>
class Parser {
public:
    using Unit = std::remove_const_t<std::remove_pointer_t<decltype(Ctx::pBegin)>>;
    using Ptr = const Unit*;

    static Ptr Element(Ctx& ctx, Ptr p, CXNode* parent)
    {
        const Ptr end = ctx.pEnd;
        p = SkipSpace(ctx, p, end);
        if (p < end && *p == '<') {
            // Comments and the like first; an ordinary start tag has none in front of it.
            if (p + 1 < end && (p[1] == '/' || p[1] == '?' || p[1] == '!')) {
                if (p[1] == '/')
                    return p;
                bool stopped = false;
                p = Misc(ctx, p, parent, &stopped);
                if (p == nullptr || stopped)
                    return p;
                if (!(p < end && *p == '<'))
                    return nullptr;
                if (At(ctx, p, "</"))
                    return p;
            }
            const Ptr nameBegin = p + 1;
            const Ptr nameEnd = ScanTo(nameBegin, end, kClsTagNameEnd);
            if (nameEnd == end || ctx.nDepth >= kXMaxDepth)
                return nullptr;
            CXNode* element = NewElement(ctx, parent, nameBegin, nameEnd);
            p = nameEnd;
            if (*p != '>' && *p != '/') {
                p = Attributes(ctx, p, element, nullptr);
                if (p == nullptr)
                    return nullptr;
            }
            if (*p == '/') {
                if (p + 1 < end && p[1] == '>')
                    return p + 2;
                Record(ctx, kXErrorUnclosedTag, p + 1, [] { return std::u16string(u"Element must be closed."); });
                return nullptr;
            }
            ++ctx.nDepth;
            if (ctx.pState != nullptr)
                ctx.pState->BeginChildren();
            p = Content(ctx, p + 1, element);
            if (p != nullptr && ctx.pState != nullptr)
                ctx.pState->EndChildren(*element);
            --ctx.nDepth;
            return p;
        }

        // A run of text; an element holds at most one.
        if (parent != nullptr && !IsBlank(parent->m_strText))
            return nullptr;
        const Ptr q = TextRunEnd(p, ctx.pEnd);
        if (parent != nullptr)
            SetText(ctx, parent->m_strText, p, q, false);
        return q;
    }

    static Ptr Misc(Ctx& ctx, Ptr p, CXNode* parent, bool* stopped)
    {
        // Below the document element a comment or CDATA section ends the call, so text may follow it.
        const bool stopAfterComment = parent != nullptr && parent->m_pParent != nullptr;
        if (stopped != nullptr)
            *stopped = false;
        for (;;) {
            bool read = false;
            p = SkipSpace(ctx, p, ctx.pEnd);
            if (At(ctx, p, "<?")) {
                p = ProcessInfo(ctx, p, parent);
                if (p == nullptr)
                    return nullptr;
                read = true;
            }
            for (const bool comment : {true, false}) {
                p = SkipSpace(ctx, p, ctx.pEnd);
                if (comment ? !At(ctx, p, "<!--") : !AtIgnoringCase(ctx, p, "<![CDATA["))
                    continue;
                p = comment ? Comment(ctx, p, parent) : CData(ctx, p, parent);
                if (p == nullptr || stopAfterComment) {
                    if (p != nullptr && stopped != nullptr)
                        *stopped = true;
                    return p;
                }
                read = true;
            }
            if (!read)
                return p;
        }
    }

    static Ptr ProcessInfo(Ctx& ctx, Ptr p, CXNode* parent)
    {
        if (!At(ctx, p, "<?"))
            return nullptr;
        const Ptr close = Find(ctx, p, "?>");
        if (close == nullptr)
            return nullptr;
        // Stops at the "?" of "?>" at the latest.
        const Ptr nameEnd = ScanTo(p + 2, ctx.pEnd, kClsPiNameEnd);
        CXProcessInfo* node = NewLeaf<CXProcessInfo>(ctx, parent, p + 2, nameEnd, true);
        // An attribute error here is recorded but does not fail the parse.
        Attributes(ctx, nameEnd, node, close);
        return close + 2;
    }

    static Ptr Comment(Ctx& ctx, Ptr p, CXNode* parent)
    {
        if (!At(ctx, p, "<!--"))
            return nullptr;
        return Delimited<CXComment>(ctx, p, parent, 4, "-->");
    }

    static Ptr CData(Ctx& ctx, Ptr p, CXNode* parent)
    {
        if (!AtIgnoringCase(ctx, p, "<![CDATA["))
            return nullptr;
        return Delimited<CXCData>(ctx, p, parent, 9, "]]>");
    }

    static Ptr Attributes(Ctx& ctx, Ptr p, CXAttrElement* node, Ptr endPos)
    {
        CXParseState* state = ctx.pState;
        if (state == nullptr)
            return ReadAttributes(ctx, p, node, endPos);
        state->attributes.clear();
        const Ptr result = ReadAttributes(ctx, p, node, endPos);
        StoreAttributes(ctx, *node);
        return result;
    }

private:
    static bool IsSpace(Unit c) noexcept { return (ClassOf(c) & kClsSpace) != 0; }

    static Ptr SkipSpace(const Ctx&, Ptr p, Ptr end) noexcept
    {
        while (p < end && IsSpace(*p))
            ++p;
        return p;
    }

    static Ptr ScanTo(Ptr p, Ptr end, uint8_t classes) noexcept
    {
        while (p < end && (ClassOf(*p) & classes) == 0)
            ++p;
        return p;
    }

    static bool At(const Ctx& ctx, Ptr p, std::string_view opener) noexcept
    {
        if (static_cast<std::size_t>(ctx.pEnd - p) < opener.size())
            return false;
        for (std::size_t i = 0; i < opener.size(); ++i)
            if (p[i] != static_cast<unsigned char>(opener[i]))
                return false;
        return true;
    }

    static bool AtIgnoringCase(const Ctx& ctx, Ptr p, std::string_view opener) noexcept
    {
        if (static_cast<std::size_t>(ctx.pEnd - p) < opener.size())
            return false;
        const auto lower = [](unsigned c) { return (c >= 'A' && c <= 'Z') ? c + 0x20 : c; };
        for (std::size_t i = 0; i < opener.size(); ++i)
            if (lower(p[i]) != lower(static_cast<unsigned char>(opener[i])))
                return false;
        return true;
    }

    // The first occurrence of the delimiter at or after p, or none before the end of the text.
    static Ptr Find(const Ctx& ctx, Ptr p, std::string_view delimiter) noexcept
    {
        for (;;) {
            const Ptr at = FindUnit(p, ctx.pEnd, delimiter[0]);
            if (at == nullptr || static_cast<std::size_t>(ctx.pEnd - at) < delimiter.size())
                return nullptr;
            if (At(ctx, at, delimiter))
                return at;
            p = at + 1;
        }
    }

    // The first c at or after p not directly preceded by a backslash, or end.
    static Ptr FindUnescaped(Ptr p, Ptr end, char c) noexcept
    {
        for (;;) {
            const Ptr at = FindUnit(p, end, c);
            if (at == nullptr)
                return end;
            if (at[-1] != '\\')
                return at;
            p = at + 1;
        }
    }

    static Ptr TextRunEnd(Ptr p, Ptr end) noexcept
    {
        for (Ptr from = p;;) {
            const Ptr at = FindUnit(from, end, '<');
            if (at == nullptr)
                return end;
            if (at > p && at[-1] != '\\')
                return at;
            from = at + 1;
        }
    }

    static bool IsBlank(const CXString& text) noexcept
    {
        return std::all_of(text.begin(), text.end(), [](char16_t c) { return c == u' ' || (c >= 0x09 && c <= 0x0D); });
    }

    // Index of a position in the text as UTF-16 characters.
    static std::size_t IndexOf(const Ctx& ctx, Ptr at) noexcept
    {
        const auto n = static_cast<std::size_t>(at - ctx.pBegin);
        if constexpr (sizeof(Unit) == 1)
            if (ctx.pState->mode == CXTextMode::kUtf8)
                return XmlUtf8Length(ctx.pBegin, n);
        return n;
    }

    // Decodes n units into out, which has room for n characters; returns the characters written.
    static std::size_t DecodeInto(const Ctx& ctx, Ptr first, std::size_t n, char16_t* out) noexcept
    {
        if constexpr (sizeof(Unit) == 1) {
            if (ctx.pState->mode == CXTextMode::kUtf8)
                return XmlDecodeUtf8(first, n, out);
            return XmlDecodeAscii(first, n, out);
        } else {
            std::memcpy(out, first, n * sizeof(char16_t));
            return n;
        }
    }

    static std::u16string Decode(const Ctx& ctx, Ptr first, Ptr last)
    {
        std::u16string text(static_cast<std::size_t>(last - first), u'\0');
        text.resize(DecodeInto(ctx, first, text.size(), text.data()));
        return text;
    }

    template <class Message>
    static void Record(Ctx& ctx, int32_t code, Ptr at, Message&& message)
    {
        CXParseInfo& info = *ctx.pInfo;
        if (info.m_bError)
            return;
        info.m_bError = true;
        info.m_errorPos = IndexOf(ctx, at);
        info.m_nErrorCode = code;
        info.m_strErrorMessage = message();
    }

    // Fills a string of a new node: in the arena (names shared through the cache), or as a copy.
    static void SetText(Ctx& ctx, CXString& target, Ptr first, Ptr last, bool isName)
    {
        CXParseState* state = ctx.pState;
        if (state == nullptr) {
            if constexpr (sizeof(Unit) == 1)
                target = Decode(ctx, first, last);
            else
                target.assign(first, last);
            return;
        }
        const auto n = static_cast<std::size_t>(last - first);
        if (n == 0) {
            SetArenaText(target, nullptr);
            return;
        }
        std::size_t slot = 0;
        if (isName) {
            if (const CXAccess::TextRep* shared = state->names.Find(first, n * sizeof(Unit), slot)) {
                SetArenaText(target, shared);
                return;
            }
        }
        CXAccess::TextRep* rep = NewArenaText(*state->arena, n);
        SealArenaText(*state->arena, rep, DecodeInto(ctx, first, n, CXAccess::CharsOf(rep)));
        SetArenaText(target, rep);
        if (isName)
            state->names.Put(slot, first, n * sizeof(Unit), rep);
    }

    static bool SameName(const Ctx& ctx, const CXString& name, Ptr first, Ptr last)
    {
        const auto n = static_cast<std::size_t>(last - first);
        if constexpr (sizeof(Unit) == 1) {
            if (std::any_of(first, last, [](uint8_t b) { return b >= 0x80; }))
                return Decode(ctx, first, last) == name.view();
        }
        return n == name.size() && std::equal(first, last, name.begin());
    }

    static CXNode* NewElement(Ctx& ctx, CXNode* parent, Ptr nameBegin, Ptr nameEnd)
    {
        CXParseState* state = ctx.pState;
        if (state == nullptr) {
            auto made = XmlNodeFactory().CreateNode();
            SetText(ctx, made->m_strName, nameBegin, nameEnd, true);
            CXNode* element = made.get();
            if (parent != nullptr)
                parent->AppendChild(std::move(made));
            else
                ctx.pDocument->SetDocumentElement(std::move(made));
            return element;
        }
        CXNode* element = NewArenaNode<CXNode>(*state->arena);
        SetText(ctx, element->m_strName, nameBegin, nameEnd, true);
        if (parent != nullptr) {
            element->m_pParent = parent;
            state->AddChild(element, true);
        } else {
            ctx.pDocument->SetDocumentElement(std::unique_ptr<CXNode>(element));
        }
        return element;
    }

    // A processing instruction (named by the text), a comment or a CDATA section, attached.
    template <class T>
    static T* NewLeaf(Ctx& ctx, CXNode* parent, Ptr first, Ptr last, bool isName)
    {
        CXParseState* state = ctx.pState;
        std::unique_ptr<T> made;
        T* node;
        if (state == nullptr) {
            made = std::make_unique<T>();
            made->Init();
            node = made.get();
        } else {
            node = NewArenaNode<T>(*state->arena);
        }
        if constexpr (std::is_same_v<T, CXProcessInfo>)
            SetText(ctx, node->m_strName, first, last, isName);
        else
            SetText(ctx, node->m_strText, first, last, isName);
        if (parent == nullptr) {
            ctx.pDocument->AppendNode(made ? std::move(made) : std::unique_ptr<T>(node));
        } else if (state == nullptr) {
            parent->AppendChild(std::move(made));
        } else {
            node->m_pParent = parent;
            state->AddChild(node, false);
        }
        return node;
    }

    // Shared by comments and CDATA sections: the text between the delimiters, searched from the
    // opener itself so that "<!-->" is a complete, empty comment.
    template <class T>
    static Ptr Delimited(Ctx& ctx, Ptr p, CXNode* parent, std::size_t openerLength, std::string_view closer)
    {
        const Ptr close = Find(ctx, p, closer);
        if (close == nullptr)
            return nullptr;
        NewLeaf<T>(ctx, parent, std::min(p + openerLength, close), close, false);
        return close + closer.size();
    }

    static Ptr Content(Ctx& ctx, Ptr p, CXNode* element)
    {
        while (p != ctx.pEnd) {
            p = Element(ctx, p, element);
            if (p == nullptr)
                return nullptr;
            p = SkipSpace(ctx, p, ctx.pEnd);
            if (At(ctx, p, "</"))
                return EndTag(ctx, p, *element);
        }
        // An element still open at the end of the text counts as complete.
        return ctx.pEnd;
    }

    static Ptr EndTag(Ctx& ctx, Ptr p, const CXNode& element)
    {
        const Ptr nameBegin = SkipSpace(ctx, p + 2, ctx.pEnd);
        Ptr q = ScanTo(nameBegin, ctx.pEnd, kClsWordEnd);
        if (q == ctx.pEnd) {
            Record(ctx, kXErrorEndTagAtEnd, nameBegin, [&] { return u"Element <" + element.m_strName + u"> not closed"; });
            return nullptr;
        }
        const Ptr nameEnd = q++;
        if (!SameName(ctx, element.m_strName, nameBegin, nameEnd)) {
            Record(ctx, kXErrorEndTagMismatch, q, [&] {
                return u"'<" + element.m_strName + u"> ... </" + Decode(ctx, nameBegin, nameEnd) + u">' is not well-formed.";
            });
            return nullptr;
        }
        return q;
    }

    static void AddAttribute(Ctx& ctx, CXAttrElement* node, Ptr name, Ptr nameEnd, Ptr value, Ptr valueEnd)
    {
        if (CXParseState* state = ctx.pState) {
            state->attributes.push_back({name, nameEnd, value, valueEnd});
            return;
        }
        if constexpr (sizeof(Unit) == 1)
            node->AddAttribute(Decode(ctx, name, nameEnd), Decode(ctx, value, valueEnd));
        else
            node->AddAttribute(std::u16string_view(name, static_cast<std::size_t>(nameEnd - name)),
                               std::u16string_view(value, static_cast<std::size_t>(valueEnd - value)));
    }

    // The gathered attributes as one block of the arena, in order.
    static void StoreAttributes(Ctx& ctx, CXAttrElement& node)
    {
        CXParseState& state = *ctx.pState;
        const std::size_t n = state.attributes.size();
        if (n == 0)
            return;
        auto* chunk = static_cast<AttrChunk*>(state.arena->Allocate(sizeof(AttrChunk) + n * sizeof(CXAttribute), alignof(AttrChunk)));
        chunk->next = nullptr;
        chunk->count = 0;
        chunk->capacity = static_cast<uint32_t>(n);
        chunk->owned = 0;
        CXAttribute* items = chunk->items();
        for (const auto& a : state.attributes) {
            CXAttribute* at = new (items + chunk->count) CXAttribute();
            SetText(ctx, at->m_strName, static_cast<Ptr>(a.name), static_cast<Ptr>(a.nameEnd), true);
            SetText(ctx, at->m_strValue, static_cast<Ptr>(a.value), static_cast<Ptr>(a.valueEnd), false);
            ++chunk->count;
        }
        CXAccess::Word(node.m_attributes) = reinterpret_cast<uintptr_t>(chunk) | kStoreResident;
    }

    static Ptr ReadAttributes(Ctx& ctx, Ptr p, CXAttrElement* node, Ptr endPos)
    {
        // A processing instruction's names and values end at its "?>" at the latest.
        const Ptr limit = endPos != nullptr ? std::min(endPos, ctx.pEnd) : ctx.pEnd;
        for (;;) {
            if (p >= ctx.pEnd)
                return nullptr;
            p = SkipSpace(ctx, p, ctx.pEnd);
            if (endPos != nullptr) {
                if (p >= endPos)
                    return p;
            } else if (p < ctx.pEnd && (*p == '>' || *p == '/')) {
                return p;
            }
            if (p == ctx.pEnd)
                return nullptr;

            const Ptr nameBegin = p;
            p = ScanTo(p, limit, kClsAttrNameEnd);
            if (p == limit) {
                Record(ctx, kXErrorAttribute, nameBegin, [] { return std::u16string(u"Attribute has error"); });
                return nullptr;
            }
            const Ptr nameEnd = p;

            Ptr valueBegin = p;
            Ptr valueEnd = p;
            p = SkipSpace(ctx, p, limit);
            if (p < limit && *p == '=') {
                p = SkipSpace(ctx, p + 1, limit);
                valueBegin = p;
                if (p < limit && (*p == '"' || *p == '\'')) {
                    const char quote = static_cast<char>(*p);
                    valueBegin = ++p;
                    p = FindUnescaped(p, limit, quote);
                    valueEnd = p;
                    if (p < limit)
                        ++p;
                } else {
                    while (p < limit && !((ClassOf(*p) & kClsWordEnd) != 0 && p[-1] != '\\'))
                        ++p;
                    valueEnd = p;
                }
            }
            AddAttribute(ctx, node, nameBegin, nameEnd, valueBegin, valueEnd);
        }
    }
};

using TextParser = Parser<CXParseContext>;

std::unique_ptr<CXDocument> NewParsedDocument()
{
    XmlNodeFactory();
    auto document = std::make_unique<CXDocument>();
    CXAccess::ArenaOf(*document) = CXArena::Create();
    CXAccess::EditStampOf(*document) = ArenaEditCount();
    return document;
}

template <class Ctx>
std::unique_ptr<CXDocument> ParseWhole(std::unique_ptr<CXDocument> document, Ctx& ctx)
{
    using P = Parser<Ctx>;
    const auto* p = P::Element(ctx, ctx.pBegin, nullptr);
    if (p == nullptr)
        return nullptr;
    if (P::Misc(ctx, p, nullptr, nullptr) == nullptr)
        return nullptr;
    return document;
}

} // namespace

std::unique_ptr<CXDocument> ParseDocument(std::u16string_view text, CXParseInfo* pInfo)
{
    static const char16_t kEmpty[] = u"";
    auto document = NewParsedDocument();
    const std::size_t length = std::min(text.size(), text.find(u'\0'));
    const char16_t* begin = text.data() != nullptr ? text.data() : kEmpty;
    CXParseState state(CXAccess::ArenaOf(*document), CXTextMode::kUtf8);
    CXParseContext ctx{
        .pDocument = document.get(),
        .pBegin = begin,
        .pEnd = begin + length,
        .pInfo = pInfo != nullptr ? pInfo : &document->m_parseInfo,
        .nDepth = 0,
        .pState = &state,
    };
    return ParseWhole(std::move(document), ctx);
}

std::unique_ptr<CXDocument> ParseXmlBytes(std::span<const uint8_t> bytes, CXParseInfo* pInfo)
{
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        return ParseDocument(XmlDecodeUtf16Le(bytes.subspan(2)), pInfo);
    if (const void* nul = bytes.empty() ? nullptr : std::memchr(bytes.data(), 0, bytes.size()))
        bytes = bytes.first(static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - bytes.data()));
    const char* charset = XmlLocaleCharset();
    CXTextMode mode = XmlTextModeOf(charset);
    if (mode == CXTextMode::kOther) {
        std::u16string text;
        if (XmlConvertCharset(charset, bytes, text))
            return ParseDocument(text, pInfo);
        // Without a converter only ASCII is trusted.
        mode = CXTextMode::kAscii;
    }
    static const uint8_t kEmpty[1] = {0};
    auto document = NewParsedDocument();
    const uint8_t* begin = bytes.data() != nullptr ? bytes.data() : kEmpty;
    CXParseState state(CXAccess::ArenaOf(*document), mode);
    CXParseContextOf<uint8_t> ctx{
        .pDocument = document.get(),
        .pBegin = begin,
        .pEnd = begin + bytes.size(),
        .pInfo = pInfo != nullptr ? pInfo : &document->m_parseInfo,
        .nDepth = 0,
        .pState = &state,
    };
    return ParseWhole(std::move(document), ctx);
}

const char16_t* ParseElement(CXParseContext& ctx, const char16_t* p, CXNode* pParent)
{
    return TextParser::Element(ctx, p, pParent);
}

const char16_t* ParseMisc(CXParseContext& ctx, const char16_t* p, CXNode* pParent, bool* pStopped)
{
    return TextParser::Misc(ctx, p, pParent, pStopped);
}

const char16_t* ParseProcessInfo(CXParseContext& ctx, const char16_t* p, CXNode* pParent)
{
    return TextParser::ProcessInfo(ctx, p, pParent);
}

const char16_t* ParseComment(CXParseContext& ctx, const char16_t* p, CXNode* pParent)
{
    return TextParser::Comment(ctx, p, pParent);
}

const char16_t* ParseCData(CXParseContext& ctx, const char16_t* p, CXNode* pParent)
{
    return TextParser::CData(ctx, p, pParent);
}

const char16_t* ParseAttributes(CXParseContext& ctx, const char16_t* p, CXAttrElement* pNode, const char16_t* pEndPos)
{
    return TextParser::Attributes(ctx, p, pNode, pEndPos);
}
