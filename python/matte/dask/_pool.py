"""Result chunks in reused arrays whose pages are already in memory.

A chunk-sized array fresh from the allocator costs a page fault per 4 KiB page the first time it
is written (glibc gives 16 MiB blocks back to the system when they are freed, so every new one
is faulted in again: some 2 us a page here, as much as the call that fills it for the cheap
exports). The pool keeps the arrays it made and hands one out again once nothing refers to it:
each handed-out array is a view of an array only the pool holds, and every view numpy derives
from it refers to that same owner, so the owner's reference count says whether any chunk, part
of a chunk or buffer of one is still alive anywhere. An owner that only the pool holds cannot
be reached by anyone else, so handing it out under the pool's lock gives it to one user.

The arrays it keeps, in use or free, are bounded by the Dask configuration key
"matte.buffer-pool" (bytes, default 256 MiB; 0 turns the pool off), so that what it holds when
nothing is computed stays within it: past the bound free arrays of other shapes are dropped for
a new one, or the result is a plain numpy array, which the pool does not keep.
"""

import math
import sys
import threading

import dask
import numpy as np

DEFAULT_LIMIT = 256 * 2**20
# Smaller arrays come from the allocator's reused blocks already: not worth keeping.
SMALLEST = 1 << 20


def _count_unreferenced():
    """What sys.getrefcount says, here, of an owner that only its list holds (2 in CPython 3.11:
    the list and the argument), so that the test does not lean on one interpreter's count."""
    owners = [np.empty(1, np.uint8)]
    alone = sys.getrefcount(owners[0])
    view = owners[0][...]
    if sys.getrefcount(owners[0]) != alone + 1:
        raise ImportError("matte.dask: numpy views do not hold their base; the pool cannot work")
    del view
    return alone


_UNREFERENCED = _count_unreferenced()


class _BufferPool:
    def __init__(self):
        self._lock = threading.Lock()
        self._owners = {}  # shape -> [owner arrays]

    @staticmethod
    def _free(owners, index):
        # Nothing but the list holds the owner (what getrefcount then counts is measured once).
        return sys.getrefcount(owners[index]) == _UNREFERENCED

    def empty(self, shape, limit=None):
        """An uninitialised uint8 array of `shape`, from the pool when one is free."""
        size = math.prod(shape)
        if limit is None:
            limit = int(dask.config.get("matte.buffer-pool", DEFAULT_LIMIT))
        if size < SMALLEST or size > limit:
            return np.empty(shape, np.uint8)
        with self._lock:
            owners = self._owners.setdefault(shape, [])
            for index in range(len(owners)):
                if self._free(owners, index):
                    return owners[index][...]
            total = self._total_bytes()
            if total + size > limit:
                self._drop_free(total + size - limit)
                if self._total_bytes() + size > limit:
                    return np.empty(shape, np.uint8)
                owners = self._owners.setdefault(shape, [])
            owner = np.empty(shape, np.uint8)
            owners.append(owner)
            return owner[...]

    def _total_bytes(self):
        return sum(owner.nbytes for owners in self._owners.values() for owner in owners)

    def _free_bytes(self):
        return sum(owners[i].nbytes for owners in self._owners.values()
                   for i in range(len(owners)) if self._free(owners, i))

    def _drop_free(self, wanted):
        """Lets go of free owners until `wanted` bytes are given back (or none is free)."""
        for shape in list(self._owners):
            owners = self._owners[shape]
            index = 0
            while index < len(owners) and wanted > 0:
                if self._free(owners, index):
                    wanted -= owners[index].nbytes
                    del owners[index]
                else:
                    index += 1
            if not owners:
                del self._owners[shape]

    def held(self):
        """(bytes of arrays in use, bytes of free arrays) the pool holds."""
        with self._lock:
            total = self._total_bytes()
            free = self._free_bytes()
        return total - free, free

    def clear(self):
        """Lets go of every free array."""
        with self._lock:
            self._drop_free(sys.maxsize)


_pool = _BufferPool()


def _empty_like(array):
    return _pool.empty(array.shape)
