// Registered files, and the handler that removes them (see removal_on_signal.h).
//
// Each registration is a slot whose state says who may touch it:
//
//   free -> creating   the creating thread, with the termination signals blocked on it, has
//                      claimed the slot and is creating the file; a handler waits
//   creating -> armed  the file exists and a handler may remove it
//   creating -> free   the creation failed
//   armed -> free      withdraw(): the file is gone or renamed
//   armed -> removing  a handler has taken the slot and is removing the file; a handler on
//                      another thread waits, withdraw() waits for the end of the process
//   removing -> removed
//
// The handler uses only lock-free atomics and async-signal-safe calls (unlinkat, poll,
// sigaction, raise); the name lives in the slot itself, so nothing it reads is ever freed.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/removal_on_signal.h"

namespace crushlet::platform {
namespace {

constexpr int HANDLED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

enum SlotState : int { FREE, CREATING, ARMED, REMOVING, REMOVED };

struct Slot {
  std::atomic<int> state{FREE};
  int folder = -1;
  char name[64] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may use only lock-free atomics");

// More than the program ever has at once: the output's temporary and one of its own.
std::array<Slot, 8> slots;
// Set by the handler: the process is ending, and no further file may be created.
std::atomic<bool> ending{false};
// The signals whose handler is ours, to be reset to their default action before the process
// ends by one of them.
std::array<std::atomic<bool>, std::size(HANDLED_SIGNALS)> handled{};

sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : HANDLED_SIGNALS) sigaddset(&set, signal_number);
  return set;
}

// A pause of a millisecond, as a handler may take it.
void pause_briefly() {
  ::poll(nullptr, 0, 1);
}

extern "C" void remove_files_and_reraise(int signal_number) {
  // From here on no file is created: a creation that has claimed its slot already is waited
  // for below, and one that has not yet sees this flag and stops.
  ending.store(true);
  for (Slot& slot : slots) {
    for (;;) {
      int state = slot.state.load();
      if (state == CREATING || state == REMOVING) {
        // The creating thread cannot be stopped by these signals, and another handler is
        // about to end the process: either finishes in a moment.
        pause_briefly();
        continue;
      }
      if (state != ARMED) break;
      if (slot.state.compare_exchange_strong(state, REMOVING)) {
        ::unlinkat(slot.folder, slot.name, 0);
        slot.state.store(REMOVED);
        break;
      }
    }
  }
  // Every signal of ours back to its default, so that one still pending ends the process too
  // rather than entering this handler again.
  for (std::size_t i = 0; i < std::size(HANDLED_SIGNALS); ++i) {
    if (handled[i].load()) ::signal(HANDLED_SIGNALS[i], SIG_DFL);
  }
  ::raise(signal_number);  // delivered once the handler returns, with the default action
}

void install_handler() {
  for (std::size_t i = 0; i < std::size(HANDLED_SIGNALS); ++i) {
    struct sigaction previous {};
    sigaction(HANDLED_SIGNALS[i], nullptr, &previous);
    const bool has_default = !(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_DFL;
    if (!has_default) continue;  // ignored, or handled by the process itself
    struct sigaction action {};
    action.sa_handler = remove_files_and_reraise;
    // The others wait while it runs on this thread: a second signal cannot end the process
    // between the handler taking a file and removing it.
    action.sa_mask = handled_signals();
    handled[i].store(true);
    sigaction(HANDLED_SIGNALS[i], &action, nullptr);
  }
}

// Blocks the handled signals on the calling thread for the scope's lifetime.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    const sigset_t set = handled_signals();
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_{};
};

}  // namespace

int RemovalOnSignal::create(int folder, const std::string& name, int flags, unsigned mode) {
  withdraw();
  if (name.size() >= sizeof Slot::name) {
    errno = ENAMETOOLONG;
    return -1;
  }
  static std::once_flag installed;
  std::call_once(installed, install_handler);

  const SignalsBlocked blocked;
  Slot* claimed = nullptr;
  for (Slot& slot : slots) {
    int state = FREE;
    if (slot.state.compare_exchange_strong(state, CREATING)) {
      claimed = &slot;
      break;
    }
  }
  if (claimed == nullptr) {
    errno = EMFILE;
    return -1;
  }
  if (ending.load()) {
    // A handler is ending the process: nothing more is created.
    claimed->state.store(FREE);
    for (;;) ::pause();
  }
  claimed->folder = folder;
  std::memcpy(claimed->name, name.c_str(), name.size() + 1);
  const int fd = ::openat(folder, name.c_str(), flags, static_cast<mode_t>(mode));
  const int error = errno;
  claimed->state.store(fd >= 0 ? ARMED : FREE);
  if (fd >= 0) slot_ = static_cast<int>(claimed - slots.data());
  errno = error;
  return fd;
}

void RemovalOnSignal::withdraw() {
  if (slot_ < 0) return;
  Slot& slot = slots[static_cast<std::size_t>(slot_)];
  slot_ = -1;
  int state = ARMED;
  if (slot.state.compare_exchange_strong(state, FREE)) return;
  // A handler has taken the file and is ending the process; the folder it uses must stay
  // open until then.
  for (;;) ::pause();
}

}  // namespace crushlet::platform
