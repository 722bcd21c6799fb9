#pragma once
// JsonDoc: a JSON document (RapidJSON's GenericDocument with its memory-pool
// allocator) that is itself the root value. Every JsonValue operation applies
// to the root.
//
// Ownership. A JsonDoc owns its document: destroy_document() and the
// destructor release it, with every value and string in it. It is not
// copied (a copy would share the document) but may be moved. Copying it into
// a JsonValue makes a plain reference to the root.
//
// Parsing. parse() reads exactly one JSON value, with optional whitespace
// around it, and copies its strings into the document. Numbers are read with
// RapidJSON's default precision: a number with many digits can come out a few
// units in the last place away from the nearest double, so a document written
// by to_string and parsed again can differ in such digits. A failed parse leaves
// the previous root as it was; parse_error() and error_offset() then give
// RapidJSON's error code and the byte offset in the UTF-8 text. A successful
// parse replaces the root; the memory of the old content returns only when the
// document is released, and values taken from it stay readable until then.
//
// Depth. Parsing uses RapidJSON's iterative parser, whose state lives on the
// heap, so input of any nesting depth (a hundred thousand nested arrays, half
// a million nested objects) parses within memory, never overflowing the call
// stack; the serialising and copying operations of JsonValue walk without
// recursion too. The iterative parser reports the same codes and offsets as
// the default recursive one, except for a text that starts with "]", "}",
// ":" or ",": it calls that an empty document, and parse() corrects the code
// to "invalid value", as the default parser has it.
//
// Pointers. Pointer texts are RFC 6901 JSON Pointers, plain ("/a/0/b", with
// "~0" and "~1" escapes) or in URI-fragment form ("#/a%20b"); the empty
// pointer is the root. A text that is not a valid pointer yields an empty
// JsonValue and changes nothing. create_by_pointer pads an array with nulls up
// to the index it names, but refuses (empty, nothing changed) an index that
// would pad an array to more than kMaxPaddedArraySize elements, so a stray
// number in a pointer cannot exhaust memory.

#include "support/JsonValue.h"

#include <string>
#include <string_view>

namespace support {

// parse_error() codes: RapidJSON's ParseErrorCode numbering.
enum JsonParseError : int {
    JsonParseOk = 0,
    JsonParseDocumentEmpty = 1,
    JsonParseDocumentRootNotSingular = 2,
    JsonParseValueInvalid = 3,
    JsonParseObjectMissName = 4,
    JsonParseObjectMissColon = 5,
    JsonParseObjectMissCommaOrCurlyBracket = 6,
    JsonParseArrayMissCommaOrSquareBracket = 7,
    JsonParseStringUnicodeEscapeInvalidHex = 8,
    JsonParseStringUnicodeSurrogateInvalid = 9,
    JsonParseStringEscapeInvalid = 10,
    JsonParseStringMissQuotationMark = 11,
    JsonParseStringInvalidEncoding = 12,
    JsonParseNumberTooBig = 13,
    JsonParseNumberMissFraction = 14,
    JsonParseNumberMissExponent = 15,
    JsonParseTermination = 16,
    JsonParseUnspecificSyntaxError = 17,
};

class JsonDoc : public JsonValue {
public:
    // create_by_pointer pads an array to at most this many elements.
    static constexpr int kMaxPaddedArraySize = 1 << 20;

    JsonDoc() = default;
    ~JsonDoc();
    JsonDoc(const JsonDoc&) = delete;
    JsonDoc& operator=(const JsonDoc&) = delete;
    JsonDoc(JsonDoc&& other) noexcept;
    JsonDoc& operator=(JsonDoc&& other) noexcept;

    // A new document whose root is null. On a JsonDoc that has a document
    // already, its root becomes null instead (earlier values stay readable
    // until the document is released). False when no memory.
    bool create_document();
    // Releases the document (none is accepted).
    void destroy_document();
    // Creates the document when there is none, converts the text to UTF-8
    // unless text_is_utf8, and parses it. The text ends at its first NUL, as
    // a program text does. True when there was no parse error.
    bool parse(const std::string& text, bool text_is_utf8 = false);
    // Parses the NUL-terminated `buffer` in place, unconverted: its bytes are
    // modified and the document's strings point into it, so it must outlive
    // the document (and its next parse). A null buffer parses as empty text.
    bool parse_in_situ(char* buffer);
    // RapidJSON's code of the last parse (JsonParseError); 1 with no document.
    int parse_error() const;
    // Byte offset of the last parse error in the UTF-8 text, 0 after success;
    // -1 with no document.
    int error_offset() const;
    // What the last parse error means, in words ("" after success).
    std::string parse_error_text() const;
    // The document's allocator; none with no document.
    JsonAllocator allocator() const;
    // The value at the pointer, building the path as needed: a missing member
    // is appended as null, an array index at or beyond the end pads with
    // nulls, "-" on an array appends a null, a value on the path that is not
    // an object becomes an empty object for a name token, and one that is
    // neither object nor array becomes an empty array for a number token.
    JsonValue create_by_pointer(std::string_view pointer, bool text_is_utf8 = false);
    // The value at the pointer, or empty when the path does not resolve. When
    // it does not, `unresolved_token` (if given) receives the 0-based index of
    // the first token that failed; it is left alone otherwise.
    JsonValue get_by_pointer(std::string_view pointer, bool text_is_utf8 = false,
                             int* unresolved_token = nullptr) const;
    // Like create_by_pointer; when the value did not exist, it becomes a deep
    // copy of `default_value` (which may lie in this document). An empty
    // default yields empty and changes nothing.
    JsonValue get_by_pointer_with_default(std::string_view pointer, const JsonValue& default_value,
                                          bool text_is_utf8 = false);

private:
    void recordParse(int code, std::size_t offset);

    void* m_document = nullptr;
    int m_parseError = JsonParseDocumentEmpty;
    int m_errorOffset = -1;
};

}  // namespace support
