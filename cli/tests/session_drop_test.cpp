// Remote sessions whose connection the stand-in drops at a point of the seed's choosing: before
// "ready", in the middle of the program's output or of kivo's input. Every run ends with the
// broken-connection error and exit status 1 within kivo's close deadline, and a terminal is
// given back in the mode it had.
#include <gtest/gtest.h>
#include <termios.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "session_standin.h"
#include "terminal_kivo.h"

namespace {

using nlohmann::json;
using session_test::StandIn;
using session_test::TerminalKivo;

constexpr unsigned kDefaultSeed = 4242;
constexpr int kPipedRunsPerPoint = 5;
constexpr int kTerminalRunsPerPoint = 2;
// kivo waits at most this long for the answer to its close frame; a broken connection ends
// that wait at once. A run may take this and the margin, no more.
constexpr int kCloseDeadlineSeconds = 5;
constexpr int kMarginSeconds = 5;
constexpr std::size_t kInputSize = 200000;
constexpr std::size_t kMostTypedBytes = 16;
const std::string kDropped = "Error: run remote command: connection closed: (1006) failed to read: ";

enum class Point { BeforeReady, MidOutput, MidInput };
const Point kPoints[] = {Point::BeforeReady, Point::MidOutput, Point::MidInput};

const char* Name(Point p) {
  switch (p) {
    case Point::BeforeReady: return "before_ready";
    case Point::MidOutput: return "mid_output";
    case Point::MidInput: return "mid_input";
  }
  return "";
}

unsigned Seed() {
  const char* given = std::getenv("FAULT_SEED");
  unsigned seed = given != nullptr && *given != '\0' ? static_cast<unsigned>(std::strtoul(given, nullptr, 0)) : kDefaultSeed;
  std::printf("fault seed %u (set FAULT_SEED to repeat a run)\n", seed);
  std::fflush(stdout);
  return seed;
}

// One run: its own command in the stand-in, dropping where the seed said.
struct Fault {
  std::string command;
  Point point;
  bool terminal;
  std::size_t at;  // bytes of output or input before the drop
  int delayMs;     // before the drop that comes instead of "ready"
  std::string Describe() const {
    return command + " (" + Name(point) + (terminal ? " on a terminal" : " piped") + ", at " + std::to_string(at) +
           " bytes, delay " + std::to_string(delayMs) + " ms)";
  }
};

std::vector<Fault> ChooseFaults(unsigned seed) {
  std::mt19937 random(seed);
  std::vector<Fault> faults;
  for (bool terminal : {false, true}) {
    for (Point point : kPoints) {
      for (int i = 0; i < (terminal ? kTerminalRunsPerPoint : kPipedRunsPerPoint); ++i) {
        Fault f{"cut" + std::to_string(faults.size()), point, terminal, 0, static_cast<int>(random() % 300)};
        if (point == Point::MidOutput) f.at = 1 + random() % 300000;
        if (point == Point::MidInput) f.at = 1 + random() % (terminal ? kMostTypedBytes : kInputSize - 1);
        faults.push_back(f);
      }
    }
  }
  return faults;
}

json SpecFor(const Fault& f) {
  switch (f.point) {
    case Point::BeforeReady:
      return {{"program", "cat"},
              {"before", {{{"type", "stdout"}, {"data", "early\n"}}}},
              {"ready", false},
              {"readyDelayMs", f.delayMs},
              {"drop", true}};
    case Point::MidOutput: return {{"program", "yes"}, {"dropAfterOutputBytes", f.at}};
    case Point::MidInput: return {{"program", "cat"}, {"dropAfterInputBytes", f.at}};
  }
  return nullptr;
}

StandIn StandInFor(const std::vector<Fault>& faults) {
  json descriptors = json::array();
  json commands = json::object();
  for (const Fault& f : faults) {
    descriptors.push_back({{"use", f.command}, {"rawSTDIN", f.terminal}});
    commands[f.command] = SpecFor(f);
  }
  return StandIn(descriptors, {{"session", {{"commands", commands}}}});
}

std::string Input() {
  std::string input;
  for (std::size_t i = 0; input.size() < kInputSize; ++i) input += "line " + std::to_string(i) + "\n";
  input.resize(kInputSize);
  return input;
}

bool PrefixOfRepeated(const std::string& text, const std::string& unit) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != unit[i % unit.size()]) return false;
  }
  return true;
}

// What was wrong with a piped run, or "".
std::string PipedProblem(const StandIn& app, const Fault& f) {
  static const std::string input = Input();
  harness::RunOptions o = app.Options();
  o.input = input;
  o.timeoutSeconds = kCloseDeadlineSeconds + kMarginSeconds;
  harness::RunResult r = harness::Run({harness::Bin("kivo"), f.command}, o);
  if (r.timedOut) return "still running after " + std::to_string(o.timeoutSeconds) + " s";
  if (r.status != 1) return "exit status " + std::to_string(r.status) + ": " + r.err;
  if (r.err.find(kDropped) == std::string::npos) return "no broken-connection error: " + r.err;
  bool outputFits = true;
  switch (f.point) {
    case Point::BeforeReady: outputFits = r.out == "early\n"; break;
    case Point::MidOutput: outputFits = PrefixOfRepeated(r.out, "y\n"); break;
    case Point::MidInput: outputFits = input.compare(0, r.out.size(), r.out) == 0 && r.out.size() < input.size(); break;
  }
  if (!outputFits) return "unexpected output of " + std::to_string(r.out.size()) + " bytes: " + r.out.substr(0, 200);
  return "";
}

std::string TerminalProblem(const StandIn& app, const Fault& f) {
  TerminalKivo k(app, {f.command});
  // Keys go out only after "ready"; typing on until kivo ends reaches any drop point.
  auto typing = [&k] { (void)k.TryType("k"); };
  int status = k.Wait(f.point == Point::MidInput ? std::function<void()>(typing) : std::function<void()>(),
                      std::chrono::seconds(kCloseDeadlineSeconds + kMarginSeconds));
  if (status < 0) return "still running after " + std::to_string(kCloseDeadlineSeconds + kMarginSeconds) + " s";
  if (status != 1) return "exit status " + std::to_string(status);
  if (k.Seen().find(kDropped) == std::string::npos) return "no broken-connection error: " + k.Seen().substr(0, 400);
  const tcflag_t modes = k.LocalModes();
  if ((modes & ICANON) == 0 || (modes & ECHO) == 0 || (modes & ISIG) == 0) return "the terminal stayed in raw mode";
  return "";
}

// Connections the stand-in has dropped so far.
std::size_t Drops(const StandIn& app) {
  static const std::string kDropLine = "session: dropping the connection";
  const std::string log = app.Log();
  std::size_t n = 0;
  for (std::size_t at = log.find(kDropLine); at != std::string::npos; at = log.find(kDropLine, at + 1)) ++n;
  return n;
}

TEST(SessionDrop, EveryRunEndsWithTheBrokenConnectionErrorAndRestoresTheTerminal) {
  const std::vector<Fault> faults = ChooseFaults(Seed());
  StandIn app = StandInFor(faults);
  std::map<std::string, std::pair<int, int>> figures;  // point: injected, survived
  for (const Fault& f : faults) {
    const std::size_t dropsBefore = Drops(app);
    std::string problem = f.terminal ? TerminalProblem(app, f) : PipedProblem(app, f);
    if (problem.empty() && Drops(app) != dropsBefore + 1) problem = "the stand-in did not drop the connection";
    EXPECT_EQ(problem, "") << f.Describe() << "\n" << app.Log();
    auto& [injected, survived] = figures[std::string(Name(f.point)) + (f.terminal ? "_terminal" : "_piped")];
    ++injected;
    survived += problem.empty();
  }
  std::string line;
  for (const auto& [name, counts] : figures) {
    line += " " + name + " " + std::to_string(counts.second) + "/" + std::to_string(counts.first);
    RecordProperty(name + "_injected", counts.first);
    RecordProperty(name + "_survived", counts.second);
  }
  std::printf("session drop figures (survived/injected):%s\n", line.c_str());
}

}  // namespace
