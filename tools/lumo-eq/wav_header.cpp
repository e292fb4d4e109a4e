#include "wav_header.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace lumo_tool {
namespace {

uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void put_le32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

struct Chunk {
  size_t at;    // offset of its header
  size_t size;  // of its body, without the pad byte
  char id[5];
};

}  // namespace

bool extend_wav_fmt_chunk(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  std::vector<unsigned char> head(4096);
  const ssize_t got = pread(fd, head.data(), head.size(), 0);
  if (got < 0) {
    close(fd);
    return false;
  }
  if (!extend_wav_fmt_chunk(head.data(), static_cast<size_t>(got))) return close(fd) == 0;
  const bool ok = pwrite(fd, head.data(), static_cast<size_t>(got), 0) == got;
  return close(fd) == 0 && ok;
}

bool extend_wav_fmt_chunk(unsigned char* head, size_t got) {
  if (got < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return false;
  // The chunks before "data", all within the first block libsndfile writes.
  std::vector<Chunk> chunks;
  size_t at = 12, data_at = 0;
  while (at + 8 <= got) {
    Chunk c{at, le32(&head[at + 4]), {}};
    std::memcpy(c.id, &head[at], 4);
    if (std::strcmp(c.id, "data") == 0) {
      data_at = at;
      break;
    }
    chunks.push_back(c);
    at += 8 + c.size + (c.size & 1);
  }
  const Chunk* fmt = nullptr;
  const Chunk* peak = nullptr;
  for (const Chunk& c : chunks) {
    if (std::strcmp(c.id, "fmt ") == 0) fmt = &c;
    if (std::strcmp(c.id, "PEAK") == 0) peak = &c;
  }
  const uint16_t tag = fmt ? static_cast<uint16_t>(head[fmt->at + 8] | head[fmt->at + 9] << 8) : 1;
  if (data_at == 0 || fmt == nullptr || fmt->size != 16 || tag == 1 || peak == nullptr || peak->size < 10 ||
      fmt->at != 12 || data_at > got) {
    return false;  // nothing to mend, or no room to do it
  }
  // fmt with cbSize 0, the other chunks but PEAK as they were, then JUNK
  // over what is left up to "data".
  std::vector<unsigned char> out(head, head + 12);
  out.insert(out.end(), head + 12, head + 12 + 8 + 16);
  put_le32(&out[16], 18);
  out.push_back(0);
  out.push_back(0);
  for (const Chunk& c : chunks) {
    if (&c == fmt || &c == peak) continue;
    out.insert(out.end(), head + c.at, head + c.at + 8 + c.size + (c.size & 1));
  }
  const size_t junk = data_at - out.size() - 8;
  out.insert(out.end(), {'J', 'U', 'N', 'K', 0, 0, 0, 0});
  put_le32(&out[out.size() - 4], static_cast<uint32_t>(junk));
  out.resize(data_at, 0);
  std::memcpy(head, out.data(), out.size());
  return true;
}

}  // namespace lumo_tool
