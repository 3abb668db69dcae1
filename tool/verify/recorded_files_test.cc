/*
 * Tests that reading the extras text, read_recorded_tree_text followed by a walk with
 * RecordedFiles, gives the same record and faults as read_recorded_tree on the parsed value. It
 * also tests that file entries come out decoded and in their written order. read_from_text
 * rebuilds a whole RecordedTree from the text, and shown() renders either result as one line.
 */
#include "tool/verify/recorded_files.h"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "core/json/reader.h"
#include "core/json/writer.h"

namespace novat {
namespace {

// "exempt_rules" sorts before "file_count" and "files", so record() can put it first and keep the
// text sorted.
constexpr const char* kRules = R"("exempt_rules":{"exempt_dirs":[".git"],"exempt_extensions":["o"],"include_roots":[]})";

std::string record(const std::string& files, const std::string& rest = R"("file_count":2,"file_tree_hash":"sha256:ab")",
                   const std::string& tail = "") {
  // Any `tail` follows the file map, so its member names must sort after "files", as "more" does,
  // for the text to stay sorted compact.
  return "{" + std::string(kRules) + "," + rest + ",\"files\":" + files + tail + "}";
}

// The record read from the extras' text, shown as read_recorded_tree() reads
// it from the value, the file map included.
std::string shown(const Result<RecordedTree>& t) {
  if (!t) return "fault: " + t.error().message();
  std::string out = fmt::format("{}|{}|{}|{}|{}|{}", fmt::join(t->include_roots, ","), fmt::join(t->exempt_dirs, ","),
                                fmt::join(t->exempt_extensions, ","), t->file_count, t->file_tree_hash,
                                t->files.size());
  for (const auto& [path, hash] : t->files) out += "|" + path + "=" + hash;
  return out;
}

Result<RecordedTree> read_from_text(std::string_view extras) {
  Result<RecordedTreeText> t = read_recorded_tree_text(extras);
  if (!t) return fail(std::move(t.error()));
  // The text road returns the rules with an empty map; the walk below fills the map in from the
  // "files" text.
  RecordedTree out = t->rules;
  EXPECT_TRUE(out.files.empty());
  RecordedFiles files(t->files);
  while (files.next()) out.files.emplace(files.path(), files.hash_text());
  return out;
}

TEST(RecordedFiles, TextAndValueReadTheSameRecordAndFaults) {
  const std::string cases[] = {
      record(R"({"a.txt":"sha256:01","src/b\"\\\t\u001f.c":"sha256:\n02"})"),
      record("{}"),
      record("{\"\xC3\xA9\":\"x\"}", R"("file_count":18446744073709551615,"file_tree_hash":"h")",
             R"(,"more":[1,{"y":null}])"),
      record(R"({"a":1})"),
      record(R"({"a":"x","b":["y"]})"),
      record("[]"),
      record("null"),
      record(R"({"a":1})", R"("file_count":-1,"file_tree_hash":"h")"),
      record(R"({"a":"x"})", R"("file_count":1.0,"file_tree_hash":"h")"),
      record(R"({"a":"x"})", R"("file_count":1,"file_tree_hash":7)"),
      record(R"({"a":"x"})", R"("file_count":1)"),
      R"({"exempt_rules":{"exempt_dirs":[],"exempt_extensions":[1],"include_roots":[]},"files":{}})",
      R"({"exempt_rules":[],"file_count":0,"file_tree_hash":"h","files":{}})",
      R"({"file_count":0,"file_tree_hash":"h","files":{}})",
      R"({"exempt_rules":{"exempt_dirs":[],"exempt_extensions":[],"include_roots":[]},"file_count":0,"file_tree_hash":"h"})",
      "null",
      "[]",
      R"("files")",
  };
  // Every case must already be sorted compact text, because the text road steps through strings
  // and commas by that layout alone.
  for (const std::string& extras : cases) {
    SCOPED_TRACE(extras);
    const json::Value value = json::parse(extras).value();
    ASSERT_EQ(json::sorted_compact_json(value), extras) << "a case must be sorted compact text";
    // The cases include non-string file values, a map that is not an object, counts out of range
    // or of the wrong type, and missing members. In each of these the text road must give
    // read_recorded_tree's fault.
    EXPECT_EQ(shown(read_from_text(extras)), shown(read_recorded_tree(value)));
  }
}

TEST(RecordedFiles, EntriesComeDecodedInTheirRecordedOrder) {
  const std::string files = "{\"a b\":\"h1\",\"q\\\"\\\\\\b\\f\\n\\r\\t\\u0001\":\"h\\\"2\",\"\xC3\xA9\":\"h3\"}";
  RecordedFiles r(files);
  std::vector<std::pair<std::string, std::string>> seen;
  while (r.next()) seen.emplace_back(r.path(), r.hash_text());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"a b", "h1"}, {"q\"\\\b\f\n\r\t\x01", "h\"2"}, {"\u00e9", "h3"}}));
  // next() is false at once, because the character after the opening brace is the closing one.
  RecordedFiles empty("{}");
  EXPECT_FALSE(empty.next());
}

}  // namespace
}  // namespace novat
