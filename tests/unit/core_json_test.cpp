/*
 * Checks the JSON layer from text to typed values and back: error texts with their positions,
 * number kinds, typed reading, escaping and the handling of large input. parse() turns text into a
 * Value, which value_as, read and from_value turn into C++ types, while from_text does both in one
 * call and to_text and dump write text. Expected errors are spelled out in tables, and for larger
 * documents nlohmann's own parser supplies the values to compare with. parse_arguments is held
 * against parse, since it may store the same array in another form but must not be told apart by
 * its readers.
 */
#include <gtest/gtest.h>

#include "pelinar/core/json.hpp"
#include "pelinar/core/json_struct.hpp"
#include "pelinar/core/text.hpp"

namespace json = pelinar::core::json;

// The rows carry no names, so the test framework numbers them by position, and a row put in the
// middle renumbers those after it.
struct SyntaxCase {
  const char* text;
  const char* error;  // empty: parses
};

class JsonSyntax : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(JsonSyntax, ErrorTextAndPosition) {
  auto r = json::parse(GetParam().text);
  // The conversion to std::string compares the contents; two const char pointers would be compared
  // by address.
  if (std::string(GetParam().error).empty()) {
    EXPECT_TRUE(r) << r.error().message();
  } else {
    // error() may be read only when there is no value, so a text that parsed against expectation
    // has to end the test here.
    ASSERT_FALSE(r) << "parsed: " << GetParam().text;
    EXPECT_EQ(r.error().message(), GetParam().error);
  }
}

// Columns count bytes from 1. An unexpected byte is reported at its own column, so the "]" of
// "[1,]" gives 4, while a text that ends early is reported at its last byte: "[1," gives 3 and the
// empty text 0. A line break starts the next line at column 0, which is where a raw one inside a
// string is reported. A number out of range is reported at column 1, where it starts.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonSyntax,
    ::testing::Values(SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
                      SyntaxCase{"  ", "EOF while parsing a value at line 1 column 2"},
                      SyntaxCase{"{", "EOF while parsing an object at line 1 column 1"},
                      SyntaxCase{"[1,", "EOF while parsing a value at line 1 column 3"},
                      SyntaxCase{"[1", "EOF while parsing a list at line 1 column 2"},
                      SyntaxCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
                      SyntaxCase{"[1,]", "trailing comma at line 1 column 4"},
                      SyntaxCase{"1 2", "trailing characters at line 1 column 3"},
                      SyntaxCase{"{1:2}", "key must be a string at line 1 column 2"},
                      SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
                      SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
                      SyntaxCase{"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
                      SyntaxCase{"x", "expected value at line 1 column 1"},
                      SyntaxCase{"nul", "EOF while parsing a value at line 1 column 3"},
                      SyntaxCase{"nulx", "expected ident at line 1 column 4"},
                      SyntaxCase{"01", "invalid number at line 1 column 2"},
                      SyntaxCase{"-", "EOF while parsing a value at line 1 column 1"},
                      SyntaxCase{"1.", "EOF while parsing a value at line 1 column 2"},
                      SyntaxCase{"1.x", "invalid number at line 1 column 3"},
                      SyntaxCase{"1e999", "number out of range at line 1 column 1"},
                      SyntaxCase{"\"a\\q\"", "invalid escape at line 1 column 4"},
                      SyntaxCase{"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
                      SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
                      SyntaxCase{"\"\xff\"", "invalid unicode code point at line 1 column 2"},
                      SyntaxCase{"{\"a\":\n  [true,\n   fals]}", "expected ident at line 3 column 8"},
                      SyntaxCase{" {\"a\" : [1, -2.5e3, \"\\u00e1\\ud83d\\ude00\"] } ", ""}));

// Whole numbers from 0 to 2^64-1 are unsigned and negative ones down to -2^63 are signed; one step
// beyond either end becomes floating point instead of failing. A fraction or an exponent makes a
// float even when the value is whole, and "-0" is a float because an integer could not keep its
// sign.
TEST(Json, NumberKinds) {
  struct Case {
    const char* text;
    json::Value::value_t kind;
  } cases[] = {
      {"0", json::Value::value_t::number_unsigned},      {"18446744073709551615", json::Value::value_t::number_unsigned},
      {"-1", json::Value::value_t::number_integer},      {"-9223372036854775808", json::Value::value_t::number_integer},
      {"-0", json::Value::value_t::number_float},        {"1.0", json::Value::value_t::number_float},
      {"1e1", json::Value::value_t::number_float},       {"18446744073709551616", json::Value::value_t::number_float},
      {"-9223372036854775809", json::Value::value_t::number_float},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->type(), c.kind) << c.text;
  }
}

// Large arrays are counted ahead and reserved whole; what they read, and where an error in
// them is reported, stays as for small ones.
TEST(Json, LargeArraysReadAsSmallOnes) {
  struct Case {
    const char* name;
    std::string tail;   // what follows 5000 elements "7,"
    std::string error;  // empty: parses
  };
  std::string elements;
  for (int i = 0; i < 5000; ++i) elements += "7,";
  // The "[" is one byte and the elements are 10,000, so this is 10001 and the first byte of a tail
  // stands at column at + 1.
  const std::size_t at = 1 + elements.size();  // the column just after the elements
  // Each offset counts into the tail: in "7,]" the "]" is the third byte, hence at + 3, and in
  // "[1,}]" the "}" is the fourth, hence at + 4. That last one is an "expected value" and not a
  // trailing comma, because "}" cannot close a list.
  const Case cases[] = {
      {"numbers", "7]", ""},
      {"nested", "[[1],[2,[3]]],{\"a\":[1,2]},\"x\"]", ""},
      {"bad_value", "x]", "expected value at line 1 column " + std::to_string(at + 1)},
      {"trailing_comma", "7,]", "trailing comma at line 1 column " + std::to_string(at + 3)},
      {"unclosed", "7", "EOF while parsing a list at line 1 column " + std::to_string(at + 1)},
      {"bad_inside_nested", "[1,}]", "expected value at line 1 column " + std::to_string(at + 4)},
  };
  for (const auto& c : cases) {
    std::string text = "[" + elements + c.tail;
    auto ours = json::parse(text);
    if (c.error.empty()) {
      ASSERT_TRUE(ours) << c.name << ": " << ours.error().message();
      EXPECT_EQ(*ours, nlohmann::json::parse(text)) << c.name;
    } else {
      ASSERT_FALSE(ours) << c.name;
      EXPECT_EQ(ours.error().message(), c.error) << c.name;
    }
  }
}

// A repeated key is no error: the object holds one entry for it, and the later value replaces the
// earlier.
TEST(Json, RepeatedKeyKeepsLastValue) {
  auto v = json::parse(R"({"a":1,"a":2})");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["a"], 2);
}

// The limit must be hit long before the 100,000 brackets are used up, otherwise the error would be
// an early end of text. Only the message is compared, so the test does not fix the depth at which
// reading stops.
TEST(Json, DeepNestingIsRefusedNotOverflowed) {
  std::string deep(100000, '[');
  auto r = json::parse(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what, "recursion limit exceeded");
}

// These names go into the type errors. A float always shows as one, so 1.0 keeps its ".0" and "-0"
// becomes -0.0, and a string is quoted with its inner quotes escaped. Arrays and objects are named
// by kind only, so an error does not repeat a large document.
TEST(Json, UnexpectedNames) {
  struct Case {
    const char* text;
    const char* name;
  } cases[] = {{"null", "null"},
               {"true", "boolean `true`"},
               {"5", "integer `5`"},
               {"-5", "integer `-5`"},
               {"1.5", "floating point `1.5`"},
               {"1.0", "floating point `1.0`"},
               {"-0", "floating point `-0.0`"},
               {"1e20", "floating point `1e20`"},
               {"0.0001", "floating point `0.0001`"},
               {"\"a\\\"b\"", "string \"a\\\"b\""},
               {"[]", "sequence"},
               {"{}", "map"}};
  // The result is read without a check, so a text added to the table must be valid JSON.
  for (const auto& c : cases) EXPECT_EQ(json::unexpected(*json::parse(c.text)), c.name) << c.text;
}

// A number of the right kind that does not fit is an "invalid value", anything of another kind an
// "invalid type": for u32, -1 is the first and 1.0 the second, although 1.0 is whole. The other
// way round is allowed, and 3 reads as a double. null is accepted only where the target is
// optional.
TEST(Json, TypedReading) {
  auto v = [](const char* t) { return *json::parse(t); };
  EXPECT_EQ(json::value_as<std::int32_t>(v("-2147483648")).value(), INT32_MIN);
  EXPECT_EQ(json::value_as<std::int32_t>(v("2147483648")).error(), "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(json::value_as<std::uint32_t>(v("-1")).error(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(json::value_as<std::uint32_t>(v("1.0")).error(), "invalid type: floating point `1.0`, expected u32");
  EXPECT_EQ(json::value_as<std::uint32_t>(v("\"5\"")).error(), "invalid type: string \"5\", expected u32");
  EXPECT_EQ(json::value_as<bool>(v("1")).error(), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(json::value_as<std::string>(v("null")).error(), "invalid type: null, expected a string");
  EXPECT_EQ(json::value_as<std::vector<std::string>>(v("{}")).error(), "invalid type: map, expected a sequence");
  EXPECT_EQ(json::value_as<double>(v("3")).value(), 3.0);
  // value() proves that the reading succeeded, and has_value() then asks about the optional inside
  // it.
  EXPECT_FALSE(json::value_as<std::optional<std::string>>(v("null")).value().has_value());
}

// Each byte that a JSON string cannot hold as it is, at each place against the eight-byte words
// that the writer and the reader skip over, is escaped the one way and read back the other.
TEST(Json, StringsEscapeAndReadBackWhereverTheBytesStand) {
  // read differs from raw where the bytes are not valid UTF-8: the writer puts U+FFFD in their
  // place, so the original bytes do not come back.
  struct Case {
    std::string raw, written, read;
  };
  // The cut-off sequence e2 82 gives two replacement characters, one for each byte. Byte 7f is not
  // among the control characters that JSON must escape and is written as it is.
  const Case cases[] = {{"\"", "\\\"", "\""},          {"\\", "\\\\", "\\"},
                        {"\x01", "\\u0001", "\x01"},    {"\n", "\\n", "\n"},
                        {"\x1f", "\\u001f", "\x1f"},    {"\x7f", "\x7f", "\x7f"},
                        {"ž", "ž", "ž"},                  {"\xff", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
                        {" ", " ", " "},                  {"\xe2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"}};
  for (const auto& c : cases)
    for (std::size_t at = 0; at <= 17; ++at) {
      // Lengths 0 to 17 put the byte at all eight offsets of a word, in the first word and in the
      // second. The 20 letters behind it leave at least one whole word of plain bytes after it, so
      // the skipping has to start again correctly.
      const std::string before(at, 'a'), after(20, 'z');
      const std::string written = json::to_text(before + c.raw + after);
      EXPECT_EQ(written, "\"" + before + c.written + after + "\"") << at;
      auto read = json::from_text<std::string>(written);
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(*read, before + c.read + after) << at;
    }
}

// A long string read in pieces (a long run of plain bytes, then escapes or non-ASCII letters) comes
// out whole, and is held at about its own size: a large document keeps its strings, and one that
// grew by doubling would hold up to twice its bytes.
TEST(Json, LongStringsAreReadWholeAndHeldAtTheirSize) {
  const std::string run(700'000, 'a');
  struct Case {
    const char* name;
    std::string written, read;
  };
  const Case cases[] = {
      {"run_then_escape", run + R"(\">)", run + R"(">)"},
      {"escape_then_run", R"(<img src=\")" + run + R"(\">)", R"(<img src=")" + run + R"(">)"},
      {"letters_between_runs", run + "ž" + run + "ô", run + "ž" + run + "ô"},
      {"one_run", run, run},
  };
  for (const auto& c : cases) {
    const std::string text = "\"" + c.written + "\"";
    auto record = json::from_text<std::string>(text);
    ASSERT_TRUE(record) << c.name << ": " << record.error().message();
    EXPECT_EQ(*record, c.read) << c.name;
    // A quarter above the size is allowed. For one run of 700,000 bytes that is 875,000, while a
    // buffer doubled through the powers of two would stand at 1,048,576 and fail.
    EXPECT_LE(record->capacity(), c.read.size() + c.read.size() / 4) << c.name;
    auto value = json::parse(text);
    ASSERT_TRUE(value) << c.name;
    // A reference to the string inside the value is needed here: a copy would have a capacity of
    // its own and say nothing about the one that is held.
    const auto& held = value->get_ref<const std::string&>();
    EXPECT_EQ(held, c.read) << c.name;
    EXPECT_LE(held.capacity(), c.read.size() + c.read.size() / 4) << c.name;
  }
}

// Invalid UTF-8 must not make writing fail: nlohmann's dump throws on it by default, whereas this
// one writes U+FFFD. lossy_utf8 keeps the complete two-byte letter and replaces only the lone lead
// byte at the end.
TEST(Json, DumpIsCompactAndLossy) {
  json::Value v = {{"t", std::string("a\x01\"\xff")}};
  EXPECT_EQ(json::dump(v), "{\"t\":\"a\\u0001\\\"\xEF\xBF\xBD\"}");
  EXPECT_EQ(pelinar::core::text::lossy_utf8("ok\xc3\xa1\xc3"), "ok\xc3\xa1\xEF\xBF\xBD");
}

// A command argument's bytes as an array of numbers: parse_arguments holds a long run of them as
// one byte each, and every reading of the document (typed readers, record arrays, the names in
// errors, the written text) sees what parse sees: the same values, the same errors at the same
// places. Each case is a text around a run of 5,000 bytes.
namespace {

// A record of two fields, there to be read from an array where an object is expected. 5,000
// elements are more than it has fields, which gives the length error at the end of the test below.
struct Bytes {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
};

}  // namespace

namespace pelinar::core::json {
// A specialization has to stand in a namespace that encloses the template, so the unnamed
// namespace is closed first. It must also come before the first from_value<Bytes>, which would
// otherwise use the general template.
template <>
struct RecordTraits<Bytes> {
  static constexpr std::string_view name = "Bytes";
  static constexpr std::array fields{field<&Bytes::a>("a", kRequired), field<&Bytes::b>("b")};
};
}  // namespace pelinar::core::json

TEST(Json, ByteArraysOfArgumentsReadAsArrays) {
  std::string run;
  std::vector<std::uint8_t> run_bytes;
  for (int i = 0; i < 5000; ++i) {
    // The i / 7 term shifts the sequence as it goes on, so it does not simply repeat every 256
    // elements and a block read from the wrong place would show. For i = 7 it is 259 + 1 = 260,
    // which gives 4.
    const auto b = static_cast<std::uint8_t>((i * 37 + i / 7) % 256);
    run += (i ? "," : "") + std::to_string(b);
    run_bytes.push_back(b);
  }
  std::string spaced;  // the same run with blanks around every element and comma
  // Between them the separators use all four blanks that JSON allows: space, line feed, tab and
  // carriage return.
  for (std::size_t i = 0; i < run_bytes.size(); ++i) spaced += (i ? " ,\n\t" : " ") + std::to_string(run_bytes[i]) + "\r ";
  std::string run_4096, run_4095;
  // The first 4,095 elements go to run_4095 and only the last, ",255", to run_4096; the next line
  // puts the two together. The pair differs by one element and marks the border: 4,096 bytes are
  // held compactly, 4,095 are not.
  for (int i = 0; i < 4096; ++i) (i < 4095 ? run_4095 : run_4096) += (i ? "," : "") + std::to_string(i % 256);
  run_4096 = run_4095 + run_4096;

  struct Case {
    const char* name;
    std::string text;
    bool compact;       // held as bytes by parse_arguments
    // For a text that does not parse, this is the parse error. Where the bytes are read
    // successfully, only "=run" compares them with a known answer; an empty string leaves the
    // comparison with parse alone.
    std::string bytes;  // the answer of reading it as bytes (u8), or its error; "=run": the run
  };
  // Compact form is all or nothing for an array: one element that is not a whole number from 0 to
  // 255, at the start, between two long runs or at the end, keeps it an ordinary array. The "[" is
  // column 1, so the run ends at column run.size() + 1 and the offsets count on from there: in
  // ",01" the comma is at + 2, the 0 at + 3 and the refused 1 at + 4.
  const Case cases[] = {
      {"empty", "[]", false, ""},
      {"run", "[" + run + "]", true, "=run"},
      {"blanks", "[" + spaced + "]", true, "=run"},
      {"4096", "[" + run_4096 + "]", true, ""},
      {"4095", "[" + run_4095 + "]", false, ""},
      {"255_ends", "[" + run + ",255]", true, ""},
      {"256_ends", "[" + run + ",256]", false, "invalid value: integer `256`, expected u8"},
      {"256_starts", "[256," + run + "]", false, "invalid value: integer `256`, expected u8"},
      {"1000_inside", "[" + run + ",1000," + run + "]", false, "invalid value: integer `1000`, expected u8"},
      {"negative", "[" + run + ",-1]", false, "invalid value: integer `-1`, expected u8"},
      {"minus_zero", "[" + run + ",-0]", false, "invalid type: floating point `-0.0`, expected u8"},
      {"fraction", "[" + run + ",1.0]", false, "invalid type: floating point `1.0`, expected u8"},
      {"exponent", "[" + run + ",1e2]", false, "invalid type: floating point `100.0`, expected u8"},
      {"huge_number", "[" + run + ",18446744073709551616]", false,
       "invalid type: floating point `1.8446744073709552e19`, expected u8"},
      {"string", "[" + run + ",\"7\"]", false, "invalid type: string \"7\", expected u8"},
      {"nested", "[[" + run + "],[1,2]]", false, "invalid type: sequence, expected u8"},
      {"object_around", "{\"data\":[" + run + "],\"n\":5}", false, "invalid type: map, expected a sequence"},
      {"leading_zero", "[" + run + ",01]", false, "invalid number at line 1 column " + std::to_string(run.size() + 4)},
      {"two_leading_zeros", "[00," + run + "]", false, "invalid number at line 1 column 3"},
      {"trailing_comma", "[" + run + ",]", false, "trailing comma at line 1 column " + std::to_string(run.size() + 3)},
      {"missing_comma", "[" + run + " 7]", false, "expected `,` or `]` at line 1 column " + std::to_string(run.size() + 3)},
      {"letter_after", "[" + run + "x]", false, "expected `,` or `]` at line 1 column " + std::to_string(run.size() + 2)},
      {"truncated_after_comma", "[" + run + ",", false, "EOF while parsing a value at line 1 column " + std::to_string(run.size() + 2)},
      {"truncated_after_number", "[" + run, false, "EOF while parsing a list at line 1 column " + std::to_string(run.size() + 1)},
      {"truncated_fraction", "[" + run + ",1.", false, "EOF while parsing a value at line 1 column " + std::to_string(run.size() + 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plain = json::parse(c.text);
    auto args = json::parse_arguments(c.text);
    ASSERT_EQ(plain.has_value(), args.has_value());
    if (!plain) {
      EXPECT_EQ(args.error().message(), plain.error().message());
      EXPECT_EQ(plain.error().message(), c.bytes);
      continue;
    }
    EXPECT_FALSE(plain->is_binary());
    // Looks at the outermost value only, which is why the rows with a run inside an object or
    // another array say false.
    EXPECT_EQ(args->is_binary(), c.compact);
    // The document as written, and as nlohmann reads the same text.
    EXPECT_EQ(json::dump(*args), json::dump(*plain));
    // Only the plain value can be compared this way, since a binary value never equals an array in
    // nlohmann's library. Numbers are compared by value across kinds, so the kind itself is not
    // checked here.
    EXPECT_EQ(*plain, nlohmann::json::parse(c.text));
    EXPECT_EQ(json::unexpected(*args), json::unexpected(*plain));
    // Typed readings agree, answers and errors alike.
    auto as_bytes = json::value_as<std::vector<std::uint8_t>>(*args);
    auto as_bytes_plain = json::value_as<std::vector<std::uint8_t>>(*plain);
    ASSERT_EQ(as_bytes.has_value(), as_bytes_plain.has_value());
    if (as_bytes) {
      EXPECT_EQ(*as_bytes, *as_bytes_plain);
      if (c.bytes == "=run") EXPECT_EQ(*as_bytes, run_bytes);
    } else {
      EXPECT_EQ(as_bytes.error(), as_bytes_plain.error());
      EXPECT_EQ(as_bytes.error(), c.bytes);
    }
    // With a wider element type the rows with 256, 1000 and -1 succeed too, so values as well as
    // errors are compared in one step.
    EXPECT_EQ(json::value_as<std::vector<std::int64_t>>(*args), json::value_as<std::vector<std::int64_t>>(*plain));
    std::vector<std::uint8_t> coded, coded_plain;
    auto r = json::read(*args, coded);
    auto r_plain = json::read(*plain, coded_plain);
    EXPECT_EQ(r, r_plain);
    // The target is compared even when reading failed, so whatever an error leaves in it must be
    // the same for both forms.
    EXPECT_EQ(coded, coded_plain);
    // An array in place of a record.
    auto record = json::from_value<Bytes>(*args), record_plain = json::from_value<Bytes>(*plain);
    // Bytes has no equality operator, so only the error texts are compared, with a success
    // counting as an empty one.
    EXPECT_EQ(record ? "" : record.error(), record_plain ? "" : record_plain.error());
  }
  EXPECT_EQ(json::from_value<Bytes>(*json::parse_arguments("[" + run + "]")).error(),
            "invalid length 5000, expected fewer elements in array");
}

// Bytes held compactly are where an argument can be: inside objects and arrays, and the document
// is written with them as arrays again.
TEST(Json, CompactBytesInsideArgumentsAreWrittenAsArrays) {
  // 6,000 elements are above the 4,096 from which an array is held compactly, and [1,2] in the
  // text below is far under it.
  std::string run;
  for (int i = 0; i < 6000; ++i) run += (i ? "," : "") + std::to_string(i % 7);
  const std::string text = R"({"message":{"name":"a.bin","bytes":[)" + run + R"(]},"more":[[)" + run + R"(],[1,2]],"n":-1.5})";
  auto args = json::parse_arguments(text);
  ASSERT_TRUE(args) << args.error().message();
  EXPECT_TRUE((*args)["message"]["bytes"].is_binary());
  EXPECT_TRUE((*args)["more"][0].is_binary());
  EXPECT_FALSE((*args)["more"][1].is_binary());
  EXPECT_EQ(json::dump(*args), json::dump(*json::parse(text)));
  // The comparison is with nlohmann's dump and not with the input text, because objects are
  // written with their keys sorted: "bytes" comes out before "name", though it was read after it.
  EXPECT_EQ(json::dump(*args), nlohmann::json::parse(text).dump());
}
