/*
 * Parses one shared script with ParseRegistryScript and compares the action lists built from it,
 * for registration and for unregistration, as text. Describe turns a list into one line per
 * action, so a comparison covers the order of the actions as well as their content. A table of
 * malformed scripts covers the parser's error results, and ServerCommandPath is checked separately
 * for its quoting.
 */
#include "common/com/registry_script.h"

#include <gtest/gtest.h>

namespace zqcom {
namespace {

using Op = RegistryAction::Op;

// The names are indexed by the numeric value of Op, so their order must match the enumerators. An
// empty valueName prints no brackets: "set Root\Item = item class" is the key's own value, "set
// Root\Item [Id] = {1}" a named one.
std::string Describe(const std::vector<RegistryAction>& actions) {
  std::string out;
  for (const RegistryAction& a : actions) {
    static const char* names[] = {"delete", "create", "set", "unset"};
    out += names[int(a.op)];
    out += " " + a.path;
    if (!a.valueName.empty()) out += " [" + a.valueName + "]";
    if (a.op == Op::SetString) out += " = " + a.data;
    out += "\n";
  }
  return out;
}

// One line ends in \r\n to show that both line endings parse alike. %MODULE% is replaced from the
// map given to the parser, and %% stands for a single percent sign.
const char kScript[] =
    "# comment\n"
    "\n"
    "key keep Root\n"
    "key replace Root\\Item = \"item class\"\r\n"
    "key Root\\Item\\Server = \"%MODULE%\"\n"
    "key Root\\Item\\Flag\n"
    "value Root\\Item Id = \"{1}\"\n"
    "value Root Marker = \"m\"\n"
    "key Other = \"100%% sure\"\n";

TEST(RegistryScript, RegistrationFollowsTheScriptAndReplacesMarkedKeys) {
  RegistryScript script = ParseRegistryScript(kScript, {{"MODULE", "c:\\a b\\x.exe"}});
  ASSERT_EQ(script.error, "");
  EXPECT_EQ(Describe(RegistrationActions(script)),
            "create Root\n"
            "delete Root\\Item\n"
            "create Root\\Item\n"
            "set Root\\Item = item class\n"
            "create Root\\Item\\Server\n"
            "set Root\\Item\\Server = c:\\a b\\x.exe\n"
            "create Root\\Item\\Flag\n"
            "set Root\\Item [Id] = {1}\n"
            "set Root [Marker] = m\n"
            "create Other\n"
            "set Other = 100% sure\n");
}

// Root is kept, so its Marker value has to be unset on its own, while Id needs no action because
// it goes with Root\Item. Server and Flag, at equal depth, stay in script order.
TEST(RegistryScript, UnregistrationRemovesKeysDeepestFirstAndKeepsKeptKeys) {
  RegistryScript script = ParseRegistryScript(kScript, {{"MODULE", "x"}});
  ASSERT_EQ(script.error, "");
  EXPECT_EQ(Describe(UnregistrationActions(script)),
            "unset Root [Marker]\n"
            "delete Root\\Item\\Server\n"
            "delete Root\\Item\\Flag\n"
            "delete Root\\Item\n"
            "delete Other\n");
}

// The third case has a good first line and must still give no entries, so a script is taken whole
// or not at all.
TEST(RegistryScript, RejectsMalformedLinesWithTheirNumber) {
  struct Case {
    const char* text;
    int line;
  } cases[] = {
      {"key\n", 1},
      {"key A = unquoted\n", 1},
      {"key A\nkey B = \"open\n", 2},
      {"value A B \"x\"\n", 1},
      {"folder A\n", 1},
      {"key \\A\n", 1},
      {"key A = \"%UNKNOWN%\"\n", 1},
      {"key A = \"50%\"\n", 1},
  };
  for (const Case& c : cases) {
    RegistryScript script = ParseRegistryScript(c.text, {});
    EXPECT_NE(script.error, "") << c.text;
    EXPECT_EQ(script.errorLine, c.line) << c.text;
    EXPECT_TRUE(script.entries.empty()) << c.text;
  }
}

TEST(ServerCommandPath, QuotesOnlyPathsWithBlanks) {
  EXPECT_EQ(ServerCommandPath("C:\\zq\\zqstart.exe"), "C:\\zq\\zqstart.exe");
  EXPECT_EQ(ServerCommandPath("C:\\Program Files\\zq\\zqstart.exe"),
            "\"C:\\Program Files\\zq\\zqstart.exe\"");
}

}  // namespace
}  // namespace zqcom
