/*
 * Forwards JSON events to a heap-allocated CheckedWriter held behind an untyped pointer, so the
 * class's interface exposes no RapidJSON types. Each write fetches that pointer through writerOf,
 * answers false when it is null, and otherwise returns the CheckedWriter's own verdict. Names,
 * strings and raw values first pass through Utf8Text, which takes the text_is_utf8 flag. A
 * successful create must come before any write, and the stream it binds belongs to the
 * JsonStringBuffer.
 */
#include "support/JsonWriter.h"

#include "support/JsonInternal.h"
#include "support/JsonStringBuffer.h"

#include <new>
#include <utility>

namespace support {

using namespace json_detail;

namespace {

// The cast holds because create is the only source of non-null handles and it stores a
// CheckedWriter; null stays null.
CheckedWriter* writerOf(void* handle) { return static_cast<CheckedWriter*>(handle); }

// RapidJSON's writer starts with room for 32 levels and grows from there.
constexpr int kDefaultLevelDepth = 32;
// A larger initial nesting capacity only costs memory up front.
constexpr int kMaxInitialLevelDepth = 1 << 16;

}  // namespace

JsonWriter::~JsonWriter() { destroy(); }

// Emptying the source leaves one owner, so the writer is deleted once.
JsonWriter::JsonWriter(JsonWriter&& other) noexcept : m_writer(std::exchange(other.m_writer, nullptr)) {}

JsonWriter& JsonWriter::operator=(JsonWriter&& other) noexcept {
    // Without this test a self-move would delete the writer and end up empty.
    if (this != &other) {
        destroy();
        m_writer = std::exchange(other.m_writer, nullptr);
    }
    return *this;
}

bool JsonWriter::create(JsonStringBuffer& buffer, int level_depth) {
    // The old writer goes before the buffer is checked, so a failed create leaves this object
    // empty.
    destroy();
    auto* stream = static_cast<StringBuffer*>(buffer.handle());
    if (stream == nullptr) return false;
    // For example, 0 or -5 gives 32, 100 stays 100, and 100000 is cut to 65536.
    int depth = level_depth > 0 ? level_depth : kDefaultLevelDepth;
    if (depth > kMaxInitialLevelDepth) depth = kMaxInitialLevelDepth;
    m_writer = new (std::nothrow) CheckedWriter(*stream, static_cast<std::size_t>(depth));
    return m_writer != nullptr;
}

void JsonWriter::destroy() {
    // Deletion needs the real type to run the destructor; the null stored next makes a repeated
    // call do nothing.
    delete writerOf(m_writer);
    m_writer = nullptr;
}

void JsonWriter::reset(JsonStringBuffer& buffer) {
    auto* stream = static_cast<StringBuffer*>(buffer.handle());
    // If either side is null, an existing writer stays bound to its former stream.
    if (CheckedWriter* w = writerOf(m_writer); w != nullptr && stream != nullptr) w->Reset(*stream);
}

bool JsonWriter::is_complete() const {
    const CheckedWriter* w = writerOf(m_writer);
    return w != nullptr && w->IsComplete();
}

int JsonWriter::get_max_decimal_places() const {
    const CheckedWriter* w = writerOf(m_writer);
    return w != nullptr ? w->GetMaxDecimalPlaces() : 0;
}

void JsonWriter::set_max_decimal_places(int count) {
    // RapidJSON's number formatting requires at least one decimal place.
    if (CheckedWriter* w = writerOf(m_writer); w != nullptr && count >= 1) w->SetMaxDecimalPlaces(count);
}

bool JsonWriter::raw_value(std::string_view json, int type, bool text_is_utf8) {
    CheckedWriter* w = writerOf(m_writer);
    // The range test comes before the cast to rj::Type, so only codes 0 to 6 reach the writer.
    if (w == nullptr || type < rj::kNullType || type > rj::kNumberType) return false;
    const Utf8Text text(json, text_is_utf8);
    return w->RawValue(std::string_view(text.data(), text.size()), static_cast<rj::Type>(type));
}

void JsonWriter::flush() {
    if (CheckedWriter* w = writerOf(m_writer)) w->flushStream();
}

bool JsonWriter::write_null() {
    CheckedWriter* w = writerOf(m_writer);
    return w != nullptr && w->Null();
}

bool JsonWriter::write_bool(bool value) {
    CheckedWriter* w = writerOf(m_writer);
    return w != nullptr && w->Bool(value);
}

bool JsonWriter::write_int(int value) {
    CheckedWriter* w = writerOf(m_writer);
    return w != nullptr && w->Int(value);
}

bool JsonWriter::write_int64(int value) {
    CheckedWriter* w = writerOf(m_writer);
    return w != nullptr && w->Int64(static_cast<std::int64_t>(value));
}

bool JsonWriter::write_double(double value) {
    CheckedWriter* w = writerOf(m_writer);
    return w != nullptr && w->Double(value);
}

bool JsonWriter::raw_number(std::string_view text) {
    CheckedWriter* w = writerOf(m_writer);
    // The length is checked before it is narrowed to SizeType below.
    if (w == nullptr || text.size() > kMaxStringLength) return false;
    // An empty view may carry a null data pointer, so a literal stands in for it.
    return w->RawNumber(text.empty() ? "" : text.data(), static_cast<rj::SizeType>(text.size()));
}

bool JsonWriter::write_string(std::string_view text, bool text_is_utf8) {
    CheckedWriter* w = writerOf(m_writer);
    if (w == nullptr) return false;
    const Utf8Text utf8(text, text_is_utf8);
    // An oversized text is refused before its length is taken, with nothing written.
    return utf8.fits() && w->String(utf8.data(), utf8.length());
}

bool JsonWriter::start_object() {
    CheckedWriter* w = writerOf(m_writer);
    return w != nullptr && w->StartObject();
}

bool JsonWriter::key(std::string_view text, bool text_is_utf8) {
    CheckedWriter* w = writerOf(m_writer);
    if (w == nullptr) return false;
    const Utf8Text utf8(text, text_is_utf8);
    return utf8.fits() && w->Key(utf8.data(), utf8.length());
}

bool JsonWriter::end_object(int member_count) {
    CheckedWriter* w = writerOf(m_writer);
    return w != nullptr && w->EndObject(static_cast<rj::SizeType>(member_count));
}

bool JsonWriter::start_array() {
    CheckedWriter* w = writerOf(m_writer);
    return w != nullptr && w->StartArray();
}

bool JsonWriter::end_array(int element_count) {
    CheckedWriter* w = writerOf(m_writer);
    return w != nullptr && w->EndArray(static_cast<rj::SizeType>(element_count));
}

}  // namespace support
