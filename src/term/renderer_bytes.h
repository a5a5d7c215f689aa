// The renderer's output buffer: bytes written at a cursor, with room made
// ahead of each write so that the writes themselves are plain copies, and
// the numbers and control sequences it writes most. Not thread-safe.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace corvalith::term {

// Bytes that are copied in blocks of kBlock bytes may be read up to the
// next multiple of it: the strings they come from are padded that far.
inline constexpr std::size_t kBlock = 16;

// Room for `n` bytes and their padding.
constexpr std::size_t Padded(std::size_t n) { return n + kBlock; }

// Length of the decimal form of `n` (n >= 0).
inline std::size_t Digits(int n) {
  if (n < 10000) return 1 + std::size_t{n >= 10} + std::size_t{n >= 100} + std::size_t{n >= 1000};
  std::size_t d = 4;
  for (n /= 10000; n > 0; n /= 10) ++d;
  return d;
}

// Writes the decimal form of `n` (n >= 0) at `out`; returns its end.
inline char* WriteNumber(char* out, int n) {
  char* const end = out + Digits(n);
  char* p = end;
  auto u = static_cast<unsigned>(n);
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u > 0);
  return end;
}

// Length of "CSI n x" (x one byte).
inline std::size_t CsiLength(int n) { return 3 + Digits(n); }

class ByteBuffer {
 public:
  explicit ByteBuffer(std::size_t expected) : bytes_(expected + kSlack, '\0') {}

  // Room for `n` more bytes at the cursor; write them, then Advance.
  char* Room(std::size_t n) {
    if (used_ + n + kSlack > bytes_.size()) {
      bytes_.resize(std::max(2 * bytes_.size(), used_ + n + kSlack));
    }
    return bytes_.data() + used_;
  }
  void Advance(const char* end) { used_ = static_cast<std::size_t>(end - bytes_.data()); }

  void Put(char c) {
    *Room(1) = c;
    ++used_;
  }
  void Put(std::string_view s) {
    std::memcpy(Room(s.size()), s.data(), s.size());
    used_ += s.size();
  }
  void Put(std::size_t n, char c) {
    std::memset(Room(n), c, n);
    used_ += n;
  }
  // Copies `n` bytes from `src`, which may be read up to Padded(n), in
  // blocks.
  void PutPadded(const char* src, std::size_t n) {
    char* dst = Room(Padded(n));
    for (std::size_t k = 0; k < n; k += kBlock) std::memcpy(dst + k, src + k, kBlock);
    used_ += n;
  }
  // "CSI n x".
  void PutCsi(int n, char final) {
    char* p = Room(16);
    *p++ = '\x1b';
    *p++ = '[';
    p = WriteNumber(p, n);
    *p++ = final;
    Advance(p);
  }

  std::size_t Size() const { return used_; }
  std::string Take() {
    bytes_.resize(used_);
    used_ = 0;
    return std::move(bytes_);
  }

 private:
  static constexpr std::size_t kSlack = 64;  // more than any one write that asks for no room
  std::string bytes_;
  std::size_t used_ = 0;
};

}  // namespace corvalith::term
