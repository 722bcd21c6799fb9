#include "support/JsonDoc.h"
#include "support/JsonStringBuffer.h"
#include "support/JsonWriter.h"

#include "support/Encoding.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <limits>
#include <string>

using namespace support;
using namespace support::literals;

namespace {

// A buffer with a writer on it.
struct Stream {
    JsonStringBuffer buffer;
    JsonWriter writer;
    Stream() {
        EXPECT_TRUE(buffer.create(0));
        EXPECT_TRUE(writer.create(buffer, 0));
    }
    std::string text() const { return buffer.get_string(true); }
};

// One writer call per character: { } [ ] start and end a container, k a key,
// s a string, i an int, n null, b a bool, N a NaN, I an infinity, r a raw
// number, v a raw value, z a raw value holding a NUL byte, t a raw value of an
// unknown type code.
bool step(JsonWriter& w, char op) {
    switch (op) {
    case '{': return w.start_object();
    case '}': return w.end_object(0);
    case '[': return w.start_array();
    case ']': return w.end_array(0);
    case 'k': return w.key("k");
    case 's': return w.write_string("s");
    case 'i': return w.write_int(1);
    case 'n': return w.write_null();
    case 'b': return w.write_bool(true);
    case 'N': return w.write_double(std::numeric_limits<double>::quiet_NaN());
    case 'I': return w.write_double(std::numeric_limits<double>::infinity());
    case 'r': return w.raw_number("7");
    case 'v': return w.raw_value("[0]", JsonTypeArray);
    case 'z': return w.raw_value(std::string("[0\0]", 4), JsonTypeArray);
    case 't': return w.raw_value("0", 7);
    }
    ADD_FAILURE() << "unknown step " << op;
    return false;
}

}  // namespace

TEST(JsonWriter, StreamsCommandsIntoAReusedBuffer) {
    Stream s;
    EXPECT_TRUE(s.writer.start_object());
    EXPECT_TRUE(s.writer.key("id"));
    EXPECT_TRUE(s.writer.write_int64(-1));
    EXPECT_TRUE(s.writer.key("method"));
    EXPECT_TRUE(s.writer.write_string("Runtime.evaluate"));
    EXPECT_TRUE(s.writer.key("params"));
    EXPECT_TRUE(s.writer.start_object());
    EXPECT_TRUE(s.writer.key("expression"));
    EXPECT_TRUE(s.writer.write_string("alert(\"标题\")\n"_gbk));
    EXPECT_TRUE(s.writer.key("returnByValue"));
    EXPECT_TRUE(s.writer.write_bool(true));
    EXPECT_TRUE(s.writer.key("timeout"));
    EXPECT_TRUE(s.writer.write_double(1.5));
    EXPECT_TRUE(s.writer.key("frames"));
    EXPECT_TRUE(s.writer.start_array());
    EXPECT_TRUE(s.writer.write_int(2));
    EXPECT_TRUE(s.writer.write_null());
    EXPECT_TRUE(s.writer.end_array(0));
    EXPECT_TRUE(s.writer.end_object(0));
    EXPECT_FALSE(s.writer.is_complete());
    EXPECT_TRUE(s.writer.end_object(0));
    EXPECT_TRUE(s.writer.is_complete());
    const std::string first = R"({"id":-1,"method":"Runtime.evaluate","params":{"expression":"alert(\"标题\")\n",)"
                              R"("returnByValue":true,"timeout":1.5,"frames":[2,null]}})";
    EXPECT_EQ(s.text(), first);
    EXPECT_EQ(s.buffer.get_string(), utf8_to_gbk(first));

    // The next command: clear the buffer and reset the writer onto it.
    EXPECT_FALSE(s.writer.start_object());  // one root per reset
    s.buffer.clear();
    s.writer.reset(s.buffer);
    EXPECT_FALSE(s.writer.is_complete());
    EXPECT_TRUE(s.writer.start_object());
    EXPECT_TRUE(s.writer.key("id"));
    EXPECT_TRUE(s.writer.write_int64(INT_MIN));
    EXPECT_TRUE(s.writer.end_object(0));
    EXPECT_EQ(s.text(), R"({"id":-2147483648})");
}

TEST(JsonWriter, RefusesWritesThatDoNotFitWhereItStands) {
    // ops: the calls; results: '1' accepted, '0' refused; text: the output.
    struct Row {
        std::string ops;
        std::string results;
        std::string text;
    };
    const Row rows[] = {
        {"{i", "10", "{"},
        {"{b", "10", "{"},
        {"{{", "10", "{"},
        {"{r", "10", "{"},
        {"{v", "10", "{"},
        {"{s", "11", "{\"s\""},  // a string in the name position is a name
        {"[}", "10", "["},
        {"{]", "10", "{"},
        {"}", "0", ""},
        {"]", "0", ""},
        {"ii", "10", "1"},
        {"[]i", "110", "[]"},
        {"{k}", "110", "{\"k\""},
        {"{kN", "110", "{\"k\""},
        {"[I", "10", "["},
        {"[z", "10", "["},
        {"[t", "10", "["},
        // After a refusal the writer goes on as if nothing had happened.
        {"[Ni]", "1011", "[1]"},
        {"{ki}", "1111", "{\"k\":1}"},
        {"{kik}i}", "1111011", "{\"k\":1,\"k\":1}"},
        {"[rvsnb]", "1111111", "[\"7\",[0],\"s\",null,true]"},
    };
    for (const auto& row : rows) {
        Stream s;
        std::string results;
        for (char op : row.ops) results += step(s.writer, op) ? '1' : '0';
        EXPECT_EQ(results, row.results) << row.ops;
        EXPECT_EQ(s.text(), row.text) << row.ops;
    }
}

TEST(JsonWriter, NumbersRawTextAndDecimalPlaces) {
    Stream s;
    EXPECT_EQ(s.writer.get_max_decimal_places(), 324);
    s.writer.set_max_decimal_places(2);
    s.writer.set_max_decimal_places(0);  // ignored: at least one place
    s.writer.set_max_decimal_places(-3);
    EXPECT_EQ(s.writer.get_max_decimal_places(), 2);
    EXPECT_TRUE(s.writer.start_array());
    EXPECT_TRUE(s.writer.write_double(3.14159));
    EXPECT_TRUE(s.writer.write_int64(-1));
    EXPECT_TRUE(s.writer.write_int(INT_MAX));
    // Raw numbers pass unconverted; RapidJSON quotes them.
    EXPECT_TRUE(s.writer.raw_number("标"_gbk));
    EXPECT_TRUE(s.writer.raw_value(R"({"标":1})"_gbk, JsonTypeObject));
    EXPECT_TRUE(s.writer.raw_value(R"({"标":2})", JsonTypeObject, true));
    EXPECT_TRUE(s.writer.end_array(0));
    EXPECT_EQ(s.text(), "[3.14,-1,2147483647,\"" + "标"_gbk + R"(",{"标":1},{"标":2}])");
}

TEST(JsonWriter, AcceptWritesValuesWhereTheWriterStands) {
    JsonDoc doc;
    ASSERT_TRUE(doc.parse(R"({"a":[1,"标"],"b":{"c":null}})", true));
    Stream s;
    EXPECT_TRUE(s.writer.start_object());
    EXPECT_FALSE(doc.accept(s.writer));  // an object cannot be a name
    EXPECT_TRUE(s.writer.key("x"));
    EXPECT_TRUE(doc.find_member("a").accept(s.writer));
    EXPECT_TRUE(doc.find_member("a").get_at(1).accept(s.writer));  // a string is a name
    EXPECT_TRUE(doc.find_member("b").accept(s.writer));
    EXPECT_TRUE(s.writer.end_object(0));
    EXPECT_FALSE(doc.accept(s.writer));  // the root is complete
    EXPECT_EQ(s.text(), R"({"x":[1,"标"],"标":{"c":null}})");
}

TEST(JsonWriter, WriterAndBufferThatAreNoneAreNeutral) {
    JsonWriter w;
    JsonStringBuffer none;
    EXPECT_FALSE(w.create(none, 0));
    EXPECT_EQ(w.handle(), nullptr);
    for (char op : std::string("{}[]ksinbrv")) EXPECT_FALSE(step(w, op)) << op;
    EXPECT_FALSE(w.write_int64(1));
    EXPECT_FALSE(w.write_double(1));
    EXPECT_FALSE(w.is_complete());
    EXPECT_EQ(w.get_max_decimal_places(), 0);
    w.set_max_decimal_places(3);
    w.flush();
    w.reset(none);
    w.destroy();

    EXPECT_EQ(none.handle(), nullptr);
    none.put('a');
    none.put_unsafe('a');
    none.flush();
    none.clear();
    none.shrink_to_fit();
    none.reserve(10);
    none.pop(1);
    EXPECT_EQ(none.push(4), nullptr);
    EXPECT_EQ(none.push_unsafe(4), nullptr);
    EXPECT_EQ(none.get_string(), "");
    EXPECT_EQ(none.get_size(), 0);
    EXPECT_EQ(none.get_length(), 0);

    // A writer whose buffer is reset onto none keeps its own buffer.
    Stream s;
    s.writer.reset(none);
    EXPECT_TRUE(s.writer.write_null());
    EXPECT_EQ(s.text(), "null");
}

TEST(JsonStringBuffer, ByteOperationsGrowAsNeeded) {
    JsonStringBuffer b;
    ASSERT_TRUE(b.create(4));
    // The unchecked forms grow the buffer too when no room is reserved.
    for (int i = 0; i < 100; ++i) b.put_unsafe(static_cast<char>('a' + i % 26));
    EXPECT_EQ(b.get_size(), 100);
    EXPECT_EQ(b.get_string(true).substr(0, 28), "abcdefghijklmnopqrstuvwxyzab");
    char* p = b.push_unsafe(1000);
    ASSERT_NE(p, nullptr);
    std::memset(p, 'x', 1000);
    EXPECT_EQ(b.get_size(), 1100);
    b.pop(1000);
    b.pop(1000);  // more than it holds: nothing happens
    b.pop(-1);
    EXPECT_EQ(b.get_size(), 100);
    p = b.push(3);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "xyz", 3);
    EXPECT_EQ(b.push(0), nullptr);
    EXPECT_EQ(b.get_string(true).substr(98), "uvxyz");
    EXPECT_EQ(b.get_length(), b.get_size());

    b.clear();
    b.reserve(64);
    b.reserve(-5);
    for (char c : std::string("标题")) b.put_unsafe(c);
    b.put('!');
    b.flush();
    b.shrink_to_fit();
    EXPECT_EQ(b.get_string(true), "标题!");
    EXPECT_EQ(b.get_string(), "标题!"_gbk);

    ASSERT_TRUE(b.create(0));  // a new, empty buffer replaces the old
    EXPECT_EQ(b.get_size(), 0);
    JsonStringBuffer moved = std::move(b);
    EXPECT_EQ(b.handle(), nullptr);
    moved.put('q');
    EXPECT_EQ(moved.get_string(), "q");
}
