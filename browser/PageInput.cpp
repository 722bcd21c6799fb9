// Input as a user gives it: keys from the key table, typed text with random
// pauses, characters, inserted text, mouse and touch events.
//
// Input events are posted without waiting for their reply; insertText waits.

#include "browser/CommandText.h"
#include "browser/DevToolsSession.h"
#include "browser/PageSession.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace browser {
namespace {

using command_text::Params;

// The key table: one row per key, "\r\n" between rows.
const std::string& keyTable() {
    // Built once, on the first call, and shared by reference afterwards, so callers must not
    // expect later changes to show up here.
    static const std::string table = [] {
        std::string rows;
        // Fields go out in the order code, key, printable, shift, virtual key, which parseRow and
        // keyRowFor read by position. The separator goes before a row, never after the last, so
        // splitting the table yields no empty row at the end.
        auto row = [&](int code, const std::string& key, bool printable, bool shift, int virtualKey) {
            if (!rows.empty()) rows += "\r\n";
            rows += std::to_string(code) + "," + key + "," + (printable ? "1" : "0") + "," + (shift ? "1" : "0") + "," +
                    std::to_string(virtualKey);
        };
        // A lower-case letter carries the virtual key of its capital: 'a' gives "97,a,1,0,65".
        for (char c = 'a'; c <= 'z'; ++c) row(c, std::string(1, c), true, false, c - 'a' + 'A');
        for (char c = 'A'; c <= 'Z'; ++c) row(c, std::string(1, c), true, false, c);
        for (char c = '0'; c <= '9'; ++c) row(c, std::string(1, c), true, false, c);
        const std::pair<char, int> plain[] = {{'`', 192}, {'-', 189},  {'=', 187}, {'[', 219}, {']', 221}, {'\\', 220},
                                              {';', 186}, {'\'', 222}, {'.', 190}, {'/', 191}, {' ', 32}};
        for (auto [c, vk] : plain) row(c, std::string(1, c), true, false, vk);
        rows += "\r\n44,,,1,0,188";  // the comma's name is the separator itself
        // A shifted sign shares the virtual key of the sign under it, so '!' has 49 just as '1'
        // does. The shift field of 1 is what makes pressKey add ShiftKey.
        const std::pair<char, int> shifted[] = {{'~', 192}, {'!', 49},  {'@', 50},  {'#', 51},  {'$', 52},  {'%', 53},
                                                {'^', 54},  {'&', 55},  {'*', 56},  {'(', 57},  {')', 48},  {'_', 189},
                                                {'+', 187}, {'{', 219}, {'}', 221}, {'|', 220}, {':', 186}, {'"', 222},
                                                {'<', 188}, {'>', 190}, {'?', 191}};
        for (auto [c, vk] : shifted) row(c, std::string(1, c), true, true, vk);
        // Named keys are not printable, so pressKey sends them as down and up without a char
        // event. Their code field repeats the virtual key. Shift, Control and Alt stand here twice
        // with equal rows, and a lookup gets the first.
        const std::pair<const char*, int> named[] = {
            {"Escape", 27},    {"F1", 112},         {"F2", 113},        {"F3", 114},         {"F4", 115},
            {"F5", 116},       {"F6", 117},         {"F7", 118},        {"F8", 119},         {"F9", 120},
            {"F10", 121},      {"F11", 122},        {"F12", 123},       {"PrintScreen", 44}, {"ScrollLock", 145},
            {"Pause", 19},     {"Backspace", 8},    {"Insert", 45},     {"Home", 36},        {"PageUp", 33},
            {"NumLock", 144},  {"Tab", 9},          {"Delete", 46},     {"End", 35},         {"PageDown", 34},
            {"CapsLock", 20},  {"Shift", 16},       {"ArrowUp", 38},    {"Control", 17},     {"Meta", 91},
            {"Alt", 18},       {"ContextMenu", 93}, {"Shift", 16},      {"Control", 17},     {"Alt", 18},
            {"ArrowLeft", 37}, {"ArrowDown", 40},   {"ArrowRight", 39},
        };
        for (auto [name, vk] : named) row(vk, name, false, false, vk);
        // Enter is the one named key marked printable, because it also has to produce text through
        // pressKey's char event.
        rows += "\r\n13,Enter,1,0,13";
        return rows;
    }();
    return table;
}

// Keeps empty parts: "a,,b" gives three, and an empty text gives one empty part. The separator
// must not be empty, or start would never advance and the loop would not end.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? at : at - start));
        if (at == std::string::npos) return parts;
        start = at + separator.size();
    }
}

// A key row's five fields; false when the row is not valid.
struct KeyFields {
    std::string code, key, printable, shift;
    int virtualKey = 0;
};
bool parseRow(const std::string& row, KeyFields& out) {
    // The comma row has to be matched whole. Split at commas it falls into six fields and would
    // fail the count below.
    if (row == "44,,,1,0,188") {
        out = {"44", ",", "1", "0", 188};
        return true;
    }
    const auto fields = split(row, ",");
    if (fields.size() != 5) return false;
    // Only the number of fields is checked. A virtual key that is not a number becomes 0 through
    // atoi.
    out = {fields[0], fields[1], fields[2], fields[3], std::atoi(fields[4].c_str())};
    return true;
}

// Connects first and skips the post if that fails. Since the reply is not awaited, true does not
// mean that the browser accepted the event.
bool post(PageSession& page, const std::string& method, const std::string& params) {
    return page.connect() && postCommand(makeCommand(method, params), page.client());
}

// Sends only the key's name and virtual key, no text. The character itself comes from the separate
// char event in pressKey.
bool keyEvent(PageSession& page, const char* type, const std::string& keyRow, int modifiers) {
    KeyFields f;
    if (!parseRow(keyRow, f)) return false;
    Params params;
    params.text("type", type);
    // The string_view compares the contents; == on the bare pointers would compare addresses. Both
    // branches send the same two fields and differ only in their order.
    if (std::string_view(type) == "keyDown")
        params.integer("windowsVirtualKeyCode", f.virtualKey).text("key", f.key);
    else
        params.text("key", f.key).integer("windowsVirtualKeyCode", f.virtualKey);
    if (modifiers > 0) params.integer("modifiers", modifiers);
    return post(page, "Input.dispatchKeyEvent", params.str());
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Optional values are sent only when they are not 0, so a point made of x and y alone yields just
// those two. An empty list gives "[]".
std::string touchPointsJson(const std::vector<TouchPoint>& points) {
    std::string out = "[";
    for (const auto& p : points) {
        if (out.size() > 1) out += ',';
        Params point;
        point.integer("x", p.x).integer("y", p.y);
        if (p.radiusX != 0) point.integer("radiusX", p.radiusX);
        if (p.radiusY != 0) point.integer("radiusY", p.radiusY);
        if (p.rotationAngle != 0) point.integer("rotationAngle", p.rotationAngle);
        if (p.force != 0) point.integer("force", p.force);
        if (p.id != 0) point.integer("id", p.id);
        out += point.str();
    }
    return out + "]";
}

}  // namespace

// ---------------------------------------------------------------- key table and typed text

std::string keyRowFor(const std::string& character) {
    // The comma is answered before the search, since its table row splits into six fields and can
    // never match there.
    if (character == ",") return "44,,,1,0,188";
    // splitTypedCharacters hands over a line break as this pair, while the table knows the key as
    // "Enter".
    if (character == "\r\n") return "13,Enter,1,0,13";
    for (const auto& row : split(keyTable(), "\r\n")) {
        const auto fields = split(row, ",");
        // The first match wins. The name must match exactly, including case, so 'a' and 'A' find
        // different rows.
        if (fields.size() == 5 && fields[1] == character) return row;
    }
    // An unknown character gives an empty row. parseRow refuses that, so pressKey fails without
    // sending anything.
    return {};
}

std::vector<std::string> splitTypedCharacters(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        // Plain char may be signed, and then no byte would ever compare greater than 0x80.
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        // compare stops at the end of the text, so a lone "\r" in last place is not taken for a
        // pair and stays a single piece.
        if (text.compare(i, 2, "\r\n") == 0)
            length = 2;
        else if (byte > 0x80)
            length = std::min<std::size_t>(2, text.size() - i);
        out.push_back(text.substr(i, length));
        i += length;
    }
    return out;
}

int randomDelay(int minMs, int maxMs) {
    if (maxMs < minMs) maxMs = minMs;  // a range turned round counts as its minimum
#if defined(__x86_64__) || defined(__i386__)
    // Keeps the low 32 bits of the counter, which change fastest and so differ between calls.
    const auto ticks = static_cast<std::uint32_t>(__rdtsc());
#else
    const auto ticks = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
    // Both ends are included: 60 to 90 gives a span of 31. With ticks of 10 the sum is 237, the
    // remainder 20 and the delay 80. Equal ends give a span of 1 and so always the minimum.
    // Unsigned arithmetic lets the product wrap without undefined behaviour.
    const std::uint32_t span = static_cast<std::uint32_t>(maxMs) - static_cast<std::uint32_t>(minMs) + 1u;
    return static_cast<int>(static_cast<std::uint32_t>(minMs) + (ticks * 23u + 7u) % span);
}

// ---------------------------------------------------------------- keys

bool PageSession::dispatchKeyEvent(const std::string& type, int modifiers, int windowsVirtualKeyCode) {
    // Bypasses the key table: the values go out as given, modifiers even when 0, and without a key
    // name or text.
    Params params;
    params.text("type", type).integer("modifiers", modifiers).integer("windowsVirtualKeyCode", windowsVirtualKeyCode);
    return post(*this, "Input.dispatchKeyEvent", params.str());
}

// Expects a whole table row, as keyRowFor returns it, not the bare character.
bool PageSession::keyDown(const std::string& keyRow, int modifiers) {
    return keyEvent(*this, "keyDown", keyRow, modifiers);
}

bool PageSession::keyUp(const std::string& keyRow, int modifiers) {
    return keyEvent(*this, "keyUp", keyRow, modifiers);
}

bool PageSession::pressKey(const std::string& keyRow, int modifiers, bool fullPress) {
    KeyFields f;
    if (!parseRow(keyRow, f)) return false;
    // The caller's modifiers replace the row's shift flag and are not combined with it. '!' with 0
    // is sent with ShiftKey, but with any positive value it gets that value alone.
    const int used = modifiers > 0 ? modifiers : f.shift == "1" ? ShiftKey : 0;
    // Keys without text get down and up whatever fullPress says, as there is no char event that
    // could stand for them. The result is that of the key up.
    if (f.printable != "1") {
        keyDown(keyRow, used);
        return keyUp(keyRow, used);
    }
    // Without fullPress the char event goes out alone. With it the order is down, char, up, and a
    // failed step ends the sequence.
    if (fullPress && !keyDown(keyRow, used)) return false;
    Params params;
    params.text("type", "char")
        .text("key", f.key)
        .text("text", f.key == "Enter" ? "\r\n" : f.key)
        .integer("modifiers", used);
    if (!post(*this, "Input.dispatchKeyEvent", params.str())) return false;
    return fullPress ? keyUp(keyRow, used) : true;
}

bool PageSession::typeKeys(const std::string& text, int minDelayMs, int maxDelayMs, bool fullPress) {
    // Each bound gets its own default. A minimum of 200 with a maximum of 0 becomes 200 and 90,
    // which randomDelay then treats as exactly 200.
    if (minDelayMs <= 0) minDelayMs = 60;
    if (maxDelayMs <= 0) maxDelayMs = 90;
    const auto characters = splitTypedCharacters(text);
    if (characters.empty()) return false;
    for (const auto& c : characters) {
        // Stops at the first character that has no row or cannot be posted; those before it have
        // already been typed.
        if (!pressKey(keyRowFor(c), 0, fullPress)) return false;
        // Blocks the calling thread, after the last character too, so long texts take their time.
        sleepMs(randomDelay(minDelayMs, maxDelayMs));
    }
    return true;
}

// Needs no key table, so characters without a row can be sent as well. There are no key down or up
// events and no pauses.
bool PageSession::typeChars(const std::string& text) {
    const auto characters = splitTypedCharacters(text);
    if (characters.empty()) return false;
    for (const auto& c : characters)
        if (!post(*this, "Input.dispatchKeyEvent", Params().text("type", "char").text("text", c).str())) return false;
    return true;
}

// Sends the text whole in one command, with no splitting and no key events. An empty text is sent
// too, unlike in typeKeys and typeChars.
bool PageSession::insertText(const std::string& text) {
    if (!connect()) return false;
    std::string reply;
    return sendCommand(makeCommand("Input.insertText", Params().text("text", text).str()), reply, client()) == Replied;
}

// ---------------------------------------------------------------- mouse

bool PageSession::dispatchMouseEvent(const std::string& type, int x, int y, int modifiers, const std::string& button,
                                     int clickCount, int deltaX, int deltaY) {
    // Zero and empty arguments are left out of the command, apart from the coordinates and a
    // wheel's deltas.
    Params params;
    params.text("type", type).integer("x", x).integer("y", y);
    if (modifiers != 0) params.integer("modifiers", modifiers);
    if (!button.empty()) params.text("button", button);
    if (clickCount != 0) params.integer("clickCount", clickCount);
    // The browser refuses a wheel event that lacks either delta.
    const bool wheel = type == "mouseWheel";
    if (deltaX != 0 || wheel) params.integer("deltaX", deltaX);
    if (deltaY != 0 || wheel) params.integer("deltaY", deltaY);
    return post(*this, "Input.dispatchMouseEvent", params.str());
}

namespace {

bool mouseButtonEvent(PageSession& page, const char* type, int x, int y, int button) {
    Params params;
    params.text("type", type).integer("x", x).integer("y", y);
    switch (button) {
    case LeftButton: params.text("button", "left"); break;
    case MiddleButton: params.text("button", "middle"); break;
    case RightButton: params.text("button", "right"); break;
    // An unknown button value still sends the event, just without a button field.
    default: break;
    }
    params.integer("clickCount", 1);
    return post(page, "Input.dispatchMouseEvent", params.str());
}

}  // namespace

bool PageSession::mousePressed(int x, int y, int button) {
    return mouseButtonEvent(*this, "mousePressed", x, y, button);
}

bool PageSession::mouseReleased(int x, int y, int button) {
    return mouseButtonEvent(*this, "mouseReleased", x, y, button);
}

bool PageSession::mouseWheel(int x, int y, int deltaX, int deltaY) {
    // "none" is sent as a real button value because it is not empty, while the click count of 0 is
    // left out.
    return dispatchMouseEvent("mouseWheel", x, y, 0, "none", 0, deltaX, deltaY);
}

bool PageSession::mouseMoved(int x, int y) {
    return post(*this, "Input.dispatchMouseEvent",
                Params().text("type", "mouseMoved").integer("x", x).integer("y", y).str());
}

bool PageSession::mouseClick(int x, int y, int button) {
    // A failed press ends the click, so no release is sent without its press. The pause blocks the
    // caller for 100 ms.
    if (!mousePressed(x, y, button)) return false;
    sleepMs(100);
    return mouseReleased(x, y, button);
}

// ---------------------------------------------------------------- touch

bool PageSession::dispatchTouchEvent(const std::vector<TouchPoint>& points, const std::string& type,
                                     std::optional<int> modifiers, std::optional<double> timestamp) {
    // The protocol wants an empty point list when a touch ends or is cancelled. Points given by
    // the caller are dropped here, which lets tap pass one list twice and touchEnd pass a
    // placeholder.
    const bool ending = type == "touchEnd" || type == "touchCancel";
    Params params;
    params.raw("touchPoints", ending ? std::string("[]") : touchPointsJson(points)).text("type", type);
    if (modifiers) params.integer("modifiers", *modifiers);
    if (timestamp) params.number("timestamp", *timestamp);
    return post(*this, "Input.dispatchTouchEvent", params.str());
}

bool PageSession::touchStart(int x, int y) { return dispatchTouchEvent({TouchPoint{x, y}}, "touchStart"); }
bool PageSession::touchMove(int x, int y) { return dispatchTouchEvent({TouchPoint{x, y}}, "touchMove"); }
bool PageSession::touchEnd() { return dispatchTouchEvent({TouchPoint{}}, "touchEnd"); }

bool PageSession::tap(int x, int y) {
    const std::vector<TouchPoint> points = {TouchPoint{x, y}};
    if (!dispatchTouchEvent(points, "touchStart")) return false;
    sleepMs(100);
    return dispatchTouchEvent(points, "touchEnd");
}

bool PageSession::swipe(int x, int y, int dx, int dy, int stepLength) {
    if (!touchStart(x, y)) return false;
    const int ax = std::abs(dx);
    const int ay = std::abs(dy);
    // The longer axis sets the number of steps; on a tie that is x.
    const bool majorIsY = ax < ay;
    const double major = majorIsY ? ay : ax;
    const double minor = majorIsY ? ax : ay;
    // Major steps per minor step. It is infinite for a straight swipe, so the minor counter below
    // never advances.
    const double ratio = minor > 0 ? major / minor : std::numeric_limits<double>::infinity();
    const int s = stepLength > 0 ? stepLength : 1;
    // The length is stretched to fit whole steps: 100 pixels with a step of 30 gives 3 steps of
    // 33.3. At least one step remains, which also keeps the division below from dividing by zero.
    const int steps = std::max(1, static_cast<int>(major / s));
    const double stepLen = major / steps;
    // Start, delta and end of the major and minor axes.
    const double majorStart = majorIsY ? y : x, minorStart = majorIsY ? x : y;
    const int majorDelta = majorIsY ? dy : dx, minorDelta = majorIsY ? dx : dy;
    // Moves offset pixels from start in the direction of delta and stops at the end. A delta of 0
    // counts as downward and is clamped straight back to start, so an axis without movement stays
    // put. The small tolerance absorbs rounding errors.
    auto place = [](double start, int delta, double offset) {
        const double end = start + delta;
        double value = delta < 1 ? start - offset : start + offset;
        if (delta < 1 ? value < end - 1e-7 : value > end + 1e-7) value = end;
        return value;
    };
    int c = 1;
    double m = std::trunc(ratio);
    for (int n = 1; n <= steps; ++n) {
        // The minor axis advances once the major one has used up its share. For dx 100, dy 40 and
        // step 10 the ratio is 2.5, so c rises at n = 3, 6 and 8, and y moves by 10, 10, 20, 20,
        // 20, 30, 30, 40, 40, 40.
        if (n > 1 && m < n) {
            ++c;
            m = std::trunc(c * ratio);
        }
        const double majorAt = place(majorStart, majorDelta, n * stepLen);
        const double minorAt = place(minorStart, minorDelta, c * stepLen);
        const int px = static_cast<int>(majorIsY ? minorAt : majorAt);
        const int py = static_cast<int>(majorIsY ? majorAt : minorAt);
        if (!touchMove(px, py)) return false;
    }
    // The casts above cut off fractions and may end a pixel short, so the last move goes to the
    // exact target before the finger lifts.
    if (!touchMove(x + dx, y + dy)) return false;
    return touchEnd();
}

}  // namespace browser
