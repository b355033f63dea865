// crushlet._crushlet: the C interface of crushlet.h as a CPython extension module.
//
// The buffer functions become pack(), unpack() and unpacked_size(); the two streaming contexts
// become the types Packer and Unpacker. The package crushlet builds its file object on top.
//
// Three things shape the code:
//   - The GIL is released around every call into the library that codes data, so other Python
//     threads run meanwhile. Python objects are only touched with the GIL held: an output that
//     has to grow takes the GIL back for the moment of the resize.
//   - A context must not be used by two threads at once, yet with the GIL released two Python
//     threads could call the same Packer. Each object therefore holds a lock, taken for the
//     whole of each method; a second thread waits for it with the GIL released.
//   - Results are written straight into the bytes object that is returned, so no call copies its
//     output a second time: unpack() makes it the size the header claims, pack() makes it as
//     large as crushlet_pack_bound and shrinks it afterwards.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pythread.h>

#include <algorithm>
#include <cstring>

#include "crushlet.h"

namespace {

// unpack() allocates a claimed size up to this without first asking whether the file can hold it.
constexpr unsigned long long UNCHECKED_CLAIM = 1u << 20;
// A streaming call's output starts with room for this many bytes, or its input's size.
constexpr Py_ssize_t FIRST_OUTPUT_ROOM = 1 << 14;
constexpr Py_ssize_t MAX_THREADS = 256;

PyObject* error_type = nullptr;  // crushlet.CrushletError

// Sets the exception for a library error code and returns null: MemoryError for memory, else a
// CrushletError whose text is the library's and whose `code` attribute is the code.
PyObject* raise_code(int code) {
  if (code == CRUSHLET_ERROR_MEMORY) return PyErr_NoMemory();
  PyObject* error = PyObject_CallFunction(error_type, "s", crushlet_error_text(code));
  if (error == nullptr) return nullptr;
  PyObject* code_object = PyLong_FromLong(code);
  if (code_object == nullptr || PyObject_SetAttrString(error, "code", code_object) < 0) {
    Py_XDECREF(code_object);
    Py_DECREF(error);
    return nullptr;
  }
  Py_DECREF(code_object);
  PyErr_SetObject(error_type, error);
  Py_DECREF(error);
  return nullptr;
}

// The GIL released for the lifetime of the object, with hold() to take it back for a moment.
class GilReleased {
 public:
  GilReleased() : state_(PyEval_SaveThread()) {}
  ~GilReleased() { PyEval_RestoreThread(state_); }
  GilReleased(const GilReleased&) = delete;
  GilReleased& operator=(const GilReleased&) = delete;

  template <typename Step>
  auto hold(Step step) {
    PyEval_RestoreThread(state_);
    auto result = step();
    state_ = PyEval_SaveThread();
    return result;
  }

 private:
  PyThreadState* state_;
};

// A Python buffer held for reading or writing, released at the end of the scope.
class HeldBuffer {
 public:
  HeldBuffer() { view_.obj = nullptr; }
  ~HeldBuffer() {
    if (view_.obj != nullptr) PyBuffer_Release(&view_);
  }
  HeldBuffer(const HeldBuffer&) = delete;
  HeldBuffer& operator=(const HeldBuffer&) = delete;

  bool take(PyObject* object, bool writable) {
    return PyObject_GetBuffer(object, &view_, writable ? PyBUF_WRITABLE : PyBUF_SIMPLE) == 0;
  }
  // Never null, even for an empty buffer: the library copies from it with memcpy.
  unsigned char* data() const {
    static unsigned char nothing;
    return view_.buf != nullptr ? static_cast<unsigned char*>(view_.buf) : &nothing;
  }
  size_t size() const { return static_cast<size_t>(view_.len); }

 private:
  Py_buffer view_;
};

// A bytes object being filled, grown as needed and cut to its length at the end.
class OutputBytes {
 public:
  OutputBytes() = default;
  ~OutputBytes() { Py_XDECREF(bytes_); }
  OutputBytes(const OutputBytes&) = delete;
  OutputBytes& operator=(const OutputBytes&) = delete;

  // With the GIL held. False with an exception set.
  bool reserve(Py_ssize_t room) {
    if (bytes_ == nullptr) {
      bytes_ = PyBytes_FromStringAndSize(nullptr, room);
      return bytes_ != nullptr;
    }
    return _PyBytes_Resize(&bytes_, room) == 0;
  }
  // With the GIL held: twice the room, or at least `more` bytes more.
  bool grow(Py_ssize_t more) {
    const Py_ssize_t room = PyBytes_GET_SIZE(bytes_);
    if (room > PY_SSIZE_T_MAX / 2) return PyErr_NoMemory(), false;
    return reserve(std::max(room * 2, room + more));
  }
  unsigned char* free_space() {
    return reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(bytes_)) + used_;
  }
  size_t free_size() const { return static_cast<size_t>(PyBytes_GET_SIZE(bytes_) - used_); }
  void add(size_t count) { used_ += static_cast<Py_ssize_t>(count); }
  // The bytes made, cut to their length; the object gives up its reference.
  PyObject* release() {
    if (used_ != PyBytes_GET_SIZE(bytes_) && _PyBytes_Resize(&bytes_, used_) < 0) return nullptr;
    PyObject* made = bytes_;
    bytes_ = nullptr;
    return made;
  }

 private:
  PyObject* bytes_ = nullptr;
  Py_ssize_t used_ = 0;
};

// Takes an object's lock; when another thread has it, waits with the GIL released.
class ObjectLock {
 public:
  explicit ObjectLock(PyThread_type_lock lock) : lock_(lock) {
    if (!PyThread_acquire_lock(lock_, NOWAIT_LOCK)) {
      const GilReleased gil;
      PyThread_acquire_lock(lock_, WAIT_LOCK);
    }
  }
  ~ObjectLock() { PyThread_release_lock(lock_); }
  ObjectLock(const ObjectLock&) = delete;
  ObjectLock& operator=(const ObjectLock&) = delete;

 private:
  PyThread_type_lock lock_;
};

// The thread count of a `threads` argument; false with ValueError set when out of range.
bool valid_threads(Py_ssize_t threads) {
  if (threads >= 1 && threads <= MAX_THREADS) return true;
  PyErr_Format(PyExc_ValueError, "threads must be from 1 to %zd, not %zd", MAX_THREADS, threads);
  return false;
}

// Drains what a context has ready into `out`, growing it while each read fills it whole.
// `read` is crushlet_packer_read or crushlet_unpacker_read. Runs with the GIL released.
template <typename Context>
int drain(Context* context, int (*read)(Context*, void*, size_t, size_t*), OutputBytes& out,
          GilReleased& gil, bool& grow_failed) {
  for (;;) {
    if (out.free_size() == 0 && !gil.hold([&] { return out.grow(FIRST_OUTPUT_ROOM); })) {
      grow_failed = true;
      return CRUSHLET_OK;
    }
    const size_t room = out.free_size();
    size_t written = 0;
    if (const int error = read(context, out.free_space(), room, &written)) return error;
    out.add(written);
    if (written < room) return CRUSHLET_OK;
  }
}

// Hands all of `input` to a context, draining its output into `out` as it goes: the body of
// Packer.pack and Unpacker.unpack. Null with an exception set on failure.
// With `finish` null, the input continues; otherwise `finish` ends it after `input`.
template <typename Context>
PyObject* feed_all(Context* context, int (*write)(Context*, const void*, size_t, size_t*),
                   int (*read)(Context*, void*, size_t, size_t*), int (*finish)(Context*),
                   const unsigned char* input, size_t size) {
  OutputBytes out;
  if (!out.reserve(std::max(FIRST_OUTPUT_ROOM, static_cast<Py_ssize_t>(size)))) return nullptr;
  int error = CRUSHLET_OK;
  bool grow_failed = false;
  {
    GilReleased gil;
    size_t taken = 0;
    while (error == CRUSHLET_OK && !grow_failed && taken < size) {
      size_t accepted = 0;
      error = write(context, input + taken, size - taken, &accepted);
      taken += accepted;
      if (error == CRUSHLET_OK) error = drain(context, read, out, gil, grow_failed);
    }
    if (error == CRUSHLET_OK && !grow_failed && finish != nullptr) {
      error = finish(context);
      if (error == CRUSHLET_OK) error = drain(context, read, out, gil, grow_failed);
    }
  }
  if (grow_failed) return nullptr;
  if (error != CRUSHLET_OK) return raise_code(error);
  return out.release();
}

// ---- Buffer functions ------------------------------------------------------------------

// Packs on worker threads through a packer told the size up front, into an output that has
// crushlet_pack_bound room: the same bytes as crushlet_pack, which searches on one thread only.
int pack_on_threads(const unsigned char* input, size_t size, unsigned threads,
                    unsigned char* packed, size_t capacity, size_t* packed_size) {
  crushlet_options options;
  crushlet_options_init(&options);
  options.thread_count = threads;
  crushlet_packer* packer = nullptr;
  int error = crushlet_packer_create(&options, size, &packer);
  size_t taken = 0;
  size_t made = 0;
  while (error == CRUSHLET_OK && taken < size) {
    size_t accepted = 0;
    size_t written = 0;
    error = crushlet_packer_write(packer, input + taken, size - taken, &accepted);
    taken += accepted;
    if (error == CRUSHLET_OK) {
      error = crushlet_packer_read(packer, packed + made, capacity - made, &written);
    }
    made += written;
  }
  if (error == CRUSHLET_OK) error = crushlet_packer_finish(packer);
  // After the end one read gives the rest: the output has room for the largest packed file.
  size_t written = 0;
  if (error == CRUSHLET_OK) {
    error = crushlet_packer_read(packer, packed + made, capacity - made, &written);
  }
  made += written;
  crushlet_packer_destroy(packer);
  *packed_size = made;
  return error;
}

PyObject* module_pack(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"data", "threads", nullptr};
  HeldBuffer input;
  PyObject* data = nullptr;
  Py_ssize_t threads = 1;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$n:pack", const_cast<char**>(keywords), &data,
                                   &threads) ||
      !valid_threads(threads) || !input.take(data, false)) {
    return nullptr;
  }
  const size_t bound = crushlet_pack_bound(input.size());
  if (bound == 0 || bound > static_cast<size_t>(PY_SSIZE_T_MAX)) {
    return raise_code(CRUSHLET_ERROR_TOO_LARGE);
  }
  OutputBytes out;
  if (!out.reserve(static_cast<Py_ssize_t>(bound))) return nullptr;
  int error = CRUSHLET_OK;
  size_t packed_size = 0;
  {
    const GilReleased gil;
    if (threads == 1) {
      error = crushlet_pack(input.data(), input.size(), out.free_space(), bound, &packed_size);
    } else {
      error = pack_on_threads(input.data(), input.size(), static_cast<unsigned>(threads),
                              out.free_space(), bound, &packed_size);
    }
  }
  if (error != CRUSHLET_OK) return raise_code(error);
  out.add(packed_size);
  return out.release();
}

PyObject* module_unpack(PyObject*, PyObject* data) {
  HeldBuffer input;
  if (!input.take(data, false)) return nullptr;
  unsigned long long claimed = 0;
  if (const int error = crushlet_unpacked_size(input.data(), input.size(), &claimed)) {
    return raise_code(error);
  }
  if (claimed > UNCHECKED_CLAIM) {
    // A damaged header may claim gigabytes: an unpacker told the file's size refuses a claim
    // the file cannot hold as soon as it has the header, before anything is allocated for it.
    crushlet_unpacker* probe = nullptr;
    int error = crushlet_unpacker_create(input.size(), &probe);
    size_t accepted = 0;
    if (error == CRUSHLET_OK) {
      error = crushlet_unpacker_write(probe, input.data(), CRUSHLET_HEADER_SIZE, &accepted);
    }
    crushlet_unpacker_destroy(probe);
    if (error != CRUSHLET_OK) return raise_code(error);
  }
  if (claimed > static_cast<unsigned long long>(PY_SSIZE_T_MAX)) return PyErr_NoMemory();
  OutputBytes out;
  if (!out.reserve(static_cast<Py_ssize_t>(claimed))) return nullptr;
  int error = CRUSHLET_OK;
  size_t made = 0;
  {
    const GilReleased gil;
    error = crushlet_unpack(input.data(), input.size(), out.free_space(), out.free_size(), &made);
  }
  if (error != CRUSHLET_OK) return raise_code(error);
  out.add(made);
  return out.release();
}

PyObject* module_unpacked_size(PyObject*, PyObject* data) {
  HeldBuffer input;
  if (!input.take(data, false)) return nullptr;
  unsigned long long claimed = 0;
  if (const int error = crushlet_unpacked_size(input.data(), input.size(), &claimed)) {
    return raise_code(error);
  }
  return PyLong_FromUnsignedLongLong(claimed);
}

PyObject* module_library_version(PyObject*, PyObject*) {
  return PyUnicode_FromString(crushlet_version());
}

// ---- Packer ----------------------------------------------------------------------------

struct PackerObject {
  PyObject_HEAD crushlet_packer* packer;
  PyThread_type_lock lock;
  bool finished;
};

PyObject* packer_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"size", "threads", nullptr};
  PyObject* size_object = Py_None;
  Py_ssize_t threads = 1;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O$n:Packer", const_cast<char**>(keywords),
                                   &size_object, &threads) ||
      !valid_threads(threads)) {
    return nullptr;
  }
  unsigned long long size = CRUSHLET_SIZE_UNKNOWN;
  if (size_object != Py_None) {
    PyObject* index = PyNumber_Index(size_object);
    if (index == nullptr) return nullptr;
    int overflow = 0;
    const long long given = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (given == -1 && PyErr_Occurred()) return nullptr;
    // Too large for the header: the library refuses it, as it refuses 4 GiB.
    if (overflow > 0) return raise_code(CRUSHLET_ERROR_TOO_LARGE);
    if (overflow < 0 || given < 0) {
      PyErr_SetString(PyExc_ValueError, "size must not be negative");
      return nullptr;
    }
    size = static_cast<unsigned long long>(given);
  }
  crushlet_options options;
  crushlet_options_init(&options);
  options.thread_count = static_cast<unsigned>(threads);
  crushlet_packer* packer = nullptr;
  if (const int error = crushlet_packer_create(&options, size, &packer)) return raise_code(error);
  auto* self = reinterpret_cast<PackerObject*>(type->tp_alloc(type, 0));
  if (self == nullptr) {
    crushlet_packer_destroy(packer);
    return nullptr;
  }
  self->packer = packer;
  self->finished = false;
  self->lock = PyThread_allocate_lock();
  if (self->lock == nullptr) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  return reinterpret_cast<PyObject*>(self);
}

void packer_dealloc(PyObject* object) {
  auto* self = reinterpret_cast<PackerObject*>(object);
  PyTypeObject* type = Py_TYPE(object);
  if (self->packer != nullptr) {
    // Destroying joins the packer's worker threads.
    const GilReleased gil;
    crushlet_packer_destroy(self->packer);
  }
  if (self->lock != nullptr) PyThread_free_lock(self->lock);
  type->tp_free(object);
  Py_DECREF(type);
}

PyObject* packer_pack(PyObject* object, PyObject* data) {
  auto* self = reinterpret_cast<PackerObject*>(object);
  HeldBuffer input;
  if (!input.take(data, false)) return nullptr;
  const ObjectLock lock(self->lock);
  if (self->finished) return raise_code(CRUSHLET_ERROR_ORDER);
  return feed_all<crushlet_packer>(self->packer, crushlet_packer_write, crushlet_packer_read,
                                   nullptr, input.data(), input.size());
}

PyObject* packer_finish(PyObject* object, PyObject*) {
  auto* self = reinterpret_cast<PackerObject*>(object);
  const ObjectLock lock(self->lock);
  if (self->finished) return raise_code(CRUSHLET_ERROR_ORDER);
  PyObject* rest = feed_all(self->packer, crushlet_packer_write, crushlet_packer_read,
                            crushlet_packer_finish, nullptr, 0);
  if (rest != nullptr) self->finished = true;
  return rest;
}

PyObject* packer_header(PyObject* object, PyObject*) {
  auto* self = reinterpret_cast<PackerObject*>(object);
  const ObjectLock lock(self->lock);
  unsigned char header[CRUSHLET_HEADER_SIZE];
  if (const int error = crushlet_packer_header(self->packer, header)) return raise_code(error);
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(header), sizeof header);
}

// ---- Unpacker --------------------------------------------------------------------------

struct UnpackerObject {
  PyObject_HEAD crushlet_unpacker* unpacker;
  PyThread_type_lock lock;
  bool ended;     // crushlet_unpacker_finish has succeeded
  bool finished;  // and every byte has been given out
};

PyObject* unpacker_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {nullptr};
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, ":Unpacker", const_cast<char**>(keywords))) {
    return nullptr;
  }
  crushlet_unpacker* unpacker = nullptr;
  if (const int error = crushlet_unpacker_create(CRUSHLET_SIZE_UNKNOWN, &unpacker)) {
    return raise_code(error);
  }
  auto* self = reinterpret_cast<UnpackerObject*>(type->tp_alloc(type, 0));
  if (self == nullptr) {
    crushlet_unpacker_destroy(unpacker);
    return nullptr;
  }
  self->unpacker = unpacker;
  self->ended = false;
  self->finished = false;
  self->lock = PyThread_allocate_lock();
  if (self->lock == nullptr) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  return reinterpret_cast<PyObject*>(self);
}

void unpacker_dealloc(PyObject* object) {
  auto* self = reinterpret_cast<UnpackerObject*>(object);
  PyTypeObject* type = Py_TYPE(object);
  crushlet_unpacker_destroy(self->unpacker);
  if (self->lock != nullptr) PyThread_free_lock(self->lock);
  type->tp_free(object);
  Py_DECREF(type);
}

PyObject* unpacker_unpack(PyObject* object, PyObject* data) {
  auto* self = reinterpret_cast<UnpackerObject*>(object);
  HeldBuffer input;
  if (!input.take(data, false)) return nullptr;
  const ObjectLock lock(self->lock);
  if (self->ended) return raise_code(CRUSHLET_ERROR_ORDER);
  return feed_all<crushlet_unpacker>(self->unpacker, crushlet_unpacker_write,
                                     crushlet_unpacker_read, nullptr, input.data(), input.size());
}

PyObject* unpacker_finish(PyObject* object, PyObject*) {
  auto* self = reinterpret_cast<UnpackerObject*>(object);
  const ObjectLock lock(self->lock);
  if (self->ended) return raise_code(CRUSHLET_ERROR_ORDER);
  PyObject* rest = feed_all(self->unpacker, crushlet_unpacker_write, crushlet_unpacker_read,
                            crushlet_unpacker_finish, nullptr, 0);
  if (rest != nullptr) self->ended = self->finished = true;
  return rest;
}

// The three steps the file reader is made of, each one call of the C interface, so that it
// can unpack straight into the buffer its caller gives to readinto.
PyObject* unpacker_feed(PyObject* object, PyObject* data) {
  auto* self = reinterpret_cast<UnpackerObject*>(object);
  HeldBuffer input;
  if (!input.take(data, false)) return nullptr;
  const ObjectLock lock(self->lock);
  if (self->ended) return raise_code(CRUSHLET_ERROR_ORDER);
  size_t accepted = 0;
  int error = CRUSHLET_OK;
  {
    const GilReleased gil;
    error = crushlet_unpacker_write(self->unpacker, input.data(), input.size(), &accepted);
  }
  if (error != CRUSHLET_OK) return raise_code(error);
  return PyLong_FromSize_t(accepted);
}

PyObject* unpacker_read_into(PyObject* object, PyObject* target) {
  auto* self = reinterpret_cast<UnpackerObject*>(object);
  HeldBuffer output;
  if (!output.take(target, true)) return nullptr;
  const ObjectLock lock(self->lock);
  size_t written = 0;
  int error = CRUSHLET_OK;
  {
    const GilReleased gil;
    error = crushlet_unpacker_read(self->unpacker, output.data(), output.size(), &written);
  }
  if (error != CRUSHLET_OK) return raise_code(error);
  if (self->ended && written < output.size()) self->finished = true;
  return PyLong_FromSize_t(written);
}

PyObject* unpacker_end(PyObject* object, PyObject*) {
  auto* self = reinterpret_cast<UnpackerObject*>(object);
  const ObjectLock lock(self->lock);
  if (self->ended) return raise_code(CRUSHLET_ERROR_ORDER);
  int error = CRUSHLET_OK;
  {
    const GilReleased gil;
    error = crushlet_unpacker_finish(self->unpacker);
  }
  if (error != CRUSHLET_OK) return raise_code(error);
  self->ended = true;
  Py_RETURN_NONE;
}

PyObject* unpacker_get_eof(PyObject* object, void*) {
  return PyBool_FromLong(reinterpret_cast<UnpackerObject*>(object)->finished);
}

PyObject* unpacker_get_unpacked_size(PyObject* object, void*) {
  auto* self = reinterpret_cast<UnpackerObject*>(object);
  const ObjectLock lock(self->lock);
  unsigned long long size = 0;
  if (crushlet_unpacker_unpacked_size(self->unpacker, &size) != CRUSHLET_OK) Py_RETURN_NONE;
  return PyLong_FromUnsignedLongLong(size);
}

// ---- Tables ----------------------------------------------------------------------------

#define CRUSHLET_METHOD(function) \
  reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function))

PyMethodDef packer_methods[] = {
    {"pack", packer_pack, METH_O,
     "pack($self, data, /)\n--\n\n"
     "Hand over the next piece of input; returns the packed bytes that are ready, perhaps\n"
     "none: the packed bytes may lag behind the input by up to 16 MiB."},
    {"finish", packer_finish, METH_NOARGS,
     "finish($self, /)\n--\n\n"
     "End the input; returns the rest of the packed file. Raises CrushletError when a size\n"
     "given up front was not reached."},
    {"header", packer_header, METH_NOARGS,
     "header($self, /)\n--\n\n"
     "The 8-byte header of the packed file: at once when the size was given, otherwise after\n"
     "finish(), to be written over the 8 zero bytes that begin the output."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot packer_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(packer_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(packer_dealloc)},
    {Py_tp_methods, packer_methods},
    {Py_tp_doc, const_cast<char*>(
                    "Packer(size=None, *, threads=1)\n--\n\n"
                    "Packs input handed over a piece at a time, as pack() would pack it whole.\n\n"
                    "With `size` (the input's length in bytes) the output begins with the real\n"
                    "header; without it, with 8 zero bytes that header() replaces after\n"
                    "finish(). `threads` is how many processors the search may use.\n"
                    "An object may be shared by threads: its calls take turns.")},
    {0, nullptr},
};

PyType_Spec packer_type = {"crushlet.Packer", sizeof(PackerObject), 0, Py_TPFLAGS_DEFAULT,
                           packer_slots};

PyMethodDef unpacker_methods[] = {
    {"unpack", unpacker_unpack, METH_O,
     "unpack($self, data, /)\n--\n\n"
     "Hand over the next piece of the packed file; returns the unpacked bytes that are ready.\n"
     "Raises CrushletError for damaged data; bytes returned before are then to be discarded."},
    {"finish", unpacker_finish, METH_NOARGS,
     "finish($self, /)\n--\n\n"
     "End the packed file; returns the rest of the unpacked bytes. Raises CrushletError when\n"
     "the file was short or damaged."},
    {"_feed", unpacker_feed, METH_O, "_feed(data, /) -> int: one write; how many bytes it took."},
    {"_read_into", unpacker_read_into, METH_O,
     "_read_into(buffer, /) -> int: one read into a writable buffer; how many bytes it wrote."},
    {"_end", unpacker_end, METH_NOARGS, "_end() -> None: marks the end of the packed file."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef unpacker_getset[] = {
    {"eof", unpacker_get_eof, nullptr, "True once finish() has returned the last bytes.", nullptr},
    {"unpacked_size", unpacker_get_unpacked_size, nullptr,
     "The size the header claims, or None before its 8 bytes are in.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot unpacker_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(unpacker_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(unpacker_dealloc)},
    {Py_tp_methods, unpacker_methods},
    {Py_tp_getset, unpacker_getset},
    {Py_tp_doc, const_cast<char*>("Unpacker()\n--\n\n"
                                  "Unpacks a packed file handed over a piece at a time.\n"
                                  "An object may be shared by threads: its calls take turns.")},
    {0, nullptr},
};

PyType_Spec unpacker_type = {"crushlet.Unpacker", sizeof(UnpackerObject), 0, Py_TPFLAGS_DEFAULT,
                             unpacker_slots};

PyMethodDef module_methods[] = {
    {"pack", CRUSHLET_METHOD(module_pack), METH_VARARGS | METH_KEYWORDS,
     "pack(data, *, threads=1)\n--\n\n"
     "Pack a bytes-like object into a whole packed file, header included: the bytes the\n"
     "crushlet program writes. `threads` is how many processors the search may use; the\n"
     "bytes are the same for any count."},
    {"unpack", module_unpack, METH_O,
     "unpack(data, /)\n--\n\n"
     "Unpack a whole packed file. Raises CrushletError for damaged data."},
    {"unpacked_size", module_unpacked_size, METH_O,
     "unpacked_size(data, /)\n--\n\n"
     "The unpacked size the header of a packed file claims; checks nothing else."},
    {"library_version", module_library_version, METH_NOARGS,
     "library_version()\n--\n\nThe version of libcrushlet linked in, as \"1.1.0\"."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "crushlet._crushlet",
    "The C interface of libcrushlet; use the package crushlet.",
    -1,
    module_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

bool add_type(PyObject* module, const char* name, PyType_Spec* definition) {
  PyObject* type = PyType_FromSpec(definition);
  if (type == nullptr) return false;
  // The types are named crushlet.X; the package re-exports them from there.
  const int status = PyModule_AddObjectRef(module, name, type);
  Py_DECREF(type);
  return status == 0;
}

}  // namespace

#define CRUSHLET_TEXT_(x) #x
#define CRUSHLET_TEXT(x) CRUSHLET_TEXT_(x)

PyMODINIT_FUNC PyInit__crushlet(void) {
  PyObject* module = PyModule_Create(&module_definition);
  if (module == nullptr) return nullptr;
  PyObject* error_dict = Py_BuildValue("{s:O}", "code", Py_None);
  if (error_dict != nullptr) {
    error_type = PyErr_NewExceptionWithDoc(
        "crushlet.CrushletError",
        "Packed data the library refuses, or a call it refuses.\n\n"
        "str() of it is the library's text; `code` is the library's error code (one of the\n"
        "ERROR_ constants).",
        PyExc_ValueError, error_dict);
    Py_DECREF(error_dict);
  }
  static const struct {
    const char* name;
    int value;
  } constants[] = {
      {"HEADER_SIZE", CRUSHLET_HEADER_SIZE},
      {"ERROR_ARGUMENT", CRUSHLET_ERROR_ARGUMENT},
      {"ERROR_ORDER", CRUSHLET_ERROR_ORDER},
      {"ERROR_MEMORY", CRUSHLET_ERROR_MEMORY},
      {"ERROR_TOO_LARGE", CRUSHLET_ERROR_TOO_LARGE},
      {"ERROR_CAPACITY", CRUSHLET_ERROR_CAPACITY},
      {"ERROR_SIZE_MISMATCH", CRUSHLET_ERROR_SIZE_MISMATCH},
      {"ERROR_SHORT_HEADER", CRUSHLET_ERROR_SHORT_HEADER},
      {"ERROR_SIZE_BEYOND_STREAM", CRUSHLET_ERROR_SIZE_BEYOND_STREAM},
      {"ERROR_TRUNCATED", CRUSHLET_ERROR_TRUNCATED},
      {"ERROR_REFERENCE_PAST_END", CRUSHLET_ERROR_REFERENCE_PAST_END},
      {"ERROR_INTERNAL", CRUSHLET_ERROR_INTERNAL},
  };
  bool ok =
      error_type != nullptr && PyModule_AddObjectRef(module, "CrushletError", error_type) == 0 &&
      add_type(module, "Packer", &packer_type) && add_type(module, "Unpacker", &unpacker_type) &&
      PyModule_AddStringConstant(
          module, "__version__",
          CRUSHLET_TEXT(CRUSHLET_VERSION_MAJOR) "." CRUSHLET_TEXT(
              CRUSHLET_VERSION_MINOR) "." CRUSHLET_TEXT(CRUSHLET_VERSION_PATCH)) == 0;
  for (const auto& constant : constants) {
    ok = ok && PyModule_AddIntConstant(module, constant.name, constant.value) == 0;
  }
  if (!ok) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
