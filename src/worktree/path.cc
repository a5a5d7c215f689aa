/*
 * Splits, joins and normalises slash-separated paths as plain text. DirPart and JoinPath cut or
 * assemble a string and leave the normalising to CleanPath, while LastElement only trims, so it
 * can return ".." unchanged. No state is shared between calls.
 */
#include "worktree/path.h"

#include <vector>

namespace corvalith::worktree {

std::string LastElement(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

std::string DirPart(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash stays in the cut so that "/app" gives "/"; without it the empty rest would become
  // ".".
  return CleanPath(path.substr(0, slash + 1));
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  bool any = false;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (any) joined += '/';
    joined += part;
    any = true;
  }
  if (!any) return "";
  return CleanPath(joined);
}

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  // The kept elements; a relative path may begin with ".." elements that
  // nothing before them can cancel.
  std::vector<std::string_view> elements;
  size_t leadingDotDots = 0;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(pos, end - pos);
    pos = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // Only elements past the leading ".." run can be cancelled: "../a/../.." pops "a", then
      // finds size 1 against count 1 and keeps the last "..", giving "../..".
      if (elements.size() > leadingDotDots) {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
        ++leadingDotDots;
      }
      continue;
    }
    elements.push_back(element);
  }

  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out += '/';
    out += elements[i];
  }
  // A relative path such as "a/.." ends here; a rooted one already holds "/".
  if (out.empty()) return ".";
  return out;
}

}  // namespace corvalith::worktree
