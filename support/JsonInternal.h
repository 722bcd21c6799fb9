#pragma once
// Private to the JSON layer: the one header that includes RapidJSON, and the
// pieces the layer's classes share (text boundary, iterative tree walk, deep
// copy, the state-checked writer). Nothing outside support/Json*.cpp (and the
// JSON fuzzer, which compares against the library directly) includes it.
//
// RapidJSON is compiled here into a namespace of its own, so that a program
// that also uses RapidJSON directly (the benchmark's peer) links two separate
// instantiations instead of two different bodies under one name.
//
// RapidJSON states its preconditions as assertions and goes on into undefined
// behaviour when one is violated and assertions are compiled out. The layer
// tests every precondition before it calls the library. Debug builds, the
// sanitizer builds and the fuzz targets (SUPPORT_JSON_CHECKED) keep every
// assertion and stop with a message when one fails, so the tests and the
// fuzzer catch a precondition the layer missed; release builds compile them
// out, since they sit in the parser's innermost loops and double its time.

#include "support/JsonValue.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace support::json_detail {
[[noreturn]] void assertionFailed(const char* expression, const char* file, int line);
}  // namespace support::json_detail

#if !defined(NDEBUG) || defined(SUPPORT_JSON_CHECKED)
#define RAPIDJSON_ASSERT(x) \
    ((x) ? static_cast<void>(0) : ::support::json_detail::assertionFailed(#x, __FILE__, __LINE__))
#else
#define RAPIDJSON_ASSERT(x) static_cast<void>(0)
#endif
#define RAPIDJSON_NAMESPACE support_rapidjson
#define RAPIDJSON_NAMESPACE_BEGIN namespace support_rapidjson {
#define RAPIDJSON_NAMESPACE_END }

#include <rapidjson/document.h>
#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace support::json_detail {

namespace rj = ::support_rapidjson;
using Allocator = rj::MemoryPoolAllocator<>;
using Value = rj::GenericValue<rj::UTF8<>, Allocator>;
using Document = rj::GenericDocument<rj::UTF8<>, Allocator>;
using Pointer = rj::GenericPointer<Value>;
using StringBuffer = rj::StringBuffer;

// Parse flags of every document parse. The iterative parser keeps its state
// on the heap, so nesting depth is bounded by memory, not by the call stack.
// Numbers are read with RapidJSON's default precision, which can miss the
// nearest double by a few units in the last place for long numbers; its
// full-precision reader is not used because in this RapidJSON version it
// overflows its significand on some inputs (a 34-digit number starting with
// 18446744073709551615 normalises a zero significand, which is undefined).
constexpr unsigned kParseFlags = rj::kParseIterativeFlag;

// Strings and names are at most this long: RapidJSON's lengths are 32-bit.
constexpr std::size_t kMaxStringLength = 0xFFFFFFFEu;
// RapidJSON's writer reserves 6 bytes per input byte in 32-bit arithmetic;
// longer strings would overflow that reservation, so they are not written.
constexpr std::size_t kMaxWritableStringLength = (0xFFFFFFFFu - 2) / 6;

inline Value* asValue(void* handle) { return static_cast<Value*>(handle); }
inline Allocator* asAllocator(JsonAllocator handle) { return reinterpret_cast<Allocator*>(handle); }
inline JsonAllocator toHandle(Allocator* allocator) { return reinterpret_cast<JsonAllocator>(allocator); }

// A text on its way into RapidJSON: the caller's bytes when they are UTF-8
// already or plain ASCII (which GBK and UTF-8 share), otherwise the converted
// copy. data() is never null, as RapidJSON's string references require.
class Utf8Text {
public:
    Utf8Text(std::string_view text, bool textIsUtf8);
    const char* data() const { return m_view.empty() ? "" : m_view.data(); }
    std::size_t size() const { return m_view.size(); }
    rj::SizeType length() const { return static_cast<rj::SizeType>(m_view.size()); }
    bool fits() const { return m_view.size() <= kMaxStringLength; }
    rj::GenericStringRef<char> ref() const { return rj::StringRef(data(), length()); }

private:
    std::string m_storage;
    std::string_view m_view;
};

// UTF-8 bytes from RapidJSON on their way out: unchanged or converted to GBK.
std::string fromUtf8(std::string_view utf8, bool textIsUtf8);

// Sends the SAX events of `root` to `handler` in document order, like
// Value::Accept, but with an explicit stack instead of recursion, so that any
// depth the parser or the pointer operations can build is walked safely.
// Stops at the first event the handler refuses and yields false.
template <typename Handler>
bool walk(const Value& root, Handler& handler) {
    struct Frame {
        const Value* value;
        rj::SizeType next;
    };
    std::vector<Frame> stack;
    const Value* current = &root;
    for (;;) {
        switch (current->GetType()) {
        case rj::kNullType:
            if (!handler.Null()) return false;
            break;
        case rj::kFalseType:
            if (!handler.Bool(false)) return false;
            break;
        case rj::kTrueType:
            if (!handler.Bool(true)) return false;
            break;
        case rj::kStringType:
            if (!handler.String(current->GetString(), current->GetStringLength(), true)) return false;
            break;
        case rj::kNumberType:
            if (current->IsDouble()) {
                if (!handler.Double(current->GetDouble())) return false;
            } else if (current->IsInt()) {
                if (!handler.Int(current->GetInt())) return false;
            } else if (current->IsUint()) {
                if (!handler.Uint(current->GetUint())) return false;
            } else if (current->IsInt64()) {
                if (!handler.Int64(current->GetInt64())) return false;
            } else if (!handler.Uint64(current->GetUint64())) {
                return false;
            }
            break;
        case rj::kObjectType:
            if (!handler.StartObject()) return false;
            stack.push_back({current, 0});
            break;
        case rj::kArrayType:
            if (!handler.StartArray()) return false;
            stack.push_back({current, 0});
            break;
        }
        // Find the next value to emit, closing every container that is done.
        current = nullptr;
        while (!stack.empty() && current == nullptr) {
            Frame& top = stack.back();
            if (top.value->IsObject()) {
                if (top.next < top.value->MemberCount()) {
                    const auto& member = top.value->MemberBegin()[top.next++];
                    if (!handler.Key(member.name.GetString(), member.name.GetStringLength(), true)) return false;
                    current = &member.value;
                } else {
                    const rj::SizeType count = top.value->MemberCount();
                    stack.pop_back();
                    if (!handler.EndObject(count)) return false;
                }
            } else {
                if (top.next < top.value->Size()) {
                    current = &(*top.value)[top.next++];
                } else {
                    const rj::SizeType count = top.value->Size();
                    stack.pop_back();
                    if (!handler.EndArray(count)) return false;
                }
            }
        }
        if (current == nullptr) return true;
    }
}

// A deep copy of `source` with every string and node in `allocator`. The copy
// is complete before `target` changes, so `source` may contain `target` or lie
// inside it. Built without recursion.
bool deepCopy(const Value& source, Value& target, Allocator& allocator);

// True when `needle` is `root` or lies anywhere inside it.
bool contains(const Value& root, const Value* needle);

// The value of the first member named `name` (UTF-8 bytes), or nullptr.
// Members are reached by index throughout the layer: RapidJSON's member
// iterators compare ambiguously under C++20's rewritten operators.
Value* findMember(Value& object, std::string_view name);

// RapidJSON's compact writer with the checks it leaves to assertions: each
// event is refused (false, nothing written) unless it is valid where the
// writer stands, so no input can trip the library's assertions or produce
// text that is not JSON.
class CheckedWriter : public rj::Writer<StringBuffer> {
public:
    using Base = rj::Writer<StringBuffer>;
    CheckedWriter(StringBuffer& buffer, std::size_t levelDepth) : Base(buffer, nullptr, levelDepth) {}

    // True when a value of `type` may be written next: at the root only once,
    // in an object's name position only a string.
    bool accepts(rj::Type type) const {
        if (level_stack_.Empty()) return !hasRoot_;
        const Level* top = level_stack_.template Top<Level>();
        if (!top->inArray && top->valueCount % 2 == 0) return type == rj::kStringType;
        return true;
    }
    // True when the innermost open container is an array (or an object with
    // no name waiting for its value) and may be closed.
    bool canEnd(bool array) const {
        if (level_stack_.Empty()) return false;
        const Level* top = level_stack_.template Top<Level>();
        return top->inArray == array && (array || top->valueCount % 2 == 0);
    }
    void flushStream() { os_->Flush(); }

    bool Null() { return accepts(rj::kNullType) && Base::Null(); }
    bool Bool(bool b) { return accepts(b ? rj::kTrueType : rj::kFalseType) && Base::Bool(b); }
    bool Int(int i) { return accepts(rj::kNumberType) && Base::Int(i); }
    bool Uint(unsigned u) { return accepts(rj::kNumberType) && Base::Uint(u); }
    bool Int64(std::int64_t i) { return accepts(rj::kNumberType) && Base::Int64(i); }
    bool Uint64(std::uint64_t u) { return accepts(rj::kNumberType) && Base::Uint64(u); }
    // NaN and infinities have no JSON form; RapidJSON would fail only after
    // writing the separator, so they are refused before anything is written.
    bool Double(double d) {
        return accepts(rj::kNumberType) && !rj::internal::Double(d).IsNanOrInf() && Base::Double(d);
    }
    bool String(const char* s, rj::SizeType length, bool copy = true) {
        return accepts(rj::kStringType) && length <= kMaxWritableStringLength && Base::String(s, length, copy);
    }
    bool Key(const char* s, rj::SizeType length, bool copy = true) { return String(s, length, copy); }
    // Written as RapidJSON writes a raw number: as a quoted string.
    bool RawNumber(const char* s, rj::SizeType length) {
        return accepts(rj::kNumberType) && length <= kMaxWritableStringLength && Base::RawNumber(s, length, true);
    }
    bool RawValue(std::string_view json, rj::Type type) {
        return accepts(type) && json.find('\0') == std::string_view::npos &&
               Base::RawValue(json.empty() ? "" : json.data(), json.size(), type);
    }
    bool StartObject() { return accepts(rj::kObjectType) && Base::StartObject(); }
    bool EndObject(rj::SizeType count = 0) { return canEnd(false) && Base::EndObject(count); }
    bool StartArray() { return accepts(rj::kArrayType) && Base::StartArray(); }
    bool EndArray(rj::SizeType count = 0) { return canEnd(true) && Base::EndArray(count); }
};

}  // namespace support::json_detail
