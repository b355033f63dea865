#include "crushlet_app.h"

#include <string>

#include "app/file_operations.h"
#include "lib/container_format.h"
#include "lib/pack_stats.h"
#include "platform/platform.h"

namespace crushlet {
namespace {

void report_failure(std::FILE* err, const std::string& name, const Failure& failure) {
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
      std::fprintf(err,
                   "crushlet: cannot pack '%s': files of 4 GiB or more do not fit the format\n", n);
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

int pack_flow(const std::string& input_name, const std::string& output_name, std::FILE* out,
              std::FILE* err) {
  platform::FileContents input = platform::read_whole_file(input_name, MAX_UNPACKED_SIZE);
  if (input.failure) {
    report_failure(err, input_name, input.failure);
    return EXIT_FAILED;
  }
  compressor_hook = timed_compress;
  const Failure packed = pack_to_file(output_name, input.bytes.span(), input.permissions);
  const std::string report = format_status_report(pack_stats);
  std::fwrite(report.data(), 1, report.size(), out);
  std::fflush(out);
  report_failure(err, packed.stage == FailureStage::out_of_memory ? input_name : output_name,
                 packed);
  return packed ? EXIT_FAILED : EXIT_OK;
}

int unpack_flow(const std::string& input_name, std::string output_name, std::FILE* err) {
  replace_extension(output_name, UNPACKED_EXTENSION);
  const Failure unpacked = unpack_to_file(input_name, output_name);
  const bool of_output =
      unpacked.stage == FailureStage::create || unpacked.stage == FailureStage::write;
  report_failure(err, of_output ? output_name : input_name, unpacked);
  return unpacked ? EXIT_FAILED : EXIT_OK;
}

}  // namespace

int run_crushlet(CommandLineState arguments, std::FILE* out, std::FILE* err) {
  if (!arguments.input_name) {
    std::fwrite(USAGE_TEXT.data(), 1, USAGE_TEXT.size(), out);
    std::fflush(out);
    return EXIT_NO_INPUT;
  }
  if (has_option(arguments, '-', 'u')) {
    return unpack_flow(*arguments.input_name, *arguments.output_name, err);
  }
  return pack_flow(*arguments.input_name, *arguments.output_name, out, err);
}

}  // namespace crushlet
