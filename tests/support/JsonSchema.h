#pragma once

// A check of JSON documents against the program's JSON Schema file, for the tests. It
// knows the keywords that file uses (type, const, enum, required, properties,
// additionalProperties false, items, minItems, minimum, pattern, $ref into $defs) and
// fails on any other, so that the schema cannot use a keyword the check would skip.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// docs/vuverorov-output.schema.json, read once.
const nlohmann::json& OutputSchema();

// The places where document breaks the schema, one line each ("$.results[2].ok: expected
// boolean"); empty when it follows it.
std::vector<std::string> SchemaViolations(const nlohmann::json& document,
                                          const nlohmann::json& schema = OutputSchema());

// For EXPECT_TRUE: the document parsed from text follows the schema.
::testing::AssertionResult FollowsSchema(const std::string& text);
