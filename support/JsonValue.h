#pragma once
// JsonValue: a reference to one value of a JSON document (RapidJSON's
// GenericValue with its memory-pool allocator), and the text conversions of
// the JSON layer.
//
// Texts. Program text is GBK; everything inside the JSON library is UTF-8.
// Every operation that takes or returns a text converts at this boundary
// unless its `text_is_utf8` argument says the bytes are UTF-8 already. Texts
// keep their length, so a string holding "\u0000" reads back whole.
//
// Ownership. A JsonValue owns nothing: copying it copies the reference, and
// destroying it leaves the document alone. It stays valid while its document
// lives and the value is not removed, erased, moved away or replaced by a
// parse. A JsonValue whose reference is none is "empty"; every operation on an
// empty value answers a neutral result (false, 0, 0.0, -1 for get_type, empty
// text, an empty JsonValue) without touching anything, so a pointer lookup and
// a read chain without tests in between. The same neutral results answer an
// operation on a value of the wrong kind (a member operation on a non-object,
// an element operation on a non-array, get_string on a non-string) and an
// operation given an empty argument or no allocator.
//
// Numbers. NaN and infinities have no JSON form. The setters and the add and
// push operations refuse them (empty result, nothing changed) and a parse
// fails on a number too large for a finite double, so a document only ever
// holds values that it can write.
//
// Allocators. Operations that store strings or add members and elements take
// the allocator of the document that holds the receiver (JsonDoc::allocator);
// strings and names are copied into it, so the caller's texts may go right
// after the call. Values moved in (add_member, push_back, swap) must have been
// built with that same allocator, as RapidJSON requires.
//
// Free-standing values. create() makes a value outside any document, which
// this JsonValue owns until destroy(). It carries its own pool allocator,
// available from allocator(), for the strings and nodes built into it; the
// pool is released by destroy(). add_member and push_back copy (rather than
// move) a free-standing value given to them, so a document never points into
// a pool that destroy() releases; swap refuses to exchange one with another
// value. Copies of the JsonValue share the value, and destroy() through any of
// them releases it for all. destroy() on a reference into a document only
// drops the reference.
//
// Depth. Reading, serialising (to_string, accept) and copying (copy_from,
// get_by_pointer_with_default) walk values with an explicit stack, never by
// recursion, so values of any depth, whether parsed or built with
// JsonDoc::create_by_pointer, are handled without risk to the call stack.
// Operations that would make a value contain itself (moving a value into its
// own descendant, swapping a value with one inside it) are refused.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace support {

class JsonWriter;

// Type codes of get_type and create: RapidJSON's Type numbering plus one code
// for an empty reference.
enum JsonType : int {
    JsonTypeEmpty = -1,
    JsonTypeNull = 0,
    JsonTypeFalse = 1,
    JsonTypeTrue = 2,
    JsonTypeObject = 3,
    JsonTypeArray = 4,
    JsonTypeString = 5,
    JsonTypeNumber = 6,
};

// Opaque handle to a document's (or a free-standing value's) allocator; none
// is nullptr. Only the JSON layer looks inside.
struct JsonAllocatorOpaque;
using JsonAllocator = JsonAllocatorOpaque*;

// GBK (or `source_code_page`) text to UTF-8, and UTF-8 (or `source_code_page`)
// text to GBK. Empty text when the code page is unknown; never an error.
std::string gbk_to_utf8(std::string_view text, unsigned source_code_page = 936);
std::string utf8_to_gbk(std::string_view text, unsigned source_code_page = 65001);

class JsonValue {
public:
    JsonValue() = default;
    explicit JsonValue(void* handle) : m_ref(handle) {}
    ~JsonValue() = default;
    JsonValue(const JsonValue&) = default;
    JsonValue& operator=(const JsonValue&) = default;

    // The raw reference (a RapidJSON value address), or nullptr.
    void* handle() const { return m_ref; }
    void set_handle(void* handle) { m_ref = handle; }
    // Makes a free-standing value of type code 0..6 (a number is 0, a string
    // empty) and refers to it; false for another code or without memory. A
    // value this JsonValue referred to before is not released.
    bool create(int type);
    // Releases a free-standing value made by create(); drops any other
    // reference. Empty afterwards.
    void destroy();
    // The own allocator of a free-standing value; none for a reference into a
    // document (use JsonDoc::allocator there).
    JsonAllocator allocator() const;

    int get_type() const;
    bool is_null() const;
    bool is_false() const;
    bool is_true() const;
    bool is_bool() const;
    bool is_object() const;
    bool is_array() const;
    bool is_number() const;
    bool is_int() const;
    bool is_uint() const;
    bool is_int64() const;
    bool is_uint64() const;
    bool is_double() const;
    bool is_string() const;
    bool is_lossless_double() const;
    bool is_float() const;
    bool is_lossless_float() const;

    JsonValue set_null();
    // True only for the literal true.
    bool get_bool() const;
    JsonValue set_bool(bool value);

    JsonValue set_object();
    int member_count() const;
    bool is_object_empty() const;
    // Fills `names` (converted unless text_is_utf8) and `values` with the
    // members in order, either list may be null; yields the member count.
    // Both lists are emptied first, also when the value is not an object.
    int get_members(std::vector<std::string>* names, std::vector<JsonValue>* values, bool text_is_utf8 = false) const;
    bool has_member(std::string_view name, bool text_is_utf8 = false) const;
    // The value of the first member of that name.
    JsonValue find_member(std::string_view name, bool text_is_utf8 = false) const;
    // Appends a member (names are not checked for duplicates) and yields the
    // object. `value` is moved in and becomes null.
    JsonValue add_member(std::string_view name, JsonValue value, JsonAllocator allocator, bool text_is_utf8 = false);
    JsonValue add_member_null(std::string_view name, JsonAllocator allocator, bool text_is_utf8 = false);
    JsonValue add_member_bool(std::string_view name, bool value, JsonAllocator allocator, bool text_is_utf8 = false);
    JsonValue add_member_int(std::string_view name, int value, JsonAllocator allocator, bool text_is_utf8 = false);
    JsonValue add_member_int64(std::string_view name, std::int64_t value, JsonAllocator allocator,
                               bool text_is_utf8 = false);
    JsonValue add_member_float(std::string_view name, float value, JsonAllocator allocator, bool text_is_utf8 = false);
    JsonValue add_member_double(std::string_view name, double value, JsonAllocator allocator,
                                bool text_is_utf8 = false);
    // text_is_utf8 covers both the name and the string.
    JsonValue add_member_string(std::string_view name, std::string_view value, JsonAllocator allocator,
                                bool text_is_utf8 = false);
    JsonValue add_member_array(std::string_view name, JsonAllocator allocator, bool text_is_utf8 = false);
    JsonValue add_member_object(std::string_view name, JsonAllocator allocator, bool text_is_utf8 = false);
    void remove_all_members();
    // Removes the first member of that name; the last member moves into its
    // place. False when there is none.
    bool remove_member(std::string_view name, bool text_is_utf8 = false);
    // Removes the first member of that name, keeping the order of the rest.
    bool erase_member(std::string_view name, bool text_is_utf8 = false);

    JsonValue set_array();
    int size() const;
    bool is_empty() const;
    void clear();
    // Element `index` (0-based); empty when out of range.
    JsonValue get_at(int index) const;
    // Appends `value`, which is moved in and becomes null; yields the array.
    JsonValue push_back(JsonValue value, JsonAllocator allocator);
    JsonValue push_back_null(JsonAllocator allocator);
    JsonValue push_back_bool(bool value, JsonAllocator allocator);
    JsonValue push_back_int(int value, JsonAllocator allocator);
    JsonValue push_back_int64(std::int64_t value, JsonAllocator allocator);
    JsonValue push_back_float(float value, JsonAllocator allocator);
    JsonValue push_back_double(double value, JsonAllocator allocator);
    JsonValue push_back_string(std::string_view value, JsonAllocator allocator, bool text_is_utf8 = false);
    JsonValue push_back_object(JsonAllocator allocator);
    JsonValue push_back_array(JsonAllocator allocator);
    // Removes the last element and yields the array; empty (and no change)
    // when the array has no element.
    JsonValue pop_back();
    // Removes `count` elements from `index` (a count of 0 removes one) and
    // yields the element now at `index`, which is empty when the erased range
    // reached the end. A range outside the array changes nothing and yields
    // empty.
    JsonValue erase(int index, int count);

    // Integer reads: the number as a 64-bit integer (a double truncated toward
    // zero; NaN, infinities and doubles outside the 64-bit range read as 0),
    // delivered as its low 32 bits: 4294967297 reads 1, -1 reads -1.
    int get_int() const;
    int get_int64() const;
    // Integers are converted to double.
    double get_double() const;
    float get_float() const;
    JsonValue set_int(int value);
    JsonValue set_int64(std::int64_t value);
    JsonValue set_double(double value);
    JsonValue set_float(float value);

    // The string's bytes, converted to GBK unless text_is_utf8; characters
    // GBK lacks come out as "?".
    std::string get_string(bool text_is_utf8 = false) const;
    // Copies the text into the allocator.
    JsonValue set_string(std::string_view text, JsonAllocator allocator, bool text_is_utf8 = false);
    // Exchanges the contents of the two values; yields the receiver.
    JsonValue swap(JsonValue other);
    // Makes the receiver a deep copy of `other` in `allocator`; `other` may
    // be the receiver's ancestor or descendant.
    JsonValue copy_from(JsonValue other, JsonAllocator allocator);
    // Writes the value through the writer as one JSON value; false (with
    // the writer's output cut short) when the writer cannot take it where it
    // stands.
    bool accept(JsonWriter& writer) const;
    // Compact JSON text (RapidJSON's Writer output), converted to GBK unless
    // text_is_utf8; empty when the value cannot be written (a string too long
    // for the writer).
    std::string to_string(bool text_is_utf8 = false) const;

protected:
    void* m_ref = nullptr;
};

}  // namespace support
