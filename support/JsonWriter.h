#pragma once
// JsonWriter: an owned RapidJSON Writer (compact output, default write flags)
// that streams JSON into a JsonStringBuffer. The writer does not own the
// buffer; the buffer must outlive the writer's use. After one complete root
// value the writer takes another only after reset().
//
// Every write is checked against where the writer stands before anything is
// written, and refused with false when it does not fit: a second root value,
// a name position given anything but a string, closing a container that is
// not open (or an object whose last name has no value yet), a NaN or
// infinity, raw text holding a NUL byte, a type code outside 0..6. So the
// output is always the start of valid JSON (raw values aside, which are
// written as given). A writer that is none yields false or does nothing.

#include <cstdint>
#include <string_view>

namespace support {

class JsonStringBuffer;

class JsonWriter {
public:
    JsonWriter() = default;
    ~JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;
    JsonWriter(JsonWriter&& other) noexcept;
    JsonWriter& operator=(JsonWriter&& other) noexcept;

    // Releases a writer already held, then makes one on `buffer` with that
    // initial nesting capacity (0 or less means RapidJSON's default; the
    // nesting grows as needed). False when the buffer is none.
    bool create(JsonStringBuffer& buffer, int level_depth = 0);
    void destroy();
    // The raw writer, or nullptr.
    void* handle() const { return m_writer; }
    // Starts a new root value into `buffer` (nothing when it is none).
    void reset(JsonStringBuffer& buffer);
    // True when one complete root value has been written.
    bool is_complete() const;
    int get_max_decimal_places() const;
    // Decimal places of doubles; counts below 1 are ignored.
    void set_max_decimal_places(int count);
    // Writes `json` unchecked as a value of type code `type`.
    bool raw_value(std::string_view json, int type, bool text_is_utf8 = false);
    void flush();
    bool write_null();
    bool write_bool(bool value);
    bool write_int(int value);
    // The 32-bit value sign-extended to 64 bits: -1 writes -1.
    bool write_int64(int value);
    bool write_double(double value);
    // Passes the bytes unconverted; RapidJSON writes a raw number as a quoted
    // string.
    bool raw_number(std::string_view text);
    bool write_string(std::string_view text, bool text_is_utf8 = false);
    bool start_object();
    bool key(std::string_view text, bool text_is_utf8 = false);
    // The count is ignored, as RapidJSON ignores it.
    bool end_object(int member_count = 0);
    bool start_array();
    bool end_array(int element_count = 0);

private:
    void* m_writer = nullptr;
};

}  // namespace support
