#include "crushlet_app.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "app/command_line.h"
#include "app/file_operations.h"
#include "app/status_report.h"
#include "platform/platform.h"

namespace crushlet {
namespace {

// The two flows' names for what they do, in the message for a file too large.
enum class Flow { pack, unpack };

// Stage none prints nothing, so callers may pass a result without testing it first. `name` has to
// be the file that the failure concerns, since the failure itself does not carry it.
void report_failure(std::FILE* err, Flow flow, const std::string& name, const Failure& failure) {
  const char* n = name.c_str();
  const char* why = failure.reason.c_str();
  switch (failure.stage) {
    case FailureStage::none:
      return;
    case FailureStage::open:
      std::fprintf(err, "crushlet: cannot open '%s': %s\n", n, why);
      return;
    case FailureStage::read:
      std::fprintf(err, "crushlet: cannot read '%s': %s\n", n, why);
      return;
    case FailureStage::too_large:
      std::fprintf(err, "crushlet: cannot %s '%s': files of 4 GiB or more do not fit the format\n",
                   flow == Flow::pack ? "pack" : "unpack", n);
      return;
    case FailureStage::out_of_memory:
      std::fprintf(err, "crushlet: not enough memory for '%s'\n", n);
      return;
    case FailureStage::damaged:
      std::fprintf(err, "crushlet: '%s' is damaged or truncated (%s)\n", n, why);
      return;
    case FailureStage::create:
      std::fprintf(err, "crushlet: cannot create '%s': %s\n", n, why);
      return;
    case FailureStage::write:
      std::fprintf(err, "crushlet: cannot write '%s': %s\n", n, why);
      return;
  }
}

// A progress line on `err` when it is a terminal; a silent one otherwise.
ProgressLine progress_on(std::FILE* err) {
  return ProgressLine(platform::is_terminal(err) ? err : nullptr, platform::tick_count_ms);
}

// A failed run prints no status report: the figures of a packing that did not finish say
// nothing about any file. Its one line on `err` says what failed.
int pack_flow(const std::string& input_name, const std::string& output_name, std::FILE* out,
              std::FILE* err) {
  if (Failure refused = platform::check_output_name(output_name)) {
    report_failure(err, Flow::pack, output_name, refused);
    return EXIT_FAILED;
  }
  ProgressLine progress = progress_on(err);
  const PackOutcome packed =
      pack_file(input_name, output_name, platform::usable_cpu_count(), &progress);
  progress.erase();
  if (packed.input_failure) {
    report_failure(err, Flow::pack, input_name, packed.input_failure);
    return EXIT_FAILED;
  }
  if (packed.output_failure) {
    report_failure(err, Flow::pack, output_name, packed.output_failure);
    return EXIT_FAILED;
  }
  // Packed bytes on standard output stand alone, for the program that reads them; the report
  // goes to standard error then.
  std::FILE* report_to = platform::names_standard_output(output_name) ? err : out;
  const std::string report = format_status_report(packed.figures);
  if (std::fwrite(report.data(), 1, report.size(), report_to) != report.size() ||
      std::fflush(report_to) != 0) {
    std::fprintf(err, "crushlet: cannot write the status report: %s\n", std::strerror(errno));
    return EXIT_FAILED;
  }
  return EXIT_OK;
}

int unpack_flow(const std::string& input_name, const std::string& output_name, std::FILE* err) {
  if (Failure refused = platform::check_output_name(output_name)) {
    report_failure(err, Flow::unpack, output_name, refused);
    return EXIT_FAILED;
  }
  ProgressLine progress = progress_on(err);
  const Failure unpacked = unpack_file(input_name, output_name, &progress);
  progress.erase();
  const bool of_output =
      unpacked.stage == FailureStage::create || unpacked.stage == FailureStage::write;
  report_failure(err, Flow::unpack, of_output ? output_name : input_name, unpacked);
  return unpacked ? EXIT_FAILED : EXIT_OK;
}

// One line for each thing on the command line that the run leaves aside, so that a habit
// from another tool (-d, -t, a list of files) does not pass unnoticed.
void report_ignored(const RunRequest& run, std::FILE* err) {
  for (const std::string& option : run.ignored_options) {
    std::fprintf(err, "crushlet: option '%s' is ignored; -u unpacks\n", option.c_str());
  }
  for (const std::string& name : run.ignored_names) {
    std::fprintf(err, "crushlet: '%s' is ignored: the last name is the output\n", name.c_str());
  }
}

}  // namespace

int run_crushlet(const std::vector<std::string>& tokens, std::FILE* out, std::FILE* err) {
  const RunRequest run = decide_run(tokens, platform::names_a_stream);
  switch (run.mode) {
    case Mode::usage:
      break;
    case Mode::pack:
      report_ignored(run, err);
      return pack_flow(run.input_name, run.output_name, out, err);
    case Mode::unpack:
      report_ignored(run, err);
      return unpack_flow(run.input_name, run.output_name, err);
  }
  // The usage text says what the command line takes; nothing was ignored, as nothing is done.
  std::fwrite(USAGE_TEXT.data(), 1, USAGE_TEXT.size(), out);
  std::fflush(out);
  return EXIT_NO_INPUT;
}

}  // namespace crushlet
