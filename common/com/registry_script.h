// Registration scripts: the registry keys and values that a COM server writes when it is
// registered and removes when it is unregistered, kept as text resources of type "REGISTRY".
//
// One entry a line, paths relative to the root the script is applied under:
//   key [keep|replace] <path> [= "<default value>"]
//   value <path> <name> = "<text>"
// A key marked keep is created when missing and never removed; replace removes the key whole
// before it is written; any other key is removed whole at unregistration. A value is written
// into its key, and removed with it. Text between double quotes may hold %NAME% variables
// (e.g. %MODULE%, the server's path). Blank lines and lines starting with '#' are ignored.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zqcom {

struct RegistryEntry {
  enum class Kind { Key, Value } kind = Kind::Key;
  enum class Removal { Remove, Keep, ReplaceOnWrite } removal = Removal::Remove;
  std::string path;       // key path, '\' separated
  std::string valueName;  // Value only
  bool hasData = false;   // Key: a default value is given; Value: always true
  std::string data;
};

struct RegistryScript {
  std::vector<RegistryEntry> entries;
  std::string error;  // empty when the whole text was understood
  int errorLine = 0;
};

RegistryScript ParseRegistryScript(const std::string& text,
                                   const std::map<std::string, std::string>& variables);

// One step of applying a script: what to write, or what to remove.
struct RegistryAction {
  enum class Op { DeleteTree, CreateKey, SetString, DeleteValue } op = Op::CreateKey;
  std::string path;
  std::string valueName;  // empty: the key's default value
  std::string data;
};

// The steps of registration, in script order.
std::vector<RegistryAction> RegistrationActions(const RegistryScript& script);
// The steps of unregistration: every removable key whole, deepest first; values of kept
// keys one by one.
std::vector<RegistryAction> UnregistrationActions(const RegistryScript& script);

// The text to put in a LocalServer32 default value for a program path: quoted when the path
// holds a blank, so that the platform cannot take a shorter prefix of it for the program.
std::string ServerCommandPath(const std::string& modulePath);

}  // namespace zqcom
