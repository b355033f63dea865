/* A C program built against an installed libcrushlet, as any user of the library builds one.
 *
 *   crushlet_consumer INPUT PACKED
 *
 * PACKED is what the crushlet program made of INPUT. The program packs INPUT through the
 * buffer functions and through the streaming packer (size given up front, and size unknown with
 * the header written last, on several threads), and each result must equal PACKED byte for
 * byte; it unpacks PACKED through both ways, and each result must equal INPUT. The streams are
 * fed and drained in pieces of odd sizes, so that pieces end in the middle of codes and of the
 * header. Prints one line per difference and exits with 1 if there was any.
 */
#include <crushlet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct bytes {
  unsigned char* data;
  size_t size;
} bytes;

static int failures = 0;

static void fail(const char* what, int status) {
  fprintf(stderr, "consumer: %s: %s\n", what, crushlet_error_text(status));
  ++failures;
}

static void expect_equal(const char* what, const bytes* got, const bytes* expected) {
  if (got->size != expected->size) {
    fprintf(stderr, "consumer: %s: %zu bytes instead of %zu\n", what, got->size, expected->size);
    ++failures;
  } else if (got->size > 0 && memcmp(got->data, expected->data, got->size) != 0) {
    fprintf(stderr, "consumer: %s: the bytes differ\n", what);
    ++failures;
  }
}

static bytes read_file(const char* name) {
  bytes file = {NULL, 0};
  FILE* stream = fopen(name, "rb");
  if (!stream || fseek(stream, 0, SEEK_END) != 0) {
    fprintf(stderr, "consumer: cannot open %s\n", name);
    exit(2);
  }
  file.size = (size_t)ftell(stream);
  rewind(stream);
  file.data = malloc(file.size + 1);
  if (!file.data || fread(file.data, 1, file.size, stream) != file.size) {
    fprintf(stderr, "consumer: cannot read %s\n", name);
    exit(2);
  }
  fclose(stream);
  return file;
}

/* Room for `size` bytes and a little more, so that a result longer than expected shows. */
static bytes make_room(size_t size) {
  bytes room = {malloc(size + 64), 0};
  if (!room.data) {
    fprintf(stderr, "consumer: no memory\n");
    exit(2);
  }
  return room;
}

static void check_version(void) {
  char expected[64];
  snprintf(expected, sizeof expected, "%d.%d.%d", CRUSHLET_VERSION_MAJOR, CRUSHLET_VERSION_MINOR,
           CRUSHLET_VERSION_PATCH);
  if (strcmp(crushlet_version(), expected) != 0) {
    fprintf(stderr, "consumer: library version %s, header %s\n", crushlet_version(), expected);
    ++failures;
  }
}

static void pack_whole(const bytes* input, const bytes* packed) {
  const size_t capacity = crushlet_pack_bound(input->size);
  bytes got = make_room(capacity);
  const int status = crushlet_pack(input->data, input->size, got.data, capacity, &got.size);
  if (status != CRUSHLET_OK) {
    fail("crushlet_pack", status);
  } else {
    expect_equal("crushlet_pack", &got, packed);
  }
  free(got.data);
}

static void unpack_whole(const bytes* packed, const bytes* input) {
  unsigned long long claimed = 0;
  int status = crushlet_unpacked_size(packed->data, packed->size, &claimed);
  if (status != CRUSHLET_OK) {
    fail("crushlet_unpacked_size", status);
    return;
  }
  if (claimed != input->size) {
    fprintf(stderr, "consumer: crushlet_unpacked_size: %llu\n", claimed);
    ++failures;
  }
  bytes got = make_room((size_t)claimed);
  status = crushlet_unpack(packed->data, packed->size, got.data, (size_t)claimed, &got.size);
  if (status != CRUSHLET_OK) {
    fail("crushlet_unpack", status);
  } else {
    expect_equal("crushlet_unpack", &got, input);
  }
  free(got.data);
}

/* Feeds `input` in pieces of `in_piece` bytes and drains the output in pieces of `out_piece`
 * bytes until the packer has given its last byte. With the size unknown, the stand-in header
 * at the start is then overwritten with the real one, as a caller would seek back to write it. */
static void pack_streaming(const char* what, const bytes* input, const bytes* packed,
                           unsigned thread_count, int size_known, size_t in_piece,
                           size_t out_piece) {
  crushlet_options options;
  crushlet_options_init(&options);
  options.thread_count = thread_count;
  crushlet_packer* packer = NULL;
  int status = crushlet_packer_create(
      &options, size_known ? (unsigned long long)input->size : CRUSHLET_SIZE_UNKNOWN, &packer);
  if (status != CRUSHLET_OK) {
    fail(what, status);
    return;
  }
  bytes got = make_room(crushlet_pack_bound(input->size));
  size_t fed = 0;
  int finished = 0;
  for (;;) {
    if (fed < input->size) {
      size_t piece = input->size - fed < in_piece ? input->size - fed : in_piece;
      size_t accepted = 0;
      status = crushlet_packer_write(packer, input->data + fed, piece, &accepted);
      if (status != CRUSHLET_OK) break;
      fed += accepted;
    } else if (!finished) {
      status = crushlet_packer_finish(packer);
      if (status != CRUSHLET_OK) break;
      finished = 1;
    }
    size_t room = crushlet_pack_bound(input->size) + 64 - got.size;
    size_t capacity = room < out_piece ? room : out_piece;
    size_t written = 0;
    status = crushlet_packer_read(packer, got.data + got.size, capacity, &written);
    if (status != CRUSHLET_OK) break;
    got.size += written;
    if (finished && written < capacity) break;
    if (capacity == 0) {
      fprintf(stderr, "consumer: %s: more output than crushlet_pack_bound\n", what);
      ++failures;
      break;
    }
  }
  if (status == CRUSHLET_OK && !size_known) {
    status = crushlet_packer_header(packer, got.data);
  }
  if (status != CRUSHLET_OK) {
    fail(what, status);
  } else {
    expect_equal(what, &got, packed);
    crushlet_statistics figures;
    status = crushlet_packer_statistics(packer, &figures);
    if (status != CRUSHLET_OK) {
      fail(what, status);
    } else if (figures.unpacked_file_size != input->size ||
               figures.packed_data_size + CRUSHLET_HEADER_SIZE != packed->size ||
               figures.total_items != figures.direct_bytes + figures.dictionary_entries) {
      fprintf(stderr, "consumer: %s: statistics do not fit the sizes\n", what);
      ++failures;
    }
  }
  crushlet_packer_destroy(packer);
  free(got.data);
}

static void unpack_streaming(const char* what, const bytes* packed, const bytes* input,
                             int size_known, size_t in_piece, size_t out_piece) {
  crushlet_unpacker* unpacker = NULL;
  int status = crushlet_unpacker_create(
      size_known ? (unsigned long long)packed->size : CRUSHLET_SIZE_UNKNOWN, &unpacker);
  if (status != CRUSHLET_OK) {
    fail(what, status);
    return;
  }
  bytes got = make_room(input->size);
  size_t fed = 0;
  int finished = 0;
  for (;;) {
    if (fed < packed->size) {
      size_t piece = packed->size - fed < in_piece ? packed->size - fed : in_piece;
      size_t accepted = 0;
      status = crushlet_unpacker_write(unpacker, packed->data + fed, piece, &accepted);
      if (status != CRUSHLET_OK) break;
      fed += accepted;
    } else if (!finished) {
      status = crushlet_unpacker_finish(unpacker);
      if (status != CRUSHLET_OK) break;
      finished = 1;
    }
    size_t room = input->size + 64 - got.size;
    size_t capacity = room < out_piece ? room : out_piece;
    size_t written = 0;
    status = crushlet_unpacker_read(unpacker, got.data + got.size, capacity, &written);
    if (status != CRUSHLET_OK) break;
    got.size += written;
    if (finished && written < capacity) break;
    if (capacity == 0) {
      fprintf(stderr, "consumer: %s: more output than the input had\n", what);
      ++failures;
      break;
    }
  }
  if (status != CRUSHLET_OK) {
    fail(what, status);
  } else {
    expect_equal(what, &got, input);
    unsigned long long claimed = 0;
    status = crushlet_unpacker_unpacked_size(unpacker, &claimed);
    if (status != CRUSHLET_OK) {
      fail(what, status);
    } else if (claimed != input->size) {
      fprintf(stderr, "consumer: %s: header size %llu\n", what, claimed);
      ++failures;
    }
    crushlet_progress progress;
    status = crushlet_unpacker_progress(unpacker, &progress);
    if (status != CRUSHLET_OK) {
      fail(what, status);
    } else if (progress.bytes_in != packed->size || progress.bytes_out != input->size) {
      fprintf(stderr, "consumer: %s: progress %llu in, %llu out\n", what, progress.bytes_in,
              progress.bytes_out);
      ++failures;
    }
  }
  crushlet_unpacker_destroy(unpacker);
  free(got.data);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: crushlet_consumer INPUT PACKED\n");
    return 2;
  }
  const bytes input = read_file(argv[1]);
  const bytes packed = read_file(argv[2]);

  check_version();
  pack_whole(&input, &packed);
  unpack_whole(&packed, &input);
  pack_streaming("packer, size known, 1 thread", &input, &packed, 1, 1, 4093, 1000);
  pack_streaming("packer, size unknown, 4 threads", &input, &packed, 4, 0, 65537, 5);
  unpack_streaming("unpacker, size known", &packed, &input, 1, 3, 4099);
  unpack_streaming("unpacker, size unknown", &packed, &input, 0, 70001, 7);

  free(input.data);
  free(packed.data);
  return failures == 0 ? 0 : 1;
}
