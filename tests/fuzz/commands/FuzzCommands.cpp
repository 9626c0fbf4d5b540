#include "tests/fuzz/commands/FuzzCommands.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "device/commands/CommandFormats.h"
#include "device/commands/CommandFormatter.h"
#include "device/commands/Commands.h"

namespace {

// Outputs live on the heap at exactly the room the callers give, so the sanitizer sees any write
// past it.
struct Buffers {
  std::unique_ptr<uint8_t[]> data{new uint8_t[kFormatterBufferSize]};
  std::unique_ptr<char[]> text{new char[kFormatterBufferSize]};
};

void SetFormat(uint8_t code, std::string_view format, bool in) {
  if (code >= kCommandCodeCount) return;
  char* field = in ? CommandFormatTable[code].In : CommandFormatTable[code].Out;
  const std::size_t n = format.size() < kFormatTextSize - 1 ? format.size() : kFormatTextSize - 1;
  std::memcpy(field, format.data(), n);
  field[n] = '\0';
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

int FuzzParseRequest(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const uint8_t code = data[0];
  const std::size_t n = data[1] < size - 2 ? data[1] : size - 2;
  const std::string_view format(reinterpret_cast<const char*>(data + 2), n);
  const std::string text(reinterpret_cast<const char*>(data + 2 + n), size - 2 - n);

  Buffers b;
  Check(ParseRequestWith(format, text, b.data.get(), kFormatterBufferSize) <= kMaxRequestBytes);

  SetFormat(code, format, false);
  uint8_t length = 0;
  const bool ok = ParseRequest(code, text.c_str(), &length, b.data.get());
  Check(ok == (code < kCommandCodeCount));
  ClearCommandFormatTable();
  return 0;
}

int FuzzFormatReply(const uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const uint8_t code = data[0];
  const uint8_t decode = data[1];
  const std::size_t n = data[2] < size - 3 ? data[2] : size - 3;
  const std::string_view format(reinterpret_cast<const char*>(data + 3), n);
  std::size_t length = size - 3 - n;
  if (length > 255) length = 255;
  // A copy of exactly the reply bytes, so a read past them is seen.
  std::unique_ptr<uint8_t[]> reply(new uint8_t[length ? length : 1]);
  if (length) std::memcpy(reply.get(), data + 3 + n, length);

  Buffers b;
  b.text[0] = '\0';
  FormatReplyWith(format, reply.get(), length, b.text.get(), kFormatterBufferSize);
  Check(strnlen(b.text.get(), kFormatterBufferSize) < kFormatterBufferSize);

  SetFormat(code, format, true);
  b.text[0] = '\0';
  const bool ok = FormatReply(code, static_cast<uint8_t>(length), reply.get(), b.text.get(), decode);
  Check(ok == (code < kCommandCodeCount));
  Check(strnlen(b.text.get(), kFormatterBufferSize) < kFormatterBufferSize);
  ClearCommandFormatTable();
  return 0;
}

int FuzzLoadCommandFormats(const uint8_t* data, std::size_t size) {
  // The loader reads a file by name. The file lives in memory and has no name in any folder, so
  // nothing is left behind however a run ends (a failed check aborts, a fuzzer is killed).
  static const int fd = memfd_create("kr_fuzz_cmdformat", MFD_CLOEXEC);
  Check(fd >= 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  Check(ftruncate(fd, 0) == 0);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    Check(n > 0);
    done += static_cast<std::size_t>(n);
  }
  ClearCommandFormatTable();
  TCommands list;
  const bool loaded = LoadCommandFormats(path, list);
  Check(loaded == (list.Count() > 0));

  // Use what was loaded the way the terminal does.
  Buffers b;
  for (int i = 0; i < list.Count(); ++i) {
    const TCMD c = list.Get(i);
    Check(list.Find(c.Code) != nullptr);
    const int code = HexTextToCode(c.Code);
    Check(code >= 0 && code < kCommandCodeCount);
    uint8_t length = 0;
    Check(ParseRequest(static_cast<uint8_t>(code), "0200 1 2 3.5 \"x\"", &length, b.data.get()));
    const uint8_t reply[8] = {0x41, 0x42, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
    b.text[0] = '\0';
    Check(FormatReply(static_cast<uint8_t>(code), sizeof reply, reply, b.text.get(), 1));
  }
  ClearCommandFormatTable();
  return 0;
}
