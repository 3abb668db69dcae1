#include "core/json/value_compact.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "tests/support/scratch_files.h"

namespace novat::json {
namespace {

namespace fs = std::filesystem;

// The value as a member of a pretty record, laid out by the tree writer and
// from compact text.
std::string pretty_in_record(const Value& v) {
  Writer w(Writer::Style::kPretty);
  w.begin_object().key("extras").value(v).end_object();
  return std::move(w).take();
}

std::string pretty_in_record(std::string_view compact) {
  Writer w(Writer::Style::kPretty);
  w.begin_object().key("extras").compact_text(compact).end_object();
  return std::move(w).take();
}

// Every JSONTestSuite file, the nesting and fault cases included: reading
// straight into compact text accepts and refuses exactly what the tree reader
// does, with the same fault at the same position, and gives the bytes the
// tree writers give, in both the compact and the pretty layout.
TEST(CompactValue, AgreesWithTheTreeReaderAndWritersOnTheWholeSuite) {
  int accepted = 0;
  int refused = 0;
  for (const char* dir : {"test_parsing", "test_transform"}) {
    for (const auto& entry : fs::directory_iterator(fs::path(NOVAT_TEST_DATA_DIR) / "json-parse" / dir)) {
      SCOPED_TRACE(entry.path().filename().string());
      const std::string bytes = testing::read_file(entry.path());
      const Result<Value> tree = parse(bytes);
      const Result<CompactValue> compact = parse_compact(bytes);
      ASSERT_EQ(compact.has_value(), tree.has_value());
      if (!tree) {
        ++refused;
        EXPECT_EQ(compact.error().message(), tree.error().message());
        continue;
      }
      ++accepted;
      EXPECT_EQ(compact->text(), sorted_compact_json(*tree));
      for (std::size_t depth : {0, 3}) {
        std::string pretty;
        write_pretty_compact(pretty, compact->text(), depth);
        Writer w(Writer::Style::kPretty);
        for (std::size_t i = 0; i < depth; ++i) w.begin_array();
        // The element's own line break and indentation come before it.
        const std::size_t before = w.str().size() + (depth > 0 ? 1 + 2 * depth : 0);
        w.value(*tree);
        EXPECT_EQ(pretty, w.str().substr(before)) << "depth " << depth;
        EXPECT_EQ(pretty_compact_size(compact->text(), depth), pretty.size());
        std::string joined;
        const Status pieces = write_pretty_compact_pieces(compact->text(), depth, 7, [&](std::string_view piece) {
          joined += piece;
          return Status{};
        });
        ASSERT_TRUE(pieces);
        EXPECT_EQ(joined, pretty) << "in pieces, depth " << depth;
      }
      EXPECT_EQ(pretty_in_record(compact->text()), pretty_in_record(*tree));
      EXPECT_EQ(compact->to_value(), *tree);
    }
  }
  EXPECT_GE(accepted, 95);
  EXPECT_GE(refused, 188);
}

// A piece that cannot be written ends the writing with that failure.
TEST(CompactValue, PrettyPiecesStopAtTheFirstFailedPiece) {
  const std::string compact = R"({"a":[1,2,3,4,5,6,7,8,9,10],"b":"0123456789abcdef"})";
  std::vector<std::string> pieces;
  const Status status = write_pretty_compact_pieces(compact, 0, 16, [&](std::string_view piece) -> Status {
    pieces.emplace_back(piece);
    if (pieces.size() == 2) return fail("No space left on device (os error 28)");
    return {};
  });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "No space left on device (os error 28)");
  ASSERT_EQ(pieces.size(), 2u);
  std::string whole;
  write_pretty_compact(whole, compact, 0);
  EXPECT_EQ(pieces[0] + pieces[1], whole.substr(0, pieces[0].size() + pieces[1].size()));
  EXPECT_GE(pieces[0].size(), 16u);
}

// Objects whose members do not come in order, at several depths, with
// repeated names (the later one counts) and names whose escapes sort
// differently from their characters: a line feed (written \n) sorts before
// "A", a quotation mark (written \") before "#", U+0000 (written \u0000)
// first of all.
TEST(CompactValue, SortsMembersByTheirCharactersAndKeepsTheLaterOfTwo) {
  struct Case {
    const char* source;
    const char* compact;
  };
  const Case cases[] = {
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({"b":1,"a":2,"b":3,"a":4,"c":5})", R"({"a":4,"b":3,"c":5})"},
      {R"({"A":1,"\n":2})", R"({"\n":2,"A":1})"},
      {R"({"#":1,"\"":2})", R"({"\"":2,"#":1})"},
      {R"({"a":1,"\u0000":2,"\u001f":3})", R"({"\u0000":2,"\u001f":3,"a":1})"},
      {R"({"\u0041b":1,"Aa":2})", R"({"Aa":2,"Ab":1})"},
      {R"({"aa":1,"a":2,"ab":{"z":[{"y":1,"x":{"q":1,"p":2}}],"b":"}],{"}})",
       R"({"a":2,"aa":1,"ab":{"b":"}],{","z":[{"x":{"p":2,"q":1},"y":1}]}})"},
      {R"({"é":1,"z":2,"😀":3,"":4})", R"({"":4,"z":2,"é":1,"😀":3})"},
      {R"([{"b":[],"a":{}},{"d":"x\\","c":"y\"z"}])", R"([{"a":{},"b":[]},{"c":"y\"z","d":"x\\"}])"},
      {" { \"n\" : 1E2 , \"m\" : -0 , \"l\" : 1.50 } ", R"({"l":1.5,"m":-0.0,"n":100.0})"},
      {R"("\/\u00e9\ud83d\ude00\u007f")", "\"/\xC3\xA9\xF0\x9F\x98\x80\x7F\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const Result<CompactValue> v = parse_compact(c.source);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->text(), c.compact);
    EXPECT_EQ(v->text(), sorted_compact_json(parse(c.source).value()));
    // Sorting each object as it closes gives the same text as sorting them
    // all once the input is read.
    Reader r(c.source);
    std::string text;
    ASSERT_TRUE(r.read_compact(text));
    EXPECT_EQ(text, c.compact);
  }
}

TEST(CompactValue, EqualsTheValueItWasMadeFrom) {
  const Value v = Object{{"b", Array{1, -2, 2.5, nullptr, true}}, {"a", "x\ty"}};
  const CompactValue c = v;
  EXPECT_EQ(c.text(), R"({"a":"x\ty","b":[1,-2,2.5,null,true]})");
  EXPECT_EQ(c, parse_compact(R"({"b":[1,-2,2.5,null,true],"a":"x\ty"})").value());
  EXPECT_EQ(c.to_value(), v);
  EXPECT_NE(CompactValue(Value(1)), CompactValue(Value(1.0)));
  EXPECT_EQ(CompactValue().text(), "null");
}

}  // namespace
}  // namespace novat::json
