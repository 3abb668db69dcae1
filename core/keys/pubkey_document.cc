/*
 * Writes and reads the JSON document holding a signer's two public keys and their fingerprint.
 * Writing builds a json::Object from PublicKeys and pretty-prints it. Reading first checks the raw
 * text, then pulls named members into locals. It then validates, in order, the algorithm names,
 * the decoded key lengths and the Ed25519 point, so the first failing check names the fault. The
 * stated fingerprint passes through unchecked until read_pubkey_document() runs
 * check_pubkey_fingerprint() after parsing.
 */
#include "core/keys/pubkey_document.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/crypto/base64.h"
#include "core/io/whole_file.h"
#include "core/json/quoted.h"
#include "core/json/record.h"
#include "core/json/strict_check.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "core/keys/hybrid_key_pair.h"
#include "core/text/display.h"

namespace novat {

// keys.fingerprint is written as it stands and is not recomputed here.
std::string write_pubkey_document(const PublicKeys& keys, std::string_view key_id) {
  const json::Value document = json::Object{
      {"algorithms", json::Object{{"classical", std::string(kClassicalAlgorithm)},
                                  {"pqc", std::string(kPqcAlgorithm)}}},
      {"delegation_scope", "infra:attest"},
      {"ed25519_pubkey_b64", base64_encode(keys.ed25519)},
      {"fingerprint_sha256", keys.fingerprint},
      {"identity_type", "node"},
      {"key_id", std::string(key_id)},
      {"ml_dsa_65_pubkey_b64", base64_encode(keys.mldsa65)},
  };
  return json::pretty_json(document);
}

Result<PubkeyDocument> parse_pubkey_document(std::string_view text) {
  std::string ed_b64;
  std::string ml_b64;
  std::string fingerprint;
  std::optional<std::string> key_id;
  std::optional<std::string> classical;
  std::optional<std::string> pqc;
  // Raw-text checks come first, so a repeated member name or an out-of-range integer is refused
  // before any member is taken.
  if (Status st = json::check_signed_document(text); !st) return fail(std::move(st.error()));
  // Unknown members are ignored; the algorithms object is read only when present.
  const Status read = json::read_document(text, [&](json::Reader& r) {
    return r.read_object({
        json::required("ed25519_pubkey_b64", ed_b64),
        json::required("ml_dsa_65_pubkey_b64", ml_b64),
        json::required("fingerprint_sha256", fingerprint),
        json::optional("key_id", key_id),
        json::optional("algorithms",
                       [&](json::Reader& ar) {
                         return ar.read_object({json::optional("classical", classical),
                                                json::optional("pqc", pqc)});
                       }),
    });
  });
  if (!read) return fail(read.error());

  // An absent algorithm name is accepted; only a present, different one fails. json::quoted shows
  // it as a JSON string, e.g. "Ed448".
  if (classical && *classical != kClassicalAlgorithm) {
    return fail(fmt::format("algorithms.classical is {}, expected {}", json::quoted(*classical),
                            json::quoted(kClassicalAlgorithm)));
  }
  if (pqc && *pqc != kPqcAlgorithm) {
    return fail(fmt::format("algorithms.pqc is {}, expected {}", json::quoted(*pqc), json::quoted(kPqcAlgorithm)));
  }
  // The Ed25519 key is decoded before the ML-DSA-65 key, so with both wrong the Ed25519 length
  // error is reported.
  auto ed = base64_decode_exact<ed25519::kPublicKeyBytes>("ed25519_pubkey_b64", ed_b64);
  if (!ed) return fail(std::move(ed.error()));
  auto ml = base64_decode_exact<mldsa65::kPublicKeyBytes>("ml_dsa_65_pubkey_b64", ml_b64);
  if (!ml) return fail(std::move(ml.error()));
  // Small order is tested before decoding, so a small-order encoding is reported as such even when
  // it is a valid point.
  if (ed25519::public_key_has_small_order(*ed)) return fail("Ed25519 public key is a point of small order");
  if (!ed25519::public_key_decodes(*ed)) return fail("Ed25519 public key is not a valid curve point");
  // make_public_keys derives the fingerprint from the keys. The stated one is kept apart so
  // check_pubkey_fingerprint can compare the two.
  return PubkeyDocument{
      .keys = make_public_keys(*ed, *ml), .fingerprint_sha256 = std::move(fingerprint), .key_id = std::move(key_id)};
}

Status check_pubkey_fingerprint(const PubkeyDocument& document) {
  // An exact string comparison, so letter case in the hex digits counts.
  if (document.fingerprint_sha256 == document.keys.fingerprint) return {};
  return fail(fmt::format("pubkey document fingerprint does not match its keys: document has {}, keys give {}",
                          display::value(document.fingerprint_sha256), document.keys.fingerprint));
}

Result<PublicKeys> read_pubkey_document(const std::string& path) {
  Result<std::string> text = read_file_bytes(path);
  // Read and parse failures carry the path as context over the original error.
  if (!text) return fail(wrap(fmt::format("read pubkey document at {}", display::path(path)), std::move(text.error())));
  Result<PubkeyDocument> document = parse_pubkey_document(*text);
  if (!document) {
    return fail(wrap(fmt::format("parse pubkey document at {}", display::path(path)), std::move(document.error())));
  }
  // A fingerprint mismatch is returned without the path context.
  if (Status st = check_pubkey_fingerprint(*document); !st) return fail(std::move(st.error()));
  return std::move(document->keys);
}

}  // namespace novat
