#include "shell/python_json.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/support.h"

namespace fs = std::filesystem;
using shell::JsonRead;
using Status = shell::JsonRead::Status;

namespace {

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(std::size_t depth) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += "{\"a\": ";
  s += "1";
  s += std::string(depth, '}');
  return s;
}

TEST(JsonRead, NestingPastTheBoundIsRefusedWhateverItsShape) {
  const std::size_t bound = shell::JSON_MAX_DEPTH;
  struct Case {
    std::string text;
    Status status;
  };
  const Case cases[] = {
      {nested_arrays(bound), Status::ok},
      {nested_objects(bound), Status::ok},
      {nested_arrays(bound + 1), Status::too_deep},
      {nested_objects(bound + 1), Status::too_deep},
      // Refused at the bound even when the text is cut short after it.
      {std::string(bound + 1, '['), Status::too_deep},
      {"[" + nested_objects(bound) + "]", Status::too_deep},
      {"[" + nested_arrays(bound - 1) + ", " + nested_arrays(bound - 1) + "]", Status::ok},
      {"{\"a\": 1} x", Status::not_json},
      {"\xEF\xBB\xBF{}", Status::not_json},
      {"", Status::not_json},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(shell::parse_json(c.text).status, c.status);
  }
  EXPECT_EQ(shell::parse_json("{\"a\": [1, 2.5, \"ñ\", null]}").value,
            nlohmann::ordered_json::parse("{\"a\": [1, 2.5, \"ñ\", null]}"));
  // Readers that always let a byte-order mark pass still can.
  EXPECT_TRUE(shell::parse_json("\xEF\xBB\xBF{}", true).ok());
  const JsonRead bad = shell::parse_json("[{\"old\": ");
  EXPECT_EQ(bad.status, Status::not_json);
  EXPECT_EQ(shell::json_read_failure(bad),
            "El contenido no es JSON válido o no es texto UTF-8 (error cerca del byte 10).");
  EXPECT_EQ(shell::json_read_failure(shell::parse_json(nested_arrays(bound + 1))),
            "El contenido anida listas u objetos a más de 512 niveles.");
}

TEST(JsonRead, SeventyThousandLevelsEndNothing) {
  // About 140 KB: the value that used to overflow the stack.
  for (const std::string& text : {nested_arrays(70000), nested_objects(70000)}) {
    auto r = testsupport::in_child([&] { return shell::parse_json(text).status == Status::too_deep ? 0 : 1; });
    EXPECT_EQ(r.status, 0);
  }
}

TEST(JsonRead, OnlyRegularFilesWithinTheSizeAreRead) {
  testsupport::TempDir d;
  const fs::path ok = d / "ok.json", big = d / "big.json", fifo = d / "fifo.json";
  testsupport::write_file(ok, "{\"a\": 1}");
  EXPECT_TRUE(shell::read_json_file(ok, 8).ok());
  EXPECT_EQ(shell::read_json_file(ok, 7).status, Status::too_large);
  EXPECT_EQ(shell::read_json_file(d / "falta.json", 100).status, Status::missing);
  EXPECT_EQ(shell::read_json_file(d.path(), 100).status, Status::not_a_file);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A 1 GB file (sparse) is refused before a byte of it is read.
  testsupport::write_file(big, "");
  fs::resize_file(big, 1ull << 30);
  auto r = testsupport::in_child([&] {
    return shell::read_json_file(fifo, 100).status == Status::not_a_file &&
                   shell::read_json_file(big, 16u << 20).status == Status::too_large
               ? 0
               : 1;
  }, 20);
  EXPECT_EQ(r.status, 0);
  EXPECT_LT(r.peak_kb, 400 * 1024);
}

// Beyond strict JSON, Python's reader takes NaN, Infinity and numbers past a
// double's range; with python_numbers so do we, and allow_nan writes them
// back as Python does, byte for byte.
TEST(JsonRead, PythonNumbersReadAndWriteAsPythonDoes) {
  const std::string text =
      R"({"a": 1e999, "b": -1E+999, "c": [NaN, Infinity, -Infinity], "d": "1e999 NaN \" Infinity",)"
      R"( "e": [1, 2.5, 1e308, -0.0, 1e-999], "f": {"NaN": 18446744073709551615}})";
  auto py = testsupport::python(
      "import json, sys\n"
      "sys.stdout.write(json.dumps(json.loads(sys.stdin.read()), indent=2, ensure_ascii=False))\n",
      {}, text);
  ASSERT_EQ(py.status, 0) << py.err;
  const JsonRead r = shell::parse_json(text, shell::JsonReadOptions{.python_numbers = true});
  ASSERT_TRUE(r.ok()) << shell::json_read_failure(r);
  EXPECT_EQ(shell::python_json_dumps(r.value, {.allow_nan = true}), py.out);
  // The written form reads back the same.
  EXPECT_EQ(shell::python_json_dumps(shell::parse_json(py.out, shell::JsonReadOptions{.python_numbers = true}).value,
                                     {.allow_nan = true}),
            py.out);
  // Strict readers still refuse them; words inside other words stay errors.
  EXPECT_EQ(shell::parse_json(text).status, Status::not_json);
  for (const char* bad : {"[NaNa]", "[xInfinity]", "[-Infinityx]", "[1e999.5]", "{NaN: 1}"})
    EXPECT_EQ(shell::parse_json(bad, shell::JsonReadOptions{.python_numbers = true}).status, Status::not_json) << bad;
  // A failure keeps its byte position.
  EXPECT_EQ(shell::parse_json("[1e999, NaN, x]", shell::JsonReadOptions{.python_numbers = true}).byte,
            shell::parse_json("[10000, 0.0, x]").byte);
}

// A lone surrogate escape, which Python keeps in its text, reads as U+FFFD
// with python_texts; a pair and other escapes are left as they are.
TEST(JsonRead, LoneSurrogatesReadAsReplacement) {
  const shell::JsonReadOptions texts{.python_texts = true};
  const JsonRead r = shell::parse_json(
      R"(["\ud800", "a\udce9b", "\ud83d\ude00", "\ud800\ud800", "\\ud800", "\udc00\ud800x", "\u00e9\"\ud800"])",
      texts);
  ASSERT_TRUE(r.ok()) << shell::json_read_failure(r);
  EXPECT_EQ(r.value, nlohmann::ordered_json::parse(
                         R"(["\ufffd", "a\ufffdb", "\ud83d\ude00", "\ufffd\ufffd", "\\ud800", "\ufffd\ufffdx", "\u00e9\"\ufffd"])"));
  EXPECT_EQ(shell::parse_json(R"(["\ud800"])").status, Status::not_json);
  EXPECT_EQ(shell::parse_json(R"(["\ud800", x])", texts).byte, shell::parse_json(R"(["\u0000", x])").byte);
}

// What the built values may cost is bounded, whatever shape takes it; an
// object of many members reads in linear time, a repeated key keeping its
// first place and its last value as in Python.
TEST(JsonRead, TheValuesBuiltAreChargedAndWideObjectsReadAtOnce) {
  const shell::JsonReadOptions bounded{.max_cost = 64u << 20};
  std::string lists = "[", members = "{", texts = "[";
  while (lists.size() < (8u << 20)) lists += "[],";
  for (int i = 0; i < 1000000; ++i) members += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  for (int i = 0; i < 40; ++i) texts += "\"" + std::string(1u << 20, 'x') + "\", ";
  lists += "[]]";
  members += "\"k5\": -1, \"k999999\": -2}";
  texts += "\"\"]";
  auto r = testsupport::in_child([&] {
    const JsonRead a = shell::parse_json(lists, bounded), b = shell::parse_json(texts, bounded);
    if (a.status != Status::too_costly || b.status != Status::too_costly) return 1;
    if (shell::json_read_failure(a) !=
        "El archivo es demasiado grande para leerlo: su contenido ocuparía más de 64 MB de memoria.")
      return 2;
    if (!shell::parse_json(lists).ok() || !shell::parse_json(texts).ok()) return 3;
    const JsonRead m = shell::parse_json(members);
    if (!m.ok() || m.value.size() != 1000000 || m.value["k5"] != -1 || m.value["k999999"] != -2) return 4;
    auto it = m.value.begin();
    for (int i = 0; i < 7; ++i, ++it)
      if (it.key() != "k" + std::to_string(i)) return 5;
    return 0;
  }, 30);
  EXPECT_EQ(r.status, 0);
  const auto small = shell::parse_json(R"({"a": 1, "b": 2, "a": 3})").value;
  EXPECT_EQ(small.dump(), R"({"a":3,"b":2})");
}

TEST(JsonDumps, WritesBothFormsAsPythonDoes) {
  const char* code = R"(
import json, sys
obj = json.loads(sys.stdin.read())
a = json.dumps(obj, indent=2, ensure_ascii=False)
b = json.dumps(obj, indent=4).replace("\n", "\r\n")
sys.stdout.buffer.write(a.encode("utf-8") + b"\0" + b.encode("utf-8"))
)";
  const std::string text =
      R"({"t": "a\u0000\u001f\u007f\u0080é\u2028😀\"\\/", "n": [0, -1, 1.5, 1e-07, 1e+16, 18446744073709551615],)"
      R"( "e": [[], {}, [{}]], "v": {"Año": true, "x": null}})";
  auto py = testsupport::python(code, {}, text);
  ASSERT_EQ(py.status, 0) << py.err;
  const auto nul = py.out.find('\0');
  ASSERT_NE(nul, std::string::npos);
  const auto value = shell::parse_json(text).value;
  EXPECT_EQ(shell::python_json_dumps(value, {}), py.out.substr(0, nul));
  EXPECT_EQ(shell::python_json_dumps(value, {.indent = 4, .ensure_ascii = true, .line_end = "\r\n"}),
            py.out.substr(nul + 1));

  // What JSON cannot hold is refused in the caller's words.
  for (const nlohmann::ordered_json& bad : {nlohmann::ordered_json{{"x", "\xC3("}},
                                            nlohmann::ordered_json{{"x", std::nan("")}}}) {
    try {
      shell::python_json_dumps(bad, {.subject = "El proyecto"});
      ADD_FAILURE() << "no se rechazó";
    } catch (const shell::JsonWriteError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("El proyecto contiene un ")) << e.what();
    }
  }
}

}  // namespace
