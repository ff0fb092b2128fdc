// The front end against Debian's jq 1.6: the same arguments, input files and standard
// input given to both, every byte of output, error output and the status compared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

// Filled by position, so a case that gives a redirection must also give an environment, if only
// {}. Most cases stop after the input and take the defaults.
struct Case {
  std::vector<std::string> args;
  std::string input;
  std::map<std::string, std::string> env = {};
  std::string redirect = "";  // shell redirections of the run, such as ">/dev/full"
};

// Both programs are started with "jq" as their name, which messages repeat.
harness::RunResult RunAsJq(const std::string& program, const Case& c, const harness::TempDir& dir) {
  // The words after the script become $0 and then "$@", whose quotes keep spaces, empty strings
  // and jq syntax intact. The program and the redirection are pasted into the script for the shell
  // to parse, so a path that needs quotes must arrive with them. Because of exec, the program
  // replaces the shell and the status is its own.
  std::vector<std::string> argv = {"/bin/bash", "-c", "exec -a jq " + program + " \"$@\" " + c.redirect, "jq"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  harness::RunOptions options;
  options.input = c.input;
  // Cases name their files relative to this directory, so error messages show the same short names
  // from both programs.
  options.cwd = dir.path().string();
  options.env = c.env;
  // A JQ_COLORS setting in the tester's own environment would change the -C output.
  options.unset = {"JQ_COLORS"};
  // A variable that the case sets must not be on the removal list as well, or the outcome would
  // depend on which of the two is applied last.
  for (const auto& [k, v] : c.env) std::erase(options.unset, k);
  return harness::Run(argv, options);
}

// GoogleTest builds a new fixture for each test, so the files below are written once per test and
// shared by all the cases in it.
class FrontEndAgainstJq : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("in.json", R"({"name":"kivo","tags":["a","b"],"n":1e6,"ok":false,"nested":{"z":1,"a":[1,2]}})");
    // Two texts here and one in one.json show both sides of --argfile and --slurpfile: an array of
    // texts, or a single text that may be unwrapped.
    dir_.Write("two.json", "[1] [2]\n");
    dir_.Write("one.json", "[1]\n");
    // A complete value comes before the broken one, so a run has something to print before it
    // meets the parse error.
    dir_.Write("broken.json", "1 {");
    // The empty line and the missing final newline must both survive --rawfile.
    dir_.Write("lines.txt", "first\nsecond\n\nlast without newline");
    dir_.Write("prog.jq", ".tags | map(ascii_upcase)\n");
    std::string big = "[";
    // Gives 0.5, 7.5, 14.5 and so on, wrapping at i = 143, where 1001 % 1000 gives 1.5. The text
    // is over a megabyte on one line, and length yields 200000 only if all of it is read.
    for (int i = 0; i < 200000; i++) big += (i ? "," : "") + std::to_string(i * 7 % 1000) + ".5";
    dir_.Write("big.json", big + "]\n");
  }

  // A failed ASSERT leaves only this function, so the calling loop still goes on to its next case.
  void Compare(const Case& c) {
    // Names the case in failure messages, for example '-n' '1' >&-.
    std::string label;
    for (const auto& a : c.args) label += "'" + a + "' ";
    label += c.redirect;
    // The driver path is a string literal macro, joined here with single quotes for the shell.
    auto ours = RunAsJq("'" JQ_FRONTEND_DRIVER "'", c, dir_);
    auto theirs = RunAsJq("/usr/bin/jq", c, dir_);
    ASSERT_FALSE(ours.timedOut) << label;
    // Statuses from 128 up are how shells report death by a signal; output from such a run is no
    // standard to compare with.
    ASSERT_LT(theirs.status, 128) << "the reference itself crashed on " << label;
    EXPECT_EQ(ours.status, theirs.status) << label;
    EXPECT_EQ(ours.out, theirs.out) << label;
    EXPECT_EQ(ours.err, theirs.err) << label;
  }

  harness::TempDir dir_;
};

// Holds characters of two, three and four UTF-8 bytes for -a, and a false and a null member for
// the -e cases.
const char* const kDoc = R"({"name":"kivo","tags":["a","b"],"n":1e6,"ok":false,"uni":"é ∑ 😀","x":null})";

TEST_F(FrontEndAgainstJq, OutputFormatting) {
  // Layout options appear in both orders because the last one wins: -c --tab ends with tabs, --tab
  // -c on one line. JQ_COLORS is tried with a full list and with a value that is not a colour
  // list.
  const Case cases[] = {
      {{"."}, kDoc},
      {{"-c", "."}, kDoc},
      {{"-r", ".name, .tags"}, kDoc},
      {{"-j", ".tags[], .n"}, kDoc},
      {{"-a", "-c", "."}, kDoc},
      {{"-a", ".uni, .tags"}, kDoc},
      {{"-S", "."}, R"({"b":1,"a":{"d":[3,{"y":1,"x":2}],"c":2}})"},
      {{"-C", "."}, kDoc},
      {{"-C", "-c", "-S", "."}, kDoc, {{"JQ_COLORS", "0;31:0;32:0;33:0;34:0;35:0;36:1;37"}}},
      {{"-C", "-n", "null"}, "", {{"JQ_COLORS", "garbage"}}},
      {{"-CM", "."}, kDoc},
      {{"--tab", "."}, kDoc},
      {{"--indent", "5", "."}, kDoc},
      {{"--indent", "0", "."}, kDoc},
      {{"--indent", "-1", "."}, kDoc},
      {{"-c", "--tab", "."}, kDoc},
      {{"--tab", "-c", "."}, kDoc},
      {{"-c", "--indent", "3", "."}, kDoc},
      {{"--seq", "-n", "1, \"a\", [2]"}, ""},
      {{"--seq", "-r", "-n", "1, \"a\""}, ""},
      {{"-r", "."}, "\"a\\u0000b\"\n"},
      {{"-n", "1e1000, -1e1000, 0.1, 1e17, 100000000000000000000, nan, [1,2]|length"}, ""},
      {{"--unbuffered", "-c", ".[]"}, "[1,[2],{\"a\":3}]"},
      {{"-n", "-c", "[1] | debug"}, ""},
  };
  for (const auto& c : cases) Compare(c);
}

TEST_F(FrontEndAgainstJq, InputsAndFiles) {
  // Two cases give no filter at all, and "-" places standard input between named files. The \x1e
  // literals are kept apart from the text after them because a hex escape takes in every hex digit
  // that follows, so "\x1e1" would be a single escape.
  const Case cases[] = {
      {{"-c", "."}, "1 2\n[3]\n{\"a\":4} \"five\""},
      {{"-s", "-c", "."}, "1 2\n[3]"},
      {{"-n", "1 + 1"}, "ignored"},
      {{"-n"}, ""},
      {{"-c"}, "[1, 2]"},
      {{"-R", "."}, "one\ntwo\n\nthree"},
      {{"-Rs", "."}, "one\ntwo\n"},
      {{"-Rn", "-c", "[inputs]"}, "one\ntwo"},
      {{"-n", "-c", "[inputs]"}, "1 2 3"},
      {{"-n", "input, input"}, "1"},
      {{".name", "in.json"}, ""},
      {{"-c", ".", "two.json", "-", "one.json"}, "\"stdin\""},
      {{"-cs", ".", "two.json", "one.json"}, ""},
      {{"input_filename", "in.json", "-"}, "0"},
      {{"-c", "--stream", "."}, "{\"a\":[1,{\"b\":null}]}"},
      {{"-c", "--seq", "."}, "\x1e" "1\n\x1e" "\"a\"\n\x1e" "[2]\n"},
      {{"-c", "--seq", "."}, "1 2"},
      {{"length"}, ""},  // nothing to read
      {{"length", "big.json"}, ""},
      {{"-f", "prog.jq", "in.json"}, ""},
      {{"-c", "-f", "prog.jq"}, kDoc},
  };
  for (const auto& c : cases) Compare(c);
}

TEST_F(FrontEndAgainstJq, Variables) {
  // Printing $ARGS shows named and positional values together. Options still work after --args, so
  // that case binds k to "v" and collects "a", "b" and, after "--", "-c". HOME is compared inside
  // the filter, which keeps its value out of the output.
  const Case cases[] = {
      {{"-n", "--arg", "x", "1", "$x"}, ""},
      {{"-n", "--arg", "a", "1", "--arg", "a", "2", "-c", "[$a, $ARGS]"}, ""},
      {{"-n", "--argjson", "v", "{\"a\":[1,2]}", "$v.a[1]"}, ""},
      {{"-n", "-c", "--slurpfile", "s", "two.json", "--rawfile", "r", "lines.txt", "--argfile", "f",
        "one.json", "[$s, $r, $f, $ARGS.named]"},
       ""},
      {{"-n", "-c", "$ARGS", "--args", "a", "--arg", "k", "v", "b", "--", "-c"}, ""},
      {{"-n", "-c", "$ARGS", "--jsonargs", "1", "{\"x\":[2]}", "null"}, ""},
      {{"-n", "-c", "[$__loc__, $ENV.HOME == env.HOME]"}, ""},
  };
  for (const auto& c : cases) Compare(c);
}

TEST_F(FrontEndAgainstJq, ErrorsAndExitStatuses) {
  // No expected status is written here; jq supplies it. Inputs of "1 2" let a filter fail or halt
  // on the first or on the last input, which matters because status 5 depends on the last one.
  // Pairs of missing and broken files come in both orders for the same reason.
  const Case cases[] = {
      {{"-e", ".ok"}, kDoc},
      {{"-e", ".x"}, kDoc},
      {{"-e", "empty"}, kDoc},
      {{"-e", ".name"}, kDoc},
      {{"-e", "."}, ""},
      {{"-e", "if . == 2 then empty else . end"}, "1 2"},
      {{"-e", "if . == 1 then false else error(\"late\") end"}, "1 2"},
      {{"if . == 1 then error(\"early\") else . end"}, "1 2"},
      {{".[] | . + 1"}, "[1, \"a\", 3]"},
      {{"error({\"a\":1})"}, "null"},
      {{"-n", "error"}, ""},
      {{"-n", "\"bye\\n\" | halt_error"}, ""},
      {{"-n", "{\"a\":1} | halt_error(3)"}, ""},
      {{"-n", "null | halt_error(1)"}, ""},
      {{"-n", "1 | halt_error(\"x\")"}, ""},
      {{"if . == 1 then halt_error(3) else . end"}, "1 2"},
      {{"if . == 2 then halt_error(3) else . end"}, "1 2"},
      {{"-e", "if . == 2 then halt else false end"}, "1 2"},
      {{"."}, "1 {"},
      {{"."}, "[1, 2] }"},
      {{"-e", "false"}, "1 } 3"},
      {{".a | ("}, ""},
      {{"-n", "$undefined"}, ""},
      {{"-n", "nosuch(1)"}, ""},
      {{"-"}, ""},
      {{".", "in.json", "nosuch.json"}, ""},
      {{".", "nosuch.json", "broken.json"}, ""},
      {{".", "broken.json", "nosuch.json"}, ""},
      {{".", "--", "-x"}, ""},
      {{"-f", "nosuch.jq"}, ""},
      {{"-n", "-f"}, ""},
      {{"--slurpfile", "s", "nosuch.json", "-n", "."}, ""},
      {{"--slurpfile", "s", "broken.json", "-n", "."}, ""},
      {{"--rawfile", "s"}, ""},
      {{"--arg", "x"}, ""},
      {{"--argjson", "x", "{", "."}, ""},
      {{"--argjson", "x", "1 2", "."}, ""},
      {{"--indent", "8", "."}, ""},
      {{"--indent"}, ""},
      {{"-x", "."}, ""},
      {{"-nrx", "."}, ""},
      {{"-rr", "."}, ""},
      {{"--foo"}, ""},
      {{"-L"}, ""},
      {{"--version"}, ""},
      {{"-V"}, ""},
  };
  for (const auto& c : cases) Compare(c);
}

TEST_F(FrontEndAgainstJq, NegativeNumbersAreFiltersOrFiles) {
  // The character after the dash decides: -1n is a filter because it starts with a digit, while
  // -n1 is a cluster with an unknown letter. After a filter, -1 is a file name, and after --arg x
  // it is simply the value.
  const Case cases[] = {
      {{"-n", "-1"}, ""},
      {{"-n", "-.5"}, ""},
      {{"-n", "-0, -0.0, 0 * -1"}, ""},
      {{"-.5", "-n"}, ""},
      {{"-n", "-1n"}, ""},
      {{"-n1"}, ""},
      {{"-c", "-.a"}, "{\"a\":2}"},
      {{".", "-1"}, ""},
      {{"-n", "-c", "$ARGS", "--args", "-1", "-.5", "a"}, ""},
      {{"-n", "--arg", "x", "-1", "$x"}, ""},
  };
  for (const auto& c : cases) Compare(c);
}

TEST_F(FrontEndAgainstJq, FailedWritesAreReported) {
  // Writes to /dev/full fail for lack of space, and >&- closes the descriptor so that writing to
  // it fails at once. The filter empty has nothing to write, which separates a failed write from a
  // merely unusable output. With --help the text is lost to the device, leaving the status and the
  // error output to compare.
  const Case cases[] = {
      {{".", "in.json"}, "", {}, ">/dev/full"},
      {{".", "in.json"}, "", {}, ">&-"},
      {{"-n", "1"}, "", {}, ">&-"},
      {{"-c", "."}, "1 2 3", {}, ">/dev/full"},
      {{"-e", "."}, "false", {}, ">/dev/full"},
      {{"-n", "1, error(\"x\")"}, "", {}, ">/dev/full"},
      {{"-n", "1, halt"}, "", {}, ">/dev/full"},
      {{"-n", "\"bye\\n\" | halt_error"}, "", {}, "2>/dev/full"},
      {{"-n", "1"}, "", {}, "2>&- >/dev/full"},
      {{"-n", "empty"}, "", {}, ">/dev/full"},
      {{"-n", "("}, "", {}, ">/dev/full"},
      {{".", "nosuch.json"}, "", {}, ">/dev/full"},
      {{"--version"}, "", {}, ">/dev/full"},
      {{"--help"}, "", {}, ">/dev/full"},
      {{"--arg", "x"}, "", {}, ">/dev/full"},
  };
  for (const auto& c : cases) Compare(c);
}

// jq 1.6 corrupts its heap when -r and -a print strings (it may abort).
TEST_F(FrontEndAgainstJq, AsciiRawOutputOfSeveralStrings) {
  // The expected results are written out because the reference may not survive this case.
  auto ours = RunAsJq("'" JQ_FRONTEND_DRIVER "'", {{"-ra", ".name, .uni, .tags[]"}, kDoc}, dir_);
  EXPECT_EQ(ours.status, 0);
  // Strings keep their quotes when -a is combined with -r. The last character of .uni, U+1F600,
  // lies above U+FFFF and becomes a surrogate pair: 0xF600 remains after subtracting 0x10000,
  // giving d800 + 3d and dc00 + 200.
  EXPECT_EQ(ours.out, "\"kivo\"\n\"\\u00e9 \\u2211 \\ud83d\\ude00\"\n\"a\"\n\"b\"\n");
  EXPECT_EQ(ours.err, "");
}

// jq 1.6 aborts on a --jsonargs value that is not JSON; the front end refuses it instead.
TEST_F(FrontEndAgainstJq, InvalidJsonArgumentIsAUsageError) {
  // The first value is valid, so the refusal comes from the second and shows that each one is
  // checked.
  auto ours = RunAsJq("'" JQ_FRONTEND_DRIVER "'", {{"-n", "$ARGS", "--jsonargs", "1", "{"}, ""}, dir_);
  EXPECT_EQ(ours.status, 2);
  EXPECT_EQ(ours.out, "");
  // Searching backwards from position 0 can match only at the start, so this tests a prefix and
  // leaves the rest of the hint open.
  EXPECT_EQ(ours.err.rfind("jq: invalid JSON text passed to --jsonargs\nUse jq --help", 0), 0u)
      << ours.err;
}

TEST_F(FrontEndAgainstJq, HelpListsTheOptionsOnStandardOutput) {
  // The cluster -nh checks that h is honoured beside another letter.
  for (const char* flag : {"-h", "--help", "-nh"}) {
    auto ours = RunAsJq("'" JQ_FRONTEND_DRIVER "'", {{flag, "."}, ""}, dir_);
    EXPECT_EQ(ours.status, 0) << flag;
    EXPECT_EQ(ours.err, "") << flag;
    EXPECT_EQ(ours.out.rfind("Usage:\tjq [OPTIONS] FILTER [FILES...]\n", 0), 0u) << ours.out;
    // The comma and the space matter: "-c" alone would be found inside --compact-output, and
    // "--arg" inside --args or --argjson.
    for (const char* option : {"-r,", "-j,", "-a,", "-c,", "-n,", "-s,", "-e,", "-S,", "-C,", "-M,",
                               "--tab", "--indent N", "--arg ", "--argjson", "--slurpfile",
                               "--rawfile", "--args", "--jsonargs", "-R,", "-f,", "--seq", "-h,"}) {
      EXPECT_NE(ours.out.find(option), std::string::npos) << option;
    }
  }
}

}  // namespace
