// The program's JSON value: an owning tree of typed nodes, a strict parser and
// a compact or indented writer. Nothing here throws for bad input: a failed
// parse or a missing member is an empty handle and every accessor takes a
// default. Numbers are read and written in the "C" numeric locale whatever the
// process locale is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <locale.h>

namespace marlune {

// Node kinds with the numbers stored in a node's one-byte kind field.
enum class JsonKind : std::uint8_t {
    Null = 0,
    Bool = 1,
    Int64 = 2,
    Uint64 = 3,
    Double = 4,
    String = 5,
    Array = 6,
    Object = 7,
};

struct JsonNode;

// Owning, move-only handle to one node; may be empty. Destroying the handle
// destroys the node and everything below it.
class JsonValue {
  public:
    JsonValue() = default;
    explicit JsonValue(std::unique_ptr<JsonNode> node);
    JsonValue(JsonValue&&) noexcept;
    JsonValue& operator=(JsonValue&&) noexcept;
    JsonValue(const JsonValue&) = delete;
    JsonValue& operator=(const JsonValue&) = delete;
    ~JsonValue();

    // The node, or null for an empty handle. Like a smart pointer, the
    // handle's constness does not reach the node.
    JsonNode* node() const { return node_.get(); }

  private:
    std::unique_ptr<JsonNode> node_;
};

// Non-owning reference to a node inside a tree; may be empty. Valid while the
// owning tree is unchanged.
class JsonRef {
  public:
    JsonRef() = default;
    JsonRef(JsonValue& value) : node_(value.node()) {}  // NOLINT: implicit by design
    explicit JsonRef(JsonNode* node) : node_(node) {}

    JsonNode* node() const { return node_; }

  private:
    JsonNode* node_ = nullptr;
};

// One node holds every payload slot; only the slot of its kind is meaningful.
struct JsonNode {
    JsonKind kind = JsonKind::Null;
    union {
        std::uint8_t boolean;
        std::int64_t int64;
        std::uint64_t uint64;
        double number;
    } scalar{};
    std::string string;
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;
};

// The process-wide "C" numeric locale used for number conversion, created on
// first use; null when it could not be created (the current locale is then
// used instead).
locale_t JsonCLocale();

// Construction.
JsonValue JsonMakeNull();
JsonValue JsonMakeBool(bool value);
JsonValue JsonMakeInt64(std::int64_t value);
JsonValue JsonMakeUint64(std::uint64_t value);
JsonValue JsonMakeDouble(double value);
JsonValue JsonMakeString(std::string text);
JsonValue JsonMakeArray();
JsonValue JsonMakeObject();

// Predicates; an empty node answers false, except JsonIsNull.
bool JsonHasValue(JsonRef node);
bool JsonIsNull(JsonRef node);
bool JsonIsBool(JsonRef node);
bool JsonIsInteger(JsonRef node);
bool JsonIsNumber(JsonRef node);
bool JsonIsString(JsonRef node);
bool JsonIsArray(JsonRef node);
bool JsonIsObject(JsonRef node);
bool JsonRefIsObject(JsonRef reference);

// Typed reads with a default for an empty node or a kind not accepted.
bool JsonAsBool(JsonRef node, bool fallback);
std::int64_t JsonAsInt(JsonRef node, std::int64_t fallback);
double JsonAsDouble(JsonRef node, double fallback);
std::string JsonAsString(JsonRef node, std::string_view fallback);

// Member reads of an object.
JsonRef JsonGet(JsonRef node, const char* key);
bool JsonGetBool(JsonRef node, const char* key, bool fallback);
std::int64_t JsonGetInt(JsonRef node, const char* key, std::int64_t fallback);
std::int32_t JsonGetInt32(JsonRef node, const char* key, std::int32_t fallback);
double JsonGetDouble(JsonRef node, const char* key, double fallback);
std::string JsonGetString(JsonRef node, const char* key, std::string_view fallback);

// Items of an array and members of an object, by index in stored order.
std::size_t JsonElementCount(JsonRef node);
JsonRef JsonItemAt(JsonRef array, std::size_t index);
std::string_view JsonMemberKeyAt(JsonRef object, std::size_t index);
JsonRef JsonMemberValueAt(JsonRef object, std::size_t index);

// Writes. Setters on anything but an object (pushes on anything but an array)
// discard their value.
void JsonSet(JsonRef object, const char* key, JsonValue value);
void JsonSetBool(JsonRef object, const char* key, bool value);
void JsonSetInt(JsonRef object, const char* key, int value);
void JsonSetInt64(JsonRef object, const char* key, std::int64_t value);
void JsonSetUint64(JsonRef object, const char* key, std::uint64_t value);
void JsonSetDouble(JsonRef object, const char* key, double value);
void JsonSetString(JsonRef object, const char* key, std::string text);
void JsonSetString(JsonRef object, const char* key, std::string_view text);
void JsonSetString(JsonRef object, const char* key, const char* text);
JsonRef JsonSetObject(JsonRef object, const char* key);
JsonRef JsonSetArray(JsonRef object, const char* key);
void JsonRemove(JsonRef object, const char* key);
void JsonPush(JsonRef array, JsonValue value);
void JsonPushString(JsonRef array, std::string text);
JsonRef JsonPushObject(JsonRef array);

// Text. ParseJson takes the whole byte range (NUL bytes are ordinary bytes)
// and gives an empty handle on any error.
JsonValue ParseJson(std::string_view text);
void WriteJson(JsonRef node, std::string& out, bool indented);
std::string JsonToString(JsonRef node, bool indented);

// The readers also take an owning handle without letting a const one be
// changed: these forward to the reference forms above.
#define MARLUNE_JSON_CONST_READER(ret, name)                            \
    template <class... Args>                                            \
    inline ret name(const JsonValue& node, Args&&... args) {            \
        return name(JsonRef(node.node()), std::forward<Args>(args)...); \
    }
MARLUNE_JSON_CONST_READER(bool, JsonHasValue)
MARLUNE_JSON_CONST_READER(bool, JsonIsNull)
MARLUNE_JSON_CONST_READER(bool, JsonIsBool)
MARLUNE_JSON_CONST_READER(bool, JsonIsInteger)
MARLUNE_JSON_CONST_READER(bool, JsonIsNumber)
MARLUNE_JSON_CONST_READER(bool, JsonIsString)
MARLUNE_JSON_CONST_READER(bool, JsonIsArray)
MARLUNE_JSON_CONST_READER(bool, JsonIsObject)
MARLUNE_JSON_CONST_READER(bool, JsonAsBool)
MARLUNE_JSON_CONST_READER(std::int64_t, JsonAsInt)
MARLUNE_JSON_CONST_READER(double, JsonAsDouble)
MARLUNE_JSON_CONST_READER(std::string, JsonAsString)
MARLUNE_JSON_CONST_READER(JsonRef, JsonGet)
MARLUNE_JSON_CONST_READER(bool, JsonGetBool)
MARLUNE_JSON_CONST_READER(std::int64_t, JsonGetInt)
MARLUNE_JSON_CONST_READER(std::int32_t, JsonGetInt32)
MARLUNE_JSON_CONST_READER(double, JsonGetDouble)
MARLUNE_JSON_CONST_READER(std::string, JsonGetString)
MARLUNE_JSON_CONST_READER(std::size_t, JsonElementCount)
MARLUNE_JSON_CONST_READER(JsonRef, JsonItemAt)
MARLUNE_JSON_CONST_READER(std::string_view, JsonMemberKeyAt)
MARLUNE_JSON_CONST_READER(JsonRef, JsonMemberValueAt)
MARLUNE_JSON_CONST_READER(void, WriteJson)
MARLUNE_JSON_CONST_READER(std::string, JsonToString)
#undef MARLUNE_JSON_CONST_READER

}  // namespace marlune
