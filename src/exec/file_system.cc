/*
 * Builds three path questions on the virtual TypeOf and Canonical, so every implementation answers
 * them alike.
 */
#include "exec/file_system.h"

namespace corvalith::exec {

bool FileSystem::IsDirectory(const std::string& path) {
  auto type = TypeOf(path, Links::Follow);
  // The lookup can fail or find nothing; an empty optional never equals Directory.
  return type && *type == EntryType::Directory;
}

Expected<bool> FileSystem::Exists(const std::string& path) {
  auto type = TypeOf(path, Links::Own);
  if (!type) return Fail(type.error());
  return type->has_value();
}

std::string FileSystem::CanonicalOr(const std::string& path) {
  return Canonical(path).value_or(path);
}

}  // namespace corvalith::exec
