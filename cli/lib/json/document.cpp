#include "lib/json/document.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace kivo::json {

namespace {

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; the rest is
// the useful part.
std::string WithoutExceptionTag(const char* what) {
  std::string text = what;
  if (!text.empty() && text[0] == '[') {
    const std::size_t end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

// Builds the value from the parser's events. The stack holds the open containers. An
// object's members are gathered in a list of their own and put in place when it closes: a
// growing Document object copies every member it moves (its keys are const), where this
// list moves them. The frames of closed containers stay, so that the next container at the
// same depth reuses the list.
template <class Doc>
class Builder {
 public:
  Builder(Doc& root, Numbers numbers, int maxDepth) : root_(root), numbers_(numbers), maxDepth_(maxDepth) {}

  const std::string& error() const { return error_; }

  bool null() { return put(Doc(nullptr)); }
  bool boolean(bool v) { return put(Doc(v)); }
  bool number_integer(std::int64_t v) {
    return numbers_ == Numbers::kAllDoubles ? put(Doc(static_cast<double>(v))) : put(Doc(v));
  }
  bool number_unsigned(std::uint64_t v) {
    return numbers_ == Numbers::kAllDoubles ? put(Doc(static_cast<double>(v))) : put(Doc(v));
  }
  bool number_float(double v, const std::string&) { return put(Doc(v)); }
  bool string(std::string& v) { return put(Doc(std::move(v))); }
  bool binary(typename Doc::binary_t&) { return false; }  // JSON text has none
  bool start_object(std::size_t) { return open(Doc(Doc::value_t::object)); }
  bool key(std::string& k) {
    top().members.emplace_back(std::move(k), nullptr);
    return true;
  }
  bool end_object() {
    Frame& top = this->top();
    auto& object = top.container->template get_ref<typename Doc::object_t&>();
    if constexpr (std::is_same_v<Doc, Document>) {
      object.reserve(top.members.size());
      for (auto& [k, v] : top.members) object.emplace_back(std::move(k), std::move(v));
    } else {
      for (auto& [k, v] : top.members) object[std::move(k)] = std::move(v);
    }
    top.members.clear();
    --depth_;
    return true;
  }
  bool start_array(std::size_t) { return open(Doc(Doc::value_t::array)); }
  bool end_array() {
    --depth_;
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    error_ = WithoutExceptionTag(ex.what());
    return false;
  }

 private:
  struct Frame {
    Doc* container;
    std::vector<std::pair<std::string, Doc>> members;  // of an object, until it closes
  };

  // Where the next value goes: the root, a new element of the open array, or the member
  // whose key came last. Neither moves while a value inside it is open.
  Frame& top() { return stack_[depth_ - 1]; }
  Doc& slot() {
    if (depth_ == 0) return root_;
    Frame& top = this->top();
    if (top.container->is_array()) return top.container->template get_ref<typename Doc::array_t&>().emplace_back();
    return top.members.back().second;
  }
  bool put(Doc v) {
    slot() = std::move(v);
    return true;
  }
  bool open(Doc container) {
    if (static_cast<int>(depth_) >= maxDepth_) {
      error_ = "exceeded max depth";
      return false;
    }
    Doc& at = slot();
    at = std::move(container);
    if (depth_ == stack_.size()) stack_.emplace_back();
    stack_[depth_++].container = &at;
    return true;
  }

  Doc& root_;
  Numbers numbers_;
  int maxDepth_;
  std::vector<Frame> stack_;
  std::size_t depth_ = 0;  // the open containers: the first depth_ frames
  std::string error_;
};

}  // namespace

template <class Doc>
errors::Result<Doc> ParseDocument(std::string_view text, Numbers numbers, int maxDepth) {
  Doc root;
  Builder<Doc> builder(root, numbers, maxDepth);
  try {
    if (Doc::sax_parse(text.begin(), text.end(), &builder)) return root;
  } catch (const std::exception& e) {  // allocation failure and the like
    return errors::New(e.what());
  }
  return errors::New(builder.error().empty() ? "invalid json" : builder.error());
}

template <class Doc>
errors::Result<Doc> ReadFirst(std::istream& in, Numbers numbers, int maxDepth) {
  Doc root;
  Builder<Doc> builder(root, numbers, maxDepth);
  try {
    if (Doc::sax_parse(in, &builder, nlohmann::json::input_format_t::json, /*strict=*/false)) return root;
  } catch (const std::exception& e) {  // allocation failure and the like
    return errors::New(e.what());
  }
  return errors::New(builder.error().empty() ? "invalid json" : builder.error());
}

template errors::Result<Value> ParseDocument<Value>(std::string_view, Numbers, int);
template errors::Result<Document> ParseDocument<Document>(std::string_view, Numbers, int);
template errors::Result<Value> ReadFirst<Value>(std::istream&, Numbers, int);
template errors::Result<Document> ReadFirst<Document>(std::istream&, Numbers, int);

}  // namespace kivo::json
