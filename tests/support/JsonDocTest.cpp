/*
 * Exercises whole JSON documents through GoogleTest: parsing and its error reports, lookup and
 * path building by JSON pointer, copying between documents, GBK and UTF-8 text, and very deep
 * nesting. Most tests parse a document, take JsonValue references into its tree, act through them
 * and then compare the serialised text of the whole document, so an unwanted side effect shows up
 * as well as a missing result. The references point into memory owned by the document, which must
 * therefore outlive them. Table-driven tests stream the row's input or pointer into the failure
 * message, because the line number alone would not tell which row failed.
 */
#include "support/JsonDoc.h"
#include "support/JsonStringBuffer.h"
#include "support/JsonWriter.h"

#include "support/Encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace support;
using namespace support::literals;

namespace {

// A document holding `json` (UTF-8).
JsonDoc parsed(const std::string& json) {
    // Uses EXPECT because the ASSERT macros return without a value, which a function returning a
    // document cannot do. If the text does not parse, the failure is recorded and the calling test
    // carries on with whatever the document then holds.
    JsonDoc doc;
    EXPECT_TRUE(doc.parse(json, true)) << json;
    return doc;
}

// Reserves the full length once, so the very long texts below are built without repeated
// reallocation: repeat("/a", 3) reserves 6 bytes and yields "/a/a/a". The count must not be
// negative, since the product is computed in size_t and would wrap to a huge length.
std::string repeat(std::string_view part, int count) {
    std::string s;
    s.reserve(part.size() * count);
    for (int i = 0; i < count; ++i) s += part;
    return s;
}

}  // namespace

TEST(JsonDoc, ParseErrorsCarryRapidJsonCodesAndUtf8Offsets) {
    struct Row {
        int code;
        // A std::string rather than a C string, so that a row can hold a NUL byte. Those rows pass
        // an explicit length (12 and 7), because construction from a bare literal would stop at
        // the NUL and leave the case untested.
        std::string input;
        // In the rows with GBK input this differs from the position in the input itself. The x
        // after the quoted character is byte 5 in GBK, where the character takes two bytes, but 6
        // in UTF-8, where it takes three. A row that parses expects 0.
        int offset;
        bool utf8;
    };
    const Row rows[] = {
        {JsonParseDocumentEmpty, "", 0, true},
        {JsonParseDocumentEmpty, " \t\r\n", 4, true},
        {JsonParseDocumentRootNotSingular, "{} x", 3, true},
        {JsonParseDocumentRootNotSingular, "[1] [2]", 4, true},
        {JsonParseDocumentRootNotSingular, "01", 1, true},
        // A text that opens with a closing bracket, a colon or a comma is an
        // invalid value, not an empty document.
        {JsonParseValueInvalid, "]", 0, true},
        {JsonParseValueInvalid, "  }", 2, true},
        {JsonParseValueInvalid, ",1", 0, true},
        {JsonParseValueInvalid, ":", 0, true},
        {JsonParseValueInvalid, "nul", 3, true},
        {JsonParseValueInvalid, "fals", 4, true},
        {JsonParseValueInvalid, "NaN", 0, true},
        {JsonParseValueInvalid, "-", 1, true},
        {JsonParseValueInvalid, "[1,]", 3, true},
        {JsonParseValueInvalid, "[[[", 3, true},
        {JsonParseValueInvalid, "{\"a\":", 5, true},
        {JsonParseObjectMissName, "{1:2}", 1, true},
        {JsonParseObjectMissName, "{\"a\":1,}", 7, true},
        {JsonParseObjectMissColon, "{\"a\" 1}", 5, true},
        {JsonParseObjectMissCommaOrCurlyBracket, "{\"a\":1 \"b\":2}", 7, true},
        {JsonParseArrayMissCommaOrSquareBracket, "[1 2]", 3, true},
        {JsonParseStringUnicodeEscapeInvalidHex, "\"\\u12G4\"", 1, true},
        {JsonParseStringUnicodeSurrogateInvalid, "\"\\uD800\\u0041\"", 1, true},
        {JsonParseStringEscapeInvalid, "\"\\x\"", 1, true},
        {JsonParseStringEscapeInvalid, "\"\x01\"", 1, true},
        {JsonParseStringMissQuotationMark, "\"abc", 4, true},
        {JsonParseNumberTooBig, "1e400", 0, true},
        // Mantissa and exponent that overflow a double only together.
        {JsonParseNumberTooBig, "[1, -8442.4444444444444446e305]", 4, true},
        {JsonParseNumberTooBig, "{\"n\": 17976931348623159e292}", 6, true},
        {JsonParseNumberTooBig, "[\"中\", 2e308]"_gbk, 8, false},
        {JsonParseOk, "[17976931348623157e292, -1e308, 4.9e-324]", 0, true},
        {JsonParseNumberMissFraction, "1.", 2, true},
        {JsonParseNumberMissExponent, "1e", 2, true},
        // Offsets count bytes of the UTF-8 text, after conversion from GBK.
        {JsonParseDocumentRootNotSingular, "\"中\" x"_gbk, 6, false},
        {JsonParseOk, "\"中\""_gbk, 0, false},
        {JsonParseOk, " [1, {\"a\": null}] ", 0, true},
        // A program text ends at its first NUL.
        {JsonParseOk, std::string("[1]\0 garbage", 12), 0, true},
        {JsonParseValueInvalid, std::string("[1,\0 2]", 7), 3, true},
    };
    for (const auto& row : rows) {
        // A fresh document for each row, so a code or offset left by the row before cannot satisfy
        // the checks.
        JsonDoc doc;
        EXPECT_EQ(doc.parse(row.input, row.utf8), row.code == JsonParseOk) << row.input;
        EXPECT_EQ(doc.parse_error(), row.code) << row.input;
        EXPECT_EQ(doc.error_offset(), row.offset) << row.input;
    }
}

// A parse changes the root only when it succeeds, whereas the error code and offset describe the
// latest attempt. A caller can therefore inspect the error and go on using the old tree.
TEST(JsonDoc, FailedParseKeepsThePreviousRootReadable) {
    JsonDoc doc = parsed(R"({"a":"b","n":[1,2]})");
    // Taken before the failing parses, so the later read through it shows that the old value was
    // neither moved nor overwritten.
    JsonValue a = doc.get_by_pointer("/a");

    EXPECT_FALSE(doc.parse("{} x"));
    EXPECT_EQ(doc.parse_error(), JsonParseDocumentRootNotSingular);
    // An empty text reports offset 0 here because a document exists; with no document at all the
    // offset is -1, as a later test shows.
    EXPECT_FALSE(doc.parse(""));
    EXPECT_EQ(doc.parse_error(), JsonParseDocumentEmpty);
    EXPECT_EQ(doc.error_offset(), 0);
    // Fails only after a complete member "a" has been read, so a parser that wrote straight into
    // the root would leave "replaced" behind.
    EXPECT_FALSE(doc.parse(R"({"a":"replaced", oops})"));

    EXPECT_EQ(a.get_string(), "b");
    EXPECT_EQ(doc.to_string(), R"({"a":"b","n":[1,2]})");

    // Success must also reset the code and offset left by the failure before it.
    EXPECT_TRUE(doc.parse("[true]"));
    EXPECT_EQ(doc.parse_error(), JsonParseOk);
    EXPECT_EQ(doc.error_offset(), 0);
    EXPECT_EQ(doc.to_string(), "[true]");
    // Values of the replaced root stay in the document's memory until it goes.
    EXPECT_EQ(a.get_string(), "b");
}

// The value -8442.44e305 is about -8.4e308, past the largest double of about 1.8e308, although
// neither its mantissa nor its exponent is too large alone. The parse must report it rather than
// store an infinity.
TEST(JsonDoc, NumbersBeyondADoubleFailTheParseInBothTextModes) {
    // A fuzzer's input: it parsed, stored an infinity, and then could not be
    // written.
    const std::string input =
        "[7,0.1,18446744073709551615,-92,18446644073709551616,-8442.4444444444444446e305,-922233720311,"
        "184637203615,-92233720311,18400000001890325370,5,-92233720311,18400000001890325370,-9337547,false]";
    // Works out to 53. The numbers before it are all in range, including 18446644073709551616,
    // which is still below the unsigned 64-bit maximum, so the parse has to reach this token and
    // stop there. The text is plain ASCII, so the offset is the same with and without conversion.
    const int offset = static_cast<int>(input.find("-8442"));
    for (bool utf8 : {false, true}) {
        JsonDoc doc = parsed(R"({"keep":1})");
        EXPECT_FALSE(doc.parse(input, utf8));
        EXPECT_EQ(doc.parse_error(), JsonParseNumberTooBig);
        EXPECT_EQ(doc.error_offset(), offset);
        EXPECT_EQ(doc.to_string(), R"({"keep":1})");
    }
    // In-situ parsing needs writable, NUL-terminated text, so it works on a copy and leaves the
    // constant input alone. The copy is declared before the document and so is destroyed after it.
    std::string buffer = input;
    JsonDoc doc = parsed("[]");
    EXPECT_FALSE(doc.parse_in_situ(buffer.data()));
    EXPECT_EQ(doc.parse_error(), JsonParseNumberTooBig);
    EXPECT_EQ(doc.error_offset(), offset);
    EXPECT_EQ(doc.to_string(), "[]");
}

// A JsonDoc can exist without holding a document. It then reports an empty-document code with
// offset -1, and its lookups and builders yield empty values, so callers need no separate check
// before each call.
TEST(JsonDoc, WithoutADocumentEveryOperationIsNeutral) {
    JsonDoc doc;
    JsonDoc other = parsed("{}");
    // Captures by reference, so each call looks at the state doc has at that moment: before
    // creation, after destruction and after a second destruction.
    auto check = [&] {
        EXPECT_EQ(doc.parse_error(), JsonParseDocumentEmpty);
        EXPECT_EQ(doc.error_offset(), -1);
        EXPECT_EQ(doc.allocator(), nullptr);
        EXPECT_EQ(doc.handle(), nullptr);
        EXPECT_EQ(doc.get_type(), JsonTypeEmpty);
        EXPECT_EQ(doc.to_string(), "");
        // A value that no token index can have. It must survive the call, because with no document
        // there is no failing token to report; a 0 here would wrongly blame the first token.
        int unresolved = -7;
        EXPECT_EQ(doc.get_by_pointer("/a", false, &unresolved).handle(), nullptr);
        EXPECT_EQ(unresolved, -7);
        EXPECT_EQ(doc.get_by_pointer("").handle(), nullptr);
        EXPECT_EQ(doc.create_by_pointer("/a").handle(), nullptr);
        EXPECT_EQ(doc.get_by_pointer_with_default("/a", other).handle(), nullptr);
    };
    check();

    // Creating a document gives a real null root, which differs from having none: it serialises as
    // "null" instead of an empty text, and the offset changes from -1 to 0.
    ASSERT_TRUE(doc.create_document());
    EXPECT_TRUE(doc.is_null());
    EXPECT_EQ(doc.parse_error(), JsonParseOk);
    EXPECT_EQ(doc.error_offset(), 0);
    EXPECT_NE(doc.allocator(), nullptr);
    EXPECT_EQ(doc.to_string(), "null");

    doc.destroy_document();
    check();
    doc.destroy_document();  // none is accepted
    check();
}

// Starting over replaces the root but does not release the old root's memory, so references taken
// earlier stay readable, just as they do after a successful parse.
TEST(JsonDoc, CreateDocumentOnAnExistingDocumentStartsANullRoot) {
    JsonDoc doc = parsed(R"({"keep":"me"})");
    JsonValue kept = doc.get_by_pointer("/keep");
    ASSERT_TRUE(doc.create_document());
    EXPECT_TRUE(doc.is_null());
    EXPECT_EQ(kept.get_string(), "me");
}

// After a move the source is in the same state as a JsonDoc that never held a document, and the
// tree is reachable through the target only.
TEST(JsonDoc, MovingTransfersTheDocument) {
    JsonDoc a = parsed(R"({"x":1})");
    JsonDoc b = std::move(a);
    EXPECT_EQ(a.handle(), nullptr);
    EXPECT_EQ(a.parse_error(), JsonParseDocumentEmpty);
    EXPECT_EQ(b.get_by_pointer("/x").get_int(), 1);

    JsonDoc c = parsed("[2]");
    // The target already holds [2] here, so this covers assignment over a live document, which
    // construction by move does not.
    c = std::move(b);
    EXPECT_EQ(c.to_string(), R"({"x":1})");
    JsonValue root = c;  // a plain reference to the root
    EXPECT_EQ(root.handle(), c.handle());
}

// A missing path yields an empty value, and reading that gives an empty string. Callers can thus
// chain a lookup and a read on replies whose fields come and go, and test the handle only where
// absence matters.
TEST(JsonDoc, ReadsDevToolsRepliesWithNeutralMisses) {
    JsonDoc doc;
    ASSERT_TRUE(doc.parse(R"({"result":{"result":{"type":"undefined"}}})"));
    EXPECT_EQ(doc.get_by_pointer("/result/result/value").handle(), nullptr);
    EXPECT_EQ(doc.get_by_pointer("/result/result/value").get_string(), "");
    EXPECT_EQ(doc.get_by_pointer("/result/result/type").get_string(), "undefined");

    ASSERT_TRUE(doc.parse(R"({"id":7,"result":{"result":{"type":"string","value":"\u6807\u9898 <b>\"x\"</b>"}}})"));
    EXPECT_EQ(doc.get_by_pointer("/id").get_int64(), 7);
    EXPECT_EQ(doc.get_by_pointer("/result/result/value").get_string(), "标题 <b>\"x\"</b>"_gbk);
    EXPECT_EQ(doc.get_by_pointer("/result/result/value").get_string(true), "标题 <b>\"x\"</b>");
    EXPECT_EQ(doc.get_by_pointer("/result/cookies/0/name").get_string(), "");
}

// A pointer that starts with "#" is percent-decoded before it is split into tokens; in a plain one
// a percent sign stands for itself. In both, ~1 means a slash and ~0 a tilde within a name, so
// "x~1y" finds the member "x/y".
TEST(JsonDoc, GetByPointerResolvesPlainAndUriFragmentForms) {
    JsonDoc doc = parsed(R"({"a":{"b c":[10,{"x/y":1,"m~n":2}]},"":{"":3},"%":4,"中":5,"a\u0000b":6})");
    struct Row {
        std::string pointer;
        std::string value;
        // Zero-based index of the first token that fails. For "/a/b c/2" the tokens a and b c
        // resolve, but the array has two elements, so token 2 is reported. "01" fails at the same
        // place because an index may not have a leading zero.
        int unresolved;
        bool utf8;
    };
    constexpr int untouched = -7;
    // The empty pointer names the root, while "/" has one empty token and names the member with
    // the empty name. "//" goes one level further and reaches 3.
    const Row rows[] = {
        {"", R"({"a":{"b c":[10,{"x/y":1,"m~n":2}]},"":{"":3},"%":4,"中":5,"a\u0000b":6})", untouched, true},
        {"#", R"({"a":{"b c":[10,{"x/y":1,"m~n":2}]},"":{"":3},"%":4,"中":5,"a\u0000b":6})", untouched, true},
        {"/a/b c/0", "10", untouched, true},
        {"#/a/b%20c/0", "10", untouched, true},
        {"/a/b c/1/x~1y", "1", untouched, true},
        {"/a/b c/1/m~0n", "2", untouched, true},
        {"#/a/b%20c/1/m~0n", "2", untouched, true},
        {"/", R"({"":3})", untouched, true},
        {"//", "3", untouched, true},
        {"/%", "4", untouched, true},
        {"#/%25", "4", untouched, true},
        {"/中", "5", untouched, true},
        {"/中"_gbk, "5", untouched, false},
        {"#/%E4%B8%AD", "5", untouched, true},
        // A name holding a NUL byte is matched whole, not up to the NUL.
        {std::string("/a\0b", 4), "6", untouched, true},
        {std::string("/a\0", 3), "", 0, true},
        // Paths that do not resolve name their first failing token.
        {"/nope/x", "", 0, true},
        {"/a/b c/2", "", 2, true},
        {"/a/b c/-", "", 2, true},
        {"/a/b c/01", "", 2, true},
        {"/a/b c/0/deeper", "", 3, true},
        // Texts that are not pointers resolve nothing and report nothing.
        {"a", "", untouched, true},
        {"/~2", "", untouched, true},
        {"/~", "", untouched, true},
        {"#/a b", "", untouched, true},
        {"#/%zz", "", untouched, true},
        {"#/%E4", "", untouched, true},
    };
    for (const auto& row : rows) {
        int unresolved = untouched;
        JsonValue v = doc.get_by_pointer(row.pointer, row.utf8, &unresolved);
        EXPECT_EQ(v.to_string(true), row.value) << row.pointer;
        // An empty expected text stands for a lookup that found nothing. The two cannot be
        // confused, because every JSON value serialises to at least one character.
        EXPECT_EQ(v.handle() == nullptr, row.value.empty()) << row.pointer;
        EXPECT_EQ(unresolved, row.unresolved) << row.pointer;
    }
}

// Missing members are added and short arrays are padded with null up to the index asked for, so
// files/1 on an empty object gives [null,null]. The new last value is null, and a value that
// already exists is returned unchanged.
TEST(JsonDoc, CreateByPointerBuildsThePath) {
    struct Row {
        std::string before;
        std::string pointer;
        std::string after;
        std::string yielded;
    };
    // The kind of value at each step decides how a numeric token is read. An object takes "0" as a
    // member name; an existing array takes it as an index; a string or null is replaced by a new
    // array. A name applied to an array replaces that array by an object, dropping its elements.
    const Row rows[] = {
        {"{}", "/params/files/1", R"({"params":{"files":[null,null]}})", "null"},
        {"{}", "", "{}", "{}"},
        {R"({"a":[1]})", "/a/-", R"({"a":[1,null]})", "null"},
        {R"({"a":[1]})", "/a/x", R"({"a":{"x":null}})", "null"},
        {R"({"a":"s"})", "/a/2", R"({"a":[null,null,null]})", "null"},
        {R"({"a":{"0":1}})", "/a/0", R"({"a":{"0":1}})", "1"},
        {R"({"a":{}})", "/a/0", R"({"a":{"0":null}})", "null"},
        {"{}", "/-", R"({"-":null})", "null"},
        {"{}", "#/x%20y/~1", R"({"x y":{"/":null}})", "null"},
        {"[]", "/0/a", R"([{"a":null}])", "null"},
        {"null", "/3", "[null,null,null,null]", "null"},
        {R"({"a":[]})", "/a/999", "", "null"},
        // Refused without any change: not a pointer, or padding beyond the bound.
        {R"({"a":1})", "a", R"({"a":1})", ""},
        {R"({"a":1})", "/b/~", R"({"a":1})", ""},
        {R"({"a":[]})", "/a/1048576", R"({"a":[]})", ""},
        {R"({"a":1})", "/b/c/4294967294", R"({"a":1})", ""},
    };
    // A refusal must leave no half-built path. For "/b/c/4294967294" neither b nor c may appear,
    // so the padding limit has to be checked before anything is added.
    for (const auto& row : rows) {
        JsonDoc doc = parsed(row.before);
        JsonValue v = doc.create_by_pointer(row.pointer);
        EXPECT_EQ(v.to_string(), row.yielded) << row.pointer;
        // The row for index 999 leaves its expected text empty, since writing out a thousand nulls
        // would be unreadable. Its size is checked after the loop instead.
        if (!row.after.empty()) {
            EXPECT_EQ(doc.to_string(), row.after) << row.pointer;
        }
    }
    JsonDoc doc = parsed(R"({"a":[]})");
    doc.create_by_pointer("/a/999");
    EXPECT_EQ(doc.get_by_pointer("/a").size(), 1000);
}

// Follows one document through a full exchange: the command is built member by member, serialised,
// and then replaced by the parsed reply.
TEST(JsonDoc, BuildsACommandAndThenReadsTheReplyInTheSameDocument) {
    JsonDoc doc;
    ASSERT_TRUE(doc.create_document());
    JsonAllocator alloc = doc.allocator();
    doc.set_object();
    doc.add_member_string("method", "Runtime.evaluate", alloc);
    doc.add_member_string("sessionId", "S1", alloc);
    // The first use of "/params" creates the object and the calls after it add to it. Setting a
    // string takes the allocator because its text needs memory; numbers and booleans are set
    // without one.
    doc.create_by_pointer("/params/expression").set_string("document.title = '标题'"_gbk, alloc);
    // This is 2 to the power 32, one more than 32 bits can hold, so a narrowing anywhere between
    // setting and serialising would print 0.
    doc.create_by_pointer("/params/contextId").set_int64(4294967296);
    doc.create_by_pointer("/params/returnByValue").set_bool(true);
    doc.create_by_pointer("/params/timeout").set_double(2.5);
    doc.create_by_pointer("/params/files/1").set_string("b.txt", alloc);
    EXPECT_EQ(doc.to_string(true),
              R"({"method":"Runtime.evaluate","sessionId":"S1","params":{"expression":"document.title = '标题'",)"
              R"("contextId":4294967296,"returnByValue":true,"timeout":2.5,"files":[null,"b.txt"]}})");
    EXPECT_NE(doc.to_string().find("\"document.title = '标题'\""_gbk), std::string::npos);

    ASSERT_TRUE(doc.parse(R"({"id":1,"result":{"result":{"type":"number","value":42}}})"));
    EXPECT_EQ(doc.get_by_pointer("/result/result/value").get_int(), 42);
    // Nothing of the command may show through in the reply, although both lived in the same
    // document.
    EXPECT_EQ(doc.get_by_pointer("/params").handle(), nullptr);
}

TEST(JsonDoc, GetByPointerWithDefaultCopiesTheDefaultOnlyWhenMissing) {
    JsonDoc doc = parsed(R"({"have":1,"template":{"k":["v",{"w":true}]}})");
    JsonValue tmpl = doc.get_by_pointer("/template");

    // The path exists, so the default is ignored and the stored 1 comes back.
    JsonValue existing = doc.get_by_pointer_with_default("/have", tmpl);
    EXPECT_EQ(existing.to_string(), "1");

    // The default lies in this document; building the path grows the root's
    // member list, which moves the default. The copy is taken first.
    JsonValue made = doc.get_by_pointer_with_default("/new/deep", tmpl);
    EXPECT_EQ(made.to_string(), R"({"k":["v",{"w":true}]})");
    // Writes into the copy and then reads the template, which would have changed too if the two
    // shared any nested value.
    doc.get_by_pointer("/new/deep/k/0").set_string("changed", doc.allocator());
    EXPECT_EQ(doc.get_by_pointer("/template/k/0").get_string(), "v");

    JsonDoc other = parsed("[]");
    doc.create_by_pointer("/list").set_array();
    // The "-" token names the place after the last element and so never resolves. Each call
    // therefore appends another copy of the default, and two calls give two empty arrays.
    doc.get_by_pointer_with_default("/list/-", other.get_by_pointer(""));
    doc.get_by_pointer_with_default("/list/-", other.get_by_pointer(""));
    EXPECT_EQ(doc.get_by_pointer("/list").to_string(), "[[],[]]");

    // An empty default or a malformed pointer must be turned down before the path is built;
    // otherwise a stray null "x" would remain in the document.
    const std::string before = doc.to_string();
    EXPECT_EQ(doc.get_by_pointer_with_default("/x", JsonValue()).handle(), nullptr);
    EXPECT_EQ(doc.get_by_pointer_with_default("not a pointer", tmpl).handle(), nullptr);
    EXPECT_EQ(doc.to_string(), before);

    // The copy belongs to this document: it outlives the default's document.
    JsonValue copied;
    {
        JsonDoc source = parsed(R"({"s":"kept after the source is gone"})");
        copied = doc.get_by_pointer_with_default("/copied", source);
    }
    EXPECT_EQ(copied.find_member("s").get_string(), "kept after the source is gone");
}

// Each text argument and each text result has its own encoding choice, GBK unless the flag says
// UTF-8. Names and values are stored in one form, so a member added in one encoding can be found
// and read in the other.
TEST(JsonDoc, TextsCrossTheBoundaryAsGbk) {
    JsonDoc doc;
    ASSERT_TRUE(doc.create_document());
    JsonAllocator alloc = doc.allocator();
    doc.set_object();
    doc.add_member_string("名"_gbk, "标题"_gbk, alloc);
    doc.add_member_string("名2", "标题", alloc, true);

    // Stored as UTF-8, returned as GBK (unescaped) unless UTF-8 is asked for.
    EXPECT_EQ(doc.find_member("名"_gbk).get_string(true), "标题");
    EXPECT_EQ(doc.find_member("名", true).get_string(), "标题"_gbk);
    EXPECT_EQ(doc.to_string(true), R"({"名":"标题","名2":"标题"})");
    EXPECT_EQ(doc.to_string(), R"({"名":"标题","名2":"标题"})"_gbk);
    std::vector<std::string> names;
    EXPECT_EQ(doc.get_members(&names, nullptr), 2);
    EXPECT_EQ(names, (std::vector<std::string>{"名"_gbk, "名2"_gbk}));

    // A character GBK lacks reads back as "?"; a NUL inside a string is kept.
    ASSERT_TRUE(doc.parse(R"({"e":"a\uD83D\uDE00b","z":"a\u0000b"})"));
    EXPECT_EQ(doc.find_member("e").get_string(), "a?b");
    EXPECT_EQ(doc.find_member("e").get_string(true), "a\U0001F600b");
    EXPECT_EQ(doc.find_member("z").get_string(), std::string("a\0b", 3));
    EXPECT_EQ(doc.to_string(true), R"({"e":"a😀b","z":"a\u0000b"})");

    // A GBK text with a trail byte that looks like a backslash parses as text.
    const std::string text = "{\"k\":\"" + "癨"_gbk + "\"}";
    // Guards the premise: with a different character or prefix the test would pass without
    // covering the case.
    ASSERT_EQ(text[7], '\\');
    ASSERT_TRUE(doc.parse(text));
    EXPECT_EQ(doc.find_member("k").get_string(true), "癨");
}

TEST(JsonDoc, ParseInSituUsesTheCallersBufferUnconverted) {
    // A writable array, because escapes are decoded inside the text itself. It is declared before
    // the document, so it is still alive whenever the document reads strings that lie in it.
    char buffer[] = "{\"k\":\"a\\nb\",\"g\":\"\xB1\xEA\"}";
    JsonDoc doc;
    ASSERT_TRUE(doc.parse_in_situ(buffer));
    EXPECT_EQ(doc.find_member("k").get_string(true), "a\nb");
    // No conversion on the way in: the GBK bytes are stored as they were.
    EXPECT_EQ(doc.find_member("g").get_string(true), "\xB1\xEA");

    char broken[] = "[1,";
    // Failure keeps the earlier root here too, even though the new text is a different buffer. A
    // null pointer counts as an empty text and fails with the same code.
    EXPECT_FALSE(doc.parse_in_situ(broken));
    EXPECT_EQ(doc.find_member("k").get_string(true), "a\nb");
    EXPECT_FALSE(doc.parse_in_situ(nullptr));
    EXPECT_EQ(doc.parse_error(), JsonParseDocumentEmpty);
}

// Nesting far beyond any call stack's reach parses, serialises, copies and
// walks through a writer; none of it recurses.
TEST(JsonDoc, DeepNestingIsHandledWithoutRecursion) {
    struct Row {
        std::string open;
        std::string close;
        int depth;
    };
    const Row rows[] = {{"[", "]", 100000}, {"{\"a\":", "}", 500000}};
    for (const auto& row : rows) {
        // An array level can be empty, so the innermost brackets close directly. An object level
        // needs a value after its colon, hence the leaf: two levels give {"a":{"a":{}}}.
        std::string leaf = row.open == "[" ? "" : "{}";
        const std::string text = repeat(row.open, row.depth) + leaf + repeat(row.close, row.depth);
        JsonDoc doc;
        ASSERT_TRUE(doc.parse(text)) << row.depth;
        EXPECT_EQ(doc.to_string(), text);

        JsonDoc copy;
        ASSERT_TRUE(copy.create_document());
        copy.copy_from(doc, copy.allocator());
        // The source goes before the copy is read, so the copy must have taken all of its nodes
        // and strings into its own memory.
        doc.destroy_document();
        EXPECT_EQ(copy.to_string(true), text);

        JsonStringBuffer buffer;
        JsonWriter writer;
        ASSERT_TRUE(buffer.create(0));
        ASSERT_TRUE(writer.create(buffer, 0));
        EXPECT_TRUE(copy.accept(writer));
        EXPECT_TRUE(writer.is_complete());
        EXPECT_EQ(buffer.get_string(true), text);

        // Unclosed, the same nesting fails cleanly at the end of the text.
        const std::string unclosed = repeat(row.open, row.depth);
        // The document was destroyed above, yet the failed parse still reports a position instead
        // of -1. For the object row that is 2,500,000, five bytes for each of 500,000 levels.
        EXPECT_FALSE(doc.parse(unclosed));
        EXPECT_EQ(doc.error_offset(), static_cast<int>(unclosed.size()));
    }
}

TEST(JsonDoc, DeepValuesBuiltByPointerAreSafeToo) {
    constexpr int depth = 100000;
    JsonDoc doc;
    ASSERT_TRUE(doc.create_document());
    // One call creates 100,000 nested objects, so both the pointer parser and the builder must
    // work through the tokens in a loop.
    JsonValue leaf = doc.create_by_pointer(repeat("/a", depth));
    ASSERT_TRUE(leaf.is_null());
    leaf.set_int(1);
    const std::string expected = repeat("{\"a\":", depth) + "1" + repeat("}", depth);
    EXPECT_EQ(doc.to_string(), expected);

    // Copied whole under a new member; the copy is read from before it moves.
    JsonValue copy = doc.get_by_pointer_with_default("/b", doc);
    EXPECT_EQ(copy.to_string(), expected);
    // The inner value, 50,000 levels down, lies inside the outer one, at level 1. The source
    // therefore has to be copied completely before the target is overwritten, or the copy would
    // run into itself.
    JsonValue inner = doc.get_by_pointer(repeat("/a", depth / 2));
    JsonValue outer = doc.get_by_pointer("/a");
    EXPECT_EQ(inner.copy_from(outer, doc.allocator()).handle(), inner.handle());
    // The path to the inner value takes 50,000 tokens. From there the copied outer value leads
    // another 99,999 levels down to the number, one fewer than the full depth because the copy
    // starts below the first "a".
    EXPECT_EQ(doc.get_by_pointer(repeat("/a", depth / 2) + repeat("/a", depth - 1)).get_int(), 1);
}
