#pragma once
// JsonStringBuffer: an owned RapidJSON StringBuffer, the UTF-8 output of a
// JsonWriter. The object owns its buffer: create() replaces it, destroy() and
// the destructor release it. A writer made on the buffer does not own it and
// must not be used once the buffer is gone.
//
// Operations on a buffer that is none do nothing (void operations), yield
// nullptr (push), empty text (get_string) or 0 (sizes). Operations whose
// arguments the buffer cannot honour (a negative count, popping more than it
// holds) do nothing as well. The "unsafe" forms skip the growth check only when
// room is already reserved; otherwise they grow the buffer like the safe ones.

#include <string>

namespace support {

class JsonStringBuffer {
public:
    JsonStringBuffer() = default;
    ~JsonStringBuffer();
    JsonStringBuffer(const JsonStringBuffer&) = delete;
    JsonStringBuffer& operator=(const JsonStringBuffer&) = delete;
    JsonStringBuffer(JsonStringBuffer&& other) noexcept;
    JsonStringBuffer& operator=(JsonStringBuffer&& other) noexcept;

    // Releases a buffer already held, then makes one with that initial
    // capacity in bytes (0 or less means 256). False when no memory.
    bool create(int initial_capacity = 0);
    void destroy();
    // The raw buffer, or nullptr.
    void* handle() const { return m_buffer; }
    void put(char byte);
    void put_unsafe(char byte);
    void flush();
    void clear();
    void shrink_to_fit();
    void reserve(int count);
    // Appends `count` bytes and yields their address (valid until the buffer
    // next grows); nullptr for a count of 0 or less.
    char* push(int count);
    char* push_unsafe(int count);
    void pop(int count);
    // The content, converted to GBK unless text_is_utf8.
    std::string get_string(bool text_is_utf8 = false) const;
    int get_size() const;
    int get_length() const;

private:
    void* m_buffer = nullptr;
};

}  // namespace support
