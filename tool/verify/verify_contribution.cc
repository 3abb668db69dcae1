/*
 * Checks an outbox contribution. read_contribution_object pulls the outer members and the signed
 * body out of the text. verify_contribution checks schema and kind, verifies both signatures over
 * the canonical form of the signed envelope, and only then reads the build fields from it.
 * check_contribution_against_manifest ties those fields to one manifest file. The unsigned key_id
 * and created_at are accepted only once they match their signed counterparts, and each step
 * returns the first fault it meets.
 */
#include "tool/verify/verify_contribution.h"

#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "core/crypto/sha2.h"
#include "core/json/canonical.h"
#include "core/json/record.h"
#include "core/json/strict_check.h"
#include "core/json/writer.h"
#include "tool/verify/verify_display.h"

namespace novat {
namespace {

// The string member `name` of `object`; `path` names it in messages.
Result<std::string> string_member(const json::Value& object, std::string_view name, std::string_view path) {
  // A missing member and one of the wrong type fail differently; `path` gives the dotted name,
  // e.g. build.target, so messages point into the nesting.
  const json::Value* value = object.find(name);
  if (value == nullptr) return fail(fmt::format("missing member `{}`", path));
  if (!value->is_string()) return fail(fmt::format("`{}` must be a string", path));
  return value->as_string();
}

// The fields this tool checks, read from a signed envelope; other members are
// covered by the signature and not interpreted.
Result<BuildManifestContribution> read_envelope(const json::Value& envelope) {
  // The envelope and its build member must both be objects before any member lookup.
  if (!envelope.is_object()) return fail("it is not an object");
  const json::Value* build = envelope.find("build");
  if (build == nullptr) return fail("missing member `build`");
  if (!build->is_object()) return fail("`build` must be an object");

  BuildManifestContribution c;
  // Each row binds a member to the field of c it fills. Rows are read in this order, so an
  // envelope lacking both attesting_key_id and build.target fails naming attesting_key_id.
  const struct {
    const json::Value& object;
    std::string_view name;
    std::string_view path;
    std::string& out;
  } fields[] = {
      {envelope, "attesting_key_id", "attesting_key_id", c.attesting_key_id},
      {*build, "binary_hash", "build.binary_hash", c.binary_hash},
      {*build, "binary_version", "build.binary_version", c.binary_version},
      {*build, "build_id", "build.build_id", c.build_id},
      {*build, "manifest_hash", "build.manifest_hash", c.manifest_hash},
      {*build, "target", "build.target", c.target},
      {envelope, "delegation_ref", "delegation_ref", c.delegation_ref},
      {envelope, "on_behalf_of", "on_behalf_of", c.on_behalf_of},
      {envelope, "signed_at", "signed_at", c.signed_at},
  };
  for (const auto& field : fields) {
    Result<std::string> text = string_member(field.object, field.name, field.path);
    if (!text) return fail(std::move(text.error()));
    field.out = std::move(*text);
  }
  // The members every contribution body states the same way, given its
  // fields: what it attests, under which scope, about which build.
  const json::Value expected = c.to_json();
  for (const std::string_view name : {"attestation_type", "delegation_scope", "dimension", "score", "subject_key_ids"}) {
    const json::Value* found = envelope.find(name);
    if (found == nullptr) return fail(fmt::format("missing member `{}`", name));
    const json::Value& want = *expected.find(name);
    // Both sides are shown as sorted compact JSON, so the message does not depend on member order
    // in the file.
    if (*found != want) {
      return fail(fmt::format("`{}` is {}, expected {}", name, display::value(json::sorted_compact_json(*found)),
                              display::value(json::sorted_compact_json(want))));
    }
  }
  return c;
}

Status same_field(std::string_view field, std::string_view in_contribution, std::string_view in_manifest) {
  if (in_contribution == in_manifest) return {};
  return fail(fmt::format("build.{} mismatch: contribution has {}, manifest has {}", field, json::quoted(in_contribution),
                          json::quoted(in_manifest)));
}

}  // namespace

Result<ContributionObject> read_contribution_object(std::string_view text) {
  // The strict document check runs on the raw text before any member is read, and its fault passes
  // up unwrapped.
  if (Status st = json::check_signed_document(text); !st) return fail(std::move(st.error()));
  ContributionObject o;
  // All seven members are required, four at top level and three inside body; the envelope is kept
  // as a JSON value for the canonical form below.
  const Status read = json::read_document(text, [&](json::Reader& r) {
    return r.read_object({
        json::required("schema", o.schema),
        json::required("kind", o.kind),
        json::required("key_id", o.key_id),
        json::required("created_at", o.created_at),
        json::required("body",
                       [&](json::Reader& br) {
                         return br.read_object({
                             json::required("ed25519_signature_base64", o.ed25519_signature_base64),
                             json::required("mldsa65_signature_base64", o.mldsa65_signature_base64),
                             json::required("signed_envelope", o.signed_envelope),
                         });
                       }),
    });
  });
  if (!read) return fail(read.error());
  return o;
}

Result<BuildManifestContribution> verify_contribution(const ContributionObject& o, const PublicKeys& keys) {
  // Schema and kind are compared before any signature work, so an object of another kind fails at
  // once with both values quoted.
  if (o.schema != kCegSchema) {
    return fail(fmt::format("schema is {}, expected {}", json::quoted(o.schema), json::quoted(kCegSchema)));
  }
  if (o.kind != kContributionKind) {
    return fail(fmt::format("kind is {}, expected {}", json::quoted(o.kind), json::quoted(kContributionKind)));
  }

  // The signatures cover the canonical text of signed_envelope, not the bytes as written in the
  // file; an envelope with no canonical form cannot be verified at all.
  Result<std::string> canonical = json::canonical_json(o.signed_envelope);
  if (!canonical) return fail(wrap("signed_envelope has no canonical JSON form", std::move(canonical.error())));
  // Both the Ed25519 and the ML-DSA-65 signature are checked against the chosen keys; the member
  // names given label whichever one fails.
  if (Status st = check_hybrid_signature(keys, *canonical, "body.ed25519_signature_base64",
                                         o.ed25519_signature_base64, "body.mldsa65_signature_base64",
                                         o.mldsa65_signature_base64);
      !st) {
    return fail(std::move(st.error()));
  }

  // The envelope is interpreted only after its signatures hold, so every field read from it is
  // signed.
  Result<BuildManifestContribution> c = read_envelope(o.signed_envelope);
  if (!c) return fail(wrap("signed_envelope is not a contribution body", std::move(c.error())));
  // key_id sits outside the signature and is what picked the key; requiring it to equal the signed
  // attesting_key_id keeps a relabelled object from passing.
  if (o.key_id != c->attesting_key_id) {
    return fail(fmt::format("key_id {} differs from the signed attesting_key_id {}", json::quoted(o.key_id),
                            json::quoted(c->attesting_key_id)));
  }
  if (o.created_at != c->signed_at) {
    return fail(fmt::format("created_at {} differs from the signed signed_at {}", json::quoted(o.created_at),
                            json::quoted(c->signed_at)));
  }
  return c;
}

Status check_contribution_against_manifest(const BuildManifestContribution& contribution,
                                           std::string_view manifest_bytes, const BuildManifest& manifest) {
  // The hash is over the manifest bytes as read, so the contribution binds to that exact file, not
  // to its parsed fields.
  const std::string file_hash = sha256_hex(manifest_bytes);
  if (contribution.manifest_hash != file_hash) {
    return fail(fmt::format("build.manifest_hash mismatch: contribution has {}, manifest file hashes to {}",
                            display::value(contribution.manifest_hash), file_hash));
  }
  // The four build fields are compared in this order and the first mismatch is returned, e.g.
  // build.build_id mismatch: contribution has "a", manifest has "b".
  for (const auto& [field, in_contribution, in_manifest] : {
           std::tuple<std::string_view, std::string_view, std::string_view>{"binary_hash", contribution.binary_hash,
                                                                            manifest.binary_hash},
           {"binary_version", contribution.binary_version, manifest.binary_version},
           {"build_id", contribution.build_id, manifest.build_id},
           {"target", contribution.target, manifest.target},
       }) {
    if (Status st = same_field(field, in_contribution, in_manifest); !st) return st;
  }
  // The contribution's signed_at must equal the manifest's generated_at string exactly; neither is
  // parsed as a time.
  if (contribution.signed_at != manifest.generated_at) {
    return fail(fmt::format("signed_at mismatch: contribution has {}, manifest generated_at is {}",
                            json::quoted(contribution.signed_at), json::quoted(manifest.generated_at)));
  }
  return {};
}

}  // namespace novat
