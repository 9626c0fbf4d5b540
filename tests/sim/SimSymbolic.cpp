/*
 * Translates the controller's symbolic WAKE requests and replies between text and binary.
 * SimParseSymbolic accepts frame data only when it is all printable and begins with a
 * four-hex-digit extended address. SimSymbolicPayload then packs the remaining decimal fields into
 * the bytes the command's layout names, most significant byte first. SimSymbolicReply unpacks a
 * handler's binary reply the same way and ends with the status word. kLayouts, searched by
 * LayoutOf, is the one table both directions share; a command missing from it is handled one byte
 * per field.
 */
#include "tests/sim/SimSymbolic.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {
struct Layout {
    uint8_t command;
    const char* request;   // b byte, w 16-bit, l 32-bit, f float
    const char* reply;
};
// 0x4B takes either nothing (read) or three bytes (write); its reply fields are only there
// for a read, which the decoder sees from the length.
constexpr Layout kLayouts[] = {
    {0x03, "", "w"},
    {0x3D, "b", "bffb"},
    {0x46, "", "lffff"},
    {0x4B, "bbb", "bbb"},
};

const Layout* LayoutOf(uint8_t command)
{
    for (const Layout& l : kLayouts)
        if (l.command == command)
            return &l;
    return nullptr;
}

// 'b' is one byte, 'w' two, and every other kind ('l', 'f') four.
int Size(char kind)
{
    return kind == 'b' ? 1 : kind == 'w' ? 2 : 4;
}

bool IsHex4(const std::string& t)
{
    if (t.size() != 4)
        return false;
    for (char c : t)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}
} // namespace

std::optional<SimSymbolicRequest> SimParseSymbolic(const std::vector<uint8_t>& data)
{
    // Fewer than four bytes cannot hold the extended address.
    if (data.size() < 4)
        return std::nullopt;
    std::string text;
    for (uint8_t b : data) {
        // Any byte outside printable ASCII marks the request as binary, and it stays binary.
        if (b < 0x20 || b > 0x7E)
            return std::nullopt;
        text += char(b);
    }
    std::istringstream in(text);
    std::string token;
    // The first blank-separated token must be exactly four hex digits, so "0200" gives advAddress
    // 0x0200; the tokens after it are kept as written.
    if (!(in >> token) || !IsHex4(token))
        return std::nullopt;
    SimSymbolicRequest r;
    r.advAddress = static_cast<uint16_t>(std::strtoul(token.c_str(), nullptr, 16));
    while (in >> token)
        r.fields.push_back(token);
    return r;
}

std::optional<std::vector<uint8_t>> SimSymbolicPayload(uint8_t command, const std::vector<std::string>& fields)
{
    std::vector<uint8_t> out;
    const Layout* layout = LayoutOf(command);
    if (!layout) {
        // Without a layout every field is one byte.
        for (const std::string& f : fields) {
            char* end = nullptr;
            errno = 0;
            const long v = std::strtol(f.c_str(), &end, 10);
            if (errno || *end || v < 0 || v > 255)
                return std::nullopt;
            out.push_back(uint8_t(v));
        }
        return out;
    }
    // An empty field list is accepted for any layout, which is how 0x4B's read comes through;
    // otherwise the count must match the request layout exactly.
    if (!fields.empty() && fields.size() != std::strlen(layout->request))
        return std::nullopt;
    for (size_t i = 0; i < fields.size(); ++i) {
        const char kind = layout->request[i];
        char* end = nullptr;
        errno = 0;
        if (kind == 'f') {
            const float v = std::strtof(fields[i].c_str(), &end);
            if (errno || *end)
                return std::nullopt;
            uint32_t u;
            // The float's bit pattern goes out most significant byte first, like the integers.
            std::memcpy(&u, &v, 4);
            for (int s = 24; s >= 0; s -= 8)
                out.push_back(uint8_t(u >> s));
            continue;
        }
        const long long v = std::strtoll(fields[i].c_str(), &end, 10);
        const int size = Size(kind);
        // Integers are decimal and must fit their kind: 'w' takes 0..65535, so "513" gives 0x02
        // 0x01.
        if (errno || *end || v < 0 || v >= (1LL << (8 * size)))
            return std::nullopt;
        for (int s = 8 * (size - 1); s >= 0; s -= 8)
            out.push_back(uint8_t(uint64_t(v) >> s));
    }
    return out;
}

std::string SimSymbolicReply(uint8_t command, const std::vector<uint8_t>& reply)
{
    // The last two bytes are the status word, most significant first; a reply shorter than two
    // bytes prints only "0000".
    const size_t n = reply.size() >= 2 ? reply.size() - 2 : 0;
    const uint16_t status = reply.size() >= 2 ? uint16_t(reply[n] << 8 | reply[n + 1]) : 0;
    std::string text;
    auto add = [&text](const std::string& field) {
        if (!text.empty())
            text += ' ';
        text += field;
    };
    size_t at = 0;
    const Layout* layout = LayoutOf(command);
    if (layout) {
        // Layout fields are read only while they fit before the status, so a reply without fields,
        // such as 0x4B after a write, prints just the status.
        for (const char* k = layout->reply; *k && at + size_t(Size(*k)) <= n; ++k) {
            uint32_t u = 0;
            for (int i = 0; i < Size(*k); ++i)
                u = u << 8 | reply[at++];
            char buffer[32];
            if (*k == 'f') {
                float v;
                std::memcpy(&v, &u, 4);
                std::snprintf(buffer, sizeof buffer, "%.7g", double(v));
            } else {
                std::snprintf(buffer, sizeof buffer, "%u", u);
            }
            add(buffer);
        }
    }
    // Bytes the layout did not cover print one decimal field each.
    for (; at < n; ++at)
        add(std::to_string(reply[at]));
    // For command 0x03 the reply 77 00 00 00 gives "30464 0000".
    char statusText[8];
    std::snprintf(statusText, sizeof statusText, "%04X", status);
    add(statusText);
    return text;
}
