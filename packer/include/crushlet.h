/* crushlet: an LZSS packer with a 4096-byte window, as a library with a C interface.
 *
 * A packed file is an 8-byte header ("LZSS", then the unpacked size as an unsigned 32-bit
 * little-endian number) followed by the bit stream. Inputs of up to 4 GiB - 1 bytes can be
 * packed. The packed bytes are fully determined by the input: neither the thread count nor the
 * way the input is handed over in pieces changes a single bit.
 *
 * Two ways in:
 *   - buffer functions, for an input and output that are whole in memory;
 *   - streaming contexts (crushlet_packer, crushlet_unpacker), fed and drained a piece at a
 *     time, whose memory stays bounded whatever the size of the data.
 *
 * Every function that can fail returns CRUSHLET_OK (0) on success and a negative value of
 * enum crushlet_error otherwise. The library prints nothing, never exits, holds no global
 * state and lets no C++ exception out. Contexts are independent of one another: different
 * contexts may be used on different threads at the same time; one context must not be used by
 * two threads at once. The buffer functions may be called from any number of threads at once.
 */
#ifndef CRUSHLET_H
#define CRUSHLET_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(CRUSHLET_BUILDING_SHARED)
#define CRUSHLET_API __declspec(dllexport)
#elif defined(CRUSHLET_USING_SHARED)
#define CRUSHLET_API __declspec(dllimport)
#else
#define CRUSHLET_API
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define CRUSHLET_API __attribute__((visibility("default")))
#else
#define CRUSHLET_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The one place that states crushlet's version: the build takes the project's version from
 * these three lines, and the library's, the packages' and the manual pages' from that. */
#define CRUSHLET_VERSION_MAJOR 1
#define CRUSHLET_VERSION_MINOR 1
#define CRUSHLET_VERSION_PATCH 0

/* The version of the library linked in, as "MAJOR.MINOR.PATCH" (for example "1.1.0"); it may
 * differ from the CRUSHLET_VERSION_ macros of the header a program was built with. */
CRUSHLET_API const char* crushlet_version(void);

/* What went wrong. Every value is negative; CRUSHLET_OK is 0. */
enum crushlet_error {
  CRUSHLET_OK = 0,
  /* A null pointer where one is needed, or an option out of its range. */
  CRUSHLET_ERROR_ARGUMENT = -1,
  /* A call that does not fit the context's state: writing or finishing after crushlet_*_finish,
   * asking for a header, a size or statistics before they exist. The context stays as it was. */
  CRUSHLET_ERROR_ORDER = -2,
  /* No memory could be had. */
  CRUSHLET_ERROR_MEMORY = -3,
  /* The input is 4 GiB or larger, which the header cannot describe. */
  CRUSHLET_ERROR_TOO_LARGE = -4,
  /* The output buffer of a buffer function is too small for the result. */
  CRUSHLET_ERROR_CAPACITY = -5,
  /* A context given its size up front was handed more bytes, or finished with fewer. The call
   * is refused and the context stays as it was. */
  CRUSHLET_ERROR_SIZE_MISMATCH = -6,
  /* Damaged packed data: shorter than the 8-byte header. */
  CRUSHLET_ERROR_SHORT_HEADER = -7,
  /* Damaged packed data: the header claims more bytes than any stream of its length holds. */
  CRUSHLET_ERROR_SIZE_BEYOND_STREAM = -8,
  /* Damaged packed data: the stream ends before the header's size is produced. */
  CRUSHLET_ERROR_TRUNCATED = -9,
  /* Damaged packed data: a reference copies past the header's size. */
  CRUSHLET_ERROR_REFERENCE_PAST_END = -10,
  /* A fault inside the library that should not happen; the context is unusable. */
  CRUSHLET_ERROR_INTERNAL = -11
};

/* A short English description of an error code, never null: "no error" for 0, and
 * "unknown error" for a value that is not one of enum crushlet_error. */
CRUSHLET_API const char* crushlet_error_text(int code);

/* ---- Buffer functions ------------------------------------------------------------------- */

/* The size of the header, in bytes, at the start of every packed file. */
#define CRUSHLET_HEADER_SIZE 8

/* The largest input that can be packed, 4 GiB - 1 bytes: the header holds a 32-bit size. */
#define CRUSHLET_MAX_INPUT_SIZE 0xFFFFFFFFULL

/* The largest packed file, header included, that an input of `input_size` bytes can give:
 * every byte a 9-bit literal, plus one byte for the last partial word. 0 when the input is
 * too large to be packed (4 GiB or more) or the bound does not fit in a size_t. */
CRUSHLET_API size_t crushlet_pack_bound(size_t input_size);

/* Packs the `input_size` bytes at `input` into a whole packed file (header and stream) at
 * `packed`, which has room for `capacity` bytes, and sets *packed_size to its length. These are
 * the same bytes as the crushlet program writes. The search runs on the default thread count of
 * crushlet_options_init (one thread: the caller's). `input` may be null when input_size is 0.
 * Fails with CRUSHLET_ERROR_CAPACITY when the file does not fit (crushlet_pack_bound is always
 * enough), CRUSHLET_ERROR_TOO_LARGE for 4 GiB or more. */
CRUSHLET_API int crushlet_pack(const void* input, size_t input_size, void* packed, size_t capacity,
                               size_t* packed_size);

/* The unpacked size that the header of the packed file at `packed` (`packed_size` bytes)
 * claims, in *size. Fails with CRUSHLET_ERROR_SHORT_HEADER below 8 bytes. Checks nothing else:
 * crushlet_unpack may still refuse the file. */
CRUSHLET_API int crushlet_unpacked_size(const void* packed, size_t packed_size,
                                        unsigned long long* size);

/* Unpacks the whole packed file at `packed` (`packed_size` bytes, header included) into
 * `output`, which has room for `capacity` bytes, and sets *output_size to the number of bytes
 * made. Damaged input is refused exactly as the program refuses it (the CRUSHLET_ERROR_ values
 * for damaged data, checked in the order short header, size beyond the stream, then the
 * stream's codes); CRUSHLET_ERROR_CAPACITY when the header's size does not fit. The format has
 * no checksum: most damage (a flipped bit) unpacks to wrong bytes with CRUSHLET_OK. Never reads
 * outside `packed` nor writes outside `output`. On failure the output's contents are
 * unspecified. */
CRUSHLET_API int crushlet_unpack(const void* packed, size_t packed_size, void* output,
                                 size_t capacity, size_t* output_size);

/* ---- Options and statistics ------------------------------------------------------------- */

/* A clock for the statistics: milliseconds since some fixed moment, wrapping at 2^32. */
typedef uint32_t (*crushlet_clock_ms)(void* clock_context);

typedef struct crushlet_options {
  /* The processors the search may use. 1 (the default) searches on the calling thread alone
   * and starts no thread. With more, inputs of 128 KiB and larger are searched on worker
   * threads: up to thread_count of them, and at most one per 64 KiB of input. 0 counts as 1;
   * more than 256 is refused with CRUSHLET_ERROR_ARGUMENT. */
  unsigned thread_count;
  /* Read at the start and the end of each packer call to measure the time spent packing, for
   * the statistics; null (the default) gives a time of 0. */
  crushlet_clock_ms clock;
  void* clock_context;
} crushlet_options;

/* Sets the defaults: one thread, no clock. */
CRUSHLET_API void crushlet_options_init(crushlet_options* options);

/* The figures of one packing, as the program's status report shows them. */
typedef struct crushlet_statistics {
  uint32_t compression_seconds; /* whole seconds spent in the packer's calls, rounded down */
  uint32_t average_speed;       /* input KiB per second; under a second counts as one */
  uint32_t unpacked_file_size;  /* input bytes */
  uint32_t packed_data_size;    /* stream bytes, without the 8-byte header */
  uint32_t compression_ratio;  /* packed_data_size as a whole percentage of the input; 0 if empty */
  uint32_t total_items;        /* codes in the stream */
  uint32_t direct_bytes;       /* literal codes */
  uint32_t dictionary_entries; /* reference codes */
} crushlet_statistics;

/* ---- States of a streaming context ------------------------------------------------------
 *
 * A packer or an unpacker is in one of three states; crushlet(3) has the table of every call
 * in each.
 *   taking  from its creation until crushlet_*_finish succeeds: input goes in, output comes out;
 *   ended   after that: output is read to its end; writing or finishing is refused with
 *           CRUSHLET_ERROR_ORDER;
 *   failed  after damaged data (the unpacker's), no memory or an inner fault: every call but
 *           progress and destroy returns that code again.
 * A call refused for its arguments, its state or a size given up front (CRUSHLET_ERROR_ARGUMENT,
 * _ORDER, _SIZE_MISMATCH, _TOO_LARGE) changes nothing, and the same misuse gives the same code
 * whether the size was given up front or not. */

/* What a streaming context has done so far, for a progress display: the bytes it has taken
 * (those its write function accepted) and the bytes it has made (those its read function
 * wrote out, a packer's 8 header bytes included). */
typedef struct crushlet_progress {
  unsigned long long bytes_in;
  unsigned long long bytes_out;
} crushlet_progress;

/* ---- Packing a piece at a time ---------------------------------------------------------- */

/* Passed as the input size when it is known only at the end of the input. */
#define CRUSHLET_SIZE_UNKNOWN (~0ULL)

/* A packing in progress. Its output is the whole packed file in order: when the input size
 * was given up front, the first 8 bytes are the header; otherwise they are 8 zero bytes that
 * stand in for it, and crushlet_packer_header gives the real header, for the caller to write
 * at offset 0, once the input has ended. Memory stays bounded whatever the input's size: a
 * ring of at most 16 MiB of input (as large as an input size given up front needs, if that is
 * less), and with worker threads up to 8 MiB of their results and about 120 KiB per worker. */
typedef struct crushlet_packer crushlet_packer;

/* Makes a packer for an input of `input_size` bytes, or of CRUSHLET_SIZE_UNKNOWN, with
 * `options` (null for the defaults), in *packer. A known size of 4 GiB or more fails with
 * CRUSHLET_ERROR_TOO_LARGE. */
CRUSHLET_API int crushlet_packer_create(const crushlet_options* options,
                                        unsigned long long input_size, crushlet_packer** packer);

/* Hands over up to `size` bytes of input at `input` and sets *accepted to how many the packer
 * took, from the first on; it takes fewer (even none) when its ring of input is full, which
 * crushlet_packer_read empties. Fails with CRUSHLET_ERROR_TOO_LARGE once the input reaches
 * 4 GiB, CRUSHLET_ERROR_SIZE_MISMATCH past a size given up front, CRUSHLET_ERROR_ORDER after
 * crushlet_packer_finish. A refused write takes nothing and leaves the packer as it was. */
CRUSHLET_API int crushlet_packer_write(crushlet_packer* packer, const void* input, size_t size,
                                       size_t* accepted);

/* Marks the end of the input. Fails with CRUSHLET_ERROR_SIZE_MISMATCH when a size given up
 * front was not reached (the packer then takes the rest), CRUSHLET_ERROR_ORDER once it has
 * succeeded. */
CRUSHLET_API int crushlet_packer_finish(crushlet_packer* packer);

/* Codes what it can and copies the next packed bytes into `output` (room for `capacity`
 * bytes); sets *written to their number. It fills `output` whole unless it needs more input
 * first (before crushlet_packer_finish) or the packed file ends: after
 * crushlet_packer_finish, a call that writes fewer than `capacity` bytes has written the last
 * byte, and later calls write none. May wait for the packer's worker threads. */
CRUSHLET_API int crushlet_packer_read(crushlet_packer* packer, void* output, size_t capacity,
                                      size_t* written);

/* The 8-byte header of the packed file into `header`: at once when the size was given up
 * front, otherwise once crushlet_packer_finish has succeeded (CRUSHLET_ERROR_ORDER before). */
CRUSHLET_API int crushlet_packer_header(const crushlet_packer* packer,
                                        unsigned char header[CRUSHLET_HEADER_SIZE]);

/* The figures of the packing, once the last packed byte has been read (CRUSHLET_ERROR_ORDER
 * before); with a size given up front that may come before crushlet_packer_finish. */
CRUSHLET_API int crushlet_packer_statistics(const crushlet_packer* packer,
                                            crushlet_statistics* statistics);

/* The packer's progress into *progress, at any time between the packer's other calls (also
 * after a failure: the figures then say how far it came). Only for the caller's own use: like
 * every call on the packer, not from another thread while one runs. */
CRUSHLET_API int crushlet_packer_progress(const crushlet_packer* packer,
                                          crushlet_progress* progress);

/* Stops the packer's threads and releases it; null is ignored. */
CRUSHLET_API void crushlet_packer_destroy(crushlet_packer* packer);

/* ---- Unpacking a piece at a time -------------------------------------------------------- */

/* An unpacking in progress: the whole packed file in, header first, and the unpacked bytes
 * out. Memory stays bounded (under 400 KiB) whatever the sizes. Damaged data is refused as the
 * buffer function crushlet_unpack refuses it; by then part of the output may have been read,
 * which the caller must discard. */
typedef struct crushlet_unpacker crushlet_unpacker;

/* Makes an unpacker for a packed file of `packed_size` bytes, header included, or of
 * CRUSHLET_SIZE_UNKNOWN, in *unpacker. With the size known, a header that claims more than the
 * file can hold is refused as soon as the header is in, before any output. */
CRUSHLET_API int crushlet_unpacker_create(unsigned long long packed_size,
                                          crushlet_unpacker** unpacker);

/* Hands over up to `size` bytes of the packed file at `input` and sets *accepted to how many
 * the unpacker took; fewer (even none) when its input area is full, which
 * crushlet_unpacker_read empties. Bytes past a packed size given up front are refused with
 * CRUSHLET_ERROR_SIZE_MISMATCH; CRUSHLET_ERROR_ORDER after crushlet_unpacker_finish. A header
 * refused as soon as it is in gives its CRUSHLET_ERROR_ value here, and the unpacker then stays
 * failed; bytes refused past a packed size leave it as it was. */
CRUSHLET_API int crushlet_unpacker_write(crushlet_unpacker* unpacker, const void* input,
                                         size_t size, size_t* accepted);

/* Marks the end of the packed file. Fails with CRUSHLET_ERROR_SIZE_MISMATCH when a packed size
 * given up front was not reached (the unpacker then takes the rest), CRUSHLET_ERROR_ORDER once
 * it has succeeded, CRUSHLET_ERROR_SHORT_HEADER below 8 bytes, and, when the size was not
 * given up front, with the fault of damaged data found on the way (a header that claims more
 * than the whole file holds counts first). */
CRUSHLET_API int crushlet_unpacker_finish(crushlet_unpacker* unpacker);

/* Decodes what it can and copies the next unpacked bytes into `output` (room for `capacity`
 * bytes); sets *written to their number. It fills `output` whole unless it needs more input
 * first or the output ends: after crushlet_unpacker_finish, a call that writes fewer than
 * `capacity` bytes has written the last byte. Returns a CRUSHLET_ERROR_ value for damaged
 * data; the unpacker then stays failed. */
CRUSHLET_API int crushlet_unpacker_read(crushlet_unpacker* unpacker, void* output, size_t capacity,
                                        size_t* written);

/* The unpacked size that the header claims, once the header's 8 bytes are in
 * (CRUSHLET_ERROR_ORDER before; a failed unpacker gives its failure). */
CRUSHLET_API int crushlet_unpacker_unpacked_size(const crushlet_unpacker* unpacker,
                                                 unsigned long long* size);

/* The unpacker's progress into *progress, at any time between the unpacker's other calls, as
 * crushlet_packer_progress. */
CRUSHLET_API int crushlet_unpacker_progress(const crushlet_unpacker* unpacker,
                                            crushlet_progress* progress);

/* Releases the unpacker; null is ignored. */
CRUSHLET_API void crushlet_unpacker_destroy(crushlet_unpacker* unpacker);

#ifdef __cplusplus
}
#endif

#endif /* CRUSHLET_H */
