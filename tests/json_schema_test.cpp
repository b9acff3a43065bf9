// The JSON Schema of the document (docs/kirwel-json.schema.json), held to
// the members table the writer prints from: every object's members in the
// table's order and all of them required, every text's width, every
// word's range, every array's length and its items' numbers. A member
// added to the table and not to the schema, or the other way round, fails.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "document/members.hpp"

namespace kswitch {
namespace {

using json = nlohmann::ordered_json;
using document::kind;
using document::member;

class schema_walk {
 public:
  explicit schema_walk(const json& schema) : root_(schema) {}

  // The schema of a value with its $ref's keys merged in, as far down as
  // the refs go; the value's own keys win, and its own properties are
  // merged into the ref's, member by member.
  json resolved(const json& at) const {
    json merged = at;
    while (merged.contains("$ref")) {
      const std::string ref = merged["$ref"];
      merged.erase("$ref");
      json target = root_["$defs"][ref.substr(std::string("#/$defs/").size())];
      merge(target, merged);
      merged = target;
    }
    return merged;
  }

 private:
  static void merge(json& into, const json& own) {
    for (const auto& [key, value] : own.items()) {
      if (into.contains(key) && into[key].is_object() && value.is_object())
        merge(into[key], value);
      else
        into[key] = value;
    }
  }

 public:
  void object(const json& at, std::span<const member> list, const std::string& path, int number) {
    const json o = resolved(at);
    EXPECT_EQ(o.value("type", ""), "object") << path;
    EXPECT_EQ(o.value("additionalProperties", true), false) << path;
    std::vector<std::string> keys, table;
    for (const auto& [key, value] : o["properties"].items()) keys.push_back(key);
    for (const member& m : list) table.emplace_back(m.key);
    EXPECT_EQ(keys, table) << path << ": the schema's members, not the table's, or in another order";
    EXPECT_EQ(o.value("required", json::array()).get<std::vector<std::string>>(), table)
        << path << ": every member the tool prints is required";
    for (const member& m : list)
      if (o["properties"].contains(m.key))
        one(o["properties"][std::string(m.key)], m, path + "." + std::string(m.key), number);
  }

 private:
  void text(const json& at, std::size_t width, const std::string& path) {
    const json t = resolved(at);
    EXPECT_EQ(t.value("type", ""), "string") << path;
    EXPECT_EQ(t.value("maxLength", 0), width) << path << ": the field's width";
  }

  void one(const json& at, const member& m, const std::string& path, int number) {
    const json v = resolved(at);
    switch (m.how) {
      case kind::text:
      case kind::full_text:
        text(v, m.width, path);
        break;
      case kind::password:
        EXPECT_EQ(v.value("enum", json()), json::array({"", "********"})) << path;
        break;
      case kind::signed_word:
      case kind::unsigned_word:
        EXPECT_EQ(v.value("type", ""), "integer") << path;
        EXPECT_EQ(v.value("minimum", 1LL), m.numbers.lowest) << path;
        EXPECT_EQ(v.value("maximum", 0LL), m.numbers.highest) << path;
        break;
      case kind::number:
        // The item's own number, given with the item in its array.
        EXPECT_EQ(v.value("type", ""), "integer") << path;
        break;
      case kind::document_of:
        EXPECT_EQ(v.value("const", ""), config_file_name) << path;
        break;
      case kind::document_version:
        EXPECT_EQ(v.value("const", 0), document::version) << path;
        break;
      case kind::file_size:
        EXPECT_EQ(v.value("type", ""), "integer") << path;
        EXPECT_EQ(v.value("minimum", 1LL), m.numbers.lowest) << path;
        break;
      case kind::file_digest:
        EXPECT_EQ(v.value("pattern", ""), "^[0-9a-f]{64}$") << path;
        break;
      case kind::object:
        object(v, m.members, path, number);
        break;
      case kind::objects:
      case kind::texts:
        EXPECT_EQ(v.value("type", ""), "array") << path;
        EXPECT_EQ(v.value("minItems", 0u), m.count) << path;
        EXPECT_EQ(v.value("maxItems", 0u), m.count) << path;
        if (m.how == kind::texts) {
          text(v["items"], m.width, path + "[]");
          break;
        }
        ASSERT_EQ(v.value("prefixItems", json::array()).size(), m.count) << path;
        for (std::size_t i = 0; i < m.count; ++i) {
          const std::string item = path + "[" + std::to_string(i) + "]";
          const json& given = v["prefixItems"][i];
          const int own = m.first_number + int(i);
          // Each item says its own number, as the table numbers it.
          EXPECT_EQ(given["properties"][std::string(m.members[0].key)].value("const", -1), own) << item;
          object(given, m.members, item, own);
        }
        break;
    }
  }

  const json& root_;
};

TEST(JsonSchema, HoldsTheMembersTheToolPrints) {
  std::ifstream in(KSWITCH_SCHEMA);
  if (!in) GTEST_SKIP() << KSWITCH_SCHEMA << " cannot be read here";
  const json schema = json::parse(in);
  schema_walk(schema).object(schema, document::document_members, "document", 0);
}

}  // namespace
}  // namespace kswitch
