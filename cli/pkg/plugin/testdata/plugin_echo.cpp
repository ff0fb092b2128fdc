// A program for tests of extension commands: prints its arguments, selected environment
// variables and (optionally) its standard input as one JSON object on standard output.
//   PLUGIN_ECHO_ENV   comma-separated names of variables to report
//   PLUGIN_ECHO_STDIN "1": read standard input to its end and report it
//   PLUGIN_ECHO_EXIT  exit with this status after printing
//   PLUGIN_ECHO_ERR   text to write to standard error
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
  nlohmann::json out;
  out["args"] = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) out["args"].push_back(argv[i]);
  out["env"] = nlohmann::json::object();
  if (const char* names = std::getenv("PLUGIN_ECHO_ENV")) {
    std::stringstream list(names);
    for (std::string name; std::getline(list, name, ',');) {
      const char* value = std::getenv(name.c_str());
      out["env"][name] = value ? nlohmann::json(value) : nlohmann::json(nullptr);
    }
  }
  const char* readStdin = std::getenv("PLUGIN_ECHO_STDIN");
  if (readStdin && std::string(readStdin) == "1") {
    out["stdin"] = std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  std::cout << out.dump() << std::endl;
  if (const char* err = std::getenv("PLUGIN_ECHO_ERR")) std::cerr << err << std::endl;
  const char* status = std::getenv("PLUGIN_ECHO_EXIT");
  return status ? std::atoi(status) : 0;
}
