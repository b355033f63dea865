// An fsync that returns at once, preloaded (LD_PRELOAD) into crushlet by the benchmark to show
// how much of a run's wall time the flush of the output to disk takes.
extern "C" int fsync(int) {
  return 0;
}
