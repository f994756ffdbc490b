// The helper's output: emit / reply / fail, the only writers of standard output. Every line is
// one compact JSON object written whole under one lock, so any thread may emit.
#include <charconv>
#include <cmath>
#include <mutex>

#include "screen-control.h"

static std::mutex EmitLock;  // emit: one whole line at a time
static std::string OutLine;  // emit, under EmitLock; reused for every line

// Texts from the desktop (window titles, process names, element labels) need not be UTF-8;
// invalid bytes become U+FFFD, so that no line is ever dropped.
static void appendDump(const json& value) { OutLine += value.dump(-1, ' ', false, json::error_handler_t::replace); }

static void appendNumber(int64_t number)
{
    char digits[24];
    OutLine.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

// Whole numbers stored as doubles (pointer positions, mostly) print as the serialiser would,
// "100.0", without its general float formatting.
static bool wholeDouble(double value)
{
    return std::abs(value) < 1e15 && value == std::trunc(value) && !(value == 0 && std::signbit(value));
}

// Booleans and whole numbers directly; anything else through the serialiser.
static void appendValue(const json& value)
{
    if (value.is_boolean())
        OutLine += value.get<bool>() ? "true" : "false";
    else if (value.is_number_integer() && !value.is_number_unsigned())
        appendNumber(value.get<int64_t>());
    else if (value.is_number_float() && wholeDouble(value.get<double>())) {
        appendNumber(static_cast<int64_t>(value.get<double>()));
        OutLine += ".0";
    } else
        appendDump(value);
}

static void appendMember(std::string_view key, const json& value, bool& first)
{
    if (!first)
        OutLine += ',';
    first = false;
    OutLine += '"';
    OutLine += key;  // our own key names: plain ASCII, nothing to escape
    OutLine += "\":";
    appendValue(value);
}

static void serialise(const json& object)
{
    OutLine.clear();
    appendDump(object);
}

// Members in the order given, so that a reply reads as its handler lists it.
static void serialise(Fields fields, const json* id)
{
    OutLine.clear();
    bool first = true;
    OutLine += '{';
    for (const Field& field : fields)
        appendMember(field.key, field.value, first);
    if (id)
        appendMember("id", *id, first);
    OutLine += '}';
}

void emit(const json& object)
{
    std::lock_guard<std::mutex> lock(EmitLock);
    serialise(object);
    writeOutputLine(OutLine);
}

void emit(Fields fields)
{
    std::lock_guard<std::mutex> lock(EmitLock);
    serialise(fields, nullptr);
    writeOutputLine(OutLine);
}

void reply(const json* id, json object)
{
    if (id)
        object["id"] = *id;
    emit(object);
}

void reply(const json* id, Fields fields)
{
    std::lock_guard<std::mutex> lock(EmitLock);
    serialise(fields, id);
    writeOutputLine(OutLine);
}

void replyWithPlainText(const json* id, Fields fields, std::string_view key, std::string_view text)
{
    std::lock_guard<std::mutex> lock(EmitLock);
    serialise(fields, id);
    OutLine.pop_back();
    if (OutLine.size() > 1)
        OutLine += ',';
    OutLine += '"';
    OutLine += key;
    OutLine += "\":\"";
    OutLine += text;
    OutLine += "\"}";
    writeOutputLine(OutLine);
}

void fail(const json* id, std::string_view code) { reply(id, {{"ok", false}, {"error", code}}); }
