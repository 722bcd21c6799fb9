/*
 * Implements JSON values as plain references into RapidJSON trees, plus tree helpers the layer
 * shares. Methods turn the stored handle into a Value, test that it exists and has the needed
 * type, and yield an empty result, false or zero when it does not. Additions to objects and arrays
 * go through addMember() or pushBack(), which take a small function that builds the new value
 * before the receiver changes. Values made by create() are kept in a registry guarded by a mutex
 * until destroy() releases them; destroy() on another reference merely clears it.
 */
#include "support/JsonValue.h"

#include "support/Encoding.h"
#include "support/JsonInternal.h"
#include "support/JsonWriter.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_map>

namespace support {

std::string gbk_to_utf8(std::string_view text, unsigned source_code_page) {
    return convertCodePage(text, source_code_page, CodePageUtf8);
}

std::string utf8_to_gbk(std::string_view text, unsigned source_code_page) {
    return convertCodePage(text, source_code_page, CodePageGbk);
}

namespace json_detail {

void assertionFailed(const char* expression, const char* file, int line) {
    std::fprintf(stderr, "JSON layer: RapidJSON precondition violated: %s (%s:%d)\n", expression, file, line);
    std::abort();
}

Utf8Text::Utf8Text(std::string_view text, bool textIsUtf8) {
    if (textIsUtf8 || isAscii(text)) {
        m_view = text;
    } else {
        // The view points into this object's own storage, so a Utf8Text must stay where it was
        // built; a copy's view would still refer to the original. In the other branch the caller's
        // bytes are borrowed and must outlive the object.
        m_storage = gbk_to_utf8(text);
        m_view = m_storage;
    }
}

std::string fromUtf8(std::string_view utf8, bool textIsUtf8) {
    return textIsUtf8 ? std::string(utf8) : utf8_to_gbk(utf8);
}

bool deepCopy(const Value& source, Value& target, Allocator& allocator) {
    // A document used as a SAX handler builds values on its own heap stack
    // and sizes every node exactly; handed an outside allocator, it puts every
    // node and string there and owns none of it.
    Document builder(&allocator);
    bool complete = false;
    // Populate() takes the built root off the builder's stack only when this function returns
    // true, and its own result does not tell; `complete` carries the outcome out.
    auto generate = [&source, &complete](Document& handler) { return complete = walk(source, handler); };
    builder.Populate(generate);
    if (!complete) return false;
    static_cast<Value&>(target) = static_cast<Value&>(builder);
    return true;
}

// Member names are not visited, only values, and identity is by address, so an equal value
// elsewhere does not match. A miss costs a visit to each value under `root`.
bool contains(const Value& root, const Value* needle) {
    std::vector<const Value*> pending{&root};
    while (!pending.empty()) {
        const Value* v = pending.back();
        pending.pop_back();
        if (v == needle) return true;
        if (v->IsObject()) {
            const auto members = v->MemberBegin();
            for (rj::SizeType i = 0; i < v->MemberCount(); ++i) pending.push_back(&members[i].value);
        } else if (v->IsArray()) {
            for (rj::SizeType i = 0; i < v->Size(); ++i) pending.push_back(&(*v)[i]);
        }
    }
    return false;
}

// `object` must be an object already; find_member() makes sure of that through objectOf(). Names
// match by length and bytes, so a NUL inside a name counts.
Value* findMember(Value& object, std::string_view name) {
    const auto members = object.MemberBegin();
    for (rj::SizeType i = 0; i < object.MemberCount(); ++i) {
        const Value& key = members[i].name;
        // memcmp() must not be given a null pointer, which an empty view may hold, so empty names
        // match on length alone.
        if (key.GetStringLength() == name.size() &&
            (name.empty() || std::memcmp(key.GetString(), name.data(), name.size()) == 0))
            return &members[i].value;
    }
    return nullptr;
}

}  // namespace json_detail

using namespace json_detail;

namespace {

// Free-standing values made by JsonValue::create, with their own pools. The
// registry lets destroy() tell them from references into documents, which it
// must never free.
struct FreeValue {
    // Declared before `value` so that it is destroyed after it: the value's nodes and strings live
    // in this pool.
    Allocator pool;
    Value value;
    explicit FreeValue(rj::Type type) : value(type) {}
};

std::mutex freeValuesMutex;
std::unordered_map<const Value*, FreeValue*> freeValues;
std::atomic<std::size_t> freeValueCount{0};

FreeValue* findFreeValue(const Value* value) {
    // A count of 0 spares the mutex. Relaxed order suffices: whoever received a live value from
    // another thread by proper synchronisation also sees its increment, so the count reads at
    // least 1.
    if (value == nullptr || freeValueCount.load(std::memory_order_relaxed) == 0) return nullptr;
    std::lock_guard lock(freeValuesMutex);
    auto it = freeValues.find(value);
    return it == freeValues.end() ? nullptr : it->second;
}

// RapidJSON's member functions require an object; a null result here stands for both an empty
// handle and a wrong type.
Value* objectOf(void* handle) {
    Value* v = asValue(handle);
    return v != nullptr && v->IsObject() ? v : nullptr;
}

Value* arrayOf(void* handle) {
    Value* v = asValue(handle);
    return v != nullptr && v->IsArray() ? v : nullptr;
}

// Takes `source` out for a move into `receiver`: the moved value leaves its
// place (null) before the receiver grows, so no reallocation can alias it. A
// free-standing value is copied into `allocator` instead, so the receiver
// never points into a pool that its destroy() releases. Refused when the
// receiver lies inside `source`, which would make a value contain itself.
bool takeForMove(Value* source, const Value* receiver, Allocator& allocator, Value& out) {
    // contains() also reports `source` itself, so adding a container to itself is refused as well.
    // The check walks the whole of `source`, so a move costs time in proportion to its size.
    if (source == nullptr || contains(*source, receiver)) return false;
    if (findFreeValue(source) != nullptr) {
        if (!deepCopy(*source, out, allocator)) return false;
        source->SetNull();
        return true;
    }
    out = *source;  // RapidJSON's assignment moves; the source becomes null
    return true;
}

// Appends a member whose value `make` builds in the receiver's allocator.
template <typename Make>
JsonValue addMember(void* self, std::string_view name, JsonAllocator allocator, bool textIsUtf8, Make make) {
    Value* object = objectOf(self);
    Allocator* pool = asAllocator(allocator);
    if (object == nullptr || pool == nullptr) return {};
    // The name is converted and measured before `make` runs, because `make` may empty the caller's
    // value; a refused name thus leaves that value whole.
    const Utf8Text key(name, textIsUtf8);
    if (!key.fits()) return {};
    Value value;
    if (!make(value, *pool)) return {};
    Value keyValue(key.data(), key.length(), *pool);
    // AddMember() does not look for an existing member of that name: a second "a" is appended, and
    // lookups keep finding the first. The result refers to the object, not to the new member.
    object->AddMember(keyValue, value, *pool);
    return JsonValue(self);
}

// Counterpart of addMember() for arrays: the element is complete before PushBack() may move the
// array's storage, after which earlier references to elements are stale. Yields the array itself.
template <typename Make>
JsonValue pushBack(void* self, JsonAllocator allocator, Make make) {
    Value* array = arrayOf(self);
    Allocator* pool = asAllocator(allocator);
    if (array == nullptr || pool == nullptr) return {};
    Value value;
    if (!make(value, *pool)) return {};
    array->PushBack(value, *pool);
    return JsonValue(self);
}

// A number or bool value. NaN and infinities have no JSON form: they are
// refused, so no document ever holds a value it cannot write.
template <typename T>
auto scalar(T v) {
    return [v](Value& out, Allocator&) {
        if constexpr (std::is_floating_point_v<T>) {
            if (!std::isfinite(v)) return false;
        }
        out = Value(v);
        return true;
    };
}

auto stringOf(std::string_view text, bool textIsUtf8) {
    // Captures the view, not the bytes; this works because addMember() and pushBack() call the
    // function before they return. SetString() with a pool copies the text, so `utf8` may end
    // here.
    return [text, textIsUtf8](Value& out, Allocator& pool) {
        const Utf8Text utf8(text, textIsUtf8);
        if (!utf8.fits()) return false;
        out.SetString(utf8.data(), utf8.length(), pool);
        return true;
    };
}

auto emptyOf(rj::Type type) {
    return [type](Value& out, Allocator&) {
        out = Value(type);
        return true;
    };
}

// The number as a 64-bit integer, delivered as its low 32 bits.
int lowBits(const Value* v) {
    if (v == nullptr || !v->IsNumber()) return 0;
    std::uint64_t bits;
    // Integers up to 9223372036854775807 take this branch, larger ones the unsigned branch.
    // 4294967297 gives 1, and 18446744073709551615 gives -1.
    if (v->IsInt64()) {
        bits = static_cast<std::uint64_t>(v->GetInt64());
    } else if (v->IsUint64()) {
        bits = v->GetUint64();
    } else {
        const double d = v->GetDouble();
        // Converting a double outside the int64 range is undefined, so 1e19 gives 0; the negated
        // form also catches NaN. Inside the range the fraction is cut off: 3.9 gives 3.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return 0;
        bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(d));
    }
    return static_cast<int>(static_cast<std::uint32_t>(bits));
}

// An empty handle fails every test, is_null() included, which is how an empty JsonValue differs
// from a JSON null.
template <typename Test>
bool test(void* handle, Test t) {
    const Value* v = asValue(handle);
    return v != nullptr && t(*v);
}

}  // namespace

bool JsonValue::create(int type) {
    if (type < rj::kNullType || type > rj::kNumberType) return false;
    auto* made = new (std::nothrow) FreeValue(static_cast<rj::Type>(type));
    if (made == nullptr) return false;
    {
        std::lock_guard lock(freeValuesMutex);
        // The key is the address of the value inside the heap object, which stays the same until
        // destroy(). Only this root is registered, so a reference to something inside it is not
        // found.
        freeValues.emplace(&made->value, made);
        freeValueCount.fetch_add(1, std::memory_order_relaxed);
    }
    m_ref = &made->value;
    return true;
}

void JsonValue::destroy() {
    // The lookup takes and releases the mutex itself, so it must come before the lock below. Other
    // copies of this reference dangle once the value is deleted.
    if (FreeValue* made = findFreeValue(asValue(m_ref))) {
        {
            std::lock_guard lock(freeValuesMutex);
            freeValues.erase(&made->value);
            freeValueCount.fetch_sub(1, std::memory_order_relaxed);
        }
        delete made;
    }
    m_ref = nullptr;
}

// Yields a pool only for the root of a free-standing value; a reference into a document, or to a
// part of a free-standing value, gives none.
JsonAllocator JsonValue::allocator() const {
    FreeValue* made = findFreeValue(asValue(m_ref));
    return made != nullptr ? toHandle(&made->pool) : nullptr;
}

int JsonValue::get_type() const {
    const Value* v = asValue(m_ref);
    return v != nullptr ? static_cast<int>(v->GetType()) : JsonTypeEmpty;
}

bool JsonValue::is_null() const {
    return test(m_ref, [](const Value& v) { return v.IsNull(); });
}
bool JsonValue::is_false() const {
    return test(m_ref, [](const Value& v) { return v.IsFalse(); });
}
bool JsonValue::is_true() const {
    return test(m_ref, [](const Value& v) { return v.IsTrue(); });
}
bool JsonValue::is_bool() const {
    return test(m_ref, [](const Value& v) { return v.IsBool(); });
}
bool JsonValue::is_object() const {
    return test(m_ref, [](const Value& v) { return v.IsObject(); });
}
bool JsonValue::is_array() const {
    return test(m_ref, [](const Value& v) { return v.IsArray(); });
}
bool JsonValue::is_number() const {
    return test(m_ref, [](const Value& v) { return v.IsNumber(); });
}
// The integer tests overlap, since they ask whether the value fits: 5 passes is_int, is_uint,
// is_int64 and is_uint64, -5 only the signed two, and 3000000000 all but is_int.
bool JsonValue::is_int() const {
    return test(m_ref, [](const Value& v) { return v.IsInt(); });
}
bool JsonValue::is_uint() const {
    return test(m_ref, [](const Value& v) { return v.IsUint(); });
}
bool JsonValue::is_int64() const {
    return test(m_ref, [](const Value& v) { return v.IsInt64(); });
}
bool JsonValue::is_uint64() const {
    return test(m_ref, [](const Value& v) { return v.IsUint64(); });
}
bool JsonValue::is_double() const {
    return test(m_ref, [](const Value& v) { return v.IsDouble(); });
}
bool JsonValue::is_string() const {
    return test(m_ref, [](const Value& v) { return v.IsString(); });
}
bool JsonValue::is_lossless_double() const {
    return test(m_ref, [](const Value& v) { return v.IsLosslessDouble(); });
}
// A range test on stored doubles: 0.1 passes although a float cannot hold it exactly, and 1e39
// fails. is_lossless_float() demands exactness, so there 0.1 fails and 0.5 passes.
bool JsonValue::is_float() const {
    return test(m_ref, [](const Value& v) { return v.IsFloat(); });
}
bool JsonValue::is_lossless_float() const {
    return test(m_ref, [](const Value& v) { return v.IsLosslessFloat(); });
}

JsonValue JsonValue::set_null() {
    Value* v = asValue(m_ref);
    if (v == nullptr) return {};
    v->SetNull();
    return *this;
}

bool JsonValue::get_bool() const { return is_true(); }

JsonValue JsonValue::set_bool(bool value) {
    Value* v = asValue(m_ref);
    if (v == nullptr) return {};
    v->SetBool(value);
    return *this;
}

JsonValue JsonValue::set_object() {
    Value* v = asValue(m_ref);
    if (v == nullptr) return {};
    v->SetObject();
    return *this;
}

int JsonValue::member_count() const {
    const Value* v = objectOf(m_ref);
    return v != nullptr ? static_cast<int>(v->MemberCount()) : 0;
}

bool JsonValue::is_object_empty() const {
    const Value* v = objectOf(m_ref);
    return v != nullptr && v->ObjectEmpty();
}

int JsonValue::get_members(std::vector<std::string>* names, std::vector<JsonValue>* values, bool text_is_utf8) const {
    // Cleared before the type test, so a value that is no object leaves both lists empty.
    if (names != nullptr) names->clear();
    if (values != nullptr) values->clear();
    Value* v = objectOf(m_ref);
    if (v == nullptr) return 0;
    if (names != nullptr) names->reserve(v->MemberCount());
    if (values != nullptr) values->reserve(v->MemberCount());
    const auto members = v->MemberBegin();
    for (rj::SizeType i = 0; i < v->MemberCount(); ++i) {
        const Value& name = members[i].name;
        if (names != nullptr)
            names->push_back(fromUtf8(std::string_view(name.GetString(), name.GetStringLength()), text_is_utf8));
        // A reference into the object's member storage, at the same index as its name; adding
        // members later may move that storage and leave it stale.
        if (values != nullptr) values->emplace_back(&members[i].value);
    }
    return static_cast<int>(v->MemberCount());
}

// A member whose value is null still counts as present, because find_member() then yields a
// reference to that null.
bool JsonValue::has_member(std::string_view name, bool text_is_utf8) const {
    return find_member(name, text_is_utf8).handle() != nullptr;
}

JsonValue JsonValue::find_member(std::string_view name, bool text_is_utf8) const {
    Value* v = objectOf(m_ref);
    if (v == nullptr) return {};
    const Utf8Text key(name, text_is_utf8);
    if (!key.fits()) return {};
    Value* found = findMember(*v, std::string_view(key.data(), key.size()));
    return found != nullptr ? JsonValue(found) : JsonValue();
}

JsonValue JsonValue::add_member(std::string_view name, JsonValue value, JsonAllocator allocator, bool text_is_utf8) {
    Value* source = asValue(value.handle());
    const Value* receiver = asValue(m_ref);
    // This moves the value: adding member "a" of one object to another leaves "a": null in the
    // first.
    return addMember(m_ref, name, allocator, text_is_utf8, [source, receiver](Value& out, Allocator& pool) {
        return takeForMove(source, receiver, pool, out);
    });
}

JsonValue JsonValue::add_member_null(std::string_view name, JsonAllocator allocator, bool text_is_utf8) {
    return addMember(m_ref, name, allocator, text_is_utf8, emptyOf(rj::kNullType));
}

JsonValue JsonValue::add_member_bool(std::string_view name, bool value, JsonAllocator allocator, bool text_is_utf8) {
    return addMember(m_ref, name, allocator, text_is_utf8, scalar(value));
}

JsonValue JsonValue::add_member_int(std::string_view name, int value, JsonAllocator allocator, bool text_is_utf8) {
    return addMember(m_ref, name, allocator, text_is_utf8, scalar(value));
}

JsonValue JsonValue::add_member_int64(std::string_view name, std::int64_t value, JsonAllocator allocator,
                                      bool text_is_utf8) {
    return addMember(m_ref, name, allocator, text_is_utf8, scalar(value));
}

JsonValue JsonValue::add_member_float(std::string_view name, float value, JsonAllocator allocator, bool text_is_utf8) {
    // The widening is exact, so the stored double shows the float's own rounding: 0.1f is written
    // as 0.10000000149011612.
    return addMember(m_ref, name, allocator, text_is_utf8, scalar(static_cast<double>(value)));
}

JsonValue JsonValue::add_member_double(std::string_view name, double value, JsonAllocator allocator,
                                       bool text_is_utf8) {
    return addMember(m_ref, name, allocator, text_is_utf8, scalar(value));
}

JsonValue JsonValue::add_member_string(std::string_view name, std::string_view value, JsonAllocator allocator,
                                       bool text_is_utf8) {
    return addMember(m_ref, name, allocator, text_is_utf8, stringOf(value, text_is_utf8));
}

JsonValue JsonValue::add_member_array(std::string_view name, JsonAllocator allocator, bool text_is_utf8) {
    return addMember(m_ref, name, allocator, text_is_utf8, emptyOf(rj::kArrayType));
}

JsonValue JsonValue::add_member_object(std::string_view name, JsonAllocator allocator, bool text_is_utf8) {
    return addMember(m_ref, name, allocator, text_is_utf8, emptyOf(rj::kObjectType));
}

void JsonValue::remove_all_members() {
    if (Value* v = objectOf(m_ref)) v->RemoveAllMembers();
}

bool JsonValue::remove_member(std::string_view name, bool text_is_utf8) {
    Value* v = objectOf(m_ref);
    if (v == nullptr) return false;
    const Utf8Text key(name, text_is_utf8);
    if (!key.fits()) return false;
    // The name refers to the text in `key` without copying, so no allocator is needed.
    // RemoveMember() drops the first match and fills the gap with the last member: removing a from
    // a, b, c, d leaves d, b, c.
    return v->RemoveMember(Value(key.ref()));
}

bool JsonValue::erase_member(std::string_view name, bool text_is_utf8) {
    Value* v = objectOf(m_ref);
    if (v == nullptr) return false;
    const Utf8Text key(name, text_is_utf8);
    if (!key.fits()) return false;
    // EraseMember() shifts the later members down instead, so order is kept: erasing a from a, b,
    // c, d leaves b, c, d.
    return v->EraseMember(Value(key.ref()));
}

JsonValue JsonValue::set_array() {
    Value* v = asValue(m_ref);
    if (v == nullptr) return {};
    v->SetArray();
    return *this;
}

int JsonValue::size() const {
    const Value* v = arrayOf(m_ref);
    return v != nullptr ? static_cast<int>(v->Size()) : 0;
}

bool JsonValue::is_empty() const {
    const Value* v = arrayOf(m_ref);
    return v != nullptr && v->Empty();
}

void JsonValue::clear() {
    if (Value* v = arrayOf(m_ref)) v->Clear();
}

JsonValue JsonValue::get_at(int index) const {
    Value* v = arrayOf(m_ref);
    if (v == nullptr || index < 0 || static_cast<rj::SizeType>(index) >= v->Size()) return {};
    return JsonValue(&(*v)[static_cast<rj::SizeType>(index)]);
}

JsonValue JsonValue::push_back(JsonValue value, JsonAllocator allocator) {
    Value* source = asValue(value.handle());
    const Value* receiver = asValue(m_ref);
    // The value leaves its place before the append, so pushing the first element of [1, 2] onto
    // the same array gives [null, 2, 1].
    return pushBack(m_ref, allocator, [source, receiver](Value& out, Allocator& pool) {
        return takeForMove(source, receiver, pool, out);
    });
}

JsonValue JsonValue::push_back_null(JsonAllocator allocator) {
    return pushBack(m_ref, allocator, emptyOf(rj::kNullType));
}

JsonValue JsonValue::push_back_bool(bool value, JsonAllocator allocator) {
    return pushBack(m_ref, allocator, scalar(value));
}

JsonValue JsonValue::push_back_int(int value, JsonAllocator allocator) {
    return pushBack(m_ref, allocator, scalar(value));
}

JsonValue JsonValue::push_back_int64(std::int64_t value, JsonAllocator allocator) {
    return pushBack(m_ref, allocator, scalar(value));
}

JsonValue JsonValue::push_back_float(float value, JsonAllocator allocator) {
    return pushBack(m_ref, allocator, scalar(static_cast<double>(value)));
}

JsonValue JsonValue::push_back_double(double value, JsonAllocator allocator) {
    return pushBack(m_ref, allocator, scalar(value));
}

JsonValue JsonValue::push_back_string(std::string_view value, JsonAllocator allocator, bool text_is_utf8) {
    return pushBack(m_ref, allocator, stringOf(value, text_is_utf8));
}

JsonValue JsonValue::push_back_object(JsonAllocator allocator) {
    return pushBack(m_ref, allocator, emptyOf(rj::kObjectType));
}

JsonValue JsonValue::push_back_array(JsonAllocator allocator) {
    return pushBack(m_ref, allocator, emptyOf(rj::kArrayType));
}

// Yields the shortened array, not the removed element.
JsonValue JsonValue::pop_back() {
    Value* v = arrayOf(m_ref);
    if (v == nullptr || v->Empty()) return {};
    v->PopBack();
    return *this;
}

JsonValue JsonValue::erase(int index, int count) {
    Value* v = arrayOf(m_ref);
    if (v == nullptr || index < 0 || count < 0) return {};
    const std::size_t first = static_cast<std::size_t>(index);
    const std::size_t n = count == 0 ? 1 : static_cast<std::size_t>(count);
    const std::size_t size = v->Size();
    // A range that runs past the end is refused whole, not shortened. The first test keeps the
    // subtraction from wrapping.
    if (first >= size || n > size - first) return {};
    v->Erase(v->Begin() + first, v->Begin() + first + n);
    // Refers to the element that moved into the gap: erase(1, 2) on [10, 20, 30, 40] leaves [10,
    // 40] and yields 40. The result is empty when the tail was erased, as it is on refusal, so
    // only size() tells these apart.
    return first < v->Size() ? JsonValue(&(*v)[static_cast<rj::SizeType>(first)]) : JsonValue();
}

int JsonValue::get_int() const { return lowBits(asValue(m_ref)); }

int JsonValue::get_int64() const { return lowBits(asValue(m_ref)); }

double JsonValue::get_double() const {
    const Value* v = asValue(m_ref);
    return v != nullptr && v->IsNumber() ? v->GetDouble() : 0.0;
}

float JsonValue::get_float() const {
    const Value* v = asValue(m_ref);
    return v != nullptr && v->IsNumber() ? static_cast<float>(v->GetDouble()) : 0.0f;
}

JsonValue JsonValue::set_int(int value) {
    Value* v = asValue(m_ref);
    if (v == nullptr) return {};
    v->SetInt(value);
    return *this;
}

JsonValue JsonValue::set_int64(std::int64_t value) {
    Value* v = asValue(m_ref);
    if (v == nullptr) return {};
    v->SetInt64(value);
    return *this;
}

JsonValue JsonValue::set_double(double value) {
    Value* v = asValue(m_ref);
    // A refused value leaves the old one in place.
    if (v == nullptr || !std::isfinite(value)) return {};
    v->SetDouble(value);
    return *this;
}

JsonValue JsonValue::set_float(float value) {
    Value* v = asValue(m_ref);
    if (v == nullptr || !std::isfinite(value)) return {};
    v->SetDouble(static_cast<double>(value));
    return *this;
}

std::string JsonValue::get_string(bool text_is_utf8) const {
    const Value* v = asValue(m_ref);
    if (v == nullptr || !v->IsString()) return {};
    return fromUtf8(std::string_view(v->GetString(), v->GetStringLength()), text_is_utf8);
}

JsonValue JsonValue::set_string(std::string_view text, JsonAllocator allocator, bool text_is_utf8) {
    Value* v = asValue(m_ref);
    Allocator* pool = asAllocator(allocator);
    if (v == nullptr || pool == nullptr) return {};
    const Utf8Text utf8(text, text_is_utf8);
    if (!utf8.fits()) return {};
    // The bytes are copied into `pool`, which must therefore live as long as the value; pass the
    // allocator of the document or free-standing value it belongs to.
    v->SetString(utf8.data(), utf8.length(), *pool);
    return *this;
}

JsonValue JsonValue::swap(JsonValue other) {
    Value* a = asValue(m_ref);
    Value* b = asValue(other.handle());
    if (a == nullptr || b == nullptr) return {};
    if (a == b) return *this;
    // Swap() exchanges nodes without copying, so the nodes of a free-standing value would end up
    // in a tree that can outlive their pool.
    if (findFreeValue(a) != nullptr || findFreeValue(b) != nullptr) return {};
    // Swapping a value with one inside it would make a tree contain itself, so both directions are
    // searched.
    if (contains(*a, b) || contains(*b, a)) return {};
    a->Swap(*b);
    return *this;
}

JsonValue JsonValue::copy_from(JsonValue other, JsonAllocator allocator) {
    Value* v = asValue(m_ref);
    const Value* source = asValue(other.handle());
    Allocator* pool = asAllocator(allocator);
    if (v == nullptr || source == nullptr || pool == nullptr) return {};
    // A root may be copied into its own member: {"a":null} copied into "a" gives {"a":{"a":null}}.
    if (!deepCopy(*source, *v, *pool)) return {};
    return *this;
}

bool JsonValue::accept(JsonWriter& writer) const {
    const Value* v = asValue(m_ref);
    auto* w = static_cast<CheckedWriter*>(writer.handle());
    if (v == nullptr || w == nullptr) return false;
    // Walking stops at the first event the writer refuses, for instance a number where a member
    // name is due; what was written before stays in the buffer.
    return walk(*v, *w);
}

std::string JsonValue::to_string(bool text_is_utf8) const {
    const Value* v = asValue(m_ref);
    if (v == nullptr) return {};
    StringBuffer buffer;
    // 32 is the initial room for nesting levels, not a limit; the level stack grows with deeper
    // values.
    CheckedWriter writer(buffer, 32);
    // Unlike accept(), a refused event yields empty text instead of a partial one. A string longer
    // than kMaxWritableStringLength, 715827882 bytes, causes this.
    if (!walk(*v, writer)) return {};
    return fromUtf8(std::string_view(buffer.GetString(), buffer.GetSize()), text_is_utf8);
}

}  // namespace support
