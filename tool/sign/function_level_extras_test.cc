#include "tool/sign/function_level_extras.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace novat {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSignature =
    R"({"classical": "c", "classical_algorithm": "Ed25519", "pqc": "p", "pqc_algorithm": "ML-DSA-65", "key_id": "k"})";
constexpr const char* kEntry = R"({"name": "main", "offset": 4096, "size": 128, "hash": "h1"})";

struct Parts {
  std::string binary_hash = R"("sha256:feed")";
  std::string functions = std::string(R"({"f1": )") + kEntry + "}";
  std::string signature = kSignature;
  std::optional<std::string> metadata;  // member value, omitted when absent
  std::string extra_members;            // inserted verbatim after "{"
};

std::string manifest_text(const Parts& p) {
  std::string out = "{" + p.extra_members + R"("version": "1", "target": "x86_64-unknown-linux-gnu",)";
  out += R"("binary_hash": )" + p.binary_hash + ",";
  out += R"("binary_version": "1.2.3", "generated_at": "2025-01-01T00:00:00+00:00",)";
  out += R"("functions": )" + p.functions + ",";
  out += R"("manifest_hash": "sha256:00",)";
  out += R"("signature": )" + p.signature;
  if (p.metadata) out += R"(, "metadata": )" + *p.metadata;
  return out + "}\n";
}

// The default parts with `edit` applied.
template <typename Edit>
Parts parts(Edit edit) {
  Parts p;
  edit(p);
  return p;
}

class ManifestFile {
 public:
  explicit ManifestFile(const std::string& content) {
    std::string tmpl = (fs::temp_directory_path() / "fn-manifest-XXXXXX").string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) std::abort();
    ::close(fd);
    path_ = tmpl;
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~ManifestFile() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

json::Value entry(std::string name, std::uint64_t offset, std::uint64_t size, std::string hash,
                  std::optional<std::string> first_bytes = std::nullopt) {
  json::Object o{{"name", name}, {"offset", offset}, {"size", size}, {"hash", hash}};
  if (first_bytes) o.insert_or_assign("first_bytes", *first_bytes);
  return o;
}

json::Value metadata(std::uint64_t exec, std::uint64_t text_vaddr, std::uint64_t text_offset) {
  return json::Object{{"exec_segment_vaddr", exec},
                      {"text_section_vaddr", text_vaddr},
                      {"text_section_offset", text_offset}};
}

TEST(FunctionLevel, ExtrasCarryFunctionsAndMetadataInSortedOrder) {
  Parts p;
  p.functions = R"({"b": {"name": "beta", "offset": 1, "size": 2, "hash": "hb", "first_bytes": "c3"},
                    "a": {"name": "alpha", "offset": 3, "size": 4, "hash": "ha", "first_bytes": ""},
                    "B": {"name": "Big", "offset": 5, "size": 6, "hash": "hB"}})";
  p.metadata = R"({"exec_segment_vaddr": 4194304, "text_section_vaddr": 4198400, "text_section_offset": 4096})";
  ManifestFile file(manifest_text(p));

  ::testing::internal::CaptureStderr();
  auto out = build_function_level_extras(file.path());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out.has_value()) << out.error().message();

  EXPECT_EQ(out->binary_hash, "sha256:feed");
  const json::Value expected = json::Object{
      {"functions", json::Object{{"B", entry("Big", 5, 6, "hB")},
                                 {"a", entry("alpha", 3, 4, "ha")},
                                 {"b", entry("beta", 1, 2, "hb", "c3")}}},
      {"metadata", metadata(4194304, 4198400, 4096)},
  };
  EXPECT_EQ(out->extras, expected);
  const json::Value extras = out->extras.to_value();
  std::vector<std::string> keys, entry_members, meta_members;
  for (const auto& m : extras.find("functions")->as_object()) keys.push_back(m.name);
  for (const auto& m : extras.find("functions")->find("b")->as_object()) entry_members.push_back(m.name);
  for (const auto& m : extras.find("metadata")->as_object()) meta_members.push_back(m.name);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_EQ(entry_members, (std::vector<std::string>{"first_bytes", "hash", "name", "offset", "size"}));
  EXPECT_EQ(meta_members,
            (std::vector<std::string>{"exec_segment_vaddr", "text_section_offset", "text_section_vaddr"}));
  EXPECT_EQ(err, "Function-level mode: ingested " + file.path() +
                     " (functions=3, source binary_hash=sha256:feed)\n");
}

// The source hash is taken unchanged, but the line that names it shows its
// controls escaped: the manifest is outside text.
TEST(FunctionLevel, IngestLineShowsTheSourceHashEscaped) {
  Parts p;
  p.binary_hash = R"("sha256:\u001b[2J\u202e\u009b")";
  ManifestFile file(manifest_text(p));
  ::testing::internal::CaptureStderr();
  auto out = build_function_level_extras(file.path());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->binary_hash, "sha256:\x1b[2J\xE2\x80\xAE\xC2\x9B");
  EXPECT_EQ(err, "Function-level mode: ingested " + file.path() +
                     " (functions=1, source binary_hash=sha256:\\u001b[2J\\u202e\\u009b)\n");
}

TEST(FunctionLevel, AcceptedManifestsGiveTheseExtras) {
  struct Case {
    std::string name;
    Parts parts;
    std::string binary_hash;
    json::Value functions;
    json::Value metadata_value;
  };
  const json::Value main_entry = json::Object{{"f1", entry("main", 4096, 128, "h1")}};
  const std::vector<Case> cases = {
      {"empty function table", parts([](Parts& p) { p.functions = "{}"; }), "sha256:feed", json::Object{},
       metadata(0, 0, 0)},
      {"partial metadata", parts([](Parts& p) { p.metadata = R"({"text_section_vaddr": 5})"; }), "sha256:feed", main_entry,
       metadata(0, 5, 0)},
      {"empty metadata", parts([](Parts& p) { p.metadata = "{}"; }), "sha256:feed", main_entry, metadata(0, 0, 0)},
      {"binary hash taken unchanged", parts([](Parts& p) { p.binary_hash = R"("not a hash")"; }), "not a hash", main_entry,
       metadata(0, 0, 0)},
      {"unknown members ignored everywhere",
       parts([](Parts& p) {
         p.functions = R"({"f1": {"name": "main", "x": [1, {"y": null}], "offset": 4096, "size": 128, "hash": "h1"}})";
         p.signature = R"({"z": 1, "classical": "c", "classical_algorithm": "", "pqc": "", "pqc_algorithm": "", "key_id": ""})";
         p.metadata = R"({"exec_segment_vaddr": 1, "other": "x"})";
         p.extra_members = R"("schema": {"nested": true}, "version_2": null,)";
       }),
       "sha256:feed", main_entry, metadata(1, 0, 0)},
      {"integers beyond 2^53 stay exact",
       parts([](Parts& p) {
         p.functions = R"({"f": {"name": "n", "offset": 9007199254740993, "size": 18446744073709551615, "hash": "h"}})";
         p.metadata = R"({"exec_segment_vaddr": 18446744073709551615})";
       }),
       "sha256:feed",
       json::Object{{"f", entry("n", 9007199254740993ull, 18446744073709551615ull, "h")}},
       metadata(18446744073709551615ull, 0, 0)},
      {"later duplicate key counts",
       parts([](Parts& p) {
         p.functions = R"({"k": {"name": "old", "offset": 1, "size": 1, "hash": "h"}, "k": {"name": "new", "offset": 2, "size": 2, "hash": "h"}})";
       }),
       "sha256:feed", json::Object{{"k", entry("new", 2, 2, "h")}}, metadata(0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManifestFile file(manifest_text(c.parts));
    auto out = build_function_level_extras(file.path());
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(out->binary_hash, c.binary_hash);
    EXPECT_EQ(out->extras, (json::Value(json::Object{{"functions", c.functions}, {"metadata", c.metadata_value}})));
  }
}

TEST(FunctionLevel, RefusedManifestsNameTheReaderFault) {
  struct Case {
    std::string name;
    std::string text;
    std::string cause_prefix;
  };
  auto with = [](auto edit) { return manifest_text(parts(edit)); };
  const std::string entry_with = R"({"f": {"name": "n", "offset": 1, "size": 1, "hash": "h", )";
  const std::vector<Case> cases = {
      {"metadata null", with([](Parts& p) { p.metadata = "null"; }), "invalid type: null, expected a map"},
      {"functions as array", with([](Parts& p) { p.functions = std::string("[") + kEntry + "]"; }),
       "invalid type: sequence"},
      {"first_bytes null", with([&](Parts& p) { p.functions = entry_with + R"("first_bytes": null}})"; }),
       "invalid type: null, expected a string"},
      {"binary_hash null", with([](Parts& p) { p.binary_hash = "null"; }), "invalid type: null, expected a string"},
      {"duplicate version", with([](Parts& p) { p.extra_members = R"("version": "0",)"; }),
       "duplicate field `version` at line "},
      {"duplicate entry member",
       with([&](Parts& p) { p.functions = entry_with + R"("name": "again"}})"; }),
       "duplicate field `name` at line "},
      {"duplicate metadata member",
       with([](Parts& p) { p.metadata = R"({"text_section_vaddr": 1, "text_section_vaddr": 2})"; }),
       "duplicate field `text_section_vaddr` at line "},
      {"missing signature",
       R"({"version": "1", "target": "t", "binary_hash": "h", "binary_version": "v", "generated_at": "g", "functions": {}, "manifest_hash": "m"})",
       "missing field `signature` at line "},
      {"signature member missing",
       with([](Parts& p) { p.signature = R"({"classical": "c", "classical_algorithm": "", "pqc": "", "pqc_algorithm": ""})"; }),
       "missing field `key_id` at line "},
      {"entry without hash", with([](Parts& p) { p.functions = R"({"f": {"name": "n", "offset": 1, "size": 1}})"; }),
       "missing field `hash` at line "},
      {"negative offset", with([](Parts& p) { p.functions = R"({"f": {"name": "n", "offset": -1, "size": 1, "hash": "h"}})"; }),
       "invalid value: integer `-1`, expected u64"},
      {"fractional size", with([](Parts& p) { p.functions = R"({"f": {"name": "n", "offset": 1, "size": 1.5, "hash": "h"}})"; }),
       "invalid type: floating point `1.5`, expected u64"},
      {"offset as text", with([](Parts& p) { p.functions = R"({"f": {"name": "n", "offset": "1", "size": 1, "hash": "h"}})"; }),
       "invalid type: string"},
      {"offset beyond 64 bits",
       with([](Parts& p) { p.functions = R"({"f": {"name": "n", "offset": 18446744073709551616, "size": 1, "hash": "h"}})"; }),
       "invalid type: floating point"},
      {"text after the object", manifest_text(Parts{}) + "{}", "trailing characters at line "},
      {"invalid UTF-8 in a string", with([](Parts& p) { p.binary_hash = "\"\xFF\""; }), ""},
      {"not JSON", "version: 1", ""},
      {"empty file", "", ""},
      {"array in place of the object", "[]", "invalid type: sequence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManifestFile file(c.text);
    auto out = build_function_level_extras(file.path());
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), "parse FunctionManifest at " + file.path());
    ASSERT_NE(out.error().cause(), nullptr);
    EXPECT_TRUE(out.error().cause()->message().starts_with(c.cause_prefix)) << out.error().cause()->message();
    EXPECT_EQ(out.error().cause()->cause(), nullptr);
  }
}

TEST(FunctionLevel, UnreadableFileIsReportedWithTheOsError) {
  const std::string path = (fs::temp_directory_path() / "no-such-function-manifest.json").string();
  auto out = build_function_level_extras(path);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "read manifest at " + path);
  ASSERT_NE(out.error().cause(), nullptr);
  EXPECT_EQ(out.error().cause()->message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace novat
