// Writing the state document: a small writer for one fixed layout, two
// spaces per level, one key or element per line.
#include <cstdint>
#include <string>

#include "session/state_codec.h"
#include "session/utf8.h"

namespace corvalith::session {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendEscape(std::string& out, std::uint32_t code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(code >> shift) & 0xF]);
}

// Appends `"key": ` at the indentation of a record's keys.
void AppendKey(std::string& out, const char* key) {
  out += "      \"";
  out += key;
  out += "\": ";
}

void AppendTextField(std::string& out, const char* key, const std::string& value) {
  AppendKey(out, key);
  AppendJsonString(out, value);
  out += ",\n";
}

void AppendIntegerField(std::string& out, const char* key, std::int64_t value, bool last) {
  AppendKey(out, key);
  out += std::to_string(value);
  out += last ? "\n" : ",\n";
}

Expected<void> AppendRecord(std::string& out, const Instance& inst) {
  // Checked before the record's first byte is appended, so the error returns without half a
  // record; EncodeState then discards the whole text.
  if (!inst.CreatedAt.InRfc3339Range()) {
    return Fail(Error("encode created_at " + inst.CreatedAt.Format() +
                      ": not representable in RFC 3339 (year outside 0..9999 or offset of a "
                      "day or more)"));
  }
  out += "    {\n";
  AppendTextField(out, "title", inst.Title);
  AppendTextField(out, "frontier_path", inst.FrontierPath);
  AppendTextField(out, "worktree_path", inst.WorktreePath);
  AppendTextField(out, "tmux_session", inst.TmuxSession);
  AppendIntegerField(out, "status", static_cast<std::int64_t>(inst.Status), false);
  AppendTextField(out, "program", inst.Program);
  AppendTextField(out, "created_at", inst.CreatedAt.Format());
  AppendIntegerField(out, "tasks_done", inst.TasksDone, false);
  AppendIntegerField(out, "tasks_total", inst.TasksTotal, false);
  AppendIntegerField(out, "current_tier", inst.CurrentTier, false);
  // Written without AppendTextField, which would add a comma that JSON forbids before the closing
  // brace.
  AppendKey(out, "current_task");
  AppendJsonString(out, inst.CurrentTask);
  out += "\n    }";
  return {};
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    // U+2028 is E2 80 A8 and U+2029 is E2 80 A9. Masking the last byte with 0xFE accepts both, and
    // its low six bits, 0x28 or 0x29, complete 0x2000. Other valid sequences are copied whole.
    if (c >= 0x80) {
      const std::size_t length = Utf8SequenceLength(text, pos);
      if (length == 0) {
        out += "\\ufffd";
        // Only one byte is consumed, so a valid character right after a stray byte is still
        // recognized.
        ++pos;
      } else if (length == 3 && c == 0xE2 && static_cast<unsigned char>(text[pos + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[pos + 2]) & 0xFE) == 0xA8) {
        // U+2028 and U+2029 end lines in JavaScript.
        AppendEscape(out, 0x2000u | (static_cast<unsigned char>(text[pos + 2]) & 0x3Fu));
        pos += 3;
      } else {
        out.append(text, pos, length);
        pos += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
        AppendEscape(out, c);
        break;
      default:
        if (c < 0x20) {
          AppendEscape(out, c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++pos;
  }
  out.push_back('"');
}

Expected<std::string> EncodeState(const std::vector<Instance>& instances) {
  std::string out = "{\n  \"instances\": [";
  // Only an estimate that saves reallocations; longer records simply make the string grow.
  out.reserve(64 + instances.size() * 360);
  bool first = true;
  for (const Instance& inst : instances) {
    // The separator goes before a record, not after it, so the last one has no trailing comma.
    out += first ? "\n" : ",\n";
    first = false;
    if (auto appended = AppendRecord(out, inst); !appended) return Fail(appended.error());
  }
  // `first` is still true when there were no records, and the brackets then close on one line as
  // []. Otherwise the closing bracket gets its own line. No newline follows the final brace.
  out += first ? "]\n}" : "\n  ]\n}";
  return out;
}

}  // namespace corvalith::session
