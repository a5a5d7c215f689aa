// The README and the manual page describe the program that is built: every
// key of the monitor's key table and every option of `corvalith monitor`
// appears in both, so that a key or an option cannot be added without
// being documented.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/monitor.h"
#include "tui/keys.h"

namespace corvalith::cli {
namespace {

std::string ReadSource(const std::string& name) {
  std::ifstream in(std::string(CORVALITH_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of `text` from the first line that starts with `from` up to the
// next line that starts with `to` (or the end).
std::string Section(const std::string& text, const std::string& from, const std::string& to) {
  std::istringstream in(text);
  std::string line, out;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside && line.rfind(from, 0) == 0) {
      inside = true;
      continue;
    }
    if (inside && line.rfind(to, 0) == 0) break;
    if (inside) out += line + "\n";
  }
  return out;
}

// The spellings a document may use for a key the runtime names `name`.
std::vector<std::string> Spellings(const std::string& name) {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> kNamed = {
      {"enter", {"Enter"}},
      {"tab", {"Tab", "tab"}},
      {"ctrl+c", {"Ctrl+C"}},
      {"up", {"Up", "↑"}},
      {"down", {"Down", "↓"}},
      {"shift+up", {"Shift+Up", "Shift+↑"}},
      {"shift+down", {"Shift+Down", "Shift+↓"}},
      {"pgup", {"PgUp"}},
      {"pgdown", {"PgDn"}},
      {"home", {"Home"}},
      {"end", {"End"}},
  };
  for (const auto& [runtime, docs] : kNamed) {
    if (runtime == name) return docs;
  }
  return {name};
}

// The keys the README's key table names: the backquoted words of each
// table row's first column, split at "/" and ",".
std::set<std::string> ReadmeKeys() {
  const std::string table = Section(ReadSource("README.md"), "| Key |", "## ");
  std::set<std::string> keys;
  std::istringstream in(table);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("| ", 0) != 0) continue;
    const std::string first = line.substr(2, line.find(" |", 2) - 2);
    const std::regex quoted("`([^`]+)`");
    for (auto it = std::sregex_iterator(first.begin(), first.end(), quoted);
         it != std::sregex_iterator(); ++it) {
      std::string words = (*it)[1];
      std::string word;
      for (char c : words + "/") {
        if (c == '/' || c == ',') {
          if (!word.empty()) keys.insert(word);
          word.clear();
        } else if (c != ' ') {
          word += c;
        }
      }
    }
  }
  return keys;
}

// The keys the manual page's key list names: the words of each tag line
// (the line after ".TP") of its Keys section, formatting taken out.
std::set<std::string> ManualKeys() {
  const std::string section = Section(ReadSource("corvalith.1"), ".SS Keys", ".S");
  std::set<std::string> keys;
  std::istringstream in(section);
  std::string line;
  bool tag = false;
  while (std::getline(in, line)) {
    if (line == ".TP") {
      tag = true;
      continue;
    }
    if (!tag) continue;
    tag = false;
    line = std::regex_replace(line, std::regex(R"(^\.[A-Z]+ ?)"), "");
    line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
    line = std::regex_replace(line, std::regex(R"(\\\[u2191\])"), "↑");
    line = std::regex_replace(line, std::regex(R"(\\\[u2193\])"), "↓");
    line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
    std::string word;
    for (char c : line + " ") {
      if (c == ' ' || c == ',' || c == '"' || c == '/') {
        if (!word.empty()) keys.insert(word);
        word.clear();
      } else {
        word += c;
      }
    }
  }
  return keys;
}

// Every key of the table in the given set of documented keys; the names
// that are missing, in words.
std::string Missing(const std::set<std::string>& documented) {
  std::string missing;
  for (const tui::KeyBinding& binding : tui::MainKeys()) {
    for (std::string_view key : binding.Keys) {
      bool found = false;
      for (const std::string& spelling : Spellings(std::string(key))) {
        found = found || documented.count(spelling) > 0;
      }
      if (!found) missing += " " + std::string(key);
    }
  }
  return missing;
}

TEST(DocsTest, EveryKeyOfTheMonitorIsInTheReadmeAndTheManualPage) {
  EXPECT_EQ(Missing(ReadmeKeys()), "") << "keys missing from README.md's key table";
  EXPECT_EQ(Missing(ManualKeys()), "") << "keys missing from corvalith.1's Keys section";
}

TEST(DocsTest, EveryOptionOfTheMonitorIsInTheReadmeAndTheManualPage) {
  const std::string readme = ReadSource("README.md");
  const std::string manual =
      std::regex_replace(ReadSource("corvalith.1"), std::regex(R"(\\-)"), "-");
  const std::string usage = kMonitorUsage;
  const std::regex option(R"((^|[ ,])(--?[a-z][-a-z]*))");
  std::string missingReadme, missingManual;
  int options = 0;
  for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option);
       it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[2];
    ++options;
    if (!std::regex_search(readme, std::regex("(^|[^-a-z])" + name + "([^-a-z]|$)"))) {
      missingReadme += " " + name;
    }
    if (!std::regex_search(manual, std::regex("(^|[^-a-z])" + name + "([^-a-z]|$)"))) {
      missingManual += " " + name;
    }
  }
  EXPECT_GE(options, 4) << "the usage text lists fewer options than the monitor has:\n" << usage;
  EXPECT_EQ(missingReadme, "") << "options missing from README.md";
  EXPECT_EQ(missingManual, "") << "options missing from corvalith.1";
}

}  // namespace
}  // namespace corvalith::cli
