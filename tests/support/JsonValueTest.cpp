/*
 * Checks what can be done with a single JSON value, whether it is a reference into a document or a
 * free-standing value with an allocator of its own. The tests cover type tests, number reads,
 * setters, insertion, removal, moves, swaps and deep copies. An operation that cannot be carried
 * out yields a value with a null handle, and the tests pair that check with a comparison of the
 * document's text to show that nothing changed. Operations that may need memory take an allocator,
 * which should come from the document or value that is going to hold the result.
 */
#include "support/JsonDoc.h"
#include "support/JsonStringBuffer.h"
#include "support/JsonValue.h"
#include "support/JsonWriter.h"

#include "support/Encoding.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace support;
using namespace support::literals;

namespace {

// The document is returned by value and the caller owns it. It has to be kept in a named variable
// for as long as references into it are used, since they do not keep it alive.
JsonDoc parsed(const std::string& json) {
    JsonDoc doc;
    EXPECT_TRUE(doc.parse(json, true)) << json;
    return doc;
}

// The names of the type tests that hold, in declaration order.
std::string typeTests(const JsonValue& v) {
    // Pairs a label with a pointer to a member function, so all the type tests can be run in a
    // loop on one value.
    struct Test {
        const char* name;
        bool (JsonValue::*test)() const;
    };
    // The order here fixes the order of the words in the expected texts of the type table below,
    // so a new entry in the middle changes those rows too.
    const Test tests[] = {
        {"null", &JsonValue::is_null},     {"false", &JsonValue::is_false},
        {"true", &JsonValue::is_true},     {"bool", &JsonValue::is_bool},
        {"object", &JsonValue::is_object}, {"array", &JsonValue::is_array},
        {"number", &JsonValue::is_number}, {"int", &JsonValue::is_int},
        {"uint", &JsonValue::is_uint},     {"int64", &JsonValue::is_int64},
        {"uint64", &JsonValue::is_uint64}, {"double", &JsonValue::is_double},
        {"string", &JsonValue::is_string}, {"ldouble", &JsonValue::is_lossless_double},
        {"float", &JsonValue::is_float},   {"lfloat", &JsonValue::is_lossless_float},
    };
    std::string names;
    // Puts a space before each name except the first. For -1 the result is "number int int64
    // ldouble lfloat", and a value for which no test holds gives an empty text.
    for (const auto& t : tests)
        if ((v.*t.test)()) names += std::string(names.empty() ? "" : " ") + t.name;
    return names;
}

}  // namespace

// A default-constructed JsonValue refers to nothing. Every read on it gives zero, false or an
// empty text, and every change is refused, so the result of a failed lookup can be used without a
// check.
TEST(JsonValue, AnEmptyReferenceAnswersNeutralResultsEverywhere) {
    JsonDoc doc = parsed(R"({"other":[1]})");
    JsonAllocator alloc = doc.allocator();
    JsonValue other = doc.get_by_pointer("/other");
    // Stays empty throughout; the document and the allocator beside it are real, so a refusal
    // below can only be due to this value.
    JsonValue e;

    EXPECT_EQ(e.get_type(), JsonTypeEmpty);
    EXPECT_EQ(typeTests(e), "");
    EXPECT_FALSE(e.get_bool());
    EXPECT_EQ(e.get_int(), 0);
    EXPECT_EQ(e.get_int64(), 0);
    EXPECT_EQ(e.get_double(), 0.0);
    EXPECT_EQ(e.get_float(), 0.0f);
    EXPECT_EQ(e.get_string(), "");
    EXPECT_EQ(e.to_string(), "");
    EXPECT_EQ(e.member_count(), 0);
    // False, not true: having no value is different from being an object without members. The same
    // holds for is_empty and arrays.
    EXPECT_FALSE(e.is_object_empty());
    EXPECT_EQ(e.size(), 0);
    EXPECT_FALSE(e.is_empty());
    EXPECT_FALSE(e.has_member("a"));
    EXPECT_EQ(e.find_member("a").handle(), nullptr);
    EXPECT_EQ(e.get_at(0).handle(), nullptr);
    EXPECT_EQ(e.allocator(), nullptr);
    // Both vectors start filled, to show that they are cleared even when there is nothing to list.
    // A caller that reuses its vectors thus cannot mistake old entries for new ones.
    std::vector<std::string> names{"stale"};
    std::vector<JsonValue> values{other};
    EXPECT_EQ(e.get_members(&names, &values), 0);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(values.empty());
    EXPECT_FALSE(e.remove_member("a"));
    EXPECT_FALSE(e.erase_member("a"));
    e.remove_all_members();
    e.clear();

    // Every building operation yields an empty value and changes nothing,
    // however good its arguments.
    const JsonValue built[] = {
        e.set_null(),
        e.set_bool(true),
        e.set_object(),
        e.set_array(),
        e.set_int(1),
        e.set_int64(1),
        e.set_double(1),
        e.set_float(1),
        e.set_string("s", alloc),
        e.add_member("m", other, alloc),
        e.add_member_null("m", alloc),
        e.add_member_bool("m", true, alloc),
        e.add_member_int("m", 1, alloc),
        e.add_member_int64("m", 1, alloc),
        e.add_member_float("m", 1, alloc),
        e.add_member_double("m", 1, alloc),
        e.add_member_string("m", "s", alloc),
        e.add_member_array("m", alloc),
        e.add_member_object("m", alloc),
        e.push_back(other, alloc),
        e.push_back_null(alloc),
        e.push_back_bool(true, alloc),
        e.push_back_int(1, alloc),
        e.push_back_int64(1, alloc),
        e.push_back_float(1, alloc),
        e.push_back_double(1, alloc),
        e.push_back_string("s", alloc),
        e.push_back_object(alloc),
        e.push_back_array(alloc),
        e.pop_back(),
        e.erase(0, 1),
        e.swap(other),
        e.copy_from(other, alloc),
    };
    for (const auto& v : built) EXPECT_EQ(v.handle(), nullptr);
    // Adding, pushing and swapping normally take the content out of their argument. The unchanged
    // text shows that a refused call leaves the argument where it was.
    EXPECT_EQ(doc.to_string(), R"({"other":[1]})");

    JsonStringBuffer buffer;
    JsonWriter writer;
    ASSERT_TRUE(buffer.create(0));
    ASSERT_TRUE(writer.create(buffer, 0));
    // Besides returning false, the call must write nothing, or a later value sent to the same
    // writer would follow stray output.
    EXPECT_FALSE(e.accept(writer));
    EXPECT_EQ(buffer.get_size(), 0);
    e.destroy();  // none is accepted
}

// Using an operation on a value of another kind neither converts the value nor damages it. The
// document is compared once at the end, so any call in between that changed something would be
// caught there.
TEST(JsonValue, OperationsOnTheWrongKindOfValueAreNeutral) {
    JsonDoc doc = parsed(R"({"n":1,"o":{"a":1},"arr":[1],"s":"x"})");
    JsonAllocator alloc = doc.allocator();
    JsonValue n = doc.find_member("n");
    JsonValue o = doc.find_member("o");
    JsonValue arr = doc.find_member("arr");

    EXPECT_FALSE(n.get_bool());  // the number 1 is not true
    EXPECT_EQ(n.get_string(), "");
    EXPECT_EQ(n.member_count(), 0);
    EXPECT_EQ(n.find_member("a").handle(), nullptr);
    EXPECT_EQ(n.add_member_int("a", 1, alloc).handle(), nullptr);
    EXPECT_EQ(n.push_back_int(1, alloc).handle(), nullptr);
    EXPECT_EQ(o.size(), 0);
    EXPECT_EQ(o.get_at(0).handle(), nullptr);
    EXPECT_EQ(o.push_back_int(1, alloc).handle(), nullptr);
    EXPECT_EQ(o.pop_back().handle(), nullptr);
    EXPECT_EQ(o.erase(0, 0).handle(), nullptr);
    // Works on arrays only, so the object keeps its member. In the same way remove_all_members
    // below leaves the array alone.
    o.clear();
    EXPECT_EQ(arr.member_count(), 0);
    EXPECT_EQ(arr.add_member_int("a", 1, alloc).handle(), nullptr);
    EXPECT_FALSE(arr.remove_member("a"));
    arr.remove_all_members();
    EXPECT_EQ(doc.find_member("s").get_int(), 0);
    EXPECT_EQ(doc.find_member("s").get_double(), 0.0);
    // Without an allocator nothing that needs one happens.
    EXPECT_EQ(o.add_member_int("b", 2, nullptr).handle(), nullptr);
    EXPECT_EQ(arr.push_back_int(2, nullptr).handle(), nullptr);
    // The refusal has to come before the old value is discarded; the number must still read 1 in
    // the final comparison.
    EXPECT_EQ(n.set_string("s", nullptr).handle(), nullptr);
    EXPECT_EQ(n.copy_from(o, nullptr).handle(), nullptr);
    EXPECT_EQ(doc.to_string(), R"({"n":1,"o":{"a":1},"arr":[1],"s":"x"})");
}

// Several tests can hold for one number, since they ask whether it fits a type and not how it was
// written. Only numbers with a fraction or an exponent count as double here; whole numbers do not.
TEST(JsonValue, TypeCodesAndTypeTests) {
    struct Row {
        std::string json;
        int type;
        std::string tests;
    };
    // 4294967295 is too large for a signed int and needs 32 significant bits, more than the 24 of
    // a float, so lfloat is absent. One more is a power of two and fits. 9007199254740993 is 2 to
    // the power 53 plus 1, which a double must round, so ldouble fails; lfloat still holds because
    // the rounded value fits a float. 0.1 is within the float range but not exact there.
    const Row rows[] = {
        {"null", JsonTypeNull, "null"},
        {"false", JsonTypeFalse, "false bool"},
        {"true", JsonTypeTrue, "true bool"},
        {"{}", JsonTypeObject, "object"},
        {"[]", JsonTypeArray, "array"},
        {"\"s\"", JsonTypeString, "string"},
        {"0", JsonTypeNumber, "number int uint int64 uint64 ldouble lfloat"},
        {"-1", JsonTypeNumber, "number int int64 ldouble lfloat"},
        {"4294967295", JsonTypeNumber, "number uint int64 uint64 ldouble"},
        {"4294967296", JsonTypeNumber, "number int64 uint64 ldouble lfloat"},
        {"9223372036854775808", JsonTypeNumber, "number uint64 ldouble lfloat"},
        {"9007199254740993", JsonTypeNumber, "number int64 uint64 lfloat"},
        {"0.5", JsonTypeNumber, "number double ldouble float lfloat"},
        {"0.1", JsonTypeNumber, "number double ldouble float"},
        {"1e300", JsonTypeNumber, "number double ldouble"},
    };
    for (const auto& row : rows) {
        JsonDoc doc = parsed(row.json);
        EXPECT_EQ(doc.get_type(), row.type) << row.json;
        EXPECT_EQ(typeTests(doc), row.tests) << row.json;
    }
}

TEST(JsonValue, NumberReads) {
    struct Row {
        std::string json;
        // Expected from get_int and from get_int64 alike. The wider read is reduced to 32 bits as
        // well, so an integer outside the int range has to be read with get_double.
        int asInt;
        double asDouble;
    };
    // 4294967297 is 2 to the power 32 plus 1, and its low 32 bits are 1. In 4294967295 those bits
    // are all set, which reads as -1. A fraction is dropped first: 4294967298.5 becomes
    // 4294967298, whose low bits give 2. Strings, booleans and null are not converted and read as
    // 0.
    const Row rows[] = {
        {"3", 3, 3.0},
        {"-1", -1, -1.0},
        // Integer reads deliver the low 32 bits of the 64-bit integer.
        {"4294967297", 1, 4294967297.0},
        {"4294967295", -1, 4294967295.0},
        {"-4294967297", -1, -4294967297.0},
        {"18446744073709551615", -1, 18446744073709551615.0},
        // Doubles are truncated toward zero; beyond 64 bits they read 0.
        {"3.7", 3, 3.7},
        {"-3.7", -3, -3.7},
        {"4294967298.5", 2, 4294967298.5},
        {"1e300", 0, 1e300},
        {"\"5\"", 0, 0.0},
        {"true", 0, 0.0},
        {"null", 0, 0.0},
    };
    for (const auto& row : rows) {
        JsonDoc doc = parsed(row.json);
        EXPECT_EQ(doc.get_int(), row.asInt) << row.json;
        EXPECT_EQ(doc.get_int64(), row.asInt) << row.json;
        // An exact comparison works because the parser and the compiler both round the same
        // decimal text to the nearest double.
        EXPECT_EQ(doc.get_double(), row.asDouble) << row.json;
        EXPECT_EQ(doc.get_float(), static_cast<float>(row.asDouble)) << row.json;
    }
}

TEST(JsonValue, SettersReplaceTheValueAndYieldIt) {
    // The value starts as an object with a nested array, so the first setter has to replace a
    // container and not just a number.
    JsonDoc doc = parsed(R"({"v":{"old":[1,2]}})");
    JsonAllocator alloc = doc.allocator();
    JsonValue v = doc.find_member("v");
    struct Row {
        // A plain function pointer is enough because the lambdas capture nothing. All of them take
        // the allocator to share one signature, though only the string setter uses it.
        JsonValue (*set)(JsonValue&, JsonAllocator);
        std::string json;
    };
    const Row rows[] = {
        {[](JsonValue& x, JsonAllocator) { return x.set_null(); }, "null"},
        {[](JsonValue& x, JsonAllocator) { return x.set_bool(false); }, "false"},
        {[](JsonValue& x, JsonAllocator) { return x.set_int(-7); }, "-7"},
        {[](JsonValue& x, JsonAllocator) { return x.set_int64(-4294967296); }, "-4294967296"},
        {[](JsonValue& x, JsonAllocator) { return x.set_double(0.25); }, "0.25"},
        {[](JsonValue& x, JsonAllocator) { return x.set_float(1.5f); }, "1.5"},
        {[](JsonValue& x, JsonAllocator a) { return x.set_string("q\"\\\n", a); }, R"("q\"\\\n")"},
        {[](JsonValue& x, JsonAllocator) { return x.set_object(); }, "{}"},
        {[](JsonValue& x, JsonAllocator) { return x.set_array(); }, "[]"},
    };
    // The rows run one after another on the same value, so each setter also has to replace what
    // the row before left there.
    for (const auto& row : rows) {
        // An equal handle shows that the setter changed the value in place and returned it, so its
        // position in the document is the same as before.
        EXPECT_EQ(row.set(v, alloc).handle(), v.handle()) << row.json;
        EXPECT_EQ(doc.to_string(), R"({"v":)" + row.json + "}");
    }
}

// Each adder returns the container, not the new member or element, and this is what lets the calls
// be chained.
TEST(JsonValue, AddersAndPushersAppendInCallOrder) {
    JsonDoc doc;
    ASSERT_TRUE(doc.create_document());
    JsonAllocator a = doc.allocator();
    doc.set_object();
    JsonValue o = doc.add_member_null("n", a)
                      .add_member_bool("b", true, a)
                      .add_member_int("i", -5, a)
                      .add_member_int64("l", 4294967296, a)
                      .add_member_float("f", 0.5f, a)
                      .add_member_double("d", 2.5, a)
                      .add_member_string("s", "x", a)
                      .add_member_object("o", a)
                      .add_member_array("a", a)
                      .add_member_int("i", 6, a);
    EXPECT_EQ(o.handle(), doc.handle());
    // The second "i" counts as a member of its own. Adding does not look for an existing name, so
    // a caller that wants to replace a value has to find it and set it.
    EXPECT_EQ(doc.member_count(), 10);
    EXPECT_EQ(doc.find_member("i").get_int(), -5);  // the first of equal names
    // Looked up only after the last member was added. Growing an object's member list moves the
    // values in it, so a reference taken earlier could point to the old place.
    JsonValue arr = doc.find_member("a");
    arr.push_back_null(a)
        .push_back_bool(false, a)
        .push_back_int(1, a)
        .push_back_int64(-4294967296, a)
        .push_back_float(0.5f, a)
        .push_back_double(1e-7, a)
        .push_back_string("标"_gbk, a)
        .push_back_object(a)
        .push_back_array(a);
    EXPECT_EQ(doc.to_string(true), R"({"n":null,"b":true,"i":-5,"l":4294967296,"f":0.5,"d":2.5,"s":"x","o":{},)"
                                   R"("a":[null,false,1,-4294967296,0.5,1e-7,"标",{},[]],"i":6})");
    EXPECT_TRUE(doc.find_member("o").is_object_empty());
    EXPECT_FALSE(arr.is_empty());
    EXPECT_EQ(arr.size(), 9);
}

// Both calls take out the first member with the given name and leave later ones of the same name
// alone. They differ in what happens to the gap: one fills it with the last member, the other
// closes it by shifting the rest.
TEST(JsonValue, RemoveMemberMovesTheLastInEraseMemberKeepsOrder) {
    struct Row {
        bool erase;
        std::string name;
        bool found;
        std::string after;
    };
    // Removing "a" from a, b, a, c puts c into the first place, giving c, b, a; erasing it gives
    // b, a, c. Removing c, the last member, leaves nothing to move, and an unknown name changes
    // nothing.
    const Row rows[] = {
        {false, "a", true, R"({"c":4,"b":2,"a":3})"},         {true, "a", true, R"({"b":2,"a":3,"c":4})"},
        {false, "c", true, R"({"a":1,"b":2,"a":3})"},         {true, "b", true, R"({"a":1,"a":3,"c":4})"},
        {false, "zz", false, R"({"a":1,"b":2,"a":3,"c":4})"}, {true, "zz", false, R"({"a":1,"b":2,"a":3,"c":4})"},
    };
    for (const auto& row : rows) {
        // Parsed again for each row, because the expected order depends on starting from the same
        // four members.
        JsonDoc doc = parsed(R"({"a":1,"b":2,"a":3,"c":4})");
        EXPECT_EQ(row.erase ? doc.erase_member(row.name) : doc.remove_member(row.name), row.found) << row.name;
        EXPECT_EQ(doc.to_string(), row.after) << (row.erase ? "erase " : "remove ") << row.name;
    }
    JsonDoc doc = parsed(R"({"a":1,"b":[2]})");
    EXPECT_TRUE(doc.has_member("b"));
    EXPECT_FALSE(doc.has_member("B"));
    std::vector<std::string> names;
    std::vector<JsonValue> values;
    EXPECT_EQ(doc.get_members(&names, &values), 2);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    // Stops the test here if the count is wrong, since the next line reads the second element.
    // Names and values are filled in the same order, so equal positions belong together.
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[1].to_string(), "[2]");
    doc.remove_all_members();
    EXPECT_TRUE(doc.is_object_empty());
}

// The result is the element that now stands at the given index, or an empty value when the erased
// range reached the end.
TEST(JsonValue, EraseRemovesARangeOrNothing) {
    struct Row {
        int index;
        int count;
        std::string after;
        std::string yielded;
    };
    // A count of 0 removes one element, just as 1 does. Erasing three from index 2 takes out 2, 3
    // and 4, so 5 moves up and is returned. A range that does not fit is refused whole, not
    // shortened: index 4 with count 3 would end at 7 in an array of 6.
    const Row rows[] = {
        {2, 0, "[0,1,3,4,5]", "3"},
        {2, 1, "[0,1,3,4,5]", "3"},
        {2, 3, "[0,1,5]", "5"},
        {0, 6, "[]", ""},
        {4, 2, "[0,1,2,3]", ""},
        {5, 0, "[0,1,2,3,4]", ""},
        // Ranges outside the array change nothing.
        {6, 0, "[0,1,2,3,4,5]", ""},
        {4, 3, "[0,1,2,3,4,5]", ""},
        {-1, 1, "[0,1,2,3,4,5]", ""},
        {0, -1, "[0,1,2,3,4,5]", ""},
    };
    for (const auto& row : rows) {
        JsonDoc doc = parsed("[0,1,2,3,4,5]");
        EXPECT_EQ(doc.erase(row.index, row.count).to_string(), row.yielded) << row.index << "," << row.count;
        EXPECT_EQ(doc.to_string(), row.after) << row.index << "," << row.count;
    }
    JsonDoc doc = parsed("[1]");
    // Returns the array on success, even when that leaves it empty. A further call finds nothing
    // to remove and returns an empty value, so a loop can use the handle to know when to stop.
    EXPECT_EQ(doc.pop_back().handle(), doc.handle());
    EXPECT_EQ(doc.pop_back().handle(), nullptr);
    EXPECT_TRUE(doc.is_empty());
    EXPECT_EQ(doc.get_at(-1).handle(), nullptr);
    EXPECT_EQ(doc.get_at(0).handle(), nullptr);
    // The emptied array must still accept elements, and this one gives the clear that follows
    // something to remove.
    doc.push_back_int(3, doc.allocator());
    doc.clear();
    EXPECT_EQ(doc.to_string(), "[]");
}

// Inserting a value moves its content instead of copying it. The place it came from stays in its
// container and becomes null, so "src" is still a member afterwards and no index shifts.
TEST(JsonValue, AddMemberAndPushBackMoveTheirArgumentOut) {
    JsonDoc doc = parsed(R"({"src":{"k":[1,2]},"dst":{},"arr":[{"x":1},2]})");
    JsonAllocator a = doc.allocator();
    doc.find_member("dst").add_member("m", doc.find_member("src"), a);
    EXPECT_EQ(doc.to_string(), R"({"src":null,"dst":{"m":{"k":[1,2]}},"arr":[{"x":1},2]})");

    // Moving an element to the end of its own full array: the element leaves
    // its place before the array grows (and moves), so the two places never
    // share content.
    JsonValue arr = doc.find_member("arr");
    EXPECT_EQ(arr.push_back(arr.get_at(0), a).handle(), arr.handle());
    EXPECT_EQ(arr.to_string(), R"([null,2,{"x":1}])");
    // Adds to the moved object in its new place; the old place must stay null, which it would not
    // if both still pointed to the same members.
    arr.get_at(2).add_member_int("y", 2, a);
    EXPECT_TRUE(arr.get_at(0).is_null());
    EXPECT_EQ(doc.find_member("arr").to_string(), R"([null,2,{"x":1,"y":2}])");
}

// A value may not be put into itself or into anything below it, since the tree would become a loop
// that no serialiser could finish. The check has to come before the argument is moved out, as the
// unchanged text shows.
TEST(JsonValue, OperationsThatWouldMakeAValueContainItselfAreRefused) {
    JsonDoc doc = parsed(R"({"a":{"b":{}},"arr":[[]]})");
    JsonAllocator alloc = doc.allocator();
    const std::string before = doc.to_string();
    JsonValue a = doc.find_member("a");
    JsonValue b = doc.get_by_pointer("/a/b");
    JsonValue arr = doc.find_member("arr");

    EXPECT_EQ(b.add_member("loop", doc, alloc).handle(), nullptr);
    EXPECT_EQ(b.add_member("loop", a, alloc).handle(), nullptr);
    EXPECT_EQ(b.add_member("self", b, alloc).handle(), nullptr);
    EXPECT_EQ(arr.get_at(0).push_back(arr, alloc).handle(), nullptr);
    EXPECT_EQ(arr.push_back(arr, alloc).handle(), nullptr);
    // A swap is refused when one side contains the other, in whichever order they are given: here
    // the argument is inside the target, and in the next call it is the other way round.
    EXPECT_EQ(a.swap(b).handle(), nullptr);
    EXPECT_EQ(b.swap(doc).handle(), nullptr);
    EXPECT_EQ(doc.to_string(), before);

    // Swapping a value with itself is harmless and counts as a success, unlike adding a value to
    // itself.
    EXPECT_EQ(a.swap(a).handle(), a.handle());
    // The two are siblings, so their contents change places while the members keep their names and
    // positions.
    EXPECT_EQ(a.swap(arr).handle(), a.handle());
    EXPECT_EQ(doc.to_string(), R"({"a":[[]],"arr":{"b":{}}})");
}

// Unlike a move, a copy may read from a value that contains the target. The source is copied in
// full before the target is replaced, so the result holds the old content once and does not nest
// without end.
TEST(JsonValue, CopyFromIsDeepAndMayReadItsOwnAncestor) {
    JsonDoc doc = parsed(R"({"a":{"b":[1,{"c":"d"}]}})");
    JsonValue b = doc.get_by_pointer("/a/b");
    EXPECT_EQ(b.copy_from(doc.find_member("a"), doc.allocator()).handle(), b.handle());
    EXPECT_EQ(doc.to_string(), R"({"a":{"b":{"b":[1,{"c":"d"}]}}})");

    JsonDoc target = parsed("[null]");
    {
        JsonDoc source = parsed(R"({"s":"copied into the target's memory"})");
        target.get_at(0).copy_from(source, target.allocator());
        // The source is first changed and then destroyed at the end of the block. Text shared with
        // the target would show the change or be gone by the time of the comparison.
        source.find_member("s").set_string("changed", source.allocator());
    }
    EXPECT_EQ(target.to_string(), R"([{"s":"copied into the target's memory"}])");
}

TEST(JsonValue, FreeStandingValuesOwnTheirValueAndAllocator) {
    // A number starts as zero and, like every RapidJSON number made from its
    // type alone, reads as a double.
    const char* shapes[] = {"null", "false", "true", "{}", "[]", "\"\"", "0.0"};
    for (int type = 0; type <= 6; ++type) {
        JsonValue v;
        ASSERT_TRUE(v.create(type));
        EXPECT_EQ(v.get_type(), type);
        EXPECT_EQ(v.to_string(), shapes[type]);
        v.destroy();
        EXPECT_EQ(v.handle(), nullptr);
    }
    JsonValue bad;
    // Codes outside 0 to 6 are refused and leave the value empty, without an allocator to release.
    EXPECT_FALSE(bad.create(7));
    EXPECT_FALSE(bad.create(-1));
    EXPECT_EQ(bad.handle(), nullptr);

    // Built in its own allocator, then handed to a document: the document
    // takes a copy, so releasing the free-standing value loses nothing.
    JsonValue item;
    ASSERT_TRUE(item.create(JsonTypeObject));
    // A free-standing value has an allocator of its own, while a reference into a document reports
    // none, as checked further down. Members added to it must use this allocator so that they live
    // as long as it does.
    ASSERT_NE(item.allocator(), nullptr);
    item.add_member_string("k", "own pool string", item.allocator());
    item.add_member_array("list", item.allocator());
    item.find_member("list").push_back_string("x", item.allocator());
    JsonDoc doc = parsed("[]");
    EXPECT_EQ(doc.push_back(item, doc.allocator()).handle(), doc.handle());
    // Although the content was copied into the other allocator, the argument still ends up null.
    // Callers thus see the same outcome whether the value was moved or copied.
    EXPECT_TRUE(item.is_null());
    // Being null does not end ownership: the value keeps its allocator and can be filled again.
    ASSERT_TRUE(item.set_object().add_member_string("again", "y", item.allocator()).handle());
    // Using the value as a default leaves it intact, so it still has its content when it is added
    // to the second document next.
    doc.get_by_pointer_with_default("/-", item);
    JsonDoc holder = parsed("{}");
    holder.add_member("m", item, holder.allocator());
    EXPECT_EQ(holder.swap(item).handle(), nullptr);  // a swap would share the pool
    // Releases the allocator before the two documents are compared, so any string they still
    // shared with it would be lost.
    item.destroy();
    EXPECT_EQ(doc.to_string(), R"([{"k":"own pool string","list":["x"]},{"again":"y"}])");
    EXPECT_EQ(holder.to_string(), R"({"m":{"again":"y"}})");

    // destroy() on a reference into a document only drops the reference.
    JsonValue ref = doc.get_at(0);
    EXPECT_EQ(ref.allocator(), nullptr);
    ref.destroy();
    EXPECT_EQ(ref.handle(), nullptr);
    EXPECT_EQ(doc.size(), 2);
}

// JSON has no way to write NaN or an infinity, so such a number is turned away when it is stored;
// accepted here, it would make the whole document impossible to write later.
TEST(JsonValue, NumbersWithoutAJsonFormAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const float finf = std::numeric_limits<float>::infinity();
    JsonDoc doc = parsed(R"([1,{"x":2}])");
    JsonValue object = doc.get_by_pointer("/1");
    JsonValue x = doc.get_by_pointer("/1/x");
    const std::string before = doc.to_string();
    // The check has to come before the member is added, otherwise the object would keep a name
    // with no usable value.
    EXPECT_EQ(object.add_member_double("nan", nan, doc.allocator()).handle(), nullptr);
    EXPECT_EQ(object.add_member_double("inf", -inf, doc.allocator()).handle(), nullptr);
    EXPECT_EQ(object.add_member_float("inf", finf, doc.allocator()).handle(), nullptr);
    EXPECT_EQ(doc.push_back_double(nan, doc.allocator()).handle(), nullptr);
    EXPECT_EQ(doc.push_back_float(-finf, doc.allocator()).handle(), nullptr);
    // A refused setter keeps the old number, so the value reads 2 afterwards instead of 0 or null.
    EXPECT_EQ(x.set_double(inf).handle(), nullptr);
    EXPECT_EQ(x.set_float(finf).handle(), nullptr);
    EXPECT_EQ(doc.to_string(), before);
    EXPECT_EQ(x.get_int(), 2);

    // The largest finite values still go in and out.
    EXPECT_NE(x.set_double(1e308).handle(), nullptr);
    // The largest float is widened to a double when stored, so it is printed with the digits a
    // double needs: 3.4028234663852887e38. This call comes after the last use of x, because
    // growing the object may move its members.
    EXPECT_NE(object.add_member_float("f", std::numeric_limits<float>::max(), doc.allocator()).handle(), nullptr);
    EXPECT_EQ(doc.to_string(), R"([1,{"x":1e308,"f":3.4028234663852887e38}])");
}

TEST(JsonValue, ConversionHelpersWrapTheEncodingModule) {
    EXPECT_EQ(gbk_to_utf8("标题"_gbk), "标题");
    EXPECT_EQ(utf8_to_gbk("标题"), "标题"_gbk);
    // The emoji takes four bytes in UTF-8 but gives a single question mark, so the replacement is
    // made per character and not per byte.
    EXPECT_EQ(utf8_to_gbk("a😀b"), "a?b");
    EXPECT_EQ(gbk_to_utf8("\xa4\xa4\xa4\xe5", 950), "中文");  // Big5 source
    // The second argument names the encoding of the input. 936 is the GBK code page, so the text
    // is already in the target encoding and comes back unchanged.
    EXPECT_EQ(utf8_to_gbk("标题"_gbk, 936), "标题"_gbk);
    // An unknown code page gives an empty text instead of the unconverted input, even for plain
    // ASCII.
    EXPECT_EQ(gbk_to_utf8("abc", 12345), "");
    EXPECT_EQ(utf8_to_gbk("", 65001), "");
}
