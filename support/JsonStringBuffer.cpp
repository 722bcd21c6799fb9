/*
 * Wraps a heap-allocated RapidJSON StringBuffer behind an opaque pointer. create() makes the
 * buffer, puts and pushes append to it, and get_string() hands its bytes out through fromUtf8().
 * Methods that touch the content turn the pointer back with bufferOf() and test it for null first,
 * so calls before create() or after destroy() have no effect.
 */
#include "support/JsonStringBuffer.h"

#include "support/JsonInternal.h"

#include <climits>
#include <new>
#include <utility>

namespace support {

using namespace json_detail;

namespace {

StringBuffer* bufferOf(void* handle) { return static_cast<StringBuffer*>(handle); }

// Room left before the buffer must grow.
std::size_t room(const StringBuffer& buffer) { return buffer.stack_.GetCapacity() - buffer.stack_.GetSize(); }

// Sizes beyond INT_MAX are reported as INT_MAX instead of wrapping negative: 3000000000 bytes give
// 2147483647.
int clampToInt(std::size_t n) { return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n); }

}  // namespace

JsonStringBuffer::~JsonStringBuffer() { destroy(); }

JsonStringBuffer::JsonStringBuffer(JsonStringBuffer&& other) noexcept
    : m_buffer(std::exchange(other.m_buffer, nullptr)) {}

JsonStringBuffer& JsonStringBuffer::operator=(JsonStringBuffer&& other) noexcept {
    // Without this test a self-assignment would destroy the buffer it is meant to keep.
    if (this != &other) {
        destroy();
        m_buffer = std::exchange(other.m_buffer, nullptr);
    }
    return *this;
}

bool JsonStringBuffer::create(int initial_capacity) {
    // Released before the allocation, so a failed create() leaves the object with no buffer, not
    // with the old one.
    destroy();
    const std::size_t capacity = initial_capacity > 0 ? static_cast<std::size_t>(initial_capacity) : 256;
    m_buffer = new (std::nothrow) StringBuffer(nullptr, capacity);
    return m_buffer != nullptr;
}

void JsonStringBuffer::destroy() {
    delete bufferOf(m_buffer);
    m_buffer = nullptr;
}

void JsonStringBuffer::put(char byte) {
    if (StringBuffer* b = bufferOf(m_buffer)) b->Put(byte);
}

void JsonStringBuffer::put_unsafe(char byte) {
    StringBuffer* b = bufferOf(m_buffer);
    if (b == nullptr) return;
    if (room(*b) >= 1)
        b->PutUnsafe(byte);
    else
        b->Put(byte);
}

void JsonStringBuffer::flush() {
    if (StringBuffer* b = bufferOf(m_buffer)) b->Flush();
}

void JsonStringBuffer::clear() {
    if (StringBuffer* b = bufferOf(m_buffer)) b->Clear();
}

void JsonStringBuffer::shrink_to_fit() {
    if (StringBuffer* b = bufferOf(m_buffer)) b->ShrinkToFit();
}

void JsonStringBuffer::reserve(int count) {
    StringBuffer* b = bufferOf(m_buffer);
    if (b != nullptr && count > 0) b->Reserve(static_cast<std::size_t>(count));
}

char* JsonStringBuffer::push(int count) {
    StringBuffer* b = bufferOf(m_buffer);
    if (b == nullptr || count <= 0) return nullptr;
    return b->Push(static_cast<std::size_t>(count));
}

char* JsonStringBuffer::push_unsafe(int count) {
    StringBuffer* b = bufferOf(m_buffer);
    if (b == nullptr || count <= 0) return nullptr;
    const auto n = static_cast<std::size_t>(count);
    return room(*b) >= n ? b->PushUnsafe(n) : b->Push(n);
}

void JsonStringBuffer::pop(int count) {
    StringBuffer* b = bufferOf(m_buffer);
    // The request is honoured whole or not at all: with 3 bytes held, pop(4) removes nothing.
    if (b != nullptr && count > 0 && static_cast<std::size_t>(count) <= b->GetSize())
        b->Pop(static_cast<std::size_t>(count));
}

std::string JsonStringBuffer::get_string(bool text_is_utf8) const {
    const StringBuffer* b = bufferOf(m_buffer);
    if (b == nullptr) return {};
    // GetString() puts a terminating NUL after the content without counting it, which can grow the
    // buffer and so end the validity of an address from push(). The explicit size keeps NUL bytes
    // inside the content.
    return fromUtf8(std::string_view(b->GetString(), b->GetSize()), text_is_utf8);
}

int JsonStringBuffer::get_size() const {
    const StringBuffer* b = bufferOf(m_buffer);
    return b != nullptr ? clampToInt(b->GetSize()) : 0;
}

int JsonStringBuffer::get_length() const {
    const StringBuffer* b = bufferOf(m_buffer);
    // Length in characters; a UTF-8 character unit is one byte.
    return b != nullptr ? clampToInt(b->GetSize() / sizeof(StringBuffer::Ch)) : 0;
}

}  // namespace support
