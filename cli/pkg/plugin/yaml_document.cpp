#include "pkg/plugin/yaml_document.h"

#include "lib/yaml/simple_blocks.h"
#include "lib/yaml/yaml.h"

namespace kivo::plugin {

namespace {

struct DocumentScalars {
  // Typed as the YAML reader types it, then made as FromValue makes it; a scalar always converts.
  static flag::Document Plain(std::string_view text) {
    if (yaml::PlainIsText(text)) return flag::Document(std::string(text));
    json::Value value = yaml::ResolvePlain(text);
    if (value.is_string()) return flag::Document(std::move(value.get_ref<std::string&>()));
    return flag::FromValue(value).value();
  }
  static flag::Document Quoted(std::string_view text) { return flag::Document(std::string(text)); }
};

}  // namespace

std::optional<flag::Document> SimpleDescriptorDocument(std::string_view text) {
  flag::Document out;
  if (!yaml::simple::Read<flag::Document, DocumentScalars>(text, true, out)) return std::nullopt;
  return out;
}

}  // namespace kivo::plugin
