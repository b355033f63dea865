// A C++ program built against an installed libcrushlet through crushlet.hpp.
//
//   consumer_cpp INPUT PACKED
//
// PACKED is what the crushlet program made of INPUT. Through the wrapper the program packs and
// unpacks both whole and a piece at a time, and each result must equal the other file byte for
// byte; a failed call must throw crushlet::error with the library's code, and a context moved
// from must own nothing. Prints one line per difference and exits with 1 if there was any.
#include <sys/resource.h>

#include <algorithm>
#include <crushlet.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

using bytes = std::vector<std::byte>;
int failures = 0;

void expect(bool holds, const std::string& what) {
  if (!holds) {
    std::fprintf(stderr, "consumer_cpp: %s\n", what.c_str());
    ++failures;
  }
}

bytes read_file(const char* name) {
  std::ifstream stream(name, std::ios::binary);
  if (!stream) {
    std::fprintf(stderr, "consumer_cpp: cannot open %s\n", name);
    std::exit(2);
  }
  const std::vector<char> chars{std::istreambuf_iterator<char>(stream), {}};
  bytes file(chars.size());
  std::transform(chars.begin(), chars.end(), file.begin(), [](char c) { return std::byte(c); });
  return file;
}

// The call must throw crushlet::error carrying `code`.
template <class Call>
void expect_error(int code, const std::string& what, Call call) {
  try {
    call();
    expect(false, what + ": no error");
  } catch (const crushlet::error& failure) {
    expect(failure.code() == code, what + ": " + failure.what());
  } catch (const std::bad_alloc&) {
    expect(false, what + ": std::bad_alloc");
  }
}

// Packs with the size unknown, in pieces of 1000 bytes in and 333 out, the header written last.
bytes pack_streaming(const bytes& input) {
  crushlet::packer packer;
  bytes packed;
  std::size_t fed = 0;
  bool finished = false;
  std::byte piece[333];
  for (;;) {
    if (fed < input.size()) {
      fed += packer.write(
          std::span(input).subspan(fed, std::min<std::size_t>(1000, input.size() - fed)));
    } else if (!finished) {
      packer.finish();
      finished = true;
    }
    const std::size_t written = packer.read(piece);
    packed.insert(packed.end(), piece, piece + written);
    if (finished && written < sizeof piece) break;
  }
  const crushlet::header header = packer.header();
  std::copy(header.begin(), header.end(), packed.begin());
  expect(packer.statistics().unpacked_file_size == input.size(), "packer statistics");
  expect(packer.progress().bytes_in == input.size() && packer.progress().bytes_out == packed.size(),
         "packer progress");
  return packed;
}

bytes unpack_streaming(const bytes& packed) {
  crushlet::unpacker unpacker(packed.size());
  bytes output;
  std::size_t fed = 0;
  bool finished = false;
  std::byte piece[4099];
  for (;;) {
    if (fed < packed.size()) {
      fed += unpacker.write(
          std::span(packed).subspan(fed, std::min<std::size_t>(777, packed.size() - fed)));
    } else if (!finished) {
      unpacker.finish();
      finished = true;
    }
    const std::size_t written = unpacker.read(piece);
    output.insert(output.end(), piece, piece + written);
    if (finished && written < sizeof piece) break;
  }
  expect(unpacker.unpacked_size() == output.size(), "unpacker's header size");
  expect(unpacker.progress().bytes_in == packed.size() &&
             unpacker.progress().bytes_out == output.size(),
         "unpacker progress");
  return output;
}

void check_errors() {
  const std::byte three[3]{};
  expect_error(CRUSHLET_ERROR_SHORT_HEADER, "unpack of 3 bytes", [&] { crushlet::unpack(three); });
  // A header claiming 4 GiB - 1 bytes of a 4-byte stream: refused, with nothing allocated for
  // the claim (the process's peak in memory, in KiB, shows an allocation that was touched).
  const std::byte claims_too_much[12]{std::byte{'L'},  std::byte{'Z'},  std::byte{'S'},
                                      std::byte{'S'},  std::byte{0xff}, std::byte{0xff},
                                      std::byte{0xff}, std::byte{0xff}};
  expect_error(CRUSHLET_ERROR_SIZE_BEYOND_STREAM, "unpack of a header claiming 4 GiB",
               [&] { crushlet::unpack(claims_too_much); });
  rusage usage{};
  expect(::getrusage(RUSAGE_SELF, &usage) == 0 && usage.ru_maxrss < 1024 * 1024,
         "a peak of 1 GiB or more in memory: a buffer was made for a damaged header's claim");
  std::byte small[4];
  expect_error(CRUSHLET_ERROR_CAPACITY, "pack into 4 bytes",
               [&] { crushlet::pack(std::span<const std::byte>(three), small); });
  // A packer handed more than its announced size refuses the write whole, so finishing then
  // is short of the size.
  crushlet::packer packer(2);
  expect_error(CRUSHLET_ERROR_SIZE_MISMATCH, "3 bytes into a packer of 2",
               [&] { packer.write(three); });
  expect_error(CRUSHLET_ERROR_SIZE_MISMATCH, "finish after the mismatch", [&] { packer.finish(); });
  expect_error(CRUSHLET_ERROR_ARGUMENT, "a packer of 300 threads", [] {
    crushlet_options options;
    crushlet_options_init(&options);
    options.thread_count = 300;
    crushlet::packer packer(crushlet::size_unknown, &options);
  });
}

void check_moves() {
  crushlet::unpacker first;
  crushlet_unpacker* const context = first.get();
  crushlet::unpacker second = std::move(first);
  expect(first.get() == nullptr && second.get() == context, "a moved unpacker keeps one owner");
  expect_error(CRUSHLET_ERROR_ARGUMENT, "finish of a moved-from unpacker", [&] { first.finish(); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: consumer_cpp INPUT PACKED\n");
    return 2;
  }
  const bytes input = read_file(argv[1]);
  const bytes packed = read_file(argv[2]);
  try {
    expect(crushlet::pack(input) == packed, "crushlet::pack differs from the program's file");
    expect(crushlet::unpack(packed) == input, "crushlet::unpack differs from the input");
    expect(pack_streaming(input) == packed, "crushlet::packer differs from the program's file");
    expect(unpack_streaming(packed) == input, "crushlet::unpacker differs from the input");
    check_errors();
    check_moves();
  } catch (const crushlet::error& failure) {
    expect(false, std::string("unexpected error: ") + failure.what());
  }
  return failures == 0 ? 0 : 1;
}
