#include "tool/verify/verify_json.h"

#include "core/json/writer.h"
#include "core/text/utf8.h"

namespace novat {
namespace {

void optional_string(json::Writer& w, std::string_view name, const std::optional<std::string>& text) {
  w.key(name);
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

}  // namespace

std::string verify_json_line(const VerifyFinding& finding) {
  std::vector<std::string> chain;
  if (finding.failure) chain = finding.failure->chain();

  json::Writer w;
  w.begin_object();
  optional_string(w, "build_id", finding.build_id);
  w.key("causes").begin_array();
  for (std::size_t i = 1; i < chain.size(); ++i) w.string(chain[i]);
  w.end_array();
  w.key("checks").begin_array();
  for (const std::string& check : finding.checks) w.string(check);
  w.end_array();
  optional_string(w, "detail", chain.empty() ? std::nullopt : std::optional<std::string>(chain.front()));
  optional_string(w, "failed_check", finding.failed_check);
  optional_string(w, "fingerprint", finding.fingerprint);
  optional_string(w, "key_id", finding.key_id);
  w.key("object").string(finding.object);
  w.key("path").string(utf8::lossy(finding.path));
  optional_string(w, "target", finding.target);
  w.key("verified").boolean(!finding.failed_check);
  w.end_object();
  return std::move(w).take() + "\n";
}

}  // namespace novat
