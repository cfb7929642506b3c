"""Shared helpers: seeded random masks, the in-memory services' control calls, and a check after
every test that the service holds no buffer, lock or report."""
import ctypes
import os

import numpy as np
import pytest

import matte  # noqa: F401  (loads libmatte_services, which ctypes then finds by name)

services = ctypes.CDLL("libmatte_services.so.0")
MEM_LOCK_BUFFER = 2
MEM_CREATE_BUFFER = 9

SAMPLES = os.environ.get("MATTE_SAMPLES",
                         os.path.join(os.path.dirname(__file__), "..", "..", "samples"))
EXAMPLES = os.environ.get("MATTE_EXAMPLES",
                          os.path.join(os.path.dirname(__file__), "..", "..", "examples"))

# Nominal cell sizes: the default, thin both ways, odd, small squares, one wide row of cells.
CELLS = [None, (1, 7), (9, 1), (3, 5), (4, 3), (16, 16), (64, 2)]


def random_mask(rng, height, width, channels=1):
    """Bytes weighted toward 0 and 255, as coverage masks are."""
    shape = (height, width) if channels == 1 else (height, width, channels)
    values = rng.integers(0, 256, size=shape, dtype=np.uint8)
    pick = rng.random(shape)
    values[pick < 0.2] = 0
    values[pick > 0.8] = 255
    return values


@pytest.fixture
def rng(request):
    return np.random.default_rng(abs(hash(request.node.name)) % (2**32))


@pytest.fixture(autouse=True)
def clean_service():
    services.MemClearFaults()
    yield
    services.MemClearFaults()
    assert services.MemErrorReportCount() == 0, "a report was left in the service's record"
    assert services.MemHeldLockCount() == 0, "a lock was left held"
    assert services.MemLiveBufferCount() == 0 or _only_arrays_alive()


def _only_arrays_alive():
    # Arrays returned by blur live on buffers of the service until they are collected.
    import gc
    gc.collect()
    return services.MemLiveBufferCount() == 0
