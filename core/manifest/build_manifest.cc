#include "core/manifest/build_manifest.h"

#include <array>
#include <chrono>
#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/writer.h"

namespace novat {
namespace {

// The five named components in their fixed order; the index is the
// Primitive::Named value.
constexpr std::array<std::string_view, 5> kNamedPrimitives = {"warden", "envoy", "optic", "keeper",
                                                               "ledger"};

// The record fields a manifest document may carry, for the enumeration
// reader: the five names as bare strings and {"other": name}.
constexpr std::array<json::Variant, 6> kPrimitiveVariants = {{
    {"warden", false},
    {"envoy", false},
    {"optic", false},
    {"keeper", false},
    {"ledger", false},
    {"other", true},
}};

Status read_primitive(json::Reader& r, Primitive& out) {
  std::string other;
  Result<std::size_t> index = json::read_enum(r, kPrimitiveVariants, [&other](json::Reader& rr) -> Status {
    Result<std::string> name = rr.read_string();
    if (!name) return fail(std::move(name.error()));
    other = std::move(*name);
    return {};
  });
  if (!index) return fail(std::move(index.error()));
  if (*index < kNamedPrimitives.size()) {
    out.value = static_cast<Primitive::Named>(*index);
  } else {
    out.value = std::move(other);
  }
  return {};
}

Status read_signature(json::Reader& r, ManifestSignature& out) {
  return r.read_object(
      {
          json::required("classical", out.classical),
          json::required("classical_algorithm", out.classical_algorithm),
          json::required("pqc", out.pqc),
          json::required("pqc_algorithm", out.pqc_algorithm),
          json::required("key_id", out.key_id),
      },
      "struct ManifestSignature");
}

}  // namespace

std::string_view primitive_name(Primitive::Named named) {
  return kNamedPrimitives[static_cast<std::size_t>(named)];
}

Primitive primitive_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kNamedPrimitives.size(); ++i) {
    if (text == kNamedPrimitives[i]) return Primitive{static_cast<Primitive::Named>(i)};
  }
  return Primitive{std::string(text)};
}

void write_primitive(json::Writer& w, const Primitive& primitive) {
  if (const auto* named = std::get_if<Primitive::Named>(&primitive.value)) {
    w.string(primitive_name(*named));
  } else {
    w.begin_object().key("other").string(std::get<std::string>(primitive.value)).end_object();
  }
}

UtcTime utc_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return UtcTime{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

std::string format_generated_at(UtcTime t) {
  using namespace std::chrono;
  // Whole days since the epoch, rounded down so times before 1970 work too.
  std::int64_t days = t.seconds / 86400;
  std::int64_t second_of_day = t.seconds % 86400;
  if (second_of_day < 0) {
    second_of_day += 86400;
    --days;
  }
  const year_month_day date{sys_days{std::chrono::days{days}}};
  const auto hour = second_of_day / 3600;
  const auto minute = second_of_day / 60 % 60;
  const auto second = second_of_day % 60;
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), hour,
                                minute, second);
  const std::uint32_t n = t.nanos;
  if (n == 0) {
    // no fraction
  } else if (n % 1'000'000 == 0) {
    out += fmt::format(".{:03}", n / 1'000'000);
  } else if (n % 1'000 == 0) {
    out += fmt::format(".{:06}", n / 1'000);
  } else {
    out += fmt::format(".{:09}", n);
  }
  out += "+00:00";
  return out;
}

namespace {

// The written layout; `write_extras` writes the extras value, or is empty
// when there are none. `reserve` is the expected size of the whole text.
template <typename WriteExtras>
std::string write_manifest(const BuildManifest& m, const WriteExtras* write_extras, std::size_t reserve) {
  json::Writer w(json::Writer::Style::kPretty);
  w.reserve(reserve);
  w.begin_object();
  w.key("manifest_schema_version").string(m.manifest_schema_version);
  w.key("primitive");
  write_primitive(w, m.primitive);
  w.key("build_id").string(m.build_id);
  w.key("target").string(m.target);
  w.key("binary_hash").string(m.binary_hash);
  w.key("binary_version").string(m.binary_version);
  w.key("generated_at").string(m.generated_at);
  w.key("manifest_hash").string(m.manifest_hash);
  if (write_extras != nullptr) (*write_extras)(w.key("extras"));
  w.key("signature").begin_object();
  w.key("classical").string(m.signature.classical);
  w.key("classical_algorithm").string(m.signature.classical_algorithm);
  w.key("pqc").string(m.signature.pqc);
  w.key("pqc_algorithm").string(m.signature.pqc_algorithm);
  w.key("key_id").string(m.signature.key_id);
  w.end_object();
  w.end_object();
  return std::move(w).take();
}

}  // namespace

std::string write_signed_manifest(const BuildManifest& m) {
  auto extras = [&m](json::Writer& w) { w.value(*m.extras); };
  return write_manifest(m, m.extras ? &extras : nullptr, 0);
}

ManifestText manifest_text(const BuildManifest& m, bool has_extras) {
  std::size_t at = std::string::npos;
  auto mark = [&at](json::Writer& w) {
    at = w.str().size();
    w.compact_text("null");
  };
  std::string text = write_manifest(m, has_extras ? &mark : nullptr, 1024);
  if (at == std::string::npos) return {std::move(text), std::string()};
  std::string tail = text.substr(at + 4);
  text.resize(at);
  return {std::move(text), std::move(tail)};
}

std::string write_signed_manifest(const BuildManifest& m, std::optional<std::string_view> extras) {
  auto [head, tail] = manifest_text(m, extras.has_value());
  if (!extras) return head;
  std::string text;
  text.reserve(head.size() + json::pretty_compact_size(*extras, 1) + tail.size());
  text += head;
  json::write_pretty_compact(text, *extras, 1);
  text += tail;
  return text;
}

Status write_signed_manifest(const BuildManifest& m, std::optional<std::string_view> extras,
                             const std::function<Status(std::string_view)>& put) {
  const auto [head, tail] = manifest_text(m, extras.has_value());
  if (Status s = put(head); !s) return s;
  if (!extras) return {};
  if (Status s = json::write_pretty_compact_pieces(*extras, 1, kManifestPieceBytes, put); !s) return s;
  return put(tail);
}

Result<BuildManifest> read_build_manifest(std::string_view bytes) {
  BuildManifest m;
  const json::Field extras = json::optional("extras", [&m](json::Reader& rr) -> Status {
    Result<json::Value> value = rr.read_value();
    if (!value) return fail(std::move(value.error()));
    m.extras = std::move(*value);
    return {};
  });
  const Status status = json::read_document(
      bytes,
      [&m, &extras](json::Reader& r) {
        return r.read_object(
            {
                json::required("manifest_schema_version", m.manifest_schema_version),
                json::required("primitive", [&m](json::Reader& rr) { return read_primitive(rr, m.primitive); }),
                json::required("build_id", m.build_id),
                json::required("target", m.target),
                json::required("binary_hash", m.binary_hash),
                json::required("binary_version", m.binary_version),
                json::required("generated_at", m.generated_at),
                json::required("manifest_hash", m.manifest_hash),
                extras,
                json::required("signature", [&m](json::Reader& rr) { return read_signature(rr, m.signature); }),
            },
            "struct BuildManifest");
      },
      kManifestMaxDepth);
  if (!status) return fail(status.error());
  return m;
}

}  // namespace novat
