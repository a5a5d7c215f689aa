// Reading the state document. nlohmann/json tokenizes; a SAX reader turns
// the events straight into records, in document order, so that the later of
// two keys that differ only in case wins and every value is checked for its
// kind as it arrives (nlohmann's own tree would merge such keys and turn
// 1.0 or 1e2 into numbers that look like integers).
#include <cstdint>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/state_codec.h"
#include "session/utf8.h"

namespace corvalith::session {

namespace {

using Json = nlohmann::json;

enum class Field {
  None,
  Title,
  FrontierPath,
  WorktreePath,
  TmuxSession,
  Status,
  Program,
  CreatedAt,
  TasksDone,
  TasksTotal,
  CurrentTier,
  CurrentTask,
};

// The kinds of JSON value, for checking and for messages.
enum class Kind { Null, Boolean, Integer, Unsigned, Float, String, Object, Array };

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return "a boolean";
    case Kind::Integer:
    case Kind::Unsigned:
      return "an integer";
    case Kind::Float:
      return "a number with a fraction or exponent";
    case Kind::String:
      return "a string";
    case Kind::Object:
      return "an object";
    case Kind::Array:
      return "an array";
  }
  return "a value";
}

// Whether `key` equals `name` (lower case ASCII) without regard to case:
// ASCII letters compare in either case, and the two non-ASCII letters whose
// simple case folding is an ASCII letter (U+017F long s, U+212A Kelvin
// sign) stand for that letter.
bool FoldEquals(std::string_view key, std::string_view name) {
  if (key.size() < name.size()) return false;  // folding only shortens
  std::size_t j = 0;
  for (std::size_t i = 0; i < key.size(); ++i, ++j) {
    if (j == name.size()) return false;
    char c = key[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (key.substr(i, 2) == "\xC5\xBF") {
      c = 's';
      i += 1;
    } else if (key.substr(i, 3) == "\xE2\x84\xAA") {
      c = 'k';
      i += 2;
    }
    if (c != name[j]) return false;
  }
  return j == name.size();
}

struct FieldName {
  std::string_view Key;
  Field Which;
};

constexpr FieldName kFields[] = {
    {"title", Field::Title},
    {"frontier_path", Field::FrontierPath},
    {"worktree_path", Field::WorktreePath},
    {"tmux_session", Field::TmuxSession},
    {"status", Field::Status},
    {"program", Field::Program},
    {"created_at", Field::CreatedAt},
    {"tasks_done", Field::TasksDone},
    {"tasks_total", Field::TasksTotal},
    {"current_tier", Field::CurrentTier},
    {"current_task", Field::CurrentTask},
};

Field LookupField(std::string_view key) {
  for (const FieldName& f : kFields) {
    if (FoldEquals(key, f.Key)) return f.Which;
  }
  return Field::None;
}

std::string_view FieldKey(Field field) {
  for (const FieldName& f : kFields) {
    if (f.Which == field) return f.Key;
  }
  return "?";
}

// One scalar as it arrives from the tokenizer.
struct Scalar {
  Kind Type;
  std::int64_t Integer = 0;
  std::uint64_t Unsigned = 0;
  std::string* Text = nullptr;  // for strings, and the raw text of floats
};

class StateReader : public nlohmann::json_sax<Json> {
 public:
  std::vector<Instance> TakeList() { return std::move(list_); }
  const std::optional<Error>& Err() const { return error_; }

  bool null() override { return OnScalar({Kind::Null}); }
  bool boolean(bool) override { return OnScalar({Kind::Boolean}); }
  bool number_integer(number_integer_t v) override {
    Scalar s{Kind::Integer};
    s.Integer = v;
    return OnScalar(s);
  }
  bool number_unsigned(number_unsigned_t v) override {
    Scalar s{Kind::Unsigned};
    s.Unsigned = v;
    return OnScalar(s);
  }
  bool number_float(number_float_t, const string_t& raw) override {
    std::string text = raw;
    Scalar s{Kind::Float};
    s.Text = &text;
    return OnScalar(s);
  }
  bool string(string_t& v) override {
    Scalar s{Kind::String};
    s.Text = &v;
    return OnScalar(s);
  }
  bool binary(binary_t&) override { return Failure("unexpected binary value"); }

  bool start_object(std::size_t) override { return OnContainer(Kind::Object); }
  bool start_array(std::size_t) override { return OnContainer(Kind::Array); }
  bool end_object() override { return OnEnd(); }
  bool end_array() override { return OnEnd(); }

  bool key(string_t& k) override {
    if (skipDepth_ > 0) return true;
    if (levels_.back() == Level::TopObject) {
      if (!FoldEquals(k, "instances")) skipNext_ = true;
    } else {
      field_ = LookupField(k);
      if (field_ == Field::None) skipNext_ = true;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // Drop nlohmann's "[json.exception.parse_error.101] " tag.
    std::string message = ex.what();
    if (const auto pos = message.find("] ");
        message.rfind("[json.exception", 0) == 0 && pos != std::string::npos) {
      message.erase(0, pos + 2);
    }
    return Failure("decode state: " + message);
  }

 private:
  // The containers of the document that are read, outermost first.
  enum class Level { TopObject, Instances, Record };

  bool Failure(std::string message) {
    if (!error_) error_ = Error(std::move(message));
    return false;
  }

  // Where the value that arrives now belongs, for messages.
  std::string Location() const {
    if (levels_.empty()) return "the document";
    switch (levels_.back()) {
      case Level::TopObject:
        return "\"instances\"";
      case Level::Instances:
        return "instances[" + std::to_string(element_) + "]";
      case Level::Record:
        return "instances[" + std::to_string(element_) + "]." + std::string(FieldKey(field_));
    }
    return "the document";
  }

  bool WrongKind(Kind kind, const char* wanted) {
    return Failure("decode state: " + Location() + ": expected " + wanted + ", found " +
                   KindName(kind));
  }

  // Consumes a value of an unknown key, or one inside such a value. A
  // scalar takes no more; a container skips everything up to its end.
  bool Skipping(bool container) {
    if (skipDepth_ > 0) {
      if (container) ++skipDepth_;
      return true;
    }
    if (!skipNext_) return false;
    skipNext_ = false;
    if (container) skipDepth_ = 1;
    return true;
  }

  bool OnContainer(Kind kind) {
    if (Skipping(true)) return true;
    if (levels_.empty()) {
      if (kind != Kind::Object) return WrongKind(kind, "an object or null");
      levels_.push_back(Level::TopObject);
      return true;
    }
    switch (levels_.back()) {
      case Level::TopObject:
        if (kind != Kind::Array) return WrongKind(kind, "an array or null");
        list_.clear();  // the later "instances" wins
        element_ = 0;
        levels_.push_back(Level::Instances);
        return true;
      case Level::Instances:
        if (kind != Kind::Object) return WrongKind(kind, "an object or null");
        list_.emplace_back();
        levels_.push_back(Level::Record);
        return true;
      case Level::Record:
        return WrongValue(Scalar{kind});
    }
    return true;
  }

  bool OnEnd() {
    if (skipDepth_ > 0) {
      --skipDepth_;
      return true;
    }
    if (!levels_.empty() && levels_.back() == Level::Record) ++element_;
    levels_.pop_back();
    return true;
  }

  bool OnScalar(const Scalar& s) {
    if (Skipping(false)) return true;
    if (levels_.empty()) {
      return s.Type == Kind::Null ? true : WrongKind(s.Type, "an object or null");
    }
    switch (levels_.back()) {
      case Level::TopObject:
        if (s.Type != Kind::Null) return WrongKind(s.Type, "an array or null");
        list_.clear();
        return true;
      case Level::Instances:
        if (s.Type != Kind::Null) return WrongKind(s.Type, "an object or null");
        ++element_;  // a null element holds no record and is left out
        return true;
      case Level::Record:
        return SetField(s);
    }
    return true;
  }

  bool WrongValue(const Scalar& s) {
    switch (field_) {
      case Field::Status:
      case Field::TasksDone:
      case Field::TasksTotal:
      case Field::CurrentTier:
        return WrongKind(s.Type, "an integer");
      case Field::CreatedAt:
        return WrongKind(s.Type, "an RFC 3339 date and time string");
      default:
        return WrongKind(s.Type, "a string");
    }
  }

  bool SetField(const Scalar& s) {
    Instance& inst = list_.back();
    if (s.Type == Kind::Null) return true;  // leaves the field as it is
    switch (field_) {
      case Field::Title:
        return SetText(s, inst.Title);
      case Field::FrontierPath:
        return SetText(s, inst.FrontierPath);
      case Field::WorktreePath:
        return SetText(s, inst.WorktreePath);
      case Field::TmuxSession:
        return SetText(s, inst.TmuxSession);
      case Field::Program:
        return SetText(s, inst.Program);
      case Field::CurrentTask:
        return SetText(s, inst.CurrentTask);
      case Field::Status: {
        std::int64_t status = 0;
        if (!SetInteger(s, status)) return false;
        inst.Status = static_cast<Status>(status);
        return true;
      }
      case Field::TasksDone:
        return SetInteger(s, inst.TasksDone);
      case Field::TasksTotal:
        return SetInteger(s, inst.TasksTotal);
      case Field::CurrentTier:
        return SetInteger(s, inst.CurrentTier);
      case Field::CreatedAt:
        return SetTime(s, inst.CreatedAt);
      case Field::None:
        break;
    }
    return true;
  }

  bool SetText(const Scalar& s, std::string& target) {
    if (s.Type != Kind::String) return WrongValue(s);
    target = std::move(*s.Text);
    return true;
  }

  bool SetInteger(const Scalar& s, std::int64_t& target) {
    if (s.Type == Kind::Integer) {
      target = s.Integer;
      return true;
    }
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (s.Type == Kind::Unsigned && s.Unsigned <= kMax) {
      target = static_cast<std::int64_t>(s.Unsigned);
      return true;
    }
    if (s.Type == Kind::Unsigned || s.Type == Kind::Float) {
      const std::string text = s.Type == Kind::Float ? *s.Text : std::to_string(s.Unsigned);
      return Failure("decode state: " + Location() + ": " + text +
                     " is not an integer within the signed 64-bit range");
    }
    return WrongValue(s);
  }

  bool SetTime(const Scalar& s, Timestamp& target) {
    if (s.Type != Kind::String) return WrongValue(s);
    const std::optional<Timestamp> parsed = Timestamp::Parse(*s.Text);
    if (!parsed) {
      return Failure("decode state: " + Location() + ": \"" + *s.Text +
                     "\" is not an RFC 3339 date and time");
    }
    target = *parsed;
    return true;
  }

  std::vector<Level> levels_;
  std::vector<Instance> list_;
  std::size_t element_ = 0;  // index of the current element of "instances"
  Field field_ = Field::None;
  bool skipNext_ = false;
  int skipDepth_ = 0;
  std::optional<Error> error_;
};

// The document with every byte that does not begin a valid UTF-8 sequence
// replaced by U+FFFD. Inside strings this reads such bytes as the
// replacement character; elsewhere they stay a syntax error.
std::string ReplaceInvalidUtf8(std::string_view document) {
  std::string out;
  out.reserve(document.size());
  for (std::size_t pos = 0; pos < document.size();) {
    const std::size_t length = Utf8SequenceLength(document, pos);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++pos;
    } else {
      out.append(document, pos, length);
      pos += length;
    }
  }
  return out;
}

bool IsValidUtf8(std::string_view document) {
  for (std::size_t pos = 0; pos < document.size();) {
    if (static_cast<unsigned char>(document[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(document, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

}  // namespace

Expected<std::vector<Instance>> DecodeState(std::string_view document) {
  // A byte order mark is not white space; nlohmann would skip it silently.
  if (document.substr(0, 3) == "\xEF\xBB\xBF") {
    return Fail(Error("decode state: unexpected byte order mark at the start of the document"));
  }
  std::string repaired;
  if (!IsValidUtf8(document)) {
    repaired = ReplaceInvalidUtf8(document);
    document = repaired;
  }
  StateReader reader;
  bool ok = false;
  try {
    ok = Json::sax_parse(document.begin(), document.end(), &reader);
  } catch (const std::exception& ex) {
    return Fail(Error(std::string("decode state: ") + ex.what()));
  }
  if (!ok || reader.Err()) {
    return Fail(reader.Err().value_or(Error("decode state: malformed document")));
  }
  return reader.TakeList();
}

}  // namespace corvalith::session
