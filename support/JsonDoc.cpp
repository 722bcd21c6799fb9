#include "support/JsonDoc.h"

#include "support/Encoding.h"
#include "support/JsonInternal.h"

#include <rapidjson/error/en.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <new>
#include <utility>

namespace support {

using namespace json_detail;

namespace {

Document* documentOf(void* handle) { return static_cast<Document*>(handle); }

bool isDash(const Pointer::Token& token) { return token.length == 1 && token.name[0] == '-'; }

Value* memberOf(Value& object, const Pointer::Token& token) {
    return findMember(object, std::string_view(token.name, token.length));
}

// RapidJSON's Pointer::Create, with the array padding bounded: a first pass
// walks the path without changing anything and refuses an index that would
// pad an array beyond the bound; the second pass builds the path.
Value* createPath(Value& root, const Pointer& pointer, Allocator& allocator) {
    const Pointer::Token* tokens = pointer.GetTokens();
    const std::size_t count = pointer.GetTokenCount();

    Value* existing = &root;  // null once the path leaves the existing values
    for (std::size_t i = 0; i < count; ++i) {
        const Pointer::Token& t = tokens[i];
        if (existing != nullptr && existing->IsArray() && isDash(t)) {
            existing = nullptr;
        } else if (t.index == rj::kPointerInvalidIndex || (existing != nullptr && existing->IsObject())) {
            existing = existing != nullptr && existing->IsObject() ? memberOf(*existing, t) : nullptr;
        } else {
            const rj::SizeType size = existing != nullptr && existing->IsArray() ? existing->Size() : 0;
            if (t.index < size) {
                existing = &(*existing)[t.index];
            } else if (t.index >= static_cast<rj::SizeType>(JsonDoc::kMaxPaddedArraySize)) {
                return nullptr;
            } else {
                existing = nullptr;
            }
        }
    }

    Value* v = &root;
    for (std::size_t i = 0; i < count; ++i) {
        const Pointer::Token& t = tokens[i];
        if (v->IsArray() && isDash(t)) {
            v->PushBack(Value().Move(), allocator);
            v = &(*v)[v->Size() - 1];
            continue;
        }
        if (t.index == rj::kPointerInvalidIndex) {
            if (!v->IsObject()) v->SetObject();
        } else if (!v->IsArray() && !v->IsObject()) {
            v->SetArray();
        }
        if (v->IsArray()) {
            if (t.index >= v->Size()) {
                v->Reserve(t.index + 1, allocator);
                while (t.index >= v->Size()) v->PushBack(Value().Move(), allocator);
            }
            v = &(*v)[t.index];
        } else if (Value* member = memberOf(*v, t)) {
            v = member;
        } else {
            v->AddMember(Value(t.name, t.length, allocator).Move(), Value().Move(), allocator);
            v = &v->MemberBegin()[v->MemberCount() - 1].value;
        }
    }
    return v;
}

// RapidJSON's Pointer::Get, with member names compared by length: its own
// lookup passes each token as a C string, so a name holding a NUL byte
// (written "\u0000" in the text) would be cut short there.
Value* resolvePath(Value& root, const Pointer& pointer, std::size_t* unresolved) {
    const Pointer::Token* tokens = pointer.GetTokens();
    Value* v = &root;
    for (std::size_t i = 0; i < pointer.GetTokenCount(); ++i) {
        const Pointer::Token& t = tokens[i];
        Value* next = nullptr;
        if (v->IsObject())
            next = memberOf(*v, t);
        else if (v->IsArray() && t.index != rj::kPointerInvalidIndex && t.index < v->Size())
            next = &(*v)[t.index];
        if (next == nullptr) {
            if (unresolved != nullptr) *unresolved = i;
            return nullptr;
        }
        v = next;
    }
    return v;
}

}  // namespace

JsonDoc::~JsonDoc() { destroy_document(); }

JsonDoc::JsonDoc(JsonDoc&& other) noexcept
    : JsonValue(other),
      m_document(other.m_document),
      m_parseError(other.m_parseError),
      m_errorOffset(other.m_errorOffset) {
    other.m_ref = nullptr;
    other.m_document = nullptr;
    other.m_parseError = JsonParseDocumentEmpty;
    other.m_errorOffset = -1;
}

JsonDoc& JsonDoc::operator=(JsonDoc&& other) noexcept {
    if (this != &other) {
        destroy_document();
        m_ref = std::exchange(other.m_ref, nullptr);
        m_document = std::exchange(other.m_document, nullptr);
        m_parseError = std::exchange(other.m_parseError, JsonParseDocumentEmpty);
        m_errorOffset = std::exchange(other.m_errorOffset, -1);
    }
    return *this;
}

void JsonDoc::recordParse(int code, std::size_t offset) {
    m_parseError = code;
    m_errorOffset = offset > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(offset);
}

bool JsonDoc::create_document() {
    Document* doc = documentOf(m_document);
    if (doc == nullptr) {
        try {
            doc = new Document();
        } catch (const std::bad_alloc&) {
            return false;
        }
        m_document = doc;
    }
    doc->SetNull();
    m_ref = static_cast<Value*>(doc);
    recordParse(JsonParseOk, 0);
    return true;
}

void JsonDoc::destroy_document() {
    delete documentOf(m_document);
    m_document = nullptr;
    m_ref = nullptr;
    m_parseError = JsonParseDocumentEmpty;
    m_errorOffset = -1;
}

namespace {

// The document's SAX handler with one check added: a number that came out
// as an infinity (RapidJSON's default-precision reader lets a mantissa and
// exponent overflow a double without an error) ends the parse.
class FiniteNumbers {
public:
    explicit FiniteNumbers(Document& doc) : m_doc(doc) {}
    bool overflowed() const { return m_overflowed; }

    bool Null() { return m_doc.Null(); }
    bool Bool(bool b) { return m_doc.Bool(b); }
    bool Int(int i) { return m_doc.Int(i); }
    bool Uint(unsigned u) { return m_doc.Uint(u); }
    bool Int64(std::int64_t i) { return m_doc.Int64(i); }
    bool Uint64(std::uint64_t u) { return m_doc.Uint64(u); }
    bool Double(double d) {
        if (!std::isfinite(d)) {
            m_overflowed = true;
            return false;
        }
        return m_doc.Double(d);
    }
    bool RawNumber(const char* text, rj::SizeType length, bool copy) { return m_doc.RawNumber(text, length, copy); }
    bool String(const char* text, rj::SizeType length, bool copy) { return m_doc.String(text, length, copy); }
    bool StartObject() { return m_doc.StartObject(); }
    bool Key(const char* text, rj::SizeType length, bool copy) { return m_doc.Key(text, length, copy); }
    bool EndObject(rj::SizeType count) { return m_doc.EndObject(count); }
    bool StartArray() { return m_doc.StartArray(); }
    bool EndArray(rj::SizeType count) { return m_doc.EndArray(count); }

private:
    Document& m_doc;
    bool m_overflowed = false;
};

struct ParseOutcome {
    int code;
    std::size_t offset;
};

// Parses `source` (NUL-terminated; in place when `insitu`) into `doc`. The
// root changes only when the parse succeeds. A number too large for a finite
// double fails with RapidJSON's number-too-big code at the number's offset,
// where its reader reports the handler's refusal. The iterative parser calls
// a text that starts with a closing bracket, a colon or a comma an empty
// document; the recursive parser, and so this layer, calls it an invalid
// value at the same offset.
template <unsigned Flags>
ParseOutcome parseInto(Document& doc, char* insitu, const char* source) {
    rj::ParseResult result;
    auto generate = [&](Document& target) {
        FiniteNumbers handler(target);
        rj::GenericReader<rj::UTF8<>, rj::UTF8<>> reader;
        if (insitu != nullptr) {
            rj::InsituStringStream stream(insitu);
            result = reader.Parse<Flags | rj::kParseInsituFlag>(stream, handler);
        } else {
            rj::StringStream stream(source);
            result = reader.Parse<Flags>(stream, handler);
        }
        if (result.Code() == rj::kParseErrorTermination && handler.overflowed())
            result.Set(rj::kParseErrorNumberTooBig, result.Offset());
        return !result.IsError();
    };
    doc.Populate(generate);
    int code = result.Code();
    if (code == rj::kParseErrorDocumentEmpty && source[result.Offset()] != '\0') code = rj::kParseErrorValueInvalid;
    return {code, result.Offset()};
}

}  // namespace

bool JsonDoc::parse(const std::string& text, bool text_is_utf8) {
    if (m_document == nullptr && !create_document()) return false;
    Document& doc = *documentOf(m_document);
    std::string converted;
    const char* source = text.c_str();  // a program text ends at its first NUL
    if (!text_is_utf8 && !isAscii(std::string_view(source))) {
        converted = gbk_to_utf8(source);
        source = converted.c_str();
    }
    const ParseOutcome outcome = parseInto<kParseFlags>(doc, nullptr, source);
    recordParse(outcome.code, outcome.offset);
    m_ref = static_cast<Value*>(&doc);
    return outcome.code == JsonParseOk;
}

bool JsonDoc::parse_in_situ(char* buffer) {
    if (m_document == nullptr && !create_document()) return false;
    Document& doc = *documentOf(m_document);
    char nothing[1] = {'\0'};
    if (buffer == nullptr) buffer = nothing;
    const ParseOutcome outcome = parseInto<kParseFlags>(doc, buffer, buffer);
    recordParse(outcome.code, outcome.offset);
    m_ref = static_cast<Value*>(&doc);
    return outcome.code == JsonParseOk;
}

int JsonDoc::parse_error() const { return m_document != nullptr ? m_parseError : JsonParseDocumentEmpty; }

int JsonDoc::error_offset() const { return m_document != nullptr ? m_errorOffset : -1; }

std::string JsonDoc::parse_error_text() const {
    const int code = parse_error();
    if (code == JsonParseOk) return {};
    return RAPIDJSON_NAMESPACE::GetParseError_En(static_cast<RAPIDJSON_NAMESPACE::ParseErrorCode>(code));
}

JsonAllocator JsonDoc::allocator() const {
    Document* doc = documentOf(m_document);
    return doc != nullptr ? toHandle(&doc->GetAllocator()) : nullptr;
}

JsonValue JsonDoc::create_by_pointer(std::string_view pointer, bool text_is_utf8) {
    Document* doc = documentOf(m_document);
    if (doc == nullptr) return {};
    // The empty pointer is the root; RapidJSON would read a byte past it.
    const Utf8Text text(pointer, text_is_utf8);
    if (text.size() == 0) return JsonValue(static_cast<Value*>(doc));
    const Pointer parsed(text.data(), text.size());
    if (!parsed.IsValid()) return {};
    Value* v = createPath(*doc, parsed, doc->GetAllocator());
    return v != nullptr ? JsonValue(v) : JsonValue();
}

JsonValue JsonDoc::get_by_pointer(std::string_view pointer, bool text_is_utf8, int* unresolved_token) const {
    Document* doc = documentOf(m_document);
    if (doc == nullptr) return {};
    // The empty pointer is the root; RapidJSON would read a byte past it.
    const Utf8Text text(pointer, text_is_utf8);
    if (text.size() == 0) return JsonValue(static_cast<Value*>(doc));
    const Pointer parsed(text.data(), text.size());
    if (!parsed.IsValid()) return {};
    std::size_t unresolved = 0;
    Value* v = resolvePath(*doc, parsed, &unresolved);
    if (v == nullptr) {
        if (unresolved_token != nullptr)
            *unresolved_token = unresolved > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(unresolved);
        return {};
    }
    return JsonValue(v);
}

JsonValue JsonDoc::get_by_pointer_with_default(std::string_view pointer, const JsonValue& default_value,
                                               bool text_is_utf8) {
    Document* doc = documentOf(m_document);
    const Value* fallback = asValue(default_value.handle());
    if (doc == nullptr || fallback == nullptr) return {};
    // The empty pointer is the root; RapidJSON would read a byte past it.
    const Utf8Text text(pointer, text_is_utf8);
    if (text.size() == 0) return JsonValue(static_cast<Value*>(doc));
    const Pointer parsed(text.data(), text.size());
    if (!parsed.IsValid()) return {};
    if (Value* existing = resolvePath(*doc, parsed, nullptr)) return JsonValue(existing);
    // The default may lie in this document, where building the path can move
    // it; it is copied aside before anything changes.
    Allocator scratch;
    Value copy;
    if (!deepCopy(*fallback, copy, scratch)) return {};
    Value* v = createPath(*doc, parsed, doc->GetAllocator());
    if (v == nullptr || !deepCopy(copy, *v, doc->GetAllocator())) return {};
    return JsonValue(v);
}

}  // namespace support
