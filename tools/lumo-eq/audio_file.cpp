/*
 * Opens audio for reading or writing through libsndfile, on disk or in a MemoryFile, and picks the
 * format an output gets. The subtype decides a SampleClass, and that class fixes the layout of the
 * buffers that read() fills and write() takes. choose_output_format() turns a path and the input's
 * format into the code an AudioWriter is built with. On disk the writer fills a PendingFile's
 * temporary file; commit() must be the last call, and it closes the file, adjusts a WAV header,
 * then renames. Both memory constructors share one table of I/O callbacks and move the
 * MemoryFile's own position.
 */
#include "audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "console.h"
#include "wav_header.h"

namespace lumo_tool {
namespace {

// Goes back from a class to a subtype, but class_of_subtype() maps many subtypes to one class, so
// a round trip can change them: DOUBLE comes back as FLOAT, ALAC_20 as PCM_24.
int pcm_subtype(SampleClass cls) {
  switch (cls) {
    case SampleClass::kInt16: return SF_FORMAT_PCM_16;
    case SampleClass::kInt24: return SF_FORMAT_PCM_24;
    case SampleClass::kInt32: return SF_FORMAT_PCM_32;
    case SampleClass::kFloat: break;
  }
  return SF_FORMAT_FLOAT;
}

// Asks about the whole combination, so `format` needs both container and subtype bits; no file is
// opened. The same container and subtype may pass at one rate or channel count and fail at
// another.
bool format_ok(int format, int sample_rate, int channels) {
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = channels;
  info.format = format;
  return sf_format_check(&info) != 0;
}

std::string major_name(int major) {
  SF_FORMAT_INFO info{};
  info.format = major;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name) return info.name;
  return "this container";
}

// Calls `visit` with each entry of one of libsndfile's format lists (major
// formats or subtypes), until it returns true.
template <typename F>
void for_each_format(int count_command, int get_command, F visit) {
  // Stays 0 if the command fails, and then nothing is visited.
  int count = 0;
  sf_command(nullptr, count_command, &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO info{};
    // Goes in as an index into the list and comes back as the format code.
    info.format = i;
    sf_command(nullptr, get_command, &info, sizeof info);
    if (visit(info)) return;
  }
}

}  // namespace

const char* depth_text(SampleClass cls) {
  switch (cls) {
    case SampleClass::kInt16: return "16-bit";
    case SampleClass::kInt24: return "24-bit";
    case SampleClass::kInt32: return "32-bit";
    case SampleClass::kFloat: break;
  }
  return "float";
}

// "Music/Song.WAV" gives "wav". A dot before the last slash belongs to a folder, so "v1.2/song"
// gives "", as does a name that ends in a dot.
std::string lower_extension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  // tolower() is undefined for negative values, which a plain char above 127 can be, hence the
  // unsigned cast.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Takes a bare subtype or a full format code, since the mask drops the container and byte order
// bits.
SampleClass class_of_subtype(int subtype) {
  switch (subtype & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_DWVW_24:
    // 20-bit samples travel in the 24-bit class, because 16 bits would cut off their low four.
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
      return SampleClass::kInt24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32:
      return SampleClass::kInt32;
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
      return SampleClass::kFloat;
    default:
      return SampleClass::kInt16;  // 16-bit and narrower, and the codecs that decode to 16 bits
  }
}

std::string subtype_text(int format) {
  SF_FORMAT_INFO info{};
  info.format = format & SF_FORMAT_SUBMASK;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name) return info.name;
  return "unknown samples";
}

namespace {

// libsndfile trims a WAV or AIFF whose data chunk runs past the end of the
// file to what is there, and says so only in its log ("data : 1152000
// (should be 199956)"). The frames the header promised, from that line.
long long header_frames(SNDFILE* file, long long frames) {
  std::vector<char> log(16384);
  sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
  // Ends the text inside the buffer whatever was copied, so the string searches below cannot run
  // past it.
  log.back() = '\0';
  const char* text = log.data();
  for (const char* marker : {"\ndata : ", "\n SSND : ", "\nSSND : "}) {
    const char* at = std::strstr(text, marker);
    long long header = 0, actual = 0;
    // sscanf gives 2 only when the "(should be ...)" part is there. An intact file's line has one
    // number, so the loop goes on and `frames` is returned unchanged.
    if (at != nullptr && std::sscanf(at + std::strlen(marker), "%lld (should be %lld)", &header, &actual) == 2 &&
        header > actual && actual > 0) {
      const long long skip = marker[2] == 'S' || marker[1] == 'S' ? 8 : 0;  // SSND's offset and block size
      // Scales by the ratio of byte counts, so the frame size is not needed. For 16-bit stereo
      // with the sizes quoted above: 49989 frames * 1152000 / 199956 = 288000. The max() avoids
      // dividing by zero when no more than SSND's 8 extra bytes are present.
      return static_cast<long long>(static_cast<double>(frames) * (header - skip) / std::max(1LL, actual - skip));
    }
  }
  return frames;
}

// libsndfile's virtual I/O over a MemoryFile.
sf_count_t memory_length(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }

// A target before the start returns -1 and leaves the position alone. One past the end is
// accepted: a read there gives 0 bytes, and a write fills the gap with zeros.
sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
  MemoryFile* m = static_cast<MemoryFile*>(user);
  const long long base = whence == SEEK_CUR ? m->position : whence == SEEK_END ? static_cast<long long>(m->bytes.size()) : 0;
  if (base + offset < 0) return -1;
  m->position = base + offset;
  return m->position;
}

sf_count_t memory_read(void* to, sf_count_t count, void* user) {
  MemoryFile* m = static_cast<MemoryFile*>(user);
  const long long size = static_cast<long long>(m->bytes.size());
  // Near the end this gives what is left, and past the end 0 rather than a negative count that
  // would move the position backwards.
  const long long n = std::max(0LL, std::min(static_cast<long long>(count), size - m->position));
  if (n > 0) std::memcpy(to, m->bytes.data() + m->position, static_cast<size_t>(n));
  m->position += n;
  return n;
}

sf_count_t memory_write(const void* from, sf_count_t count, void* user) {
  MemoryFile* m = static_cast<MemoryFile*>(user);
  const size_t end = static_cast<size_t>(m->position + count);
  // Grows the buffer only when the write ends past it, so going back to rewrite a header keeps the
  // audio behind it. At position 100 of 120 bytes, writing 50 makes the size 150.
  if (end > m->bytes.size()) m->bytes.resize(end);
  std::memcpy(m->bytes.data() + m->position, from, static_cast<size_t>(count));
  m->position += count;
  return count;
}

sf_count_t memory_tell(void* user) { return static_cast<MemoryFile*>(user)->position; }

// Filled by position: the order must stay that of SF_VIRTUAL_IO's fields, which is length, seek,
// read, write, tell.
SF_VIRTUAL_IO memory_io = {memory_length, memory_seek, memory_read, memory_write, memory_tell};

}  // namespace

AudioReader::AudioReader(const std::string& name, MemoryFile* memory) : path_(name) {
  // The buffer may have just been written, which leaves the position away from the start.
  memory->position = 0;
  file_ = sf_open_virtual(&memory_io, SFM_READ, &info_, memory);
  if (file_ == nullptr) {
    // A failed open leaves no handle to ask, so the reason comes from sf_strerror(nullptr).
    fail("'" + name + "' is not audio libsndfile can read (" + sf_strerror(nullptr) + ")");
  }
  opened();
}

AudioReader::AudioReader(const std::string& path) : path_(path) {
  struct stat st {};
  // These checks come before sf_open so that a missing file, a folder or a refused permission is
  // reported with the system's reason, not as bad audio.
  if (stat(path.c_str(), &st) != 0) fail("cannot open input '" + path + "': " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) fail("cannot open input '" + path + "': it is a directory");
  if (access(path.c_str(), R_OK) != 0) fail("cannot open input '" + path + "': " + std::strerror(errno));
  file_ = sf_open(path.c_str(), SFM_READ, &info_);
  if (file_ == nullptr) {
    fail("'" + path + "' is not an audio file libsndfile can read (" + sf_strerror(nullptr) + ")");
  }
  opened();
}

// Both constructors end here, once file_ is known to be open: header_frames() reads that handle's
// log.
void AudioReader::opened() {
  cls_ = class_of_subtype(info_.format);
  promised_frames_ = header_frames(file_, info_.frames);
}

void AudioReader::seek(long long frame) {
  // sf_seek counts frames, not single samples, and returns -1 on failure, so anything but the
  // requested frame is an error.
  if (sf_seek(file_, frame, SEEK_SET) != frame) fail("cannot seek in '" + path_ + "' to frame " + std::to_string(frame));
}

AudioReader::~AudioReader() {
  if (file_) sf_close(file_);
}

// `buffer` needs room for frames * channels() samples, of 2 bytes each for kInt16 and 4 for the
// other classes.
long long AudioReader::read(void* buffer, long long frames) {
  sf_count_t got = 0;
  switch (cls_) {
    case SampleClass::kInt16:
      got = sf_readf_short(file_, static_cast<short*>(buffer), frames);
      break;
    case SampleClass::kInt24: {
      // libsndfile hands 24-bit samples over left-justified in 32 bits.
      int32_t* samples = static_cast<int32_t*>(buffer);
      got = sf_readf_int(file_, samples, frames);
      // Shifts in place, over just the samples that arrived, and keeps the sign: 0xFFFFFF00
      // becomes -1.
      for (sf_count_t i = 0; i < got * info_.channels; ++i) samples[i] >>= 8;
      break;
    }
    case SampleClass::kInt32:
      got = sf_readf_int(file_, static_cast<int*>(buffer), frames);
      break;
    case SampleClass::kFloat:
      got = sf_readf_float(file_, static_cast<float*>(buffer), frames);
      break;
  }
  // A short count is also how the end of the file looks, so libsndfile's error state tells the two
  // apart.
  if (got < frames && sf_error(file_) != SF_ERR_NO_ERROR) {
    fail("reading '" + path_ + "' failed: " + sf_strerror(file_));
  }
  return got;
}

int major_format_for_path(const std::string& path) {
  const std::string ext = lower_extension(path);
  if (ext.empty()) return 0;
  // Common spellings that libsndfile lists under another extension.
  static const std::pair<const char*, int> kAliases[] = {
      {"aif", SF_FORMAT_AIFF}, {"aifc", SF_FORMAT_AIFF}, {"wave", SF_FORMAT_WAV},
      {"snd", SF_FORMAT_AU},   {"ogg", SF_FORMAT_OGG},   {"opus", SF_FORMAT_OGG},  {"mp3", SF_FORMAT_MPEG},
  };
  for (const auto& alias : kAliases) {
    if (ext == alias.first) return alias.second;
  }
  int major = 0;
  for_each_format(SFC_GET_FORMAT_MAJOR_COUNT, SFC_GET_FORMAT_MAJOR, [&](const SF_FORMAT_INFO& info) {
    // The first listed container with this extension wins, as a nonzero `major` stops the walk;
    // with no match the result stays 0.
    if (info.extension && ext == info.extension) major = info.format & SF_FORMAT_TYPEMASK;
    return major != 0;
  });
  return major;
}

namespace {

// Subtypes that hold samples as they are; anything else is a codec whose
// encoding OUT's container may not take even where it names it.
bool is_plain_subtype(int subtype) {
  switch (subtype & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Tries the choices from most to least faithful, and each return ends the search. The Opus and MP3
// branches come before `depth_set` is looked at, so an asked depth has no effect on them.
int choose_output_format(const std::string& path, int input_format, bool depth_set, SampleClass depth,
                         int sample_rate, int channels) {
  const int major = major_format_for_path(path);
  if (major == 0) {
    usage_error("cannot tell the output container from '" + path +
                "': give it an extension libsndfile knows, such as .wav, .flac or .aiff");
  }
  // .opus and .ogg share one container code, so the extension itself has to select the codec.
  if (lower_extension(path) == "opus") return major | SF_FORMAT_OPUS;
  if (major == SF_FORMAT_MPEG) {
    if (format_ok(major | SF_FORMAT_MPEG_LAYER_III, sample_rate, channels)) {
      note("MP3 holds only encoded audio: the output is not bit-exact");
      return major | SF_FORMAT_MPEG_LAYER_III;
    }
    fail("this libsndfile cannot write MP3 at " + std::to_string(sample_rate) + " Hz with " +
         std::to_string(channels) + " channel(s); choose .wav, .flac or .ogg");
  }

  if (!depth_set) {
    const int own = input_format & SF_FORMAT_SUBMASK;
    // Keeps the exact subtype where possible, which the class alone could not: 8-bit samples stay
    // 8-bit in a container that takes them, though their class is kInt16.
    if (is_plain_subtype(own) && format_ok(major | own, sample_rate, channels)) return major | own;
    // Replaces the caller's `depth`, which means nothing when `depth_set` is false. An MP3 input
    // has class kFloat, so a .wav output becomes float.
    depth = class_of_subtype(input_format);
  }
  if (format_ok(major | pcm_subtype(depth), sample_rate, channels)) return major | pcm_subtype(depth);

  // A container for compressed audio only takes its own codec.
  bool holds_pcm = false;
  for (int subtype : {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT}) {
    holds_pcm = holds_pcm || format_ok(major | subtype, sample_rate, channels);
  }
  if (!holds_pcm) {
    int codec = 0;
    // Takes the first subtype in libsndfile's list that fits, so that list's order decides when
    // several would do.
    for_each_format(SFC_GET_FORMAT_SUBTYPE_COUNT, SFC_GET_FORMAT_SUBTYPE, [&](const SF_FORMAT_INFO& info) {
      if (!format_ok(major | info.format, sample_rate, channels)) return false;
      note("%s holds only %s audio: the output is encoded at quality %.1f, not bit-exact", major_name(major).c_str(),
           info.name, kEncodingQuality);
      codec = info.format;
      return true;
    });
    // Still 0 when no listed subtype fits, which leaves the rate or channel count as the obstacle.
    if (codec != 0) return major | codec;
    fail(major_name(major) + " cannot hold " + std::to_string(channels) + "-channel audio at " +
         std::to_string(sample_rate) + " Hz");
  }
  // Builds the list of depths for the messages, such as "16, 24". It cannot end up empty, since
  // holds_pcm was true for one of the same four subtypes.
  std::string can;
  for (SampleClass c : {SampleClass::kInt16, SampleClass::kInt24, SampleClass::kInt32, SampleClass::kFloat}) {
    if (format_ok(major | pcm_subtype(c), sample_rate, channels)) {
      can += std::string(can.empty() ? "" : ", ") +
             (c == SampleClass::kInt16 ? "16" : c == SampleClass::kInt24 ? "24" : c == SampleClass::kInt32 ? "32" : "float");
    }
  }
  // An explicit request is refused rather than swapped for another depth; the fallback below
  // serves inputs whose depth was not asked for.
  if (depth_set) {
    usage_error(major_name(major) + " cannot hold " + depth_text(depth) + " samples; choose --out-depth " + can);
  }
  // IN's samples do not go into OUT's container as they are: the nearest
  // depth it holds, said aloud, rather than a failure.
  for (SampleClass c : {SampleClass::kInt24, SampleClass::kFloat, SampleClass::kInt16, SampleClass::kInt32}) {
    // Float samples bound for .flac end up here, for instance: FLAC has no float, so they are
    // written as 24-bit.
    if (format_ok(major | pcm_subtype(c), sample_rate, channels)) {
      note("%s cannot hold %s samples: writing %s (--out-depth chooses: %s)", major_name(major).c_str(),
           depth_text(depth), depth_text(c), can.c_str());
      return major | pcm_subtype(c);
    }
  }
  // The loop above tests the subtypes that holds_pcm found, so it returns first; this call closes
  // the function's last path.
  usage_error(major_name(major) + " cannot hold " + depth_text(depth) + " samples");
}

namespace {

// Keeps the trailing slash so that a name can be appended directly: "a/b.wav" gives "a/", "b.wav"
// gives "./" and "/b.wav" gives "/".
std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// `path` with every symbolic link in its last component followed; a
// relative link is read from the folder the link is in.
std::string follow_links(std::string path) {
  // The limit ends a chain of links that leads back to itself.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    // lstat looks at the link itself where stat would follow it. A name that does not exist also
    // ends the walk, so a dangling link yields the path where the new file belongs.
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> link(4096);
    const ssize_t n = readlink(path.c_str(), link.data(), link.size() - 1);
    if (n <= 0) return path;
    // readlink adds no terminating zero, so the length has to come from `n`.
    const std::string to(link.data(), static_cast<size_t>(n));
    // "/music/out.wav" linked to "../mix/a.wav" becomes "/music/../mix/a.wav".
    path = to[0] == '/' ? to : folder_of(path) + to;
  }
  fail("cannot write '" + path + "': too many symbolic links");
}

}  // namespace

// Links are resolved first because rename() would replace the link itself, not the file it points
// to.
PendingFile::PendingFile(const std::string& path) : path_(path), target_(follow_links(path)) {
  const size_t slash = target_.find_last_of('/');
  const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  // Sharing the target's folder keeps the later rename within one directory. For "a/song.wav" the
  // pattern is "a/.song.wav.tmp-XXXXXX".
  std::string name = folder_of(target_) + "." + base + ".tmp-XXXXXX";
  // mkstemp writes the chosen name over the X's, so it needs a writable, zero-terminated copy.
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int fd = mkstemp(buffer.data());
  if (fd < 0) fail("cannot write '" + path + "': " + std::strerror(errno));
  // mkstemp makes the file private: the result gets the mode of the file it
  // replaces, or the usual mode for a new one.
  struct stat st {};
  if (stat(target_.c_str(), &st) == 0) {
    fchmod(fd, st.st_mode & 07777);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    // With a mask of 022 a new file gets mode 0644.
    fchmod(fd, 0666 & ~mask);
  }
  // The descriptor has done its work; whoever fills the file opens it again by the name temp()
  // returns.
  close(fd);
  temp_ = buffer.data();
}

PendingFile::~PendingFile() {
  if (!committed_) std::remove(temp_.c_str());
}

void PendingFile::commit() {
  // rename() swaps the file in as one step, so the destination holds either its old content or the
  // complete new one. On failure committed_ stays false and the destructor removes the temporary
  // file.
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    fail("cannot write '" + path_ + "': " + std::strerror(errno));
  }
  committed_ = true;
}

AudioWriter::AudioWriter(const std::string& path, int format, int sample_rate, int channels)
    : path_(path), pending_(std::make_unique<PendingFile>(path)), format_(format), channels_(channels),
      cls_(class_of_subtype(format)) {
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = channels;
  info.format = format;
  // pending_ was built in the initializer list, so the temporary file already exists with its
  // final mode, and opening it for writing keeps that mode.
  file_ = sf_open(pending_->temp().c_str(), SFM_WRITE, &info);
  opened(info);
}

AudioWriter::AudioWriter(const std::string& name, MemoryFile* memory, int format, int sample_rate, int channels)
    : path_(name), memory_(memory), format_(format), channels_(channels), cls_(class_of_subtype(format)) {
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = channels;
  info.format = format;
  // memory_write() never shrinks the buffer, so the tail of longer earlier content would otherwise
  // remain after the new file.
  memory->bytes.clear();
  memory->position = 0;
  file_ = sf_open_virtual(&memory_io, SFM_WRITE, &info, memory);
  opened(info);
}

void AudioWriter::opened(const SF_INFO& info) {
  if (file_ == nullptr) {
    const std::string why = sf_strerror(nullptr);
    fail("cannot write '" + path_ + "': " + why);
  }
  const int format = info.format;
  // The codecs' own default quality varies between versions: state one.
  const int subtype = format & SF_FORMAT_SUBMASK;
  // Has to happen before the first write, as libsndfile takes the encoding quality only until
  // audio has been written.
  if (subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_OPUS || subtype == SF_FORMAT_MPEG_LAYER_III) {
    double quality = kEncodingQuality;
    sf_command(file_, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
  }
}

AudioWriter::~AudioWriter() {
  // commit() clears file_, so this closes only a writer that was not committed. The members go
  // after this body, so the handle is closed before pending_ deletes the file under it.
  if (file_) sf_close(file_);
}

void AudioWriter::write(const void* buffer, long long frames) {
  sf_count_t put = 0;
  switch (cls_) {
    case SampleClass::kInt16:
      put = sf_writef_short(file_, static_cast<const short*>(buffer), frames);
      break;
    case SampleClass::kInt24: {
      // Back to left-justified 32 bits; a value beyond 24 bits (an 8.24
      // stream may carry them) saturates rather than wraps.
      const int32_t* samples = static_cast<const int32_t*>(buffer);
      // The caller's buffer is const, so the shifted samples need their own storage; as a member
      // it is reused from block to block.
      wide_.resize(static_cast<size_t>(frames) * channels_);
      for (size_t i = 0; i < wide_.size(); ++i) {
        const int32_t v = std::min(std::max(samples[i], -8388608), 8388607);
        // The shift is done unsigned because shifting a negative signed value left is undefined
        // before C++20. After the clamp, 8388608 is written as 8388607 << 8, and -1 as 0xFFFFFF00.
        wide_[i] = static_cast<int32_t>(static_cast<uint32_t>(v) << 8);
      }
      put = sf_writef_int(file_, wide_.data(), frames);
      break;
    }
    case SampleClass::kInt32:
      put = sf_writef_int(file_, static_cast<const int*>(buffer), frames);
      break;
    case SampleClass::kFloat:
      put = sf_writef_float(file_, static_cast<const float*>(buffer), frames);
      break;
  }
  if (put != frames) fail("writing '" + path_ + "' failed: " + sf_strerror(file_));
}

// No write() may follow, since the handle is gone afterwards.
void AudioWriter::commit() {
  const int rc = sf_close(file_);
  // Cleared before the result is checked, so that the destructor does not close the handle a
  // second time when fail() unwinds. With no handle left, the message is looked up from the code
  // `rc`.
  file_ = nullptr;
  if (rc != 0) fail("writing '" + path_ + "' failed: " + sf_error_number(rc));
  const bool wav = (format_ & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
  if (memory_) {
    // Passes at most the first 4096 bytes, or fewer when the whole file is shorter.
    if (wav) extend_wav_fmt_chunk(memory_->bytes.data(), std::min<size_t>(memory_->bytes.size(), 4096));
    return;
  }
  // The header is changed while the file still has its temporary name, so a failure here leaves
  // the destination as it was.
  if (wav && !extend_wav_fmt_chunk(pending_->temp())) fail("writing '" + path_ + "' failed: " + std::strerror(errno));
  pending_->commit();
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  // Compares device and inode, so two spellings, a symbolic link or a hard link to one file all
  // match. A path that cannot be examined gives false, even against itself.
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace lumo_tool
