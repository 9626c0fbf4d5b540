/*
 * Converts command payloads between bytes and text using the per-code format strings in
 * CommandFormatTable. FormatReplyWith walks a reply format and reads big-endian items from the
 * data into a bounded text buffer. ParseRequestWith walks a request format, reads blank-separated
 * tokens from the text and writes big-endian bytes. FormatReply, ParseRequest and the vector
 * wrappers choose the format by command code. A table entry that is still empty gives empty text
 * or no bytes. Numbers are written and read in the C locale.
 */
#include "device/commands/CommandFormatter.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "device/commands/CommandFormats.h"

namespace {

// Numbers are always written and read with a decimal point, whatever locale the program runs in
// (the GUI toolkit adopts the user's locale at start-up).
locale_t CLocale() {
  // Created once, on first use, and kept for the life of the process; Printf and the strto*_l
  // readers all share it.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// strnlen is bounded, so a field that holds no NUL still stops after kFormatTextSize characters.
std::string_view TableFormat(const char (&field)[kFormatTextSize]) {
  return {field, strnlen(field, kFormatTextSize)};
}

// Bounded text output: never more than cap - 1 characters, always terminated once written to.
class TextOut {
 public:
  TextOut(char* buf, std::size_t cap) : buf_(buf), cap_(cap) {}
  // pos_ never passes cap_ - 1, so room cannot underflow. With cap 4, after "abc" every later Put
  // copies nothing but still keeps the terminator.
  void Put(std::string_view s) {
    if (cap_ == 0) return;
    const std::size_t room = cap_ - 1 - pos_;
    const std::size_t n = s.size() < room ? s.size() : room;
    if (n) std::memcpy(buf_ + pos_, s.data(), n);
    pos_ += n;
    buf_[pos_] = '\0';
  }
  void Put(char c) { Put(std::string_view(&c, 1)); }
  template <typename... Args>
  void Printf(const char* fmt, Args... args) {
    char tmp[64];  // the widest item, a float printed with %f, takes at most 47 characters
    // uselocale changes only the calling thread's locale, and the next lines restore it at once.
    const locale_t old = uselocale(CLocale());
    const int n = std::snprintf(tmp, sizeof tmp, fmt, args...);
    uselocale(old);
    // snprintf returns the length it would have written, so a longer result is cut to the 63
    // characters tmp holds.
    if (n > 0) Put(std::string_view(tmp, static_cast<std::size_t>(n) < sizeof tmp ? n : sizeof tmp - 1));
  }

 private:
  char* buf_;
  std::size_t cap_;
  std::size_t pos_ = 0;
};

// Bytes 01 02 with n = 2 give 0x0102 = 258.
uint32_t BigEndian(const uint8_t* p, std::size_t n) {
  uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

float FloatFromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

std::size_t PendingCount(const std::string& digits) {
  std::size_t n = 0;
  for (const char d : digits) {
    n = n * 10 + static_cast<std::size_t>(d - '0');
    // Capping keeps a long run of digits in the format from overflowing; X clamps the count to the
    // bytes left anyway.
    if (n > 1000) return 1000;  // more than any reply holds
  }
  return n;
}

}  // namespace

void FormatReplyWith(std::string_view format, const uint8_t* data, std::size_t length, char* text,
                     std::size_t textSize) {
  // With null data every item finds nothing left and stops, but literal characters before the
  // first item still appear.
  if (data == nullptr) length = 0;
  TextOut out(text, textSize);
  std::size_t pos = 0;
  std::string pending;
  bool unsignedMark = false;

  for (const char ch : format) {
    // pos never passes length: each item checks left first, X clamps its count and S stops at
    // length.
    const std::size_t left = length - pos;
    switch (Upper(ch)) {
      case 'C':
        // A missing item ends the whole reply; the text written so far stays.
        if (left < 1) return;
        out.Printf(unsignedMark ? "%u" : "%i", static_cast<unsigned>(data[pos]));
        pos += 1;
        break;
      case 'D':
      case 'I': {
        if (left < 2) return;
        // Without U the two bytes are sign-extended: FF FE prints -2; with U it prints 65534.
        const uint32_t v = BigEndian(data + pos, 2);
        if (unsignedMark) out.Printf("%u", static_cast<unsigned>(v));
        else out.Printf("%i", static_cast<int>(static_cast<int16_t>(v)));
        pos += 2;
        break;
      }
      case 'L': {
        if (left < 4) return;
        const uint32_t v = BigEndian(data + pos, 4);
        if (unsignedMark) out.Printf("%u", static_cast<unsigned>(v));
        else out.Printf("%i", static_cast<int>(static_cast<int32_t>(v)));
        pos += 4;
        break;
      }
      case 'E':
      case 'F': {
        if (left < 4) return;
        const double v = FloatFromBits(BigEndian(data + pos, 4));
        // The letter's case picks the style: E gives %E, e gives %e, and both F and f give %f.
        out.Printf(ch == 'E' ? "%E" : ch == 'e' ? "%e" : "%f", v);
        pos += 4;
        break;
      }
      case 'S':
        out.Put('"');
        while (pos < length && data[pos] != 0) out.Put(static_cast<char>(data[pos++]));
        out.Put('"');
        break;
      case 'X': {
        // A held count repeats the byte: format "2X" on AB CD prints "abcd". Without a count it
        // prints one byte.
        std::size_t n = PendingCount(pending);
        if (n == 0) n = 1;
        if (n > left) n = left;
        for (std::size_t i = 0; i < n; ++i) out.Printf("%.2x", static_cast<unsigned>(data[pos++]));
        pending.clear();
        break;
      }
      case 'U':
        // U is not cleared by an item letter. It stays set until a digit or any other non-item
        // character comes.
        unsignedMark = true;
        break;
      default:
        // Digits are held as the count for a later X; a blank writes any held digits out as plain
        // text before itself.
        if (IsDigit(ch)) {
          pending.push_back(ch);
        } else {
          if (ch == ' ' && !pending.empty()) {
            out.Put(pending);
            pending.clear();
          }
          out.Put(ch);
        }
        unsignedMark = false;
        break;
    }
  }
}

namespace {

bool IsItemLetter(char up) {
  return up == 'C' || up == 'D' || up == 'I' || up == 'L' || up == 'E' || up == 'F' || up == 'S' ||
         up == 'X';
}

// Width in bytes of each item letter; S is never asked for its width.
std::size_t ItemWidth(char up) {
  switch (up) {
    case 'C':
    case 'X':
      return 1;
    case 'D':
    case 'I':
      return 2;
    default:
      return 4;
  }
}

// The token at the text position as the standard conversions see it: up to the next blank.
std::string Token(std::string_view text, std::size_t pos) {
  const std::size_t end = text.find(' ', pos);
  return std::string(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
}

// %i (decimal, 0x hexadecimal, leading-0 octal) or %u (decimal); a token that does not parse
// gives 0. The caller keeps the low bits it needs.
uint64_t ReadInteger(const std::string& token, bool unsignedMark) {
  if (unsignedMark) return strtoul_l(token.c_str(), nullptr, 10, CLocale());
  // The value is cut to int and widened, so the caller's low bits are two's-complement: "-1" at
  // width 2 gives FF FF.
  return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int>(strtol_l(token.c_str(), nullptr, 0, CLocale()))));
}

// %2x: at most two hexadecimal characters after any white space.
uint8_t ReadHexByte(const std::string& token) {
  std::size_t i = 0;
  while (i < token.size() && (token[i] == '\t' || token[i] == '\n' || token[i] == '\v' ||
                              token[i] == '\f' || token[i] == '\r' || token[i] == ' '))
    ++i;
  // Only the first two characters count: "1A3" reads as 0x1A.
  const std::string two = token.substr(i, 2);
  return static_cast<uint8_t>(strtoul_l(two.c_str(), nullptr, 16, CLocale()));
}

void PutBigEndian(uint8_t* out, uint32_t v, std::size_t n) {
  // Writes the low n bytes, most significant first: v = 0x0102 with n = 2 gives 01 02.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}

}  // namespace

std::size_t ParseRequestWith(std::string_view format, std::string_view text, uint8_t* data,
                             std::size_t dataSize) {
  if (data == nullptr) dataSize = 0;
  // written never goes beyond limit, the smaller of dataSize and kMaxRequestBytes.
  const std::size_t limit = dataSize < kMaxRequestBytes ? dataSize : kMaxRequestBytes;
  std::size_t tp = 0;
  std::size_t written = 0;
  bool unsignedMark = false;

  for (std::size_t fi = 0; fi < format.size(); ++fi) {
    while (tp < text.size() && text[tp] == ' ') ++tp;
    const char ch = format[fi];
    const char up = Upper(ch);
    // Once set, U applies to every later item of the format.
    if (up == 'U') {
      unsignedMark = true;
      continue;
    }
    // Other format characters, digits included, are skipped and use up no text.
    if (!IsItemLetter(up)) continue;
    // Running out of text ends the request; the bytes already written are returned.
    if (tp >= text.size()) break;

    std::size_t resume = tp;  // where the skip to the next blank starts
    if (up == 'S') {
      // Takes the text between the next quote and the one after it, or the end of the text, and
      // adds a zero byte: "ab c" gives 61 62 20 63 00. With no quote, nothing is written and the
      // token is skipped.
      const std::size_t open = text.find('"', tp);
      if (open != std::string_view::npos) {
        std::size_t close = text.find('"', open + 1);
        if (close == std::string_view::npos) close = text.size();
        const std::size_t n = close - open - 1;
        // The + 1 is for the zero byte. A text that does not fit whole stops the parse.
        if (written + n + 1 > limit) break;
        if (n) std::memcpy(data + written, text.data() + open + 1, n);
        written += n;
        data[written++] = 0;
        // Go on after the closing quote, so that a quoted text holding blanks is one token.
        resume = close < text.size() ? close + 1 : close;
      }
    } else {
      const std::size_t width = ItemWidth(up);
      // An item that does not fit stops the parse; earlier bytes stay.
      if (written + width > limit) break;
      const std::string token = Token(text, tp);
      if (up == 'X') {
        data[written] = ReadHexByte(token);
      } else if (up == 'E' || up == 'F') {
        const float f = strtof_l(token.c_str(), nullptr, CLocale());
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        PutBigEndian(data + written, bits, 4);
      } else {
        PutBigEndian(data + written, static_cast<uint32_t>(ReadInteger(token, unsignedMark)), width);
      }
      written += width;
    }

    // Lower-case xx stands for two packed hexadecimal digits, one byte: the format xxxx takes the
    // text 0200 as 02 00. The pair is one item.
    const bool packed = ch == 'x' && fi + 1 < format.size() && format[fi + 1] == 'x';
    // For format xxxx and text 0200, the first pair reads "02" from the token "0200" and moves on
    // two characters. The second pair then reads "00".
    if (packed) {
      tp = tp + 2 < text.size() ? tp + 2 : text.size();
      ++fi;
    } else {
      tp = resume;
      while (tp < text.size() && text[tp] != ' ') ++tp;
    }
    if (tp >= text.size()) break;
  }
  return written;
}

bool FormatReply(uint8_t code, uint8_t length, const uint8_t* data, char* text, uint8_t decode,
                 std::size_t textSize) {
  // A code beyond the table gives false and writes no text.
  if (code >= kCommandCodeCount) return false;
  // Code 0x46 with decode 1 uses the fixed telemetry format instead of the table's IN format.
  const std::string_view format = (code == 0x46 && decode == 1)
                                      ? std::string_view(kTelemetryDecodeFormat)
                                      : TableFormat(CommandFormatTable[code].In);
  FormatReplyWith(format, data, length, text, textSize);
  return true;
}

bool ParseRequest(uint8_t code, const char* text, uint8_t* length, uint8_t* data, std::size_t dataSize) {
  if (code >= kCommandCodeCount) return false;
  const std::size_t n = ParseRequestWith(TableFormat(CommandFormatTable[code].Out),
                                         text ? std::string_view(text) : std::string_view(), data, dataSize);
  if (length) *length = static_cast<uint8_t>(n);
  return true;
}

std::optional<std::string> FormatReplyText(uint8_t code, const std::vector<uint8_t>& data, uint8_t decode) {
  // The zeroed buffer makes an empty format give an empty string. The length is cut to 255 so that
  // it fits the uint8_t parameter.
  char text[kFormatterBufferSize] = {};
  const std::size_t n = data.size() < 255 ? data.size() : 255;
  if (!FormatReply(code, static_cast<uint8_t>(n), data.data(), text, decode)) return std::nullopt;
  return std::string(text);
}

std::optional<std::vector<uint8_t>> ParseRequestBytes(uint8_t code, std::string_view text) {
  if (code >= kCommandCodeCount) return std::nullopt;
  uint8_t buf[kFormatterBufferSize];
  // An in-range code always gives a vector, which is empty when no item could be read.
  const std::size_t n = ParseRequestWith(TableFormat(CommandFormatTable[code].Out), text, buf, sizeof buf);
  return std::vector<uint8_t>(buf, buf + n);
}
