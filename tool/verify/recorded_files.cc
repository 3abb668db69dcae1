#include "tool/verify/recorded_files.h"

#include <utility>
#include <vector>

#include "core/manifest/build_manifest.h"
#include "core/json/reader.h"
#include "core/json/scan.h"
#include "core/json/value.h"

namespace novat {
namespace {

// The offset just past the string whose opening quotation mark is at `at` of
// sorted compact text.
std::size_t string_end(std::string_view text, std::size_t at) {
  ++at;
  for (;;) {
    at += json::detail::plain_run(text.data() + at, text.size() - at, false);
    if (text[at] == '"') return at + 1;
    at += 2;  // a backslash and the letter after it; \u's digits are plain
  }
}

// The content of the string that opens at `at` of sorted compact text, and
// the offset past it. Content without escapes is viewed in place; escaped
// content is decoded into `scratch`. The writers escape only the quotation
// mark, the backslash and U+0000..U+001F (\" \\ \b \t \n \f \r \u00xx).
std::string_view string_content(std::string_view text, std::size_t& at, std::string& scratch) {
  const std::size_t begin = at + 1;
  const std::size_t end = string_end(text, at);
  at = end;
  const std::string_view raw = text.substr(begin, end - 1 - begin);
  if (raw.find('\\') == std::string_view::npos) return raw;
  scratch.clear();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      scratch.push_back(raw[i]);
      continue;
    }
    const char e = raw[++i];
    switch (e) {
      case 'b':
        scratch.push_back('\b');
        break;
      case 't':
        scratch.push_back('\t');
        break;
      case 'n':
        scratch.push_back('\n');
        break;
      case 'f':
        scratch.push_back('\f');
        break;
      case 'r':
        scratch.push_back('\r');
        break;
      case 'u':
        scratch.push_back(static_cast<char>(json::detail::hex_value(raw[i + 3]) * 16 +
                                            json::detail::hex_value(raw[i + 4])));
        i += 4;
        break;
      default:  // the quotation mark and the backslash
        scratch.push_back(e);
    }
  }
  return scratch;
}

// Whether `object`, sorted compact text of an object, holds only string values.
bool holds_only_strings(std::string_view object) {
  std::size_t at = 1;
  if (object[at] == '}') return true;
  for (;;) {
    at = string_end(object, at) + 1;  // the name and its colon
    if (object[at] != '"') return false;
    at = string_end(object, at);
    if (object[at] == '}') return true;
    ++at;  // the comma
  }
}

}  // namespace

Result<RecordedTreeText> read_recorded_tree_text(std::string_view extras) {
  json::Reader r(extras, kManifestMaxDepth);
  Result<json::Kind> kind = r.peek_kind();
  if (!kind) return fail(std::move(kind.error()));  // not reached: the text was written by the writers
  RecordedTreeText out;
  // Every member but the file map is read as a value and judged as
  // read_recorded_tree() judges it; the file map stands in as an empty object
  // when it is an object of strings, and as null (which it refuses with the
  // same fault) when not.
  std::vector<json::Member> head;
  if (*kind == json::Kind::kObject) {
    Status st = r.read_map([&](std::string name, json::Reader& rr) -> Status {
      if (name == "files") {
        const std::size_t start = rr.offset();
        if (Status skipped = rr.skip_value(); !skipped) return skipped;
        out.files = extras.substr(start, rr.offset() - start);
        const bool files_fit = out.files.front() == '{' && holds_only_strings(out.files);
        head.push_back({std::move(name), files_fit ? json::Value(json::Object()) : json::Value()});
        return {};
      }
      Result<json::Value> value = rr.read_value();
      if (!value) return fail(std::move(value.error()));
      head.push_back({std::move(name), std::move(*value)});
      return {};
    });
    if (!st) return fail(std::move(st.error()));  // not reached, as above
  }
  Result<RecordedTree> rules =
      read_recorded_tree(*kind == json::Kind::kObject ? json::Value(json::Object(std::move(head))) : json::Value());
  if (!rules) return fail(std::move(rules.error()));
  out.rules = std::move(*rules);
  return out;
}

bool RecordedFiles::next() {
  if (text_[at_] == '}') return false;
  path_ = string_content(text_, at_, path_scratch_);
  ++at_;  // the colon
  hash_text_ = string_content(text_, at_, hash_scratch_);
  if (text_[at_] == ',') ++at_;
  return true;
}

}  // namespace novat
