// Text flags: free text ("string"), and text naming a directory ("dir"). They read and
// register alike and differ only in what completion offers and how they describe
// themselves. (The type cannot be called String: that name is the description operation.)
#pragma once

#include "pkg/plugin/flag/base.h"

namespace kivo::plugin::flag {

class StringFlag : public Base {
 public:
  // What the text names, and so what completion offers for it.
  enum class Names {
    kNothing,      // free text: neither candidates nor file names
    kDirectory,    // directory names only
  };

  explicit StringFlag(Names names = Names::kNothing) : names_(names) {}
  Names names() const { return names_; }

  errors::Error Decode(const Document& doc);
  errors::Error AddToCommand(cmdtree::Command& cmd) const override;
  std::string String() const override;
  std::string ValueAsString(cmdtree::Command& cmd) const { return currentText(cmd); }

 private:
  Names names_;
};

}  // namespace kivo::plugin::flag
