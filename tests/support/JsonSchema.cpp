/*
 * Walks a parsed JSON value and its schema in step and collects each mismatch as a line of path
 * and reason. FollowsSchema parses the text and passes it to SchemaViolations, which runs one
 * Checker from the path "$" and returns what gathered in fViolations. Parsing is done without
 * exceptions, so bad text or an unreadable schema arrives as a discarded value and becomes an
 * ordinary test failure. A mismatch does not stop the walk, except that an unknown reference or a
 * wrong type ends the check of that one value.
 */
#include "support/JsonSchema.h"

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

using nlohmann::json;

namespace {

// A keyword outside this set is a violation wherever its schema is applied. Being listed is not
// the same as being checked: $schema, $id, title and description are accepted and then ignored, so
// a name added here also needs its code in Check.
const std::set<std::string> kKnownKeywords = {
    "$schema", "$id",      "title",    "description", "type",
    "const",   "enum",     "required", "properties",  "additionalProperties",
    "items",   "minItems", "minimum",  "pattern",     "$ref",
    "$defs"};

// The integer type goes by how the number was parsed: 2 is both integer and number, while 2.0 is a
// number only. A type name not listed here matches nothing, so a misspelt type in the schema shows
// up as a violation.
bool HasType(const json& value, const std::string& type) {
    if (type == "object") {
        return value.is_object();
    }
    if (type == "array") {
        return value.is_array();
    }
    if (type == "string") {
        return value.is_string();
    }
    if (type == "integer") {
        return value.is_number_integer();
    }
    if (type == "number") {
        return value.is_number();
    }
    if (type == "boolean") {
        return value.is_boolean();
    }
    if (type == "null") {
        return value.is_null();
    }
    return false;
}

// Holds a reference to the root schema, which must outlive the checker. Results pile up across
// calls, so one checker serves one document.
class Checker {
public:
    explicit Checker(const json& root) : fRoot(root) {}

    void Check(const json& value, const json& schema, const std::string& at) {
        for (auto it = schema.begin(); it != schema.end(); ++it) {
            if (!kKnownKeywords.count(it.key())) {
                Fail(at, "the schema uses the keyword " + it.key() + ", which is not checked");
            }
        }
        // References are looked up from the root, whatever subschema they stand in: "#/$defs/item"
        // gives the key "item". The same value is checked against the definition first, then
        // against the keywords that stand beside $ref.
        if (schema.contains("$ref")) {
            const std::string ref = schema["$ref"];
            const std::string prefix = "#/$defs/";
            if (ref.compare(0, prefix.size(), prefix) != 0 ||
                !fRoot["$defs"].contains(ref.substr(prefix.size()))) {
                Fail(at, "unknown reference " + ref);
                return;
            }
            Check(value, fRoot["$defs"][ref.substr(prefix.size())], at);
        }
        if (schema.contains("type")) {
            const json& type = schema["type"];
            bool matches = false;
            // A single type name is wrapped in an array so that one loop serves both forms; with a
            // list, one matching name is enough.
            for (const json& t : type.is_array() ? type : json::array({type})) {
                matches = matches || HasType(value, t.get<std::string>());
            }
            // Stops here because the later keywords would report the same wrong value again.
            if (!matches) {
                Fail(at, "expected " + type.dump() + ", found " + value.dump());
                return;
            }
        }
        if (schema.contains("const") && value != schema["const"]) {
            Fail(at, "expected " + schema["const"].dump() + ", found " + value.dump());
        }
        if (schema.contains("enum") && std::find(schema["enum"].begin(), schema["enum"].end(),
                                                 value) == schema["enum"].end()) {
            Fail(at, value.dump() + " is none of " + schema["enum"].dump());
        }
        // The bound itself is allowed: with a minimum of 0, 0 passes and -1 fails. A value that is
        // not a number passes over this keyword.
        if (schema.contains("minimum") && value.is_number() &&
            value.get<double>() < schema["minimum"].get<double>()) {
            Fail(at, value.dump() + " is below the minimum");
        }
        // regex_match has to cover the whole string, so the pattern [0-9]+ rejects "12a" even
        // without anchors.
        if (schema.contains("pattern") && value.is_string() &&
            !std::regex_match(value.get<std::string>(),
                              std::regex(schema["pattern"].get<std::string>()))) {
            Fail(at, value.dump() + " does not match " + schema["pattern"].get<std::string>());
        }
        if (value.is_object()) {
            CheckObject(value, schema, at);
        }
        if (value.is_array()) {
            if (schema.contains("minItems") && value.size() < schema["minItems"].get<size_t>()) {
                Fail(at, "fewer items than " + schema["minItems"].dump());
            }
            if (schema.contains("items")) {
                for (size_t i = 0; i < value.size(); i++) {
                    Check(value[i], schema["items"], at + "[" + std::to_string(i) + "]");
                }
            }
        }
    }

    std::vector<std::string> fViolations;

private:
    void CheckObject(const json& value, const json& schema, const std::string& at) {
        if (schema.contains("required")) {
            for (const json& name : schema["required"]) {
                if (!value.contains(name.get<std::string>())) {
                    Fail(at, "lacks " + name.get<std::string>());
                }
            }
        }
        // Without properties this is an empty object, so each member counts as unnamed.
        const json properties = schema.value("properties", json::object());
        // Only the literal false closes the object; with any other value, unnamed members pass.
        const bool closed =
            schema.contains("additionalProperties") && schema["additionalProperties"] == false;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (properties.contains(it.key())) {
                Check(it.value(), properties[it.key()], at + "." + it.key());
            } else if (closed) {
                Fail(at, "has " + it.key() + ", which the schema does not name");
            }
        }
    }

    void Fail(const std::string& at, const std::string& what) {
        fViolations.push_back(at + ": " + what);
    }

    const json& fRoot;
};

} // namespace

const json& OutputSchema() {
    // The static makes the first call read the file and later calls share the result. A file that
    // cannot be opened leaves the text empty, which parses to a discarded value just as broken
    // JSON does.
    static const json schema = [] {
        std::ifstream file(VUV_OUTPUT_SCHEMA);
        std::stringstream text;
        text << file.rdbuf();
        return json::parse(text.str(), nullptr, false);
    }();
    return schema;
}

std::vector<std::string> SchemaViolations(const json& document, const json& schema) {
    Checker checker(schema);
    if (schema.is_discarded() || !schema.is_object()) {
        return {"the schema file " VUV_OUTPUT_SCHEMA " could not be read"};
    }
    checker.Check(document, schema, "$");
    return checker.fViolations;
}

::testing::AssertionResult FollowsSchema(const std::string& text) {
    // Text after the first document also makes the parse fail, so two documents in a row are
    // refused.
    const json document = json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        return ::testing::AssertionFailure() << "not one JSON document:\n" << text;
    }
    const std::vector<std::string> violations = SchemaViolations(document);
    if (violations.empty()) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    for (const std::string& violation : violations) {
        failure << violation << "\n";
    }
    return failure << text;
}
