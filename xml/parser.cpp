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
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using xml_detail::ChildBlock;

// Lists up to this many children are copied into the arena; longer ones keep the buffer they
// were gathered in.
constexpr std::size_t kCopiedChildren = 512;

uint64_t Load64(const void* p) noexcept
{
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Names repeat (every channel is a Ch with a Name and a Tip): equal names share one text.
// A name is known by its length and its first and last eight bytes, which for names of up to
// sixteen bytes is the whole name. Two names of one hash keep their places side by side.
class NameCache {
public:
    struct Key {
        uint64_t head;
        uint64_t tail;
        std::size_t slot;
    };

    // `readable`: how many bytes from raw may be read, at least the name's.
    const CXAccess::TextRep* Find(const void* raw, std::size_t bytes, std::size_t readable, Key& key) const noexcept
    {
        const auto* p = static_cast<const uint8_t*>(raw);
        if (bytes >= 8) {
            key.head = Load64(p);
            key.tail = Load64(p + bytes - 8);
        } else {
            key.tail = 0;
            if (readable >= 8 && std::endian::native == std::endian::little) {
                key.head = Load64(p) & ((uint64_t(1) << (8 * bytes)) - 1);
            } else {
                key.head = 0;
                for (std::size_t i = 0; i < bytes; ++i)
                    key.head |= uint64_t(p[i]) << (8 * (std::endian::native == std::endian::little ? i : 7 - i));
            }
        }
        const uint64_t h = ((key.head + bytes) * 0x9E3779B97F4A7C15u) ^ (key.tail * 0xC2B2AE3D27D4EB4Fu);
        key.slot = static_cast<std::size_t>(h >> 40) & (kSlots - 2);
        // A free place has no bytes, and no name looked up is empty.
        for (const Entry* e = &m_entries[key.slot]; e != &m_entries[key.slot + 2]; ++e)
            if (e->head == key.head && e->bytes == bytes && e->tail == key.tail &&
                (bytes <= 16 || std::memcmp(e->raw, raw, bytes) == 0))
                return e->rep;
        return nullptr;
    }
    // Find for a name of fewer than eight bytes, given as the word its bytes begin (in the
    // order of the machine's memory): the key it has there.
    const CXAccess::TextRep* FindShort(uint64_t word, std::size_t bytes) const noexcept
    {
        const uint64_t head = word & ((uint64_t(1) << (8 * bytes)) - 1);
        const std::size_t slot = static_cast<std::size_t>(((head + bytes) * 0x9E3779B97F4A7C15u) >> 40) & (kSlots - 2);
        const Entry& first = m_entries[slot];
        if (first.head == head && first.bytes == bytes && first.tail == 0)
            return first.rep;
        const Entry& second = m_entries[slot + 1];
        if (second.head == head && second.bytes == bytes && second.tail == 0)
            return second.rep;
        return nullptr;
    }
    // The newest name takes the first place, the one it had moves to the second.
    void Put(const Key& key, const void* raw, std::size_t bytes, const CXAccess::TextRep* rep) noexcept
    {
        m_entries[key.slot + 1] = m_entries[key.slot];
        m_entries[key.slot] = Entry{key.head, key.tail, raw, bytes, rep};
    }

private:
    static constexpr std::size_t kSlots = 128;
    struct Entry {
        uint64_t head = 0;
        uint64_t tail = 0;
        const void* raw = nullptr;
        std::size_t bytes = 0;
        const CXAccess::TextRep* rep = nullptr;
    };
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

// Where in eight bytes one equals c: the lowest flagged byte is the first match.
constexpr uint64_t BytesEqual(uint64_t word, uint8_t c) noexcept
{
    const uint64_t x = word ^ (0x0101010101010101u * c);
    return (x - 0x0101010101010101u) & ~x & 0x8080808080808080u;
}

// A window of bytes from the "<" of an instruction as bit masks, bit i for byte i: what the
// reading of an instruction stops at, found in all its bytes at once, so that a short
// instruction is read with bit searches instead of loops that end at unforeseeable places.
constexpr int kWindow = 64;

struct WindowMasks {
    uint64_t question;  // "?"
    uint64_t greater;   // ">"
    uint64_t blank;     // " "
    uint64_t white;     // white space
    uint64_t equals;    // "="
    uint64_t dquote;    // '"'
    uint64_t squote;    // "'"
    uint64_t backslash; // "\"
    uint64_t high;      // 0x80 and above: not ASCII
};

// A window's bytes, with room behind them for wide reads: the text itself where it is long
// enough, else a copy with NULs after the text, which are none of the bytes above.
class WindowBytes {
public:
    static constexpr std::size_t kReadable = kWindow + 16;

    WindowBytes(const uint8_t* p, const uint8_t* end) noexcept
    {
        const auto valid = static_cast<std::size_t>(end - p);
        if (valid >= kReadable) {
            m_bytes = p;
            return;
        }
        std::memset(m_copy, 0, sizeof m_copy);
        std::memcpy(m_copy, p, valid);
        m_bytes = m_copy;
    }
    const uint8_t* data() const noexcept { return m_bytes; }

private:
    const uint8_t* m_bytes;
    alignas(16) uint8_t m_copy[kReadable];
};

// Adds the masks of "?" and ">" of bytes [16 K, 16 K + 16) of the window, which find its end.
template <int K>
inline void MaskEndChunk(const uint8_t* w, WindowMasks& m) noexcept
{
    constexpr int shift = 16 * K;
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + shift));
    // The mask of a chunk has 16 bits, the rest of the int being clear.
    m.question |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('?'))))) << shift;
    m.greater |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('>'))))) << shift;
#else
    for (int i = shift; i < shift + 16; ++i) {
        m.question |= w[i] == '?' ? uint64_t(1) << i : 0;
        m.greater |= w[i] == '>' ? uint64_t(1) << i : 0;
    }
#endif
}

// Adds the other masks of those bytes, needed only as far as the instruction reaches.
template <int K>
inline void MaskChunk(const uint8_t* w, WindowMasks& m) noexcept
{
    constexpr int shift = 16 * K;
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + shift));
    const auto bits = [](__m128i hits) { return uint64_t(uint32_t(_mm_movemask_epi8(hits))) << shift; };
    const auto equal = [&v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    // Bytes 0x09 to 0x0D are those at most 4 above 0x09.
    const __m128i above = _mm_sub_epi8(v, _mm_set1_epi8(0x09));
    const __m128i blank = equal(' ');
    m.blank |= bits(blank);
    m.white |= bits(_mm_or_si128(blank, _mm_cmpeq_epi8(_mm_min_epu8(above, _mm_set1_epi8(4)), above)));
    m.equals |= bits(equal('='));
    m.dquote |= bits(equal('"'));
    m.squote |= bits(equal('\''));
    m.backslash |= bits(equal('\\'));
    m.high |= bits(v);
#else
    for (int i = shift; i < shift + 16; ++i) {
        const uint8_t c = w[i];
        const uint64_t bit = uint64_t(1) << i;
        m.blank |= c == ' ' ? bit : 0;
        m.white |= (kClasses[c] & kClsSpace) != 0 ? bit : 0;
        m.equals |= c == '=' ? bit : 0;
        m.dquote |= c == '"' ? bit : 0;
        m.squote |= c == '\'' ? bit : 0;
        m.backslash |= c == '\\' ? bit : 0;
        m.high |= c >= 0x80 ? bit : 0;
    }
#endif
}

// Eight ASCII bytes as eight characters.
inline void WidenEight(const uint8_t* in, char16_t* out) noexcept
{
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in)), _mm_setzero_si128()));
#else
    for (int k = 0; k < 8; ++k)
        out[k] = in[k];
#endif
}

// n ASCII bytes of a window as as many characters, eight at a time: reads up to 7 bytes and
// writes up to 14 bytes past them.
inline void WidenWindowBytes(const uint8_t* in, std::size_t n, char16_t* out) noexcept
{
    for (std::size_t i = 0; i < n; i += 8)
        WidenEight(in + i, out + i);
}

// Where the attributes of a short instruction lie in its window, and the room their values
// take as texts of the arena; for an instruction in ASCII also their names, as texts.
struct InstructionSpans {
    struct Span {
        uint8_t name, nameEnd, value, valueEnd;
    };
    Span items[kWindow];
    const CXAccess::TextRep* names[kWindow];
    int count = 0;
    std::size_t textBytes = 0;
};

// The first set bit of mask at or after bit `from` (below 64), or 64.
inline int NextBit(uint64_t mask, int from) noexcept { return std::countr_zero(mask & (~uint64_t(0) << from)); }

// The first byte at or after p that is one of Cs, or end; eight bytes at a time.
template <uint8_t... Cs>
const uint8_t* FindAnyOf(const uint8_t* p, const uint8_t* end) noexcept
{
    if constexpr (std::endian::native == std::endian::little) {
        for (; end - p >= 8; p += 8) {
            const uint64_t word = Load64(p);
            if (const uint64_t hits = (BytesEqual(word, Cs) | ...))
                return p + (std::countr_zero(hits) >> 3);
        }
    }
    while (p < end && ((*p != Cs) && ...))
        ++p;
    return p;
}

template <class Unit>
uint8_t ClassOf(Unit c) noexcept
{
    if constexpr (sizeof(Unit) == 1)
        return kClasses[c];
    else
        return c < 256 ? kClasses[c] : 0;
}

// The first c in [p, end), or none.
template <class Unit>
const Unit* FindFar(const Unit* p, const Unit* end, char c) noexcept
{
    if (p >= end)
        return nullptr;
    if constexpr (sizeof(Unit) == 1)
        return static_cast<const Unit*>(std::memchr(p, c, static_cast<std::size_t>(end - p)));
    const Unit* found = std::find(p, end, static_cast<Unit>(c));
    return found == end ? nullptr : found;
}

// The same for a search that usually ends soon (a value, a run of text): a few units are
// looked at here before the library's search takes over.
template <class Unit>
const Unit* FindUnit(const Unit* p, const Unit* end, char c) noexcept
{
    for (const Unit* stop = p + std::min<std::ptrdiff_t>(end - p, 8); p < stop; ++p)
        if (*p == static_cast<Unit>(c))
            return p;
    return FindFar(p, end, c);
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

    // Where the elements and attributes stand, when asked for. Places come in text order, so
    // counting characters resumes where the last place left off.
    CXSourcePlaces* places = nullptr;
    std::size_t placedUnits = 0;
    std::size_t placedChars = 0;

    CXParseState(CXArena* a, CXTextMode m, CXSourcePlaces* p = nullptr) : arena(a), mode(m), places(p) {}
    CXParseState(const CXParseState&) = delete;
    CXParseState& operator=(const CXParseState&) = delete;
    ~CXParseState()
    {
        for (Frame& f : frames)
            std::free(f.raw);
    }

    static CXChildRef* Items(char* raw) noexcept { return reinterpret_cast<CXChildRef*>(raw + sizeof(ChildBlock)); }

    // A gathered child that is an element carries a mark in the low bit of its pointer, so the
    // elements are picked out without a look at the nodes, which a long list has long left in
    // memory.
    static constexpr uintptr_t kElementMark = 1;

    // Stores n gathered children at out, which may be where they were gathered, without their
    // marks, and the elements among them in order at elements when that is given.
    static void StoreGathered(const CXChildRef* items, std::size_t n, CXChildRef* out, CXNode** elements) noexcept
    {
        for (std::size_t i = 0; i < n; ++i) {
            const auto item = reinterpret_cast<uintptr_t>(items[i].get());
            auto* node = reinterpret_cast<CXElement*>(item & ~kElementMark);
            if (elements != nullptr && (item & kElementMark) != 0)
                *elements++ = static_cast<CXNode*>(node);
            out[i] = CXAccess::MakeRef(node);
        }
    }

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
        auto item = reinterpret_cast<uintptr_t>(node);
        if (isElement) {
            item |= kElementMark;
            ++f.elements;
        }
        Items(f.raw)[f.count++] = CXAccess::MakeRef(reinterpret_cast<CXElement*>(item));
    }

    // Stores the gathered children as the element's list.
    void EndChildren(CXNode& owner)
    {
        Frame& f = frames[--top];
        const std::size_t n = f.count;
        if (n == 0)
            return;
        const std::size_t bytes = sizeof(ChildBlock) + n * sizeof(CXChildRef);
        CXNode** elements = nullptr;
        if (f.elements != 0 && f.elements != n)
            elements = static_cast<CXNode**>(arena->Allocate(f.elements * sizeof(CXNode*), alignof(CXNode*)));
        ChildBlock* block;
        if (n <= kCopiedChildren) {
            block = static_cast<ChildBlock*>(arena->Allocate(bytes, alignof(ChildBlock)));
            StoreGathered(Items(f.raw), n, Items(reinterpret_cast<char*>(block)), elements);
        } else {
            void* shrunk = std::realloc(f.raw, bytes);
            if (shrunk == nullptr)
                shrunk = f.raw;
            f.raw = nullptr;
            f.capacity = 0;
            arena->Adopt(shrunk);
            block = static_cast<ChildBlock*>(shrunk);
            StoreGathered(Items(static_cast<char*>(shrunk)), n, Items(static_cast<char*>(shrunk)), elements);
        }
        block->count = static_cast<uint32_t>(n);
        block->capacity = static_cast<uint32_t>(n);
        block->elementCount = static_cast<uint32_t>(f.elements);
        block->elementCapacity = static_cast<uint32_t>(elements != nullptr ? f.elements : 0);
        block->elements = elements;
        CXAccess::Word(owner.m_children) = reinterpret_cast<uintptr_t>(block) | kStoreResident;
    }
};

namespace {

// The gathered top-level nodes as the document's list, a block of its own.
void StoreTopLevel(CXParseState& state, CXDocument& document)
{
    CXParseState::Frame& f = state.frames[0];
    state.top = 0;
    const std::size_t n = f.count;
    if (n == 0)
        return;
    CXNode** elements = nullptr;
    if (f.elements != 0 && f.elements != n) {
        elements = static_cast<CXNode**>(std::malloc(f.elements * sizeof(CXNode*)));
        if (elements == nullptr)
            throw std::bad_alloc();
    }
    CXChildRef* items = CXParseState::Items(f.raw);
    CXParseState::StoreGathered(items, n, items, elements);
    void* shrunk = std::realloc(f.raw, sizeof(ChildBlock) + n * sizeof(CXChildRef));
    auto* block = static_cast<ChildBlock*>(shrunk != nullptr ? shrunk : f.raw);
    f.raw = nullptr;
    f.capacity = 0;
    block->count = static_cast<uint32_t>(n);
    block->capacity = static_cast<uint32_t>(n);
    block->elementCount = static_cast<uint32_t>(f.elements);
    block->elementCapacity = static_cast<uint32_t>(elements != nullptr ? f.elements : 0);
    block->elements = elements;
    CXAccess::Word(document) = reinterpret_cast<uintptr_t>(block) | kStoreOwned;
}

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

    // Reads one item at a time, whichever comes next: the same items in the same order as
    // looking for an instruction, then a comment, then a CDATA section, and again.
    static Ptr Misc(Ctx& ctx, Ptr p, CXNode* parent, bool* stopped)
    {
        // Below the document element a comment or CDATA section ends the call, so text may follow it.
        const bool stopAfterComment = parent != nullptr && parent->m_pParent != nullptr;
        if (stopped != nullptr)
            *stopped = false;
        for (;;) {
            p = SkipSpace(ctx, p, ctx.pEnd);
            if (!(ctx.pEnd - p >= 2 && *p == '<'))
                return p;
            if (p[1] == '?') {
                p = ProcessInfo(ctx, p, parent);
                if (p == nullptr)
                    return nullptr;
                continue;
            }
            if (p[1] != '!')
                return p;
            if (At(ctx, p, "<!--"))
                p = Comment(ctx, p, parent);
            else if (AtIgnoringCase(ctx, p, "<![CDATA["))
                p = CData(ctx, p, parent);
            else
                return p;
            if (p == nullptr || stopAfterComment) {
                if (p != nullptr && stopped != nullptr)
                    *stopped = true;
                return p;
            }
        }
    }

    static Ptr ProcessInfo(Ctx& ctx, Ptr p, CXNode* parent)
    {
        if (!At(ctx, p, "<?"))
            return nullptr;
        // The window reading places no attributes: where places are asked for, the long one reads.
        if constexpr (sizeof(Unit) == 1) {
            if (ctx.pState->places == nullptr)
                if (const Ptr after = ShortInstruction(ctx, p, parent))
                    return after;
        }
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

    // An instruction whose "?>" lies in the window of bytes from its "<" (p), read there as
    // ProcessInfo reads it: the position after it, or none for an instruction not that short.
    static Ptr ShortInstruction(Ctx& ctx, Ptr p, CXNode* parent)
    {
        static_assert(sizeof(Unit) == 1);
        const WindowBytes window(p, ctx.pEnd);
        WindowMasks m{};
        // A "?" with ">" after it, from the "?" of "<?" on: first in the window's first half,
        // which most instructions fit, then in the whole. One in the last byte is left to the
        // long reading.
        MaskEndChunk<0>(window.data(), m);
        MaskEndChunk<1>(window.data(), m);
        uint64_t ends = m.question & (m.greater >> 1) & ~uint64_t(1);
        if (ends == 0) {
            static_assert(kWindow == 64);
            MaskEndChunk<2>(window.data(), m);
            MaskEndChunk<3>(window.data(), m);
            ends = m.question & (m.greater >> 1) & ~uint64_t(1);
            if (ends == 0)
                return nullptr;
        }
        const int close = std::countr_zero(ends);
        // Every reading below stops at the "?" of the end, so the chunks up to its own are enough.
        MaskChunk<0>(window.data(), m);
        if (close >= 16)
            MaskChunk<1>(window.data(), m);
        if (close >= 32)
            MaskChunk<2>(window.data(), m);
        if (close >= 48)
            MaskChunk<3>(window.data(), m);
        // The target stops at the "?" of the end at the latest; "<?>" ends before it.
        const int nameEnd = std::countr_zero((m.blank | m.question | m.greater) & ~uint64_t(3));
        const CXAccess::TextRep* name = WindowName(ctx, p, window.data(), 2, nameEnd);
        const uint64_t body = (~uint64_t(0) << nameEnd) & ((uint64_t(1) << close) - 1);
        const bool ascii = (m.high & body) == 0;
        InstructionSpans spans;
        if (nameEnd < close)
            ReadWindowAttributes(ctx, p, window.data(), m, nameEnd, close, ascii, spans);
        CXParseState& state = *ctx.pState;
        CXProcessInfo* node;
        if (spans.count != 0 && ascii) {
            node = NewAsciiInstruction(ctx, window.data(), spans);
        } else {
            node = NewArenaNode<CXProcessInfo>(*state.arena);
            if (spans.count != 0) {
                state.attributes.clear();
                for (int k = 0; k < spans.count; ++k) {
                    const InstructionSpans::Span& a = spans.items[k];
                    state.attributes.push_back({p + a.name, p + a.nameEnd, p + a.value, p + a.valueEnd});
                }
                StoreAttributes(ctx, *node);
            }
        }
        SetArenaText(node->m_strName, name);
        if (parent != nullptr)
            node->m_pParent = parent;
        else
            node->m_pDocument = ctx.pDocument;
        state.AddChild(node, false);
        return p + close + 2;
    }

    // The attributes of bytes [from, close) of the window w at p, read as ReadAttributes reads
    // them up to the end of the instruction (close, a "?": not white, not the end of a name).
    // `names`: the instruction is in ASCII, and the names are wanted as texts. They are taken
    // here, before its block, so that a name new to the cache does not land inside it.
    static void ReadWindowAttributes(Ctx& ctx, Ptr p, const uint8_t* w, const WindowMasks& m, int from, int close, bool names,
                                     InstructionSpans& spans)
    {
        const uint64_t escaped = m.backslash << 1;
        const uint64_t solid = ~m.white;
        const uint64_t nameStops = m.blank | m.equals;
        const uint64_t bareStops = (m.blank | m.greater) & ~escaped;
        const uint64_t quotes = m.dquote | m.squote;
        for (int i = from;;) {
            i = NextBit(solid, i);
            if (i >= close)
                return;
            const int name = i;
            const int nameEnd = NextBit(nameStops, i);
            if (nameEnd >= close) {
                Record(ctx, kXErrorAttribute, p + name, [] { return std::u16string(u"Attribute has error"); });
                return;
            }
            int value = nameEnd;
            int valueEnd = nameEnd;
            i = NextBit(solid, nameEnd);
            if (i < close && ((m.equals >> i) & 1) != 0) {
                i = NextBit(solid, i + 1);
                value = i;
                if (i < close && ((quotes >> i) & 1) != 0) {
                    const uint64_t stops = (((m.dquote >> i) & 1) != 0 ? m.dquote : m.squote) & ~escaped;
                    value = i + 1;
                    valueEnd = std::min(NextBit(stops, i + 1), close);
                    i = valueEnd < close ? valueEnd + 1 : close;
                } else {
                    valueEnd = std::min(NextBit(bareStops, i), close);
                    i = valueEnd;
                }
            }
            if (names)
                spans.names[spans.count] = WindowName(ctx, p, w, name, nameEnd);
            spans.items[spans.count++] = {static_cast<uint8_t>(name), static_cast<uint8_t>(nameEnd),
                                          static_cast<uint8_t>(value), static_cast<uint8_t>(valueEnd)};
            if (valueEnd != value)
                spans.textBytes += ArenaTextBytes(static_cast<std::size_t>(valueEnd - value));
        }
    }

    // ArenaName of bytes [first, last) of the window w at p; a short name is looked up in the
    // cache straight from the window, which has room to be read a word at a time.
    static const CXAccess::TextRep* WindowName(Ctx& ctx, Ptr p, const uint8_t* w, int first, int last)
    {
        const auto bytes = static_cast<std::size_t>(last - first);
        if constexpr (std::endian::native == std::endian::little) {
            if (bytes - 1 < 7)
                if (const CXAccess::TextRep* rep = ctx.pState->names.FindShort(Load64(w + first), bytes))
                    return rep;
        }
        return ArenaName(ctx, p + first, p + last);
    }

    // An instruction in ASCII with its attributes: the node, its list and its values in one
    // block of the arena, the values widened from the window w.
    static CXProcessInfo* NewAsciiInstruction(Ctx& ctx, const uint8_t* w, const InstructionSpans& spans)
    {
        CXArena& arena = *ctx.pState->arena;
        const int n = spans.count;
        // The names were taken first, so the block is the last thing in the arena and the room
        // its values are widened with is handed back.
        static_assert(sizeof(CXProcessInfo) % alignof(AttrChunk) == 0 && alignof(CXProcessInfo) >= alignof(AttrChunk));
        constexpr std::size_t kWideningRoom = 32;
        const std::size_t bytes = sizeof(CXProcessInfo) + sizeof(AttrChunk) + n * sizeof(CXAttribute) + spans.textBytes;
        char* block = static_cast<char*>(arena.Allocate(bytes + kWideningRoom, alignof(CXProcessInfo)));
        auto* node = NewArenaNodeAt<CXProcessInfo>(block);
        auto* chunk = reinterpret_cast<AttrChunk*>(block + sizeof(CXProcessInfo));
        chunk->next = nullptr;
        chunk->count = static_cast<uint32_t>(n);
        chunk->capacity = static_cast<uint32_t>(n);
        chunk->owned = 0;
        CXAttribute* items = chunk->items();
        char* text = reinterpret_cast<char*>(items + n);
        for (int k = 0; k < n; ++k) {
            const InstructionSpans::Span& a = spans.items[k];
            CXAttribute* at = new (items + k) CXAttribute();
            SetArenaText(at->m_strName, spans.names[k]);
            const auto length = static_cast<std::size_t>(a.valueEnd - a.value);
            if (length == 0) {
                SetArenaText(at->m_strValue, nullptr);
                continue;
            }
            auto* rep = reinterpret_cast<CXAccess::TextRep*>(text);
            rep->size = static_cast<uint32_t>(length);
            WidenWindowBytes(w + a.value, length, CXAccess::CharsOf(rep));
            SetArenaText(at->m_strValue, rep);
            text += ArenaTextBytes(length);
        }
        arena.Shrink(block, bytes + kWideningRoom, bytes);
        CXAccess::Word(node->m_attributes) = reinterpret_cast<uintptr_t>(chunk) | kStoreResident;
        return node;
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

    // Where reading stopped after the document element, when places are asked for.
    static void PlaceRest(Ctx& ctx, Ptr at)
    {
        if (ctx.pState != nullptr && ctx.pState->places != nullptr)
            ctx.pState->places->PutRest(PlaceIndex(ctx, at));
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
        if constexpr (sizeof(Unit) == 1) {
            switch (classes) {
            case kClsTagNameEnd:
                return FindAnyOf<' ', '/', '>', '\t', '\r', '\n'>(p, end);
            case kClsAttrNameEnd:
                return FindAnyOf<' ', '='>(p, end);
            case kClsPiNameEnd:
                return FindAnyOf<' ', '?', '>'>(p, end);
            case kClsWordEnd:
                return FindAnyOf<' ', '>'>(p, end);
            default:
                break;
            }
        }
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
    // p is at the "<" of an opener, which no delimiter begins with.
    static Ptr Find(const Ctx& ctx, Ptr p, std::string_view delimiter) noexcept
    {
        ++p;
        for (;;) {
            const Ptr at = FindFar(p, ctx.pEnd, delimiter[0]);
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

    // Records where a node of the document begins, when places are asked for.
    static void Place(Ctx& ctx, const void* node, Ptr at)
    {
        if (ctx.pState != nullptr && ctx.pState->places != nullptr)
            ctx.pState->places->Put(node, PlaceIndex(ctx, at));
    }

    static std::size_t PlaceIndex(Ctx& ctx, Ptr at)
    {
        CXParseState* state = ctx.pState;
        auto n = static_cast<std::size_t>(at - ctx.pBegin);
        if constexpr (sizeof(Unit) == 1) {
            // Every place follows an ASCII character, so a count split there adds up to the whole.
            if (state->mode == CXTextMode::kUtf8) {
                if (n < state->placedUnits)
                    state->placedUnits = state->placedChars = 0;
                state->placedChars += XmlUtf8Length(ctx.pBegin + state->placedUnits, n - state->placedUnits);
                state->placedUnits = n;
                n = state->placedChars;
            }
        }
        return n;
    }

    // Decodes n units into out, which has room for n characters; returns the characters written.
    static std::size_t DecodeInto(const Ctx& ctx, Ptr first, std::size_t n, char16_t* out) noexcept
    {
        if constexpr (sizeof(Unit) == 1) {
            // ASCII widens as it is, eight bytes at a time while it lasts; a rest shorter than
            // eight goes with the last eight bytes, widened again, when those are ASCII.
            std::size_t i = 0;
            for (; i + 8 <= n && (Load64(first + i) & 0x8080808080808080u) == 0; i += 8)
                WidenEight(first + i, out + i);
            if (i < n && i + 8 > n && n >= 8 && (Load64(first + n - 8) & 0x8080808080808080u) == 0) {
                WidenEight(first + n - 8, out + n - 8);
                return n;
            }
            for (; i < n && first[i] < 0x80; ++i)
                out[i] = first[i];
            if (i == n)
                return n;
            if (ctx.pState->mode == CXTextMode::kUtf8)
                return i + XmlDecodeUtf8(first + i, n - i, out + i);
            return i + XmlDecodeAscii(first + i, n - i, out + i);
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
        if (ctx.pState == nullptr) {
            if constexpr (sizeof(Unit) == 1)
                target = Decode(ctx, first, last);
            else
                target.assign(first, last);
        } else if (isName) {
            SetArenaText(target, ArenaName(ctx, first, last));
        } else {
            SetArenaText(target, ArenaText(ctx, first, last));
        }
    }

    static const CXAccess::TextRep* ArenaText(Ctx& ctx, Ptr first, Ptr last)
    {
        const auto n = static_cast<std::size_t>(last - first);
        if (n == 0)
            return nullptr;
        CXArena& arena = *ctx.pState->arena;
        CXAccess::TextRep* rep = NewArenaText(arena, n);
        SealArenaText(arena, rep, DecodeInto(ctx, first, n, CXAccess::CharsOf(rep)));
        return rep;
    }

    static const CXAccess::TextRep* ArenaName(Ctx& ctx, Ptr first, Ptr last)
    {
        const std::size_t bytes = static_cast<std::size_t>(last - first) * sizeof(Unit);
        if (bytes == 0)
            return nullptr;
        NameCache& names = ctx.pState->names;
        NameCache::Key key;
        const std::size_t readable = static_cast<std::size_t>(ctx.pEnd - first) * sizeof(Unit);
        if (const CXAccess::TextRep* shared = names.Find(first, bytes, readable, key))
            return shared;
        const CXAccess::TextRep* rep = ArenaText(ctx, first, last);
        names.Put(key, first, bytes, rep);
        return rep;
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
        Place(ctx, element, nameBegin - 1);
        // The whole text makes one document, so its one element stands at the top alone.
        if (parent != nullptr)
            element->m_pParent = parent;
        else
            element->m_pDocument = ctx.pDocument;
        state->AddChild(element, true);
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
        if (state != nullptr) {
            if (parent != nullptr)
                node->m_pParent = parent;
            else
                node->m_pDocument = ctx.pDocument;
            state->AddChild(node, false);
        } else if (parent != nullptr) {
            parent->AppendChild(std::move(made));
        } else {
            ctx.pDocument->AppendNode(std::move(made));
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
        if (ctx.pState != nullptr && ctx.pState->places != nullptr)
            ctx.pState->places->PutUnclosed(element);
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
            Place(ctx, at, static_cast<Ptr>(a.name));
            ++chunk->count;
        }
        CXAccess::Word(node.m_attributes) = reinterpret_cast<uintptr_t>(chunk) | kStoreResident;
    }

    // The room a text of n characters takes in the arena, up to where the next may start.
    static constexpr std::size_t ArenaTextBytes(std::size_t n) noexcept
    {
        constexpr std::size_t align = alignof(CXAccess::TextRep);
        return (sizeof(CXAccess::TextRep) + n * sizeof(char16_t) + align - 1) & ~(align - 1);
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
    ctx.pState->BeginChildren();
    const auto* p = P::Element(ctx, ctx.pBegin, nullptr);
    if (p == nullptr)
        return nullptr;
    p = P::Misc(ctx, p, nullptr, nullptr);
    if (p == nullptr)
        return nullptr;
    P::PlaceRest(ctx, p);
    StoreTopLevel(*ctx.pState, *document);
    return document;
}

} // namespace

std::unique_ptr<CXDocument> ParseDocument(std::u16string_view text, CXParseInfo* pInfo, CXSourcePlaces* pPlaces)
{
    static const char16_t kEmpty[] = u"";
    auto document = NewParsedDocument();
    const std::size_t length = std::min(text.size(), text.find(u'\0'));
    const char16_t* begin = text.data() != nullptr ? text.data() : kEmpty;
    CXParseState state(CXAccess::ArenaOf(*document), CXTextMode::kUtf8, pPlaces);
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

std::unique_ptr<CXDocument> ParseXmlBytes(std::span<const uint8_t> bytes, CXParseInfo* pInfo, CXSourcePlaces* pPlaces)
{
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        return ParseDocument(XmlDecodeUtf16Le(bytes.subspan(2)), pInfo, pPlaces);
    if (const void* nul = bytes.empty() ? nullptr : std::memchr(bytes.data(), 0, bytes.size()))
        bytes = bytes.first(static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - bytes.data()));
    const char* charset = XmlLocaleCharset();
    CXTextMode mode = XmlTextModeOf(charset);
    if (mode == CXTextMode::kOther) {
        std::u16string text;
        if (XmlConvertCharset(charset, bytes, text))
            return ParseDocument(text, pInfo, pPlaces);
        // Without a converter only ASCII is trusted.
        mode = CXTextMode::kAscii;
    }
    static const uint8_t kEmpty[1] = {0};
    auto document = NewParsedDocument();
    const uint8_t* begin = bytes.data() != nullptr ? bytes.data() : kEmpty;
    CXParseState state(CXAccess::ArenaOf(*document), mode, pPlaces);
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
