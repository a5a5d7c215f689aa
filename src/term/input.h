// InputDecoder: turns the bytes a terminal sends into key, mouse and focus
// messages. It is a pure state machine: bytes go in through Feed, in pieces
// of any size, and complete messages come out in order. A sequence, mouse
// report, paste or UTF-8 character cut across two Feeds is held until the
// rest arrives; Flush resolves what is held when no more is coming (a lone
// ESC becomes "esc"). Unknown sequences are consumed whole and dropped; a
// control sequence that goes on for more than a few hundred bytes is
// dropped as it arrives instead of being held, so decoding takes time in
// proportion to the input. The messages depend only on the bytes, never on
// how they were cut into Feeds. Not thread-safe; one decoder per input
// stream.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "term/program.h"

namespace corvalith::term {

// A message the decoder makes: a key press, a mouse report, or a focus
// report (CSI I, CSI O), which is never a key. The runtime drops focus
// reports unless Options::FocusReports asked for them.
using InputMsg = std::variant<KeyMsg, MouseMsg, FocusMsg>;

class InputDecoder {
 public:
  // A paste whose end marker has not arrived after this many bytes is
  // delivered as it is; the bytes after them are keys again.
  static constexpr size_t kMaxPaste = 4 << 20;

  // Where in an overlong control sequence the decoder is while it drops
  // the rest: in its parameter bytes (of a private sequence, which '$'
  // does not end), or in its intermediate bytes.
  enum class SkipPart { None, Parameters, PrivateParameters, Intermediates };

  // Appends `bytes` and returns the messages that are now complete.
  std::vector<InputMsg> Feed(std::string_view bytes);

  // Resolves the held bytes as if nothing more will follow: a lone ESC is
  // "esc", "ESC [" is "alt+[", "ESC O" is "alt+O", an unfinished paste is
  // delivered as it is, and other unfinished sequences are dropped.
  std::vector<InputMsg> Flush();

  // True when bytes are held waiting for the rest of a sequence (or the
  // rest of an overlong one is being dropped).
  bool Pending() const { return start_ < buf_.size() || inPaste_ || skipping_ != SkipPart::None; }
  // True when the held bytes are exactly one ESC.
  bool PendingLoneEsc() const {
    return !inPaste_ && buf_.size() - start_ == 1 && buf_[start_] == '\x1b';
  }
  // True inside a bracketed paste whose end has not arrived yet.
  bool InPaste() const { return inPaste_; }

  // Drops everything held.
  void Reset();

 private:
  void Decode(bool eof, std::vector<InputMsg>& out);
  bool DecodePaste(bool eof, std::vector<InputMsg>& out);
  // Drops the rest of an overlong sequence; true once it has ended.
  bool Skip(bool eof);

  std::string buf_;  // unconsumed bytes start at start_
  size_t start_ = 0;
  bool inPaste_ = false;
  SkipPart skipping_ = SkipPart::None;  // inside an overlong sequence
  std::string paste_;
};

// The name of a single byte as a key: "ctrl+a", "enter", "tab", "esc", " ",
// "backspace", "ctrl+\\", or the character itself for printable ASCII.
std::string ByteKeyName(unsigned char c);

}  // namespace corvalith::term
