// Audio files through libsndfile, samples moved as the file holds them:
// integers as integers (16-bit and narrower as int16, 24-bit as its 24-bit
// value, 32-bit as int32) and floats as floats, never through libsndfile's
// float scaling. Output goes to a temporary file beside its destination and
// is renamed over it only when complete.
#ifndef LUMO_TOOL_AUDIO_FILE_H
#define LUMO_TOOL_AUDIO_FILE_H

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert.h"

namespace lumo_tool {

// A whole audio file held in memory, for libsndfile's virtual I/O.
struct MemoryFile {
  std::vector<unsigned char> bytes;
  long long position = 0;
};

class AudioReader {
 public:
  // Opens `path`; a missing, unreadable or non-audio file is an error.
  explicit AudioReader(const std::string& path);
  // Reads the file in `memory` (kept by the caller while this lives); `name`
  // stands for it in messages.
  AudioReader(const std::string& name, MemoryFile* memory);
  ~AudioReader();
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;

  int channels() const { return info_.channels; }
  int sample_rate() const { return info_.samplerate; }
  long long frames() const { return info_.frames; }
  // What the header promised; more than frames() for a file cut short.
  long long promised_frames() const { return promised_frames_; }
  int format() const { return info_.format; }  // libsndfile's major | subtype
  SampleClass sample_class() const { return cls_; }

  // Reads up to `frames` frames of interleaved samples of sample_class()
  // into `buffer`; returns the frames read, 0 at the end.
  long long read(void* buffer, long long frames);
  // Moves to frame `frame` of the file; an error when the file cannot seek.
  void seek(long long frame);

 private:
  void opened();

  std::string path_;
  SF_INFO info_{};
  SNDFILE* file_ = nullptr;
  SampleClass cls_ = SampleClass::kInt16;
  long long promised_frames_ = 0;
};

// The class in which the tool moves the samples of a libsndfile subtype.
SampleClass class_of_subtype(int subtype);
// "16-bit", "24-bit", "32-bit" or "float".
const char* depth_text(SampleClass cls);
// "16-bit PCM", "24-bit PCM", ... as libsndfile names the subtype.
std::string subtype_text(int format);

// The extension of the file name in `path`, in lower case ("" if none).
std::string lower_extension(const std::string& path);

// libsndfile's major format for the extension of `path` (case ignored), or 0.
int major_format_for_path(const std::string& path);

// Encoded output (Vorbis, Opus, MP3) uses this quality of libsndfile's
// variable bit rate scale, 0 (smallest) to 1 (best).
constexpr double kEncodingQuality = 0.6;

// Chooses the output's libsndfile format: the container from `path`'s
// extension; the input's own subtype (or its depth's PCM) unless `depth_set`,
// else the PCM (or float) subtype of `depth`. When IN's samples do not fit
// the container and no depth was asked for, the container's nearest (24-bit
// first, then float, 16, 32), with a note. Containers that hold only
// compressed audio take their own codec, with a note. An impossible asked
// depth is an error that says what the container can hold.
int choose_output_format(const std::string& path, int input_format, bool depth_set, SampleClass depth,
                         int sample_rate, int channels);

// A file that appears only when the whole command has succeeded. The
// temporary file is created beside the destination at once, so that a
// missing or read-only folder fails before any work; commit() renames it into
// place, and otherwise it is removed. An existing destination keeps its
// mode, and a destination that is a symbolic link is written through: the
// link's target is replaced (the temporary file goes beside the target).
class PendingFile {
 public:
  explicit PendingFile(const std::string& path);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::string& temp() const { return temp_; }
  void commit();

 private:
  std::string path_;    // as given, for messages
  std::string target_;  // `path_` with its symbolic links followed
  std::string temp_;
  bool committed_ = false;
};

class AudioWriter {
 public:
  // Creates a temporary file beside `path` with libsndfile format `format`.
  AudioWriter(const std::string& path, int format, int sample_rate, int channels);
  // Writes the file into `memory` instead (kept by the caller); `name`
  // stands for it in messages. commit() leaves the finished file there.
  AudioWriter(const std::string& name, MemoryFile* memory, int format, int sample_rate, int channels);
  // The temporary file goes unless commit() ran.
  ~AudioWriter();
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  SampleClass sample_class() const { return cls_; }
  // Writes `frames` interleaved frames of sample_class(); a short write is an error.
  void write(const void* buffer, long long frames);
  // Closes the file and renames it into place.
  void commit();

 private:
  void opened(const SF_INFO& info);

  std::string path_;
  std::unique_ptr<PendingFile> pending_;  // none when writing into memory
  MemoryFile* memory_ = nullptr;
  int format_;
  SNDFILE* file_ = nullptr;
  int channels_ = 0;
  std::vector<int32_t> wide_;  // 24-bit samples left-justified for libsndfile
  SampleClass cls_ = SampleClass::kInt16;
};

// True when `a` and `b` name the same existing file.
bool same_file(const std::string& a, const std::string& b);

// Writes `write_body(temp_path)` to a temporary file beside `path`, then
// renames it over `path`; removes the temporary file on any failure.
template <typename F>
void write_via_temp(const std::string& path, F write_body) {
  PendingFile file(path);
  write_body(file.temp());
  file.commit();
}

}  // namespace lumo_tool

#endif  // LUMO_TOOL_AUDIO_FILE_H
