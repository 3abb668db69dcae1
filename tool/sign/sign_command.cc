#include "tool/sign/sign_command.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/io/whole_file.h"
#include "core/file_tree/file_hash.h"
#include "core/io/replace_file.h"
#include "core/io/standard_streams.h"
#include "core/contribution/outbox.h"
#include "core/json/reader.h"
#include "core/contribution/contribution_body.h"
#include "core/text/display.h"
#include "core/keys/signing_keys.h"
#include "core/text/utf8.h"
#include "tool/sign/function_level_extras.h"
#include "tool/sign/tree_source.h"

namespace novat {
namespace {

struct HashSource {
  std::string binary_hash;
  std::optional<json::CompactValue> extras;
};

Result<HashSource> hash_source(const cli::Sign& sign) {
  if (sign.tree) {
    Result<HashedTree> tree = tree_source(sign);
    if (!tree) return fail(std::move(tree.error()));
    return HashSource{std::move(tree->tree_hash), std::move(tree->record)};
  }
  if (sign.manifest_from) {
    Result<FunctionLevelOutcome> functions = build_function_level_extras(*sign.manifest_from);
    if (!functions) return fail(std::move(functions.error()));
    return HashSource{std::move(functions->binary_hash), std::move(functions->extras)};
  }
  HashSource source;
  if (sign.binary) {
    Result<std::string> hash = hash_binary_file(*sign.binary);
    if (!hash) return fail(std::move(hash.error()));
    source.binary_hash = std::move(*hash);
  } else if (sign.binary_hash) {
    source.binary_hash = *sign.binary_hash;
  } else {
    return fail("must specify exactly one of: --binary, --binary-hash, --tree, --manifest-from");
  }
  if (sign.extras) {
    Result<json::CompactValue> extras = read_extras_file(*sign.extras);
    if (!extras) return fail(std::move(extras.error()));
    source.extras = std::move(*extras);
  }
  return source;
}

}  // namespace

Result<json::CompactValue> read_extras_file(const std::string& path) {
  Result<std::string> text = read_file_bytes(path);
  if (text && !utf8::is_valid(*text)) text = fail("stream did not contain valid UTF-8");
  if (!text) return fail(wrap(fmt::format("read extras at {}", display::path(path)), std::move(text.error())));
  Result<json::CompactValue> value = json::parse_compact(std::move(*text));
  if (!value) return fail(wrap("parse extras JSON", std::move(value.error())));
  return value;
}

Status run_sign(const cli::Sign& sign) { return run_sign(sign, utc_now); }

Status run_sign(const cli::Sign& sign, const UtcClock& clock) {
  // What can be known wrong about the outbox file is found before any work.
  const bool contribution = sign.on_behalf_of && sign.delegation_ref;
  if (contribution) {
    if (Status name = check_contribution_name(sign.build_id, sign.target); !name) return name;
  }

  ManifestFields fields;
  fields.primitive = primitive_from_text(sign.primitive);

  Result<HashSource> source = hash_source(sign);
  if (!source) return fail(std::move(source.error()));
  fields.binary_hash = std::move(source->binary_hash);
  fields.extras = std::move(source->extras);
  fields.build_id = sign.build_id;
  fields.target = sign.target;
  fields.binary_version = sign.binary_version;
  fields.key_id = sign.key_id;

  // The one derivation of this run's keys: the manifest and the contribution
  // are both signed with this pair.
  Result<HybridKeyPair> keys = load_signing_keys(
      {.ed25519_seed = sign.ed25519_seed, .mldsa_secret = sign.mldsa_secret, .pubkey_json = sign.pubkey_json},
      kSignKeyWording);
  if (!keys) return fail(std::move(keys.error()));

  // A contribution carries the manifest's bytes, so they are made once and
  // written from memory. A named output file is put in place only once all
  // of it is written, so there the signature is made while the rest is.
  std::optional<ManifestSigning> overlapped;
  std::optional<SignedManifest> manifest;
  std::optional<std::string> text;
  io::PieceWriter write;
  if (sign.output && !contribution) {
    Result<ManifestSigning> signing = ManifestSigning::prepare(std::move(fields), *keys, clock);
    if (!signing) return fail(std::move(signing.error()));
    overlapped.emplace(std::move(*signing));
    write = [&](const io::PutPiece& put) { return overlapped->sign_and_write(put); };
  } else {
    Result<ManifestSigning> signing = ManifestSigning::prepare(std::move(fields), *keys, clock);
    if (!signing) return fail(std::move(signing.error()));
    Result<SignedManifest> signed_manifest = std::move(*signing).sign();
    if (!signed_manifest) return fail(std::move(signed_manifest.error()));
    manifest.emplace(std::move(*signed_manifest));
    if (contribution) {
      Result<std::string> whole = manifest->text();
      if (!whole) return fail(std::move(whole.error()));
      text = std::move(*whole);
    }
    write = [&](const io::PutPiece& put) { return text ? put(*text) : manifest->write(put); };
  }

  // With a contribution, it is signed before anything is written, and the
  // outbox stays locked from the check of its file until both the manifest
  // and the contribution are in place: two runs at once never leave one's
  // manifest beside the other's contribution, nor drop another build's file.
  std::optional<CegSignedObject> signed_contribution;
  std::optional<OpenOutbox> outbox;
  if (contribution) {
    ContributionInput input{
        .keys = *keys,
        .key_id = sign.key_id,
        .target = sign.target,
        .binary_hash = manifest->manifest.binary_hash,
        .build_id = sign.build_id,
        .binary_version = sign.binary_version,
        .manifest_bytes = std::move(*text),
        .on_behalf_of = *sign.on_behalf_of,
        .delegation_ref = *sign.delegation_ref,
    };
    Result<CegSignedObject> object = sign_contribution(input);
    text = std::move(input.manifest_bytes);
    if (!object) return fail(std::move(object.error()));
    signed_contribution.emplace(std::move(*object));
    Result<OpenOutbox> opened = OpenOutbox::open(outbox_root(OutboxEnvironment::from_process()));
    if (!opened) return fail(std::move(opened.error()));
    outbox.emplace(std::move(*opened));
    if (Status free = outbox->check_slot(sign.build_id, sign.target); !free) return free;
  }

  if (sign.output) {
    const std::string shown = display::path(*sign.output);
    if (Status s = io::write_output_file(*sign.output, write); !s) {
      // A signature that failed is reported as itself, not as a failed write.
      if (const Error* signing = overlapped ? overlapped->signing_error() : nullptr) return fail(*signing);
      return fail(wrap(fmt::format("write manifest to {}", shown), std::move(s.error())));
    }
    io::write_stderr(fmt::format("Signed manifest written to {}\n", shown));
  } else if (Status s = write(io::write_stdout); !s) {
    return s;
  }

  if (contribution) {
    Result<std::string> path = outbox->put(*signed_contribution, sign.build_id, sign.target);
    if (!path) return fail(std::move(path.error()));
    io::write_stderr(fmt::format("CC-native manifest Contribution \u2192 {}\n", display::path(*path)));
  }
  return {};
}

}  // namespace novat
