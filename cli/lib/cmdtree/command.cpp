// The tree of commands, flag lookups across it, and the inherited streams.
#include <algorithm>
#include <map>

#include "cmdtree.h"

namespace kivo::cmdtree {

// The first word of use: "get [url]" gives "get". With no space find returns npos, and substr then
// takes the whole string.
std::string Command::Name() const { return use.substr(0, use.find(' ')); }

bool Command::HasAlias(std::string_view name) const {
  return std::find(aliases.begin(), aliases.end(), name) != aliases.end();
}

// Recurses up to the root, so names come out from the top down, as in "kivo api get".
std::string Command::CommandPath() const {
  if (parent_ == nullptr) return Name();
  return parent_->CommandPath() + " " + Name();
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

// The help command that initDefaultCommands adds can run, yet it does not count here; otherwise it
// alone could make its parent look like a group with something to offer. A command that cannot run
// itself counts when some command below it does.
bool Command::IsAvailableCommand() const {
  if (hidden || !deprecated.empty()) return false;
  if (parent_ != nullptr && parent_->helpCommand_ == this) return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->IsAvailableCommand(); });
}

// Children in the order they were added. The pointers are borrowed: children_ keeps ownership.
std::vector<Command*> Command::Commands() const {
  std::vector<Command*> out;
  out.reserve(children_.size());
  for (const auto& c : children_) out.push_back(c.get());
  return out;
}

void Command::reindexChildren() {
  childByName_.clear();
  // emplace leaves an existing entry alone, so of two children with one name the earlier is
  // indexed, as in AddCommand.
  for (const auto& c : children_) childByName_.emplace(c->Name(), c.get());
}

// Takes ownership and returns a borrowed pointer. It stays valid while children_ grows, because
// the vector moves the unique_ptrs and not the commands.
Command* Command::AddCommand(std::unique_ptr<Command> child) {
  if (!child || child.get() == this) return nullptr;
  child->parent_ = this;
  children_.push_back(std::move(child));
  Command* added = children_.back().get();
  childByName_.emplace(added->Name(), added);  // an earlier child of the name stays first
  return added;
}

// Looks among direct children only and hands ownership back to the caller; null means the command
// is not a child of this one.
std::unique_ptr<Command> Command::RemoveCommand(Command* child) {
  auto it = std::find_if(children_.begin(), children_.end(),
                         [&](const auto& c) { return c.get() == child; });
  if (it == children_.end()) return nullptr;
  std::unique_ptr<Command> out = std::move(*it);
  children_.erase(it);
  reindexChildren();  // a later child of the same name may now come first
  out->parent_ = nullptr;
  // The caller may destroy the removed command, so no pointer to it may stay behind.
  if (helpCommand_ == out.get()) helpCommand_ = nullptr;
  return out;
}

// Names by hash; a word that names no child is looked for among the aliases, and among the
// names again in case a child's use was changed after it was added.
Command* Command::FindChild(std::string_view nameOrAlias) const {
  // The index holds the name a child had when it was indexed, so a hit counts only if the child
  // still has that name.
  if (auto it = childByName_.find(std::string(nameOrAlias)); it != childByName_.end() && it->second->Name() == nameOrAlias) {
    return it->second;
  }
  for (const auto& c : children_)
    if (c->Name() == nameOrAlias) return c.get();
  // A separate pass after all the names, so a child's real name wins over the same word used as an
  // alias by an earlier child.
  for (const auto& c : children_)
    if (c->HasAlias(nameOrAlias)) return c.get();
  return nullptr;
}

// The nearest definition wins: the command's local flags, then the persistent flags of this
// command and of each parent up to the root. InheritedFlags follows the same order, so listings
// and lookups agree.
Flag* Command::LookupFlag(std::string_view name) {
  completeDeferred();
  if (Flag* f = flags_.Lookup(name)) return f;
  for (Command* c = this; c != nullptr; c = c->parent_)
    if (Flag* f = c->persistentFlags_.Lookup(name)) return f;
  return nullptr;
}

// Same search order as LookupFlag, by letter.
Flag* Command::LookupShorthandFlag(char letter) {
  completeDeferred();
  if (Flag* f = flags_.LookupShorthand(letter)) return f;
  for (Command* c = this; c != nullptr; c = c->parent_)
    if (Flag* f = c->persistentFlags_.LookupShorthand(letter)) return f;
  return nullptr;
}

std::vector<Flag*> Command::LocalFlags() {
  completeDeferred();
  std::vector<Flag*> out = flags_.Sorted();
  // A local flag hides the command's own persistent flag of the same name, so each name is listed
  // once.
  for (Flag* f : persistentFlags_.Sorted())
    if (flags_.Lookup(f->Name()) == nullptr) out.push_back(f);
  // Two sorted lists were joined, which does not make one sorted list.
  std::sort(out.begin(), out.end(), [](Flag* a, Flag* b) { return a->Name() < b->Name(); });
  return out;
}

std::vector<Flag*> Command::InheritedFlags() {
  completeDeferred();
  // The map drops repeated names and yields the flags in name order.
  std::map<std::string, Flag*> byName;
  for (Command* c = parent_; c != nullptr; c = c->parent_) {
    for (Flag* f : c->persistentFlags_.Sorted()) {
      // A flag this command defines itself hides the parent's and belongs to LocalFlags.
      if (flags_.Lookup(f->Name()) || persistentFlags_.Lookup(f->Name())) continue;
      byName.emplace(f->Name(), f);  // the nearer definition was placed first and stays
    }
  }
  std::vector<Flag*> out;
  for (auto& [name, f] : byName) out.push_back(f);
  return out;
}

namespace {

Error noSuchFlag(std::string_view name) {
  return errors::New("no such flag -" + std::string(name));
}

Error needsText(std::string_view name) {
  return errors::New("deprecated message for flag " + std::string(name) + " must be set");
}

// Marks apply to the command's own flags: local first, then its own persistent ones.
Flag* ownFlag(Command& cmd, std::string_view name) {
  // LookupFlag would also find a parent's persistent flag, and marking that would change it for
  // the parent's other children as well.
  Flag* f = cmd.Flags().Lookup(name);
  return f != nullptr ? f : cmd.PersistentFlags().Lookup(name);
}

}  // namespace

// Only records the mark; requiredFlags checks it during execute, after the pre-run hooks.
Error Command::MarkFlagRequired(std::string_view name) {
  Flag* f = ownFlag(*this, name);
  if (f == nullptr) return noSuchFlag(name);
  f->SetRequired(true);
  return {};
}

Error Command::MarkFlagHidden(std::string_view name) {
  Flag* f = ownFlag(*this, name);
  if (f == nullptr) return noSuchFlag(name);
  f->SetHidden(true);
  return {};
}

Error Command::MarkFlagDeprecated(std::string_view name, std::string text) {
  Flag* f = ownFlag(*this, name);
  if (f == nullptr) return noSuchFlag(name);
  // An empty text is how flagNames recognises a flag that is not deprecated, so it cannot serve as
  // a mark.
  if (text.empty()) return needsText(name);
  f->SetDeprecated(std::move(text));
  return {};
}

// Affects the letter alone: completion still offers "--file" but no longer "-F".
Error Command::MarkFlagShorthandDeprecated(std::string_view name, std::string text) {
  Flag* f = ownFlag(*this, name);
  if (f == nullptr) return noSuchFlag(name);
  if (text.empty()) return needsText(name);
  f->SetShorthandDeprecated(std::move(text));
  return {};
}

// Uses LookupFlag, so a child can register a function for an inherited flag. The function is
// stored on the flag itself, so other commands that see this flag get it too, and a second
// registration is refused.
Error Command::RegisterFlagCompletion(std::string_view name, CompletionFunc fn) {
  Flag* f = LookupFlag(name);
  if (f == nullptr) return noSuchFlag(name);
  if (f->Completion()) return errors::New("RegisterFlagCompletion: flag '" + std::string(name) + "' already registered");
  f->SetCompletion(std::move(fn));
  return {};
}

namespace {

// Shared check for the typed getters. The kind must match exactly, so GetInt on a string flag is
// an error and no conversion is tried; kindName serves only the message.
errors::Result<Flag*> typedFlag(Command& cmd, std::string_view name, FlagKind kind, const char* kindName) {
  Flag* f = cmd.LookupFlag(name);
  if (f == nullptr) return errors::New("flag accessed but not defined: " + std::string(name));
  if (f->Kind() != kind)
    return errors::New(std::string("trying to get ") + kindName + " value of flag of type " + f->KindName());
  return f;
}

}  // namespace

errors::Result<std::string> Command::GetString(std::string_view name) {
  auto f = typedFlag(*this, name, FlagKind::String, "string");
  if (!f.ok()) return f.err();
  return f.value()->GetString();
}

errors::Result<bool> Command::GetBool(std::string_view name) {
  auto f = typedFlag(*this, name, FlagKind::Bool, "bool");
  if (!f.ok()) return f.err();
  return f.value()->GetBool();
}

errors::Result<std::int64_t> Command::GetInt(std::string_view name) {
  auto f = typedFlag(*this, name, FlagKind::Int, "int");
  if (!f.ok()) return f.err();
  return f.value()->GetInt();
}

// The nearest command with a reader set wins, so setting one on the root covers the whole tree.
io::Reader& Command::InOrStdin() {
  for (Command* c = this; c != nullptr; c = c->parent_)
    if (c->in_ != nullptr) return *c->in_;
  return io::Stdin();
}

// Each stream is searched for separately: a command may have its own output and still inherit the
// error stream.
io::Writer& Command::OutOrStdout() {
  for (Command* c = this; c != nullptr; c = c->parent_)
    if (c->out_ != nullptr) return *c->out_;
  return io::Stdout();
}

io::Writer& Command::ErrOrStderr() {
  for (Command* c = this; c != nullptr; c = c->parent_)
    if (c->err_ != nullptr) return *c->err_;
  return io::Stderr();
}

}  // namespace kivo::cmdtree
