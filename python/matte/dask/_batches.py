"""Batches of files: one matte function over many files, one task per file."""

import collections
import os
import sys

import dask
import numpy as np

import matte


FileFailure = collections.namedtuple("FileFailure", "index inputs outputs error")
FileFailure.__doc__ = """A file of a map_files batch that failed: its position in the batch, its
inputs and outputs as given, and why (the exception's type and message)."""


def _process_file(function, index, inputs, outputs, read, keywords):
    try:
        call = getattr(matte, function) if isinstance(function, str) else function
        paths = [inputs] if isinstance(inputs, (str, os.PathLike)) else list(inputs)
        options = read if isinstance(read, (list, tuple)) else [read or {}] * len(paths)
        arrays = [np.ascontiguousarray(matte.read(os.fspath(p), **o))
                  for p, o in zip(paths, options)]
        result = call(*arrays, **keywords)
        if isinstance(outputs, (str, os.PathLike)):
            matte.write(os.fspath(outputs), result[0] if isinstance(result, tuple) else result)
        else:
            results = result if isinstance(result, tuple) else (result,)
            for path, value in zip(outputs, results):
                if path is not None:
                    matte.write(os.fspath(path), value)
        return None
    except Exception as error:  # noqa: BLE001 - every failure is the file's report
        return FileFailure(index, inputs, outputs, f"{type(error).__name__}: {error}")


def _function_name(function):
    if isinstance(function, str):
        if not hasattr(matte, function):
            raise ValueError(f"map_files: matte has no function {function!r}")
        return function
    name = getattr(function, "__name__", None)
    if name and getattr(matte, name, None) is function or \
            getattr(sys.modules["matte.dask"], name or "", None) is function:
        return name  # matte's own functions travel by name
    return function


def map_files(function, inputs, outputs, *, read=None, progress=True, client=None, **keywords):
    """Run one matte function over a batch of files, one task per file, each read with
    matte.read and written with matte.write where the task runs (a dask.distributed worker when
    a client is given or running, else the local threads).

    function: a matte function or its name ("blur"); keywords go to it (radius=8, ...).
    inputs: one item per file: a path, or a tuple of paths for the function's array arguments
    in order. outputs: one item per file: a path, or a tuple of paths for a function returning
    a pair (merge_at). read: matte.read's keywords for every input (a dict), or one dict per
    argument (a list). A failure of one file (unreadable, damaged, refused, unwritable) does not
    stop the others: the call returns the list of FileFailure of the files that failed (empty
    when all were written). progress: show Dask's progress bar (distributed's on a cluster; the
    local one on runs longer than a second), or a callable, called as progress(done, total,
    failure) in the calling thread as each file ends (failure None or its FileFailure).
    """
    inputs, outputs = list(inputs), list(outputs)
    if len(inputs) != len(outputs):
        raise ValueError(f"map_files: {len(inputs)} inputs and {len(outputs)} outputs")
    name = _function_name(function)
    matte._check_keywords(getattr(matte, function) if isinstance(function, str) else function,
                          keywords, "map_files")
    tasks = [dask.delayed(_process_file, pure=False)(name, index, i, o, read, keywords)
             for index, (i, o) in enumerate(zip(inputs, outputs))]
    if client is None:
        try:
            from distributed import default_client
            client = default_client()
        except (ImportError, ValueError):
            client = None
    if callable(progress):
        return _with_callback(tasks, client, progress)
    if client is not None:
        futures = client.compute(tasks)
        if progress:
            from distributed import progress as show
            show(futures)
        reports = client.gather(futures)
    elif progress:
        from dask.diagnostics import ProgressBar
        with ProgressBar(minimum=1.0, out=sys.stderr):
            reports = dask.compute(*tasks)
    else:
        reports = dask.compute(*tasks)
    return [report for report in reports if report is not None]


def _with_callback(tasks, client, progress):
    """The batch's reports, progress(done, total, failure) called as each file ends."""
    total, done = len(tasks), 0
    if client is not None:
        from distributed import as_completed
        futures = client.compute(tasks)
        for done, future in enumerate(as_completed(futures), 1):
            progress(done, total, future.result())
        reports = client.gather(futures)
    else:
        from dask.callbacks import Callback
        keys = {task.key for task in tasks}

        def finished(key, result, *_):
            nonlocal done
            if key in keys:
                done += 1
                progress(done, total, result)

        with Callback(posttask=finished):
            reports = dask.compute(*tasks, scheduler="threads")
    return [report for report in reports if report is not None]
