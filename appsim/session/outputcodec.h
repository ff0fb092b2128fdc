// Program output as "stdout"/"stderr" messages of bounded size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace appsim::session {

inline constexpr std::size_t kMaxMessage = 32768;

// Splits output into messages of at most kMaxMessage bytes each. A character cut off at the
// end of one read is held back and joined with the next read, so that it arrives whole.
class OutputCodec {
 public:
  explicit OutputCodec(const std::string& type)
      : prefix_("{\"type\":\"" + type + "\",\"data\":") {}
  // The messages for the next piece of output.
  std::vector<std::string> Add(std::string_view bytes);
  // The messages for whatever was held back, at the end of the output.
  std::vector<std::string> Flush();

 private:
  void encode(std::string_view bytes, std::vector<std::string>& out) const;
  std::string prefix_;  // the message up to its data
  std::string carry_;
};

}  // namespace appsim::session
