#include "core/manifest/manifest_payload.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json/reader.h"
#include "core/json/writer.h"

namespace novat {
namespace {

const std::string kZeroHash = "sha256:0000000000000000000000000000000000000000000000000000000000000000";

TEST(ManifestHash, InputIsSortedExtrasOrElseTheBinaryHashText) {
  EXPECT_EQ(manifest_hash_input(kZeroHash, std::nullopt), kZeroHash);
  EXPECT_EQ(manifest_hash_input(kZeroHash, std::nullopt).size(), 71u);
  const std::optional<json::Value> null_extras = json::parse("null").value();
  EXPECT_EQ(manifest_hash_input(kZeroHash, null_extras), "null");
  const std::string x = manifest_hash_input(kZeroHash, json::parse("{\"b\":1,\"a\":\"x\"}").value());
  EXPECT_EQ(x, "{\"a\":\"x\",\"b\":1}");
  EXPECT_EQ(x.size(), 15u);
  // Present null and absent extras hash differently.
  EXPECT_NE(compute_manifest_hash(kZeroHash, null_extras), compute_manifest_hash(kZeroHash, std::nullopt));
}

BuildManifest unsigned_manifest() {
  BuildManifest m;
  m.manifest_schema_version = "1.0";
  m.primitive = primitive_from_text("gateway");
  m.build_id = "b\"1";
  m.target = "t";
  m.binary_hash = kZeroHash;
  m.binary_version = "1.0.0";
  m.generated_at = "2025-03-14T09:26:53.500+00:00";
  m.manifest_hash = "sha256:m";
  m.signature.classical = "not part of P";
  return m;
}

TEST(SignedPayload, RecordAndExtrasTextGiveTheSameBytes) {
  const struct {
    const char* name;
    std::optional<const char*> extras;
    const char* tail;
  } cases[] = {
      {"absent", std::nullopt, "\"extras\":null}"},
      {"present null", "null", "\"extras\":null}"},
      {"object, sorted", "{\"z\":[1],\"a\":null}", "\"extras\":{\"a\":null,\"z\":[1]}}"},
  };
  for (const auto& c : cases) {
    BuildManifest m = unsigned_manifest();
    if (c.extras) m.extras = json::parse(*c.extras).value();
    const std::string p = signed_payload(m);
    EXPECT_EQ(p,
              "{\"manifest_schema_version\":\"1.0\",\"primitive\":{\"other\":\"gateway\"},\"build_id\":\"b\\\"1\","
              "\"target\":\"t\",\"binary_hash\":\"" + kZeroHash + "\",\"binary_version\":\"1.0.0\","
              "\"generated_at\":\"2025-03-14T09:26:53.500+00:00\",\"manifest_hash\":\"sha256:m\"," + c.tail)
        << c.name;

    const std::optional<std::string> x =
        m.extras ? std::optional<std::string>(json::sorted_compact_json(*m.extras)) : std::nullopt;
    m.extras.reset();  // the text form does not read the record's extras
    // X in a block of its own size, and in one with room for all of P.
    for (std::size_t room : {std::size_t{0}, std::size_t{4096}}) {
      std::optional<std::string> moved_in;
      const char* block = nullptr;
      if (x) {
        moved_in.emplace();
        moved_in->reserve(x->size() + room);
        *moved_in = *x;
        block = moved_in->data();
      }
      const SignerPayload from_text = signer_payload(m, std::move(moved_in), 64);
      EXPECT_EQ(from_text.bytes, p) << c.name;
      EXPECT_GE(from_text.bytes.capacity(), from_text.bytes.size() + 64) << c.name;
      EXPECT_EQ(from_text.extras(), x) << c.name;
      if (x && room > 0) {
        EXPECT_EQ(from_text.bytes.data(), block) << c.name << ": laid out in X's own block";
      }
    }
  }
}

}  // namespace
}  // namespace novat
