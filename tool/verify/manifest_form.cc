#include "tool/verify/manifest_form.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "core/crypto/hash_text.h"
#include "core/manifest/manifest_payload.h"
#include "tool/verify/verify_display.h"

namespace novat {
namespace {

// The number written by the `count` decimal digits at `at`, if they are digits.
std::optional<std::uint32_t> digits_at(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text.substr(at, count)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

// The time `text` names when it is laid out as
// "YYYY-MM-DDTHH:MM:SS[.fraction]+00:00", with a real date and time of day; any
// fraction length is taken here, the writer's own choice of it is held to by
// the caller's round trip.
std::optional<UtcTime> time_of(std::string_view text) {
  constexpr std::string_view kOffset = "+00:00";
  const auto year = digits_at(text, 0, 4);
  const auto month = digits_at(text, 5, 2);
  const auto day = digits_at(text, 8, 2);
  const auto hour = digits_at(text, 11, 2);
  const auto minute = digits_at(text, 14, 2);
  const auto second = digits_at(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  if (!text.ends_with(kOffset)) return std::nullopt;
  const std::string_view fraction = text.substr(19, text.size() - 19 - kOffset.size());
  std::uint32_t nanos = 0;
  if (!fraction.empty()) {
    if (fraction.front() != '.' || fraction.size() < 2 || fraction.size() > 10) return std::nullopt;
    const auto value = digits_at(fraction, 1, fraction.size() - 1);
    if (!value) return std::nullopt;
    nanos = *value;
    for (std::size_t n = fraction.size() - 1; n < 9; ++n) nanos *= 10;
  }
  const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(*year)}, std::chrono::month{*month},
                                         std::chrono::day{*day}};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  return UtcTime{days * 86400 + *hour * 3600 + *minute * 60 + *second, nanos};
}

// Whether `text` is a time exactly as the signer writes one: read back, and
// written again by the signer's own formatter, it must give the same text.
bool is_generated_at_form(std::string_view text) {
  if (text.size() < 19 + 6) return false;
  const std::optional<UtcTime> time = time_of(text);
  return time && format_generated_at(*time) == text;
}

}  // namespace

Status check_manifest_form(const BuildManifest& m) {
  if (m.manifest_schema_version != kManifestSchemaVersion) {
    return fail(fmt::format("manifest_schema_version is {}, and the only schema this verify knows is {}",
                            json::quoted(m.manifest_schema_version), json::quoted(kManifestSchemaVersion)));
  }
  if (!is_generated_at_form(m.generated_at)) {
    return fail(fmt::format("generated_at is {}, not a UTC time as sign writes it (like {})", json::quoted(m.generated_at),
                            json::quoted(format_generated_at(UtcTime{1741944413, 500'000'000}))));
  }
  if (m.binary_hash.empty()) return fail("binary_hash is empty");
  if (m.binary_hash.starts_with(kSha256TextPrefix) && !is_hash_text(m.binary_hash)) {
    return fail(fmt::format(
        "binary_hash is {}, which starts like a hash text but is not \"sha256:\" and 64 hexadecimal digits",
        json::quoted(m.binary_hash)));
  }
  return {};
}

}  // namespace novat
