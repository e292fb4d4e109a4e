/*
 * Processes a list of input files into one folder with a pool of threads. check_batch first works
 * out every output path and refuses clashes, so naming mistakes end the run before any file is
 * processed. The workers then draw indices from a shared atomic counter and run one file at a
 * time, while a mutex guards the totals and the report lines. A file that fails is counted and the
 * others go on; an interrupt ends the whole batch.
 */
#include "batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "audio_file.h"
#include "console.h"

namespace lumo_tool {
namespace {

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string batch_output_path(const std::string& input, const std::string& out_dir, const std::string& ext) {
  std::string base = base_name(input);
  const size_t dot = base.find_last_of('.');
  std::string own_ext;
  // A leading dot does not start an extension, so ".take" has none. Only the last part is
  // replaced: "a.b.flac" with "wav" gives "a.b.wav".
  if (dot != std::string::npos && dot > 0) {
    own_ext = base.substr(dot + 1);
    base = base.substr(0, dot);
  }
  const std::string out_ext = ext.empty() ? own_ext : ext;
  if (out_ext.empty()) {
    usage_error("'" + input + "' has no extension to give its output; choose one with --ext");
  }
  const std::string dir = out_dir.empty() || out_dir.back() == '/' ? out_dir : out_dir + "/";
  return dir + base + "." + out_ext;
}

void check_batch(const BatchOptions& options) {
  std::map<std::string, std::string> seen;  // output base name -> input
  for (const std::string& input : options.inputs) {
    const std::string out = batch_output_path(input, options.out_dir, options.ext);
    // All outputs share one folder, so the base name is enough as key. "a/x.flac" and "b/x.flac"
    // collide, and emplace leaves the earlier input in place for the message.
    const auto [at, fresh] = seen.emplace(base_name(out), input);
    if (!fresh) {
      usage_error("'" + at->second + "' and '" + input + "' would both be written to '" + out +
                  "'; process them into different folders");
    }
    // Each output is compared with all inputs, not just its own, since one file's output could
    // replace another that is still waiting to be read.
    for (const std::string& other : options.inputs) {
      if (same_file(out, other)) usage_error("'" + out + "' is the input file '" + other + "'; the input is never overwritten");
    }
  }
}

int run_batch(const BatchOptions& options) {
  check_batch(options);
  const auto start = std::chrono::steady_clock::now();
  std::atomic<size_t> next{0};
  std::mutex report;
  int failed = 0;
  double audio_seconds = 0;
  bool stopped = false;

  auto worker = [&] {
    // The atomic increment gives each index to one worker only. An interrupt is noticed here
    // between files, before the next one starts.
    for (size_t i = next++; i < options.inputs.size() && !interrupted(); i = next++) {
      ProcessOptions job = options.process;
      job.input = options.inputs[i];
      // Outside the try block, where an exception would end the program from a thread; check_batch
      // has already made the same call for every input.
      job.output = batch_output_path(job.input, options.out_dir, options.ext);
      job.progress = false;
      try {
        // Runs without the lock, so files are processed in parallel and only the reporting takes
        // turns.
        const ProcessSummary summary = run_process(job);
        std::lock_guard<std::mutex> lock(report);
        audio_seconds += static_cast<double>(summary.frames) / summary.sample_rate;
        say("%s", summary_line(job, summary).c_str());
      } catch (const ToolError& e) {
        std::lock_guard<std::mutex> lock(report);
        // An interrupted file is not a failed one: it sets `stopped`, which becomes the exit
        // status after the join.
        if (e.exit_code == kExitInterrupted) {
          stopped = true;
        } else {
          ++failed;
          std::fprintf(stderr, "lumo-eq: %s: %s\n", job.input.c_str(), e.what());
        }
      } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(report);
        ++failed;
        std::fprintf(stderr, "lumo-eq: %s: %s\n", job.input.c_str(), e.what());
      }
    }
  };
  // The calling thread works too, so 8 jobs for 3 files become 3, with 2 threads started. A job
  // count of 0 still gives 1.
  const int jobs = std::max(1, std::min<int>(options.jobs, static_cast<int>(options.inputs.size())));
  std::vector<std::thread> threads;
  for (int j = 1; j < jobs; ++j) threads.emplace_back(worker);
  worker();
  for (std::thread& t : threads) t.join();

  // Checked after the join, when the totals can be read without the lock. Past this point every
  // input has been tried, which is why `done` can be the inputs less the failures.
  if (stopped || interrupted()) throw ToolError("interrupted", kExitInterrupted);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const size_t done = options.inputs.size() - static_cast<size_t>(failed);
  say("%zu of %zu file%s processed into %s (%d failed): %.2f s of audio in %.2f s with %d job%s", done,
      options.inputs.size(), options.inputs.size() == 1 ? "" : "s", options.out_dir.c_str(), failed, audio_seconds,
      wall, jobs, jobs == 1 ? "" : "s");
  return failed ? kExitFailure : kExitOk;
}

}  // namespace lumo_tool
