#include "core/json/json_value.h"

#include <cmath>
#include <cstring>

namespace marlune {

JsonValue::JsonValue(std::unique_ptr<JsonNode> node) : node_(std::move(node)) {}
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;

locale_t JsonCLocale() {
    static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

namespace {

JsonValue MakeNode(JsonKind kind) {
    auto node = std::make_unique<JsonNode>();
    node->kind = kind;
    return JsonValue(std::move(node));
}

bool IsKind(JsonRef node, JsonKind kind) {
    return node.node() != nullptr && node.node()->kind == kind;
}

JsonNode* ObjectNode(JsonRef object, const char* key) {
    if (key == nullptr || !IsKind(object, JsonKind::Object)) {
        return nullptr;
    }
    return object.node();
}

}  // namespace

JsonValue JsonMakeNull() {
    return MakeNode(JsonKind::Null);
}

JsonValue JsonMakeBool(bool value) {
    JsonValue v = MakeNode(JsonKind::Bool);
    v.node()->scalar.boolean = value ? 1 : 0;
    return v;
}

JsonValue JsonMakeInt64(std::int64_t value) {
    JsonValue v = MakeNode(JsonKind::Int64);
    v.node()->scalar.int64 = value;
    return v;
}

JsonValue JsonMakeUint64(std::uint64_t value) {
    JsonValue v = MakeNode(JsonKind::Uint64);
    v.node()->scalar.uint64 = value;
    return v;
}

JsonValue JsonMakeDouble(double value) {
    JsonValue v = MakeNode(JsonKind::Double);
    v.node()->scalar.number = value;
    return v;
}

JsonValue JsonMakeString(std::string text) {
    JsonValue v = MakeNode(JsonKind::String);
    v.node()->string = std::move(text);
    return v;
}

JsonValue JsonMakeArray() {
    return MakeNode(JsonKind::Array);
}
JsonValue JsonMakeObject() {
    return MakeNode(JsonKind::Object);
}

bool JsonHasValue(JsonRef node) {
    return node.node() != nullptr;
}
bool JsonIsNull(JsonRef node) {
    return node.node() == nullptr || node.node()->kind == JsonKind::Null;
}
bool JsonIsBool(JsonRef node) {
    return IsKind(node, JsonKind::Bool);
}
bool JsonIsInteger(JsonRef node) {
    return IsKind(node, JsonKind::Int64) || IsKind(node, JsonKind::Uint64);
}
bool JsonIsNumber(JsonRef node) {
    return JsonIsInteger(node) || IsKind(node, JsonKind::Double);
}
bool JsonIsString(JsonRef node) {
    return IsKind(node, JsonKind::String);
}
bool JsonIsArray(JsonRef node) {
    return IsKind(node, JsonKind::Array);
}
bool JsonIsObject(JsonRef node) {
    return IsKind(node, JsonKind::Object);
}
bool JsonRefIsObject(JsonRef reference) {
    return JsonIsObject(reference);
}

bool JsonAsBool(JsonRef node, bool fallback) {
    return IsKind(node, JsonKind::Bool) ? node.node()->scalar.boolean != 0 : fallback;
}

std::int64_t JsonAsInt(JsonRef node, std::int64_t fallback) {
    const JsonNode* n = node.node();
    if (n == nullptr) {
        return fallback;
    }
    switch (n->kind) {
        case JsonKind::Int64:
            return n->scalar.int64;
        case JsonKind::Uint64:
            return static_cast<std::int64_t>(n->scalar.uint64);
        case JsonKind::Double: {
            // Truncation of a value outside the int64 range (or NaN) is
            // undefined in C++, so it is given the minimum explicitly.
            const double d = n->scalar.number;
            if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
                return static_cast<std::int64_t>(d);
            }
            return INT64_MIN;
        }
        default:
            return fallback;
    }
}

double JsonAsDouble(JsonRef node, double fallback) {
    const JsonNode* n = node.node();
    if (n == nullptr) {
        return fallback;
    }
    switch (n->kind) {
        case JsonKind::Int64:
            return static_cast<double>(n->scalar.int64);
        case JsonKind::Uint64:
            return static_cast<double>(n->scalar.uint64);
        case JsonKind::Double:
            return n->scalar.number;
        default:
            return fallback;
    }
}

std::string JsonAsString(JsonRef node, std::string_view fallback) {
    return IsKind(node, JsonKind::String) ? node.node()->string : std::string(fallback);
}

JsonRef JsonGet(JsonRef node, const char* key) {
    JsonNode* object = ObjectNode(node, key);
    if (object == nullptr) {
        return JsonRef();
    }
    const std::string_view wanted(key);
    for (auto& member : object->members) {
        if (member.first == wanted) {
            return JsonRef(member.second.node());
        }
    }
    return JsonRef();
}

bool JsonGetBool(JsonRef node, const char* key, bool fallback) {
    return JsonAsBool(JsonGet(node, key), fallback);
}

std::int64_t JsonGetInt(JsonRef node, const char* key, std::int64_t fallback) {
    return JsonAsInt(JsonGet(node, key), fallback);
}

std::int32_t JsonGetInt32(JsonRef node, const char* key, std::int32_t fallback) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(JsonGetInt(node, key, fallback))));
}

double JsonGetDouble(JsonRef node, const char* key, double fallback) {
    return JsonAsDouble(JsonGet(node, key), fallback);
}

std::string JsonGetString(JsonRef node, const char* key, std::string_view fallback) {
    return JsonAsString(JsonGet(node, key), fallback);
}

std::size_t JsonElementCount(JsonRef node) {
    if (IsKind(node, JsonKind::Array)) {
        return node.node()->items.size();
    }
    if (IsKind(node, JsonKind::Object)) {
        return node.node()->members.size();
    }
    return 0;
}

JsonRef JsonItemAt(JsonRef array, std::size_t index) {
    if (!IsKind(array, JsonKind::Array) || index >= array.node()->items.size()) {
        return JsonRef();
    }
    return JsonRef(array.node()->items[index].node());
}

std::string_view JsonMemberKeyAt(JsonRef object, std::size_t index) {
    if (!IsKind(object, JsonKind::Object) || index >= object.node()->members.size()) {
        return {};
    }
    return object.node()->members[index].first;
}

JsonRef JsonMemberValueAt(JsonRef object, std::size_t index) {
    if (!IsKind(object, JsonKind::Object) || index >= object.node()->members.size()) {
        return JsonRef();
    }
    return JsonRef(object.node()->members[index].second.node());
}

void JsonSet(JsonRef object, const char* key, JsonValue value) {
    JsonNode* target = ObjectNode(object, key);
    if (target == nullptr || !JsonHasValue(value)) {
        return;
    }
    const std::string_view wanted(key);
    for (auto& member : target->members) {
        if (member.first == wanted) {
            member.second = std::move(value);
            return;
        }
    }
    target->members.emplace_back(std::string(wanted), std::move(value));
}

void JsonSetBool(JsonRef object, const char* key, bool value) {
    JsonSet(object, key, JsonMakeBool(value));
}

void JsonSetInt(JsonRef object, const char* key, int value) {
    JsonSet(object, key, JsonMakeInt64(value));
}

void JsonSetInt64(JsonRef object, const char* key, std::int64_t value) {
    JsonSet(object, key, JsonMakeInt64(value));
}

void JsonSetUint64(JsonRef object, const char* key, std::uint64_t value) {
    JsonSet(object, key, JsonMakeUint64(value));
}

void JsonSetDouble(JsonRef object, const char* key, double value) {
    JsonSet(object, key, JsonMakeDouble(value));
}

void JsonSetString(JsonRef object, const char* key, std::string text) {
    JsonSet(object, key, JsonMakeString(std::move(text)));
}

void JsonSetString(JsonRef object, const char* key, std::string_view text) {
    JsonSet(object, key, JsonMakeString(std::string(text)));
}

void JsonSetString(JsonRef object, const char* key, const char* text) {
    JsonSet(object, key, JsonMakeString(text != nullptr ? std::string(text) : std::string()));
}

JsonRef JsonSetObject(JsonRef object, const char* key) {
    if (ObjectNode(object, key) == nullptr) {
        return JsonRef();
    }
    JsonSet(object, key, JsonMakeObject());
    return JsonGet(object, key);
}

JsonRef JsonSetArray(JsonRef object, const char* key) {
    if (ObjectNode(object, key) == nullptr) {
        return JsonRef();
    }
    JsonSet(object, key, JsonMakeArray());
    return JsonGet(object, key);
}

void JsonRemove(JsonRef object, const char* key) {
    JsonNode* target = ObjectNode(object, key);
    if (target == nullptr) {
        return;
    }
    const std::string_view wanted(key);
    auto& members = target->members;
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (it->first == wanted) {
            members.erase(it);
            return;
        }
    }
}

void JsonPush(JsonRef array, JsonValue value) {
    if (IsKind(array, JsonKind::Array) && JsonHasValue(value)) {
        array.node()->items.push_back(std::move(value));
    }
}

void JsonPushString(JsonRef array, std::string text) {
    JsonPush(array, JsonMakeString(std::move(text)));
}

JsonRef JsonPushObject(JsonRef array) {
    if (!IsKind(array, JsonKind::Array)) {
        return JsonRef();
    }
    array.node()->items.push_back(JsonMakeObject());
    return JsonRef(array.node()->items.back().node());
}

}  // namespace marlune
