// Fuzzes the JSON reader and writers with arbitrary bytes.
//
// Properties checked on every input the reader accepts:
//   - sorted compact text parses back to an equal value and is a fixed point;
//   - pretty text parses back to an equal value;
//   - the streaming writer fed the value's members gives the same bytes;
//   - canonical JSON never fails and is itself readable.
// The record reader and the enumeration reader run on every input too; they
// may refuse it but must not crash.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/canonical.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "fuzz/fuzz_check.h"

using novat::fuzz::check;

namespace {

using namespace novat::json;


void exercise_records(std::string_view bytes) {
  std::string name;
  std::uint64_t size = 0;
  bool flag = false;
  std::optional<Value> extras;
  std::map<std::string, std::string> files;
  std::string other;
  constexpr std::array<Variant, 3> kKinds = {{{"a"}, {"b"}, {"other", true}}};
  (void)read_document(bytes, [&](Reader& r) {
    return r.read_object({
        required("name", name),
        optional("size", size),
        optional("flag", flag),
        nullable("extras", extras),
        optional("files", string_map(files)),
        optional("kind",
                 [&](Reader& kr) -> novat::Status {
                   auto k = read_enum(kr, kKinds, [&](Reader& pr) -> novat::Status {
                     auto s = pr.read_string();
                     if (!s) return novat::fail(s.error());
                     other = *s;
                     return {};
                   });
                   if (!k) return novat::fail(k.error());
                   return {};
                 }),
        optional("nested",
                 [&](Reader& nr) {
                   return nr.read_array([](Reader& er) { return er.skip_value(); });
                 }),
    });
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = novat::fuzz::input_text(data, size);
  exercise_records(bytes);

  auto value = parse(bytes);
  if (!value) {
    check(value.error().message().find(" at line ") != std::string::npos);
    return 0;
  }
  const std::string compact = sorted_compact_json(*value);
  auto again = parse(compact);
  check(again.has_value() && *again == *value);
  check(sorted_compact_json(*again) == compact);

  auto from_pretty = parse(pretty_json(*value));
  check(from_pretty.has_value() && *from_pretty == *value);

  Writer w;
  if (value->is_object()) {
    w.begin_object();
    for (const Member& m : value->as_object()) w.key(m.name).value(m.value);
    w.end_object();
  } else {
    w.value(*value);
  }
  check(w.str() == compact);

  auto canonical = canonical_json(*value);
  check(canonical.has_value());
  check(parse(*canonical).has_value());
  return 0;
}
