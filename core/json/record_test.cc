#include "core/json/record.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace novat::json {
namespace {

// The example from record.h: a three-member record.
struct Entry {
  std::string name;
  std::uint64_t offset = 0;
  std::string note = "none";
};

Result<Entry> read_entry(std::string_view bytes) {
  Entry e;
  Status st = read_document(bytes, [&](Reader& r) {
    return r.read_object({
        required("name", e.name),
        required("offset", e.offset),
        optional("note", e.note),
    });
  });
  if (!st) return fail(st.error());
  return e;
}

std::string fault(std::string_view bytes) {
  auto e = read_entry(bytes);
  return e ? "ok" : e.error().message();
}

TEST(Record, ReadsMembersInAnyOrderAndSkipsUnknownOnes) {
  auto e = read_entry(R"({"offset": 7, "extra": {"x": [1, {"y": null}]}, "name": "f"})");
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->name, "f");
  EXPECT_EQ(e->offset, 7u);
  EXPECT_EQ(e->note, "none");
  EXPECT_EQ(read_entry(R"({"name":"f","offset":18446744073709551615,"note":"n"})")->note, "n");
}

TEST(Record, FaultsNameTheMemberAndPosition) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({})", "missing field `name` at line 1 column 2"},
      {R"({"offset":1})", "missing field `name` at line 1 column 12"},
      {R"({"name":"f"})", "missing field `offset` at line 1 column 12"},
      {R"({"name":"f","name":"g","offset":1})", "duplicate field `name` at line 1 column 13"},
      {R"({"note":"a","note":"b"})", "duplicate field `note` at line 1 column 13"},
      {R"({"name":5,"offset":1})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":null,"offset":1})", "invalid type: null, expected a string at line 1 column 9"},
      {R"({"name":"f","offset":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 22"},
      {R"({"name":"f","offset":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 22"},
      {R"({"name":"f","offset":"1"})",
       "invalid type: string \"1\", expected u64 at line 1 column 22"},
      {R"({"name":"f","offset":"\u001b[2J\u202e"})",
       "invalid type: string \"\\u001b[2J\\u202e\", expected u64 at line 1 column 22"},
      {R"({"name":"f","offset":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 22"},
      {R"({"name":"f","offset":1,"note":null})",
       "invalid type: null, expected a string at line 1 column 31"},
      {R"({"name":"f","offset":1,"x":[1,]})", "trailing comma at line 1 column 31"},
      {R"([])", "invalid type: sequence, expected a map at line 1 column 1"},
      {R"({"name":"f","offset":1} x)", "trailing characters at line 1 column 25"},
  };
  for (const Case& c : cases) EXPECT_EQ(fault(c.text), c.message) << c.text;
}

TEST(Record, NullableMemberTreatsNullAsAbsent) {
  auto read = [](std::string_view bytes) {
    std::optional<Value> extras = Value("stale");
    std::string id;
    Status st = read_document(bytes, [&](Reader& r) {
      return r.read_object({required("id", id), nullable("extras", extras)});
    });
    EXPECT_TRUE(st) << st.error().message();
    return extras;
  };
  EXPECT_EQ(read(R"({"id":"a","extras":null})"), std::nullopt);
  EXPECT_EQ(read(R"({"id":"a","extras":{"b":1,"a":[2.5]}})"),
            Value(Object{{"a", Array{2.5}}, {"b", 1}}));
  EXPECT_EQ(read(R"({"id":"a"})"), Value("stale"));
}

// name -> record map where a later key wins, with a nested record and
// defaults for absent members.
TEST(Record, MapOfNestedRecordsKeepsLaterKey) {
  struct Function {
    std::string name;
    std::uint64_t size = 0;
    std::string first_bytes;
  };
  std::map<std::string, Function> functions;
  std::map<std::string, std::string> hashes;
  Status st = read_document(
      R"({"functions": {"k": {"name": "a", "size": 1},
                        "j": {"name": "b", "size": 2, "first_bytes": "90"},
                        "k": {"name": "c", "size": 3}},
          "hashes": {"x": "1", "x": "2"}})",
      [&](Reader& r) {
        return r.read_object({
            required("functions",
                     [&](Reader& fr) {
                       return fr.read_map([&](std::string key, Reader& er) {
                         Function f;
                         Status est = er.read_object({required("name", f.name),
                                                      required("size", f.size),
                                                      optional("first_bytes", f.first_bytes)});
                         if (est) functions.insert_or_assign(std::move(key), std::move(f));
                         return est;
                       });
                     }),
            required("hashes", string_map(hashes)),
        });
      });
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_EQ(functions.size(), 2u);
  EXPECT_EQ(functions["k"].name, "c");
  EXPECT_EQ(functions["j"].first_bytes, "90");
  EXPECT_EQ(hashes, (std::map<std::string, std::string>{{"x", "2"}}));
}

TEST(Record, StringMapRefusesOtherValueTypes) {
  std::map<std::string, std::string> m;
  Status st = read_document(R"({"a": "x", "b": 1})", string_map(m));
  EXPECT_EQ(st.error().message(), "invalid type: integer `1`, expected a string at line 1 column 17");
  st = read_document(R"(["a"])", string_map(m));
  EXPECT_EQ(st.error().message(), "invalid type: sequence, expected a map at line 1 column 1");
}

// The component-name pattern: five bare names, or {"other": name}.
constexpr std::array<Variant, 6> kPrimitive = {{{"warden"},
                                                {"envoy"},
                                                {"optic"},
                                                {"keeper"},
                                                {"ledger"},
                                                {"other", true}}};

std::string read_primitive(std::string_view bytes) {
  std::string other;
  std::size_t index = 0;
  Status st = read_document(bytes, [&](Reader& r) -> Status {
    auto i = read_enum(r, kPrimitive, [&](Reader& pr) -> Status {
      auto name = pr.read_string();
      if (!name) return fail(name.error());
      other = *name;
      return {};
    });
    if (!i) return fail(i.error());
    index = *i;
    return {};
  });
  if (!st) return st.error().message();
  return index == 5 ? "other:" + other : std::string(kPrimitive[index].name);
}

TEST(Record, EnumReadsBareNamesAndTaggedOther) {
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {
      {R"("warden")", "warden"},
      {R"("ledger")", "ledger"},
      {R"({"other": "gateway"})", "other:gateway"},
      {R"({"other": ""})", "other:"},
      {R"("Warden")",
       "unknown variant `Warden`, expected one of `warden`, `envoy`, `optic`, `keeper`, `ledger`, "
       "`other` at line 1 column 1"},
      {R"({"gate": "x"})",
       "unknown variant `gate`, expected one of `warden`, `envoy`, `optic`, `keeper`, `ledger`, "
       "`other` at line 1 column 2"},
      {R"("\u009bwarden")",
       "unknown variant `\\u009bwarden`, expected one of `warden`, `envoy`, `optic`, `keeper`, `ledger`, "
       "`other` at line 1 column 1"},
      {R"("other")", "invalid type: unit variant, expected newtype variant at line 1 column 1"},
      {R"({"other": 5})", "invalid type: integer `5`, expected a string at line 1 column 11"},
      {R"({"other": "a", "x": 1})", "expected map with a single key at line 1 column 16"},
      {R"({})", "expected map with a single key at line 1 column 2"},
      {R"(5)",
       "invalid type: integer `5`, expected a string or a map with a single key at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_primitive(c.text), c.result) << c.text;
}

// A lenient reply: any fault at all means "no parsed reply".
TEST(Record, LenientReplyIsEitherFullyReadOrAbsent) {
  struct Reply {
    bool success = false;
    std::string message;
  };
  auto read = [](std::string_view bytes) -> std::optional<Reply> {
    Reply reply;
    Status st = read_document(bytes, [&](Reader& r) {
      return r.read_object({optional("success", reply.success), optional("message", reply.message)});
    });
    if (!st) return std::nullopt;
    return reply;
  };
  EXPECT_TRUE(read(R"({"success": true, "message": "created", "other": [1]})")->success);
  EXPECT_EQ(read(R"({})")->message, "");
  EXPECT_FALSE(read(R"({"success": "yes"})"));
  EXPECT_FALSE(read("<html>"));
  EXPECT_FALSE(read(""));
}

}  // namespace
}  // namespace novat::json
