/*
 * Turns script text into entries and entries into ordered steps, without touching the registry
 * itself. For each line SplitLine cuts out the words, ParseEntry checks their order and fills an
 * entry, and Expand puts in the variables. Parsing gives the whole script or nothing: the first
 * bad line empties the entries and sets the error. The two action functions then derive the steps,
 * which must be carried out in the order given.
 */
#include "common/com/registry_script.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace zqcom {

namespace {

// words and quoted have one element per word, at the same index. The flag lets the parser tell the
// mark keep from a key named "keep", and the sign = from a quoted text.
struct Tokens {
  std::vector<std::string> words;
  std::vector<bool> quoted;
  std::string error;
};

Tokens SplitLine(const std::string& line) {
  Tokens t;
  size_t i = 0;
  while (i < line.size()) {
    if (isspace(static_cast<unsigned char>(line[i]))) {
      ++i;
      continue;
    }
    if (line[i] == '"') {
      size_t end = line.find('"', i + 1);
      if (end == std::string::npos) {
        t.error = "unterminated text";
        return t;
      }
      t.words.push_back(line.substr(i + 1, end - i - 1));
      t.quoted.push_back(true);
      i = end + 1;
      continue;
    }
    // A bare word runs to the next blank, and a quote inside it is an ordinary character. The =
    // therefore needs blanks around it: ="x y" splits into the words ="x and y".
    size_t end = i;
    while (end < line.size() && !isspace(static_cast<unsigned char>(line[end]))) ++end;
    t.words.push_back(line.substr(i, end - i));
    t.quoted.push_back(false);
    i = end;
  }
  return t;
}

// Replaces %NAME% by its value, so "100%%" becomes "100%". An inserted value is not expanded
// again, so a '%' in a path does no harm. out is cleared first and must not be the same string as
// text.
bool Expand(const std::string& text, const std::map<std::string, std::string>& variables,
            std::string* out, std::string* error) {
  out->clear();
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      *out += text[i++];
      continue;
    }
    size_t end = text.find('%', i + 1);
    if (end == std::string::npos) {
      *error = "unterminated variable";
      return false;
    }
    std::string name = text.substr(i + 1, end - i - 1);
    if (name.empty()) {
      *out += '%';  // "%%" stands for one '%'
    } else {
      auto found = variables.find(name);
      if (found == variables.end()) {
        *error = "unknown variable " + name;
        return false;
      }
      *out += found->second;
    }
    i = end + 1;
  }
  return true;
}

std::string ParseEntry(const Tokens& t, const std::map<std::string, std::string>& variables,
                       RegistryEntry* entry) {
  // The caller must pass at least one word, since w[0] is read unchecked.
  const auto& w = t.words;
  size_t i = 1;
  if (w[0] == "key") {
    entry->kind = RegistryEntry::Kind::Key;
    // An unquoted keep or replace here is taken as the mark, so a key of that name must be quoted
    // or follow a mark.
    if (i < w.size() && !t.quoted[i] && (w[i] == "keep" || w[i] == "replace")) {
      entry->removal = w[i] == "keep" ? RegistryEntry::Removal::Keep
                                      : RegistryEntry::Removal::ReplaceOnWrite;
      ++i;
    }
    if (i >= w.size()) return "key without path";
    entry->path = w[i++];
    if (i < w.size()) {
      // For key A = "b", i is 2 and there are four words, so i + 2 matches. A missing text or an
      // extra word fails the test.
      if (w[i] != "=" || t.quoted[i] || i + 2 != w.size() || !t.quoted[i + 1])
        return "expected = \"text\" after the key path";
      entry->hasData = true;
      entry->data = w[i + 1];
    }
  } else if (w[0] == "value") {
    entry->kind = RegistryEntry::Kind::Value;
    if (w.size() != 5 || w[3] != "=" || !t.quoted[4]) return "expected value <path> <name> = \"text\"";
    entry->path = w[1];
    entry->valueName = w[2];
    entry->hasData = true;
    entry->data = w[4];
  } else {
    return "unknown entry " + w[0];
  }
  // An empty path would name the root itself instead of a key below it.
  if (entry->path.empty() || entry->path.front() == '\\' || entry->path.back() == '\\')
    return "bad key path";
  // The copy is needed because Expand clears its output before reading the text. The path and the
  // value name are not expanded.
  std::string error, text = entry->data;
  if (!Expand(text, variables, &entry->data, &error)) return error;
  return "";
}

size_t Depth(const std::string& path) { return std::count(path.begin(), path.end(), '\\'); }

}  // namespace

RegistryScript ParseRegistryScript(const std::string& text,
                                   const std::map<std::string, std::string>& variables) {
  RegistryScript script;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Tokens t = SplitLine(line);
    std::string error = t.error;
    if (error.empty()) {
      // A '#' opens a comment just as the first character of an unquoted first word; further along
      // it is part of an ordinary word.
      if (t.words.empty() || (!t.quoted[0] && t.words[0][0] == '#')) continue;
      RegistryEntry entry;
      error = ParseEntry(t, variables, &entry);
      if (error.empty()) script.entries.push_back(entry);
    }
    if (!error.empty()) {
      script.entries.clear();
      script.error = error;
      script.errorLine = number;
      return script;
    }
  }
  return script;
}

std::vector<RegistryAction> RegistrationActions(const RegistryScript& script) {
  using Op = RegistryAction::Op;
  std::vector<RegistryAction> actions;
  // A replaced key with a default value gives DeleteTree, CreateKey, SetString. The script must
  // list such a key before its subkeys and values, or the deletion would take away what earlier
  // steps wrote.
  for (const RegistryEntry& e : script.entries) {
    if (e.kind == RegistryEntry::Kind::Value) {
      actions.push_back({Op::SetString, e.path, e.valueName, e.data});
      continue;
    }
    if (e.removal == RegistryEntry::Removal::ReplaceOnWrite)
      actions.push_back({Op::DeleteTree, e.path, "", ""});
    actions.push_back({Op::CreateKey, e.path, "", ""});
    if (e.hasData) actions.push_back({Op::SetString, e.path, "", e.data});
  }
  return actions;
}

std::vector<RegistryAction> UnregistrationActions(const RegistryScript& script) {
  using Op = RegistryAction::Op;
  auto removable = [&](const std::string& path) {
    for (const RegistryEntry& e : script.entries)
      if (e.kind == RegistryEntry::Kind::Key && e.path == path)
        return e.removal != RegistryEntry::Removal::Keep;
    return true;  // a value's key that the script does not list is the value's own
  };
  std::vector<RegistryAction> actions;
  for (const RegistryEntry& e : script.entries)
    if (e.kind == RegistryEntry::Kind::Value && !removable(e.path))
      actions.push_back({Op::DeleteValue, e.path, e.valueName, ""});
  std::vector<std::string> keys;
  for (const RegistryEntry& e : script.entries)
    if (e.kind == RegistryEntry::Kind::Key && e.removal != RegistryEntry::Removal::Keep)
      keys.push_back(e.path);
  // More backslashes means deeper: A\B\C (2) goes before A\B (1), and A (0) comes last. Keys of
  // equal depth stay in script order.
  std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
    return Depth(a) > Depth(b);
  });
  for (const std::string& key : keys) actions.push_back({Op::DeleteTree, key, "", ""});
  return actions;
}

std::string ServerCommandPath(const std::string& modulePath) {
  // C:\Server\a.exe stays as it is, while C:\My Server\a.exe comes back inside double quotes.
  if (modulePath.find(' ') == std::string::npos) return modulePath;
  return "\"" + modulePath + "\"";
}

}  // namespace zqcom
