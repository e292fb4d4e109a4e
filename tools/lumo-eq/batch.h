// `lumo-eq process IN... --out-dir DIR`: many files through the effect, in
// parallel, each into DIR under its own base name.
#ifndef LUMO_TOOL_BATCH_H
#define LUMO_TOOL_BATCH_H

#include <string>
#include <vector>

#include "process.h"

namespace lumo_tool {

struct BatchOptions {
  std::vector<std::string> inputs;
  std::string out_dir;
  std::string ext;  // OUT's extension; empty: each input's own
  int jobs = 1;     // files processed at once
  ProcessOptions process;  // everything but the input and output
};

// DIR/<base name of `input`>.<ext, or the input's own extension>; a usage
// error when neither gives an extension.
std::string batch_output_path(const std::string& input, const std::string& out_dir, const std::string& ext);

// Checks the whole batch before any work: every output name is distinct and
// none of them is one of the inputs. Throws a usage error naming the files.
void check_batch(const BatchOptions& options);

// Processes every input, `jobs` at a time. One summary line per file and a
// total; a file that fails is reported and the others go on. Returns
// kExitOk, kExitFailure when some file failed, or kExitInterrupted (every
// output in flight removed) after Ctrl-C.
int run_batch(const BatchOptions& options);

}  // namespace lumo_tool

#endif  // LUMO_TOOL_BATCH_H
