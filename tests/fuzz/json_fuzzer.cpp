// Fuzzes the JSON document layer: parse (as UTF-8 and as GBK), compare the
// outcome with RapidJSON's default recursive parser, look up pointers built
// from the document and from the input, build paths and copy values with
// them, then serialise, parse the text again and require the same text back.
// Any RapidJSON assertion aborts (see support/JsonInternal.h).

#include "support/JsonDoc.h"
#include "support/JsonInternal.h"
#include "support/JsonStringBuffer.h"
#include "support/JsonWriter.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace support;

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "json_fuzzer: %s\n", what);
        std::abort();
    }
}

// Reads bytes of the input as choices, cycling; 0 when the input is empty.
class Choices {
public:
    Choices(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    unsigned next() { return m_size == 0 ? 0 : m_data[m_pos++ % m_size]; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

std::string plainToken(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

std::string uriToken(std::string_view name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : plainToken(name)) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '-' || u == '.' ||
            u == '_' || u == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

// A path from the root chosen by the input: its plain and URI-fragment
// pointers and the value they must designate (member lookups find the first
// member of a name, so the path follows find_member).
struct Path {
    std::string plain;
    std::string uri = "#";
    JsonValue target;
};

Path choosePath(const JsonDoc& doc, Choices& choices) {
    Path path;
    path.target = doc;
    for (int depth = 0; depth < 64; ++depth) {
        const unsigned pick = choices.next();
        if (path.target.is_object() && path.target.member_count() > 0) {
            std::vector<std::string> names;
            path.target.get_members(&names, nullptr, true);
            const std::string& name = names[pick % names.size()];
            path.plain += "/" + plainToken(name);
            path.uri += "/" + uriToken(name);
            path.target = path.target.find_member(name, true);
        } else if (path.target.is_array() && path.target.size() > 0) {
            const int index = static_cast<int>(pick % static_cast<unsigned>(path.target.size()));
            path.plain += "/" + std::to_string(index);
            path.uri += "/" + std::to_string(index);
            path.target = path.target.get_at(index);
        } else {
            break;
        }
        if (pick % 7 == 0) break;
    }
    return path;
}

// Slices of the input used as pointer texts as they are; most are invalid.
std::vector<std::string> rawPointers(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size() && out.size() < 6; ++i) {
        if (i == text.size() || text[i] == '\n' || text[i] == ' ') {
            if (i > start) out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

void readEverything(const JsonValue& v) {
    (void)v.get_type();
    (void)v.is_null();
    (void)v.is_false();
    (void)v.is_true();
    (void)v.is_bool();
    (void)v.is_object();
    (void)v.is_array();
    (void)v.is_number();
    (void)v.is_int();
    (void)v.is_uint();
    (void)v.is_int64();
    (void)v.is_uint64();
    (void)v.is_double();
    (void)v.is_string();
    (void)v.is_lossless_double();
    (void)v.is_float();
    (void)v.is_lossless_float();
    (void)v.get_bool();
    (void)v.get_int();
    (void)v.get_int64();
    (void)v.get_double();
    (void)v.get_float();
    (void)v.get_string(true);
    (void)v.get_string(false);
    (void)v.member_count();
    (void)v.is_object_empty();
    (void)v.size();
    (void)v.is_empty();
    (void)v.get_at(0);
    (void)v.find_member("a");
    (void)v.to_string(false);
}

// A bracket count above which the recursive parser is not run (it recurses
// once per level).
constexpr std::size_t kRecursiveParseLimit = 1000;

void compareWithRecursiveParser(const std::string& text, const JsonDoc& doc) {
    std::size_t brackets = 0;
    for (char c : text) brackets += c == '[' || c == '{';
    if (brackets > kRecursiveParseLimit) return;
    json_detail::Document reference;
    reference.Parse(text.c_str());
    // The layer refuses a number that overflows a double, which the library
    // stores as an infinity; then the library's document cannot be written.
    // Past that number the library reads on, so it may stop later at another
    // fault of the text, or not at all.
    // The library may also call a later number too big, one whose exponent it
    // cannot hold.
    if (doc.parse_error() == JsonParseNumberTooBig &&
        (!reference.HasParseError() || static_cast<int>(reference.GetErrorOffset()) != doc.error_offset())) {
        if (reference.HasParseError())
            require(static_cast<int>(reference.GetErrorOffset()) > doc.error_offset(),
                    "a number the recursive parser read past was called too big");
        else
            require(JsonValue(static_cast<json_detail::Value*>(&reference)).to_string(true).empty(),
                    "a number the recursive parser holds finitely was called too big");
        return;
    }
    require(reference.GetParseError() == doc.parse_error(), "parse error code differs from the recursive parser");
    if (reference.HasParseError())
        require(static_cast<int>(reference.GetErrorOffset()) == doc.error_offset(),
                "error offset differs from the recursive parser");
    else
        require(JsonValue(static_cast<json_detail::Value*>(&reference)).to_string(true) == doc.to_string(true),
                "document differs from the recursive parser's");
}

// RapidJSON's default number reading may miss the nearest double by a few
// units in the last place, so a double written and read again can move that
// far; everything else must come back byte for byte.
constexpr int kNumberUlps = 16;

bool closeDoubles(double a, double b) {
    for (int i = 0; i < kNumberUlps && a != b; ++i) a = std::nextafter(a, b);
    return a == b;
}

std::size_t numberEnd(const std::string& s, std::size_t i) {
    while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || std::strchr("+-.eE", s[i]) != nullptr))
        ++i;
    return i;
}

// Compares two serialisations byte for byte, except that numbers (outside
// strings) may be up to kNumberUlps apart. In GBK text a string's lead byte
// and its trail are one character: a trail byte may be a backslash or a
// quote, which then neither escapes nor ends anything.
bool sameText(const std::string& a, const std::string& b, bool gbk = false) {
    std::size_t i = 0, j = 0;
    bool inString = false, escaped = false;
    while (i < a.size() && j < b.size()) {
        const char c = a[i];
        if (!inString && (c == '-' || std::isdigit(static_cast<unsigned char>(c)))) {
            const std::size_t ei = numberEnd(a, i), ej = numberEnd(b, j);
            const std::string x = a.substr(i, ei - i), y = b.substr(j, ej - j);
            if (x != y && !closeDoubles(std::strtod(x.c_str(), nullptr), std::strtod(y.c_str(), nullptr))) return false;
            i = ei;
            j = ej;
            continue;
        }
        if (c != b[j]) return false;
        const auto u = static_cast<unsigned char>(c);
        if (inString && gbk && !escaped && u >= 0x81 && u <= 0xFE && i + 1 < a.size()) {
            if (j + 1 >= b.size() || a[i + 1] != b[j + 1]) return false;
            i += 2;
            j += 2;
            continue;
        }
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        }
        ++i;
        ++j;
    }
    return i == a.size() && j == b.size();
}

void roundTrip(const JsonDoc& doc) {
    const std::string utf8 = doc.to_string(true);
    require(!utf8.empty(), "a parsed document did not serialise");
    JsonDoc again;
    require(again.parse(utf8, true), "serialised text did not parse");
    require(sameText(again.to_string(true), utf8), "serialised text changed on a second round");

    const std::string gbk = doc.to_string();
    JsonDoc viaGbk;
    require(viaGbk.parse(gbk), "GBK text did not parse");
    require(sameText(viaGbk.to_string(), gbk, true), "GBK text changed on a second round");

    JsonStringBuffer buffer;
    JsonWriter writer;
    require(buffer.create(0) && writer.create(buffer, 0), "writer set-up failed");
    require(doc.accept(writer) && writer.is_complete(), "accept failed");
    require(buffer.get_string(true) == utf8, "accept and to_string differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Choices choices(data, size);

    {
        JsonDoc gbk;
        if (gbk.parse(text)) roundTrip(gbk);
    }

    JsonDoc doc;
    const bool ok = doc.parse(text, true);
    compareWithRecursiveParser(text, doc);
    if (!ok) {
        require(doc.parse_error() != JsonParseOk, "failure without an error code");
        require(doc.error_offset() >= 0 && static_cast<std::size_t>(doc.error_offset()) <= std::strlen(text.c_str()),
                "error offset outside the text");
        require(doc.is_null(), "a failed first parse left a root");
        return 0;
    }
    roundTrip(doc);

    // Paths through the document resolve to the value they were built from.
    std::vector<std::string> pointers;
    for (int i = 0; i < 4; ++i) {
        Path path = choosePath(doc, choices);
        int unresolved = -1;
        require(doc.get_by_pointer(path.plain, true, &unresolved).handle() == path.target.handle(),
                "plain pointer missed its value");
        require(unresolved == -1, "a resolved pointer reported an unresolved token");
        JsonValue viaUri = doc.get_by_pointer(path.uri, true);
        require(viaUri.handle() == nullptr || viaUri.handle() == path.target.handle(),
                "URI pointer found another value");
        readEverything(path.target);
        pointers.push_back(path.plain);
    }
    for (const std::string& raw : rawPointers(text)) {
        int unresolved = -1;
        JsonValue v = doc.get_by_pointer(raw, true, &unresolved);
        require(v.handle() != nullptr || unresolved >= -1, "unresolved index out of range");
        readEverything(v);
        readEverything(doc.get_by_pointer(raw, false));
        pointers.push_back(raw);
    }

    // Build and copy with those pointers, then require a clean round trip.
    JsonAllocator alloc = doc.allocator();
    for (std::size_t i = 0; i < pointers.size(); ++i) {
        const std::string& p = pointers[i];
        const std::string& q = pointers[(i + choices.next()) % pointers.size()];
        switch (choices.next() % 8) {
        case 0: doc.create_by_pointer(p + "/-").set_string(q, alloc, true); break;
        case 1: doc.create_by_pointer(p + "/" + std::to_string(choices.next() % 5)).set_int64(-1); break;
        case 2: doc.get_by_pointer_with_default(p, doc.get_by_pointer(q, true), true); break;
        case 3: doc.get_by_pointer(p, true).copy_from(doc.get_by_pointer(q, true), alloc); break;
        case 4: doc.get_by_pointer(p, true).swap(doc.get_by_pointer(q, true)); break;
        case 5: doc.get_by_pointer(p, true).add_member(q, doc.get_by_pointer(q, true), alloc, true); break;
        case 6: doc.get_by_pointer(p, true).push_back(doc.get_by_pointer(q, true), alloc); break;
        case 7:
            doc.get_by_pointer(p, true).erase(static_cast<int>(choices.next() % 4),
                                              static_cast<int>(choices.next() % 3));
            break;
        }
        doc.create_by_pointer(p, true);
    }
    roundTrip(doc);

    // A failed parse keeps the modified root.
    const std::string before = doc.to_string(true);
    if (!doc.parse(text + "]", true)) require(doc.to_string(true) == before, "a failed parse changed the root");
    return 0;
}
