// The body of a registry answer as text: at most 64 KiB of it is kept (the
// rest is counted and discarded as it arrives), decoded by the character set
// the answer names (UTF-8 when it names none or one this system does not
// know), every ill-formed piece shown as U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace novat::registry {

// How much of an answer is kept for judging and showing.
inline constexpr std::size_t kKeptAnswerBytes = 64 * 1024;

// Collects an answer body as it arrives, keeping a bounded head.
class AnswerBody {
 public:
  void append(std::string_view data);
  // Every byte received so far, kept or not.
  std::uint64_t received() const { return received_; }
  // The kept head: at most kKeptAnswerBytes plus the few bytes that may
  // complete a character cut at the limit.
  std::string_view head() const { return head_; }

 private:
  std::string head_;
  std::uint64_t received_ = 0;
};

// The decoded text of an answer and how many received bytes it leaves out.
struct AnswerText {
  std::string text;
  std::uint64_t left_out = 0;
};

// The character set named by a content-type value ("text/plain;
// charset=iso-8859-1" names "iso-8859-1"), lower case; empty when none.
[[nodiscard]] std::string charset_label(std::string_view content_type);

// `bytes` decoded from the character set `label` into UTF-8. An empty label,
// a UTF-8 label or one that is not known: read as UTF-8. Bytes that cannot be
// decoded become U+FFFD.
[[nodiscard]] std::string decode_text(std::string_view bytes, std::string_view label);

// The kept part of `body` as text: at most kKeptAnswerBytes of it (fewer when
// the limit falls inside a UTF-8 character), decoded by the character set of
// `content_type`.
[[nodiscard]] AnswerText answer_text(const AnswerBody& body, std::string_view content_type);

}  // namespace novat::registry
