"""Timings of several loops in one process, their samples alternated (in
one order, then the reverse), so that what the machine does meanwhile
falls on all of them alike: the medians of bench/paired.py and
bench/entry_cost.py."""

import statistics
import time


def loop_timer(run, steps):
    """A timer of `run(steps)`: seconds per step of one sample."""
    def sample():
        start = time.perf_counter()
        run(steps)
        return (time.perf_counter() - start) / steps
    return sample


def medians(timers, samples):
    """Median of each timer's samples (a timer returns one sample's
    seconds per step), after one warming sample each."""
    for timer in timers.values():
        timer()  # warm: caches filled, code specialised
    times = {key: [] for key in timers}
    order = list(timers)
    for i in range(samples):
        for key in (order if i % 2 == 0 else reversed(order)):
            times[key].append(timers[key]())
    return {key: statistics.median(values) for key, values in times.items()}
