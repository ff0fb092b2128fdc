// The generated completion scripts in real shells, against cmdtree-demo (demo.cpp):
// bash through COMP_WORDS/COMP_CWORD and the function the script registers, with and
// without the bash-completion package; bash and zsh interactively on a pseudo-terminal
// (driven by zsh's zpty); fish through `complete -C`. PowerShell is not on this machine:
// its script is checked as text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <unistd.h>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

// Runs the scripts that cmdtree-demo prints in real shells and compares what a user would get with
// fixed expectations. The fixture builds a work folder with known files and an environment of its
// own, and script() stores the script the demo prints for a shell. Command lines then go in
// through a batch driver for bash, through typed() for interactive bash and zsh, or through one
// fish process per case. Expected file names come from SetUp and expected words from demo.cpp, so
// a change in either place has to be matched here.
const std::string kDemo = CMDTREE_DEMO;
const std::string kDriver = std::string(CMDTREE_TESTS_DIR) + "/pty_drive.zsh";

// A program on the search path, as an absolute path (the harness does not search).
std::string program(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  std::istringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    fs::path candidate = fs::path(dir) / name;
    // Empty entries are skipped, although a shell would read them as the current folder.
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  // Nothing was found: the caller gets the bare name, which the harness will not look up.
  return name;
}

// A final newline adds no empty entry: "a\nb\n" gives two lines. Empty lines in between are kept.
// The count check in expectBash depends on this.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The last entry ends in a newline too. The bash driver reads its cases with "while read", which
// would drop an unterminated last line.
std::string join(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& l : list) out += l + "\n";
  return out;
}

// Each test gets a new fixture and so a new temporary folder. SetUp fills options before script()
// or typed() use it.
class Shells : public ::testing::Test {
 protected:
  harness::TempDir tmp;
  fs::path work;
  harness::RunOptions options;

  void SetUp() override {
    // The scripts, drivers and case files are written beside this folder, not into it, so file
    // completion sees just a.json, b.yaml, c.txt and sub.
    work = tmp.path() / "work";
    tmp.Write("work/a.json", "{}");
    tmp.Write("work/b.yaml", "a: 1");
    tmp.Write("work/c.txt", "text");
    tmp.Write("work/sub/inner.txt", "text");
    options.cwd = work.string();
    options.env["PATH"] = fs::path(kDemo).parent_path().string() + ":" + std::getenv("PATH");
    // Home and the XDG folders point into the temporary folder, so the user's own startup files
    // and completions cannot change the results.
    options.env["HOME"] = tmp.path().string();
    options.env["XDG_CONFIG_HOME"] = (tmp.path() / "config").string();
    options.env["XDG_DATA_HOME"] = (tmp.path() / "data").string();
    options.env["TERM"] = "dumb";
    // These variables would make a shell read further startup files from outside the temporary
    // folder.
    options.unset = {"BASH_ENV", "ENV", "ZDOTDIR", "BASH_COMPLETION_USER_FILE"};
    options.timeoutSeconds = 120;
  }

  fs::path script(const std::string& shell, const std::string& name) {
    harness::RunResult r = harness::Run({kDemo, "completion", shell}, options);
    // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
    // value. After a failure the test goes on with whatever was printed.
    EXPECT_EQ(r.status, 0) << r.err;
    return tmp.Write(name, r.out);
  }

  // What completion made of each line in an interactive shell on a pseudo-terminal.
  std::map<std::string, std::string> typed(const std::string& shell, const std::vector<std::string>& setup,
                                           const std::vector<std::string>& cases, const std::string& mark = "") {
    // The shell argument is a whole command line, such as "zsh -f -i", and becomes part of the
    // file name, blanks included. A second call with the same shell overwrites both files.
    fs::path setupFile = tmp.Write("setup-" + shell, join(setup));
    fs::path casesFile = tmp.Write("cases-" + shell, join(cases));
    // Works on a copy, so the mark does not leak into later runs that use the fixture's options.
    harness::RunOptions run = options;
    if (!mark.empty()) run.env["DRIVE_MARK"] = mark;
    // The driver itself runs in zsh even when bash is the shell under test, so the bash test needs
    // zsh as well.
    harness::RunResult r = harness::Run({program("zsh"), "-f", kDriver, shell, setupFile, casesFile}, run);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::map<std::string, std::string> shown;
    std::string current;
    for (const auto& line : lines(r.out)) {
      if (line.rfind("== ", 0) == 0) {
        // The rest of the line is the key, with any trailing blank: the case "cmdtree-demo api get
        // --output " has to be looked up with its blank. Output before the first "== " line lands
        // under the empty key.
        current = line.substr(3);
        continue;
      }
      shown[current] += line + "\n";
    }
    return shown;
  }
};

std::string bufferOf(const std::string& screen) {
  // The text returned lies between "BUFFER:[", eight characters long, and the first "]" that ends
  // a line, so a bracket in the middle of the command line does not cut it short. Without a marker
  // the result is "<no buffer>", which equals no expected line, so a missing section shows up as a
  // failed comparison.
  std::size_t at = screen.find("BUFFER:[");
  if (at == std::string::npos) return "<no buffer>";
  std::size_t end = screen.find("]\n", at);
  return screen.substr(at + 8, end - at - 8);
}

// ---- bash: COMP_WORDS, COMP_CWORD and the registered function ---------------------

constexpr const char* kBashDriver = R"BASH(
source "$1"
spec=$(complete -p cmdtree-demo) || exit 3
fn=${spec#*-F }
fn=${fn%% *}
# compopt only works inside a completion readline started; record what is asked of it.
compopt() { opts+="$* "; }
# Words as readline splits them: at blanks outside quotes, "=" a word of its own.
split() {
    local s=$1 w= q= i c
    COMP_WORDS=()
    for ((i = 0; i < ${#s}; i++)); do
        c=${s:i:1}
        if [[ -n $q ]]; then
            w+=$c
            [[ $c == "$q" ]] && q=
            continue
        fi
        if [[ $c == ' ' ]]; then
            [[ -n $w ]] && COMP_WORDS+=("$w")
            w=
            continue
        fi
        if [[ $c == '=' ]]; then
            [[ -n $w && $w != =* ]] && COMP_WORDS+=("$w") && w=
            w+=$c
            continue
        fi
        [[ $w == =* ]] && COMP_WORDS+=("$w") && w=
        [[ $c == '"' || $c == "'" ]] && q=$c
        w+=$c
    done
    COMP_WORDS+=("$w")
}
while IFS= read -r line; do
    split "$line"
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    opts=
    "$fn" cmdtree-demo "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    # Readline sorts what it shows unless told not to.
    if [[ $opts != *nosort* && ${#COMPREPLY[@]} -gt 0 ]]; then
        mapfile -t COMPREPLY < <(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort)
    fi
    (IFS='|'; printf '%s => %s ; %s\n' "$line" "${COMPREPLY[*]}" "$opts")
done < "$2"
)BASH";

// One typed line with the cursor at its end. The replies are the entries of COMPREPLY joined by
// "|"; opts holds the arguments of each compopt call, each followed by a blank, which is why "-o
// nosort " ends in one.
struct BashCase {
  std::string line, replies, opts;
};

// Both batch tests write their case file from this table and expectBash reads it again by index,
// so the driver must print one line per case in the same order. Where nosort was not asked for,
// the replies are listed in byte order, as the driver sorts them: "--no-wait" comes before "-h".
const std::vector<BashCase>& bashCases() {
  static const std::vector<BashCase> cases = {
      {"cmdtree-demo ", "completion|greet|help|open|verify|version", ""},
      {"cmdtree-demo --debug v", "verify|version", ""},
      {"cmdtree-demo ver", "verify|version", ""},
      {"cmdtree-demo secr", "", ""},  // hidden
      {"cmdtree-demo api fe", "fetch", ""},
      {"cmdtree-demo completion ", "bash|fish|powershell|zsh", ""},
      {"cmdtree-demo open -", "--debug|--help|--no-wait|-h|-w", ""},
      {"cmdtree-demo api get --output ", "yaml|json|raw", "-o nosort "},
      {"cmdtree-demo api get -o j", "json", "-o nosort "},
      {"cmdtree-demo api get -o r", "raw", "-o nosort "},  // the program offers all three
      {"cmdtree-demo api get --output=r", "raw", "-o nosort "},
      {"cmdtree-demo api get -o x", "", "-o nosort "},
      {"cmdtree-demo api get --output=y", "yaml", "-o nosort "},  // readline keeps "--output="
      {"cmdtree-demo api get --output=", "yaml|json|raw", "-o nosort "},
      {"cmdtree-demo greet A", "Ada\\ Lovelace|Alan\\ Turing", ""},
      {"cmdtree-demo greet \"Ada", "Ada Lovelace", ""},  // inside quotes the blank needs no escape
      {"cmdtree-demo api get --prefix ", "pre-", "-o nospace "},
      {"cmdtree-demo api get --name ", "", ""},  // no candidates and no file names
      {"cmdtree-demo api get --file ", "a.json|b.yaml|sub", "-o filenames "},
      {"cmdtree-demo api get --file=", "a.json|b.yaml|sub", "-o filenames "},
      {"cmdtree-demo api get --file c", "", "-o filenames "},  // c.txt has none of the extensions
      {"cmdtree-demo api get --dir ", "sub", "-o filenames "},
      {"cmdtree-demo api get /x ", "a.json|b.yaml|c.txt|sub", "-o filenames "},  // file names
      {"cmdtree-demo api get --nope ", "", ""},  // the program reports an error: nothing
  };
  return cases;
}

void expectBash(const harness::RunResult& r) {
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> got = lines(r.out);
  // Must stop here on a mismatch: the loop below pairs output line i with case i.
  ASSERT_EQ(got.size(), bashCases().size()) << r.out << r.err;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const BashCase& c = bashCases()[i];
    // For the case "cmdtree-demo api get -o j" the whole line is "cmdtree-demo api get -o j =>
    // json ; -o nosort ", trailing blank included.
    EXPECT_EQ(got[i], c.line + " => " + c.replies + " ; " + c.opts);
  }
}

TEST_F(Shells, BashCompletesThroughTheRegisteredFunction) {
  fs::path s = script("bash", "demo.bash");
  std::vector<std::string> cases;
  for (const auto& c : bashCases()) cases.push_back(c.line);
  // The driver splits a line as readline would. "cmdtree-demo api get --output=r" becomes six
  // words, the last three being "--output", "=" and "r", with COMP_CWORD at 5. A line that ends in
  // a blank gets an empty last word, which is the one to complete.
  fs::path driver = tmp.Write("driver.bash", kBashDriver);
  fs::path casesFile = tmp.Write("cases", join(cases));
  // The driver takes the completion script as $1 and the case file as $2.
  expectBash(harness::Run({program("bash"), "--norc", "--noprofile", driver, s, casesFile}, options));
}

TEST_F(Shells, BashCompletesTheSameBesideTheBashCompletionPackage) {
  const char* package = "/usr/share/bash-completion/bash_completion";
  // A machine without the package fails this test; it is not skipped.
  ASSERT_TRUE(fs::exists(package)) << "the bash-completion package is not installed";
  fs::path s = script("bash", "demo.bash");
  std::vector<std::string> cases;
  for (const auto& c : bashCases()) cases.push_back(c.line);
  // The package is sourced ahead of the driver, so its functions already exist when the driver
  // loads the script. The same table is expected as without it.
  fs::path driver = tmp.Write("driver.bash", std::string("source ") + package + "\n" + kBashDriver);
  fs::path casesFile = tmp.Write("cases", join(cases));
  expectBash(harness::Run({program("bash"), "--norc", "--noprofile", driver, s, casesFile}, options));
}

TEST_F(Shells, BashInteractiveReadlineInsertsWhatTheProgramOffers) {
  fs::path s = script("bash", "demo.bash");
  // The empty string stands for the round without the package.
  for (std::string package : {"", "/usr/share/bash-completion/bash_completion"}) {
    // An empty prompt keeps prompt text out of the captured output.
    std::vector<std::string> setup = {"PS1=''"};
    if (!package.empty()) {
      ASSERT_TRUE(fs::exists(package)) << "the bash-completion package is not installed";
      setup.push_back("source " + package);
    }
    setup.push_back("source " + s.string());
    // Ctrl-X prints the line as readline holds it and then empties it, so the next case starts on
    // a blank line.
    setup.push_back(R"(bind -x '"\C-x": printf "BUFFER:[%s]\nDONE\n" "$READLINE_LINE"; READLINE_LINE=')");
    auto shown = typed("bash --norc --noprofile -i", setup,
                       {"cmdtree-demo vers", "cmdtree-demo api get --output=y", "cmdtree-demo api get -o r",
                        "cmdtree-demo api get --prefix ",
                        "cmdtree-demo greet Ad", "cmdtree-demo api get --file=b", "cmdtree-demo api get --dir s"});
    SCOPED_TRACE(package.empty() ? "plain bash" : "with bash-completion");
    // A single match is inserted with a blank after it. The exceptions below are "pre-", whose
    // completion asks for no space, and the folder, which gets a slash so that the path can go on.
    EXPECT_EQ(bufferOf(shown["cmdtree-demo vers"]), "cmdtree-demo version ");
    EXPECT_EQ(bufferOf(shown["cmdtree-demo api get --output=y"]), "cmdtree-demo api get --output=yaml ");
    EXPECT_EQ(bufferOf(shown["cmdtree-demo api get -o r"]), "cmdtree-demo api get -o raw ");
    EXPECT_EQ(bufferOf(shown["cmdtree-demo api get --prefix "]), "cmdtree-demo api get --prefix pre-");
    EXPECT_EQ(bufferOf(shown["cmdtree-demo greet Ad"]), "cmdtree-demo greet Ada\\ Lovelace ");
    EXPECT_EQ(bufferOf(shown["cmdtree-demo api get --file=b"]), "cmdtree-demo api get --file=b.yaml ");
    EXPECT_EQ(bufferOf(shown["cmdtree-demo api get --dir s"]), "cmdtree-demo api get --dir sub/");
  }
}

// ---- zsh: compdef, an interactive completion run on a pseudo-terminal --------------

// Tab completes and then says so; Ctrl-X shows the line and clears it.
constexpr const char* kZshKeys =
    R"(tab-mark() { zle complete-word; print -r -- ""; print -r -- COMPLETED }; zle -N tab-mark; bindkey '^I' tab-mark; )"
    R"(show-buffer() { print -r -- "BUFFER:[$BUFFER]"; BUFFER=""; print -r -- DONE }; zle -N show-buffer; bindkey '^X' show-buffer)";

TEST_F(Shells, ZshCompletesWithDescriptionsFromTheFunctionPath) {
  fs::path functions = tmp.path() / "functions";
  fs::create_directories(functions);
  // zsh autoloads a function from a file of the same name, so the script has to be stored as
  // _cmdtree-demo. The setup puts the folder on fpath before it runs compinit, which looks there
  // for files that start with "#compdef".
  fs::copy_file(script("zsh", "zsh-script"), functions / "_cmdtree-demo");
  // Matches are reported as zsh's own compadd receives them.
  auto shown = typed(
      "zsh -f -i",
      {"PS1=''", "fpath=(" + functions.string() + " $fpath)", "autoload -Uz compinit && compinit -u -D",
       R"(compadd() { local -a m; builtin compadd -O m "$@"; (( ${#m} )) && print -r -- "MATCH:${(j:,:)m}"; builtin compadd "$@" })",
       kZshKeys},
      {"cmdtree-demo ver", "cmdtree-demo vers", "cmdtree-demo api get --output ", "cmdtree-demo api get --output=y",
       "cmdtree-demo greet Ad", "cmdtree-demo api get --prefix ", "cmdtree-demo api get --file ",
       "cmdtree-demo api get --file=", "cmdtree-demo api get --dir ", "cmdtree-demo api get --name ",
       "cmdtree-demo se", "cmdtree-demo api get -o r", "cmdtree-demo api get --file c",
       "cmdtree-demo api get --file s"},
      "COMPLETED");

  std::string ver = shown["cmdtree-demo ver"];
  // The wrapped compadd first runs the builtin with -O, which collects the matches in an array
  // without adding them, and prints them joined by commas. It then calls the builtin again to add
  // them.
  EXPECT_NE(ver.find("MATCH:verify,version"), std::string::npos) << ver;
  EXPECT_NE(ver.find("verify   -- Verify the setup"), std::string::npos) << ver;  // descriptions listed
  // Nothing is inserted: verify and version have only "ver" in common, and the next letters
  // differ. With "vers" just one match is left, so the next check sees the full word and a blank.
  EXPECT_EQ(bufferOf(ver), "cmdtree-demo ver");
  EXPECT_EQ(bufferOf(shown["cmdtree-demo vers"]), "cmdtree-demo version ");

  // Kept in the program's order, not sorted.
  std::string output = shown["cmdtree-demo api get --output "];
  // Sorted output would put json first.
  EXPECT_NE(output.find("yaml  json  raw"), std::string::npos) << output;
  EXPECT_EQ(bufferOf(shown["cmdtree-demo api get --output=y"]), "cmdtree-demo api get --output=yaml ");
  EXPECT_EQ(bufferOf(shown["cmdtree-demo greet Ad"]), "cmdtree-demo greet Ada\\ Lovelace ");
  EXPECT_EQ(bufferOf(shown["cmdtree-demo api get --prefix "]), "cmdtree-demo api get --prefix pre-");

  // Extensions filter the file names; the folder stays reachable.
  for (const char* line : {"cmdtree-demo api get --file ", "cmdtree-demo api get --file="}) {
    std::string files = shown[line];
    // The folder is not in this line because the script asks for files and for folders in two
    // separate steps, and each reports its own matches.
    EXPECT_NE(files.find("MATCH:a.json,b.yaml"), std::string::npos) << line << "\n" << files;
    EXPECT_EQ(files.find("c.txt"), std::string::npos) << line << "\n" << files;
  }
  // No file has an extension asked for: nothing, not every file.
  EXPECT_EQ(bufferOf(shown["cmdtree-demo api get --file c"]), "cmdtree-demo api get --file c");
  // The buffer check above has already shown that this section exists, so the absence of "MATCH:"
  // means that zsh found nothing.
  EXPECT_EQ(shown["cmdtree-demo api get --file c"].find("MATCH:"), std::string::npos) << shown["cmdtree-demo api get --file c"];
  // No file begins with "s", so the file step fails and the folder step supplies the only match.
  EXPECT_EQ(bufferOf(shown["cmdtree-demo api get --file s"]), "cmdtree-demo api get --file sub/");
  // The program offers all three values; zsh keeps the one that fits.
  EXPECT_NE(shown["cmdtree-demo api get -o r"].find("MATCH:raw\n"), std::string::npos) << shown["cmdtree-demo api get -o r"];
  // Nothing was typed after "--dir ", but sub is the only folder in the work folder, so it is
  // inserted at once.
  EXPECT_EQ(bufferOf(shown["cmdtree-demo api get --dir "]), "cmdtree-demo api get --dir sub/");
  EXPECT_EQ(shown["cmdtree-demo api get --name "].find("MATCH:"), std::string::npos);
  EXPECT_EQ(bufferOf(shown["cmdtree-demo se"]), "cmdtree-demo se");  // the hidden "secret"
}

TEST_F(Shells, ZshCompletesWhenTheScriptIsSourced) {
  // In the setup below compinit has to run before the script is sourced, because the script calls
  // compdef near its top and compinit is what defines it. Sourcing leaves the completion function
  // defined but not run.
  fs::path s = script("zsh", "demo.zsh");
  auto shown = typed("zsh -f -i",
                     {"PS1=''", "autoload -Uz compinit && compinit -u -D", "source " + s.string(),
                      kZshKeys},
                     {"cmdtree-demo comp", "cmdtree-demo completion f"}, "COMPLETED");
  EXPECT_EQ(bufferOf(shown["cmdtree-demo comp"]), "cmdtree-demo completion ");
  EXPECT_EQ(bufferOf(shown["cmdtree-demo completion f"]), "cmdtree-demo completion fish ");
}

// ---- fish: complete -C ---------------------------------------------------------------

TEST_F(Shells, FishCompletesWithDescriptions) {
  // Each case starts a fresh fish that sources this script and prints the candidates for one line,
  // with the description after a tab.
  fs::path s = script("fish", "demo.fish");
  struct Case {
    std::string line, want;
  } cases[] = {
      {"cmdtree-demo ver", "verify\tVerify the setup\nversion\tDisplay version\n"},
      {"cmdtree-demo api get --output ", "yaml\njson\nraw\n"},  // in the program's order
      {"cmdtree-demo api get --output=j", "--output=json\n"},
      {"cmdtree-demo greet A", "Ada Lovelace\tfirst programmer\nAlan Turing\tcodebreaker\n"},
      {"cmdtree-demo api get --prefix ", "pre-\npre-.\n"},  // two, so that no blank follows
      {"cmdtree-demo api get --name ", ""},
      {"cmdtree-demo api get --file ", "a.json\nb.yaml\nsub/\n"},
      {"cmdtree-demo api get --file c", ""},
      {"cmdtree-demo api get -o r", "raw\n"},
      {"cmdtree-demo api get --file=", "--file=a.json\n--file=b.yaml\n--file=sub/\n"},
      {"cmdtree-demo api get --dir ", "sub/\n"},
      {"cmdtree-demo se", ""},
  };
  for (const auto& c : cases) {
    // The line is placed between single quotes, so a case must not contain one itself.
    std::string command = "source " + s.string() + "; complete -C '" + c.line + "'";
    harness::RunResult r = harness::Run({program("fish"), "--no-config", "-c", command}, options);
    // A shell that fails ends the test here, while a wrong answer below lets the remaining cases
    // run.
    ASSERT_EQ(r.status, 0) << r.err;
    // fish may add its own descriptions to file names; compare the values and ours.
    std::string got;
    for (const auto& line : lines(r.out)) {
      // Only the "--file" cases are cut at the tab. Elsewhere the text after it, such as "Verify
      // the setup", comes from the program and is part of what is compared.
      bool file = line.find('\t') != std::string::npos && c.line.find("--file") != std::string::npos;
      got += (file ? line.substr(0, line.find('\t')) : line) + "\n";
    }
    EXPECT_EQ(got, c.want) << c.line;
  }
}

// ---- PowerShell: not installed here; the script is checked as text --------------------

TEST_F(Shells, PowerShellScriptRegistersANativeCompleterThatAsksTheProgram) {
  harness::RunResult r = harness::Run({kDemo, "completion", "powershell"}, options);
  ASSERT_EQ(r.status, 0);
  const std::string& ps = r.out;
  // Also shows that the program's name has replaced its placeholder in the template.
  EXPECT_NE(ps.find("Register-ArgumentCompleter -Native -CommandName 'cmdtree-demo' -ScriptBlock {"), std::string::npos);
  EXPECT_NE(ps.find("& $Program __complete @Request 2>$null"), std::string::npos);
  // Every directive bit is looked at.
  for (const char* bit : {"-band 1)", "-band 4)", "-band 8)", "-band 16)", "-band 32)"})
    EXPECT_NE(ps.find(bit), std::string::npos) << bit;
  // Braces, brackets and parentheses pair up outside quoted text.
  int braces = 0, brackets = 0, parens = 0;
  // Holds the quote character that is open, or 0 outside quoted text. A doubled quote, as in the
  // pattern of the quoting helper, closes and reopens at once, so the state comes out right.
  char quote = 0;
  for (std::size_t i = 0; i < ps.size(); ++i) {
    char c = ps[i];
    if (quote) {
      // A backtick takes the next character with it, so an escaped quote does not end the text.
      if (c == '`') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '#') {
      // Comments are skipped whole, since an apostrophe in one would look like an opening quote.
      // This needs a newline after each comment; the script's text ends with one.
      i = ps.find('\n', i);
      continue;
    }
    if (c == '\'' || c == '"') quote = c;
    braces += c == '{' ? 1 : c == '}' ? -1 : 0;
    brackets += c == '[' ? 1 : c == ']' ? -1 : 0;
    parens += c == '(' ? 1 : c == ')' ? -1 : 0;
    // Checked at every step, because ")(" would add up to 0 at the end although it does not pair
    // up.
    ASSERT_GE(braces, 0);
    ASSERT_GE(brackets, 0);
    ASSERT_GE(parens, 0);
  }
  // A quote still open here would mean that the text after it was never counted, and the three
  // sums below would prove nothing.
  EXPECT_EQ(quote, 0);
  EXPECT_EQ(braces, 0);
  EXPECT_EQ(brackets, 0);
  EXPECT_EQ(parens, 0);
}

}  // namespace
