"""matte.map_files: one matte function over a batch of files on worker threads, as the tool's
`matte SUBCOMMAND INPUTS... --out-dir DIR -j N`, with a progress callback."""
import collections
import concurrent.futures
import os

FileFailure = collections.namedtuple("FileFailure", "index inputs outputs error")
FileFailure.__doc__ = """A file of a map_files batch that failed: its position in the batch, its
inputs and outputs as given, and why (the exception's type and message)."""


def _paths(item):
    return [item] if isinstance(item, (str, bytes, os.PathLike)) else list(item)


def _output_in(out_dir, inputs, format):
    name = os.path.basename(os.fspath(_paths(inputs)[0]))
    if isinstance(name, bytes):
        name = os.fsdecode(name)
    if format is not None:
        name = os.path.splitext(name)[0] + "." + format.lstrip(".")
    return os.path.join(os.fspath(out_dir), name)


def _run_one(call, index, inputs, outputs, read, write, keywords):
    import matte
    try:
        paths = _paths(inputs)
        options = read if isinstance(read, (list, tuple)) else [read or {}] * len(paths)
        arrays = [matte.read(path, **option) for path, option in zip(paths, options)]
        result = call(*arrays, **keywords)
        results = result if isinstance(result, tuple) else (result,)
        targets = _paths(outputs)
        for target, value in zip(targets, results):
            if target is not None:
                matte.write(target, value, **(write or {}))
        return None
    except Exception as error:  # noqa: BLE001 - every failure is the file's report
        return FileFailure(index, inputs, outputs, f"{type(error).__name__}: {error}")


def map_files(function, inputs, outputs=None, *, out_dir=None, format=None, read=None,
              write=None, jobs=1, progress=None, **keywords):
    """Run one matte function over a batch of files on `jobs` threads (the functions release the
    GIL), each file read with matte.read and its result written with matte.write.

    function: a matte function or its name ("blur"); keywords go to it (radius=8, ...).
    inputs: one item per file: a path, or a tuple of paths for the function's array arguments
    in order. outputs: one item per file (a path, or a tuple for a function returning a pair),
    or out_dir=DIR: DIR/<the first input's file name>, its extension `format`'s when given (DIR
    is made if missing). read: matte.read's keywords for every input (a dict), or one dict per
    argument (a list); write: matte.write's (quality=...).
    progress: called as progress(done, total, failure) in the calling thread after each file,
    failure None or its FileFailure.

    A failure of one file (unreadable, damaged, refused, unwritable) does not stop the others
    and writes no file of its own (writes are atomic): the call returns the FileFailure of each
    file that failed, in the batch's order (empty when every file was written).

    Example:
        failures = matte.map_files("blur", photos, out_dir="soft", radius=4,
                                   read={"channel": "grey"}, jobs=8)
    """
    import matte
    call = getattr(matte, function, None) if isinstance(function, str) else function
    if not callable(call):
        raise ValueError(f"map_files: matte has no function {function!r}")
    matte._check_keywords(call, keywords, "map_files")
    inputs = list(inputs)
    if (outputs is None) == (out_dir is None):
        raise TypeError("map_files: give outputs (one per input) or out_dir=, not both")
    if outputs is None:
        os.makedirs(out_dir, exist_ok=True)
        outputs = [_output_in(out_dir, item, format) for item in inputs]
        named = {}
        for item, output in zip(inputs, outputs):
            if output in named:
                raise ValueError(f"map_files: {named[output]!r} and {item!r} would both be "
                                 f"written to {output!r}")
            named[output] = item
    outputs = list(outputs)
    if len(inputs) != len(outputs):
        raise ValueError(f"map_files: {len(inputs)} inputs and {len(outputs)} outputs")
    if isinstance(jobs, bool) or not isinstance(jobs, int) or jobs < 1:
        raise ValueError(f"map_files: jobs must be an int of at least 1, not {jobs!r}")
    if progress is not None and not callable(progress):
        raise TypeError("map_files: progress must be callable as progress(done, total, failure)")
    failures = []
    total = len(inputs)
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        pending = [pool.submit(_run_one, call, index, i, o, read, write, keywords)
                   for index, (i, o) in enumerate(zip(inputs, outputs))]
        for done, future in enumerate(concurrent.futures.as_completed(pending), 1):
            failure = future.result()
            if failure is not None:
                failures.append(failure)
            if progress is not None:
                progress(done, total, failure)
    return sorted(failures, key=lambda failure: failure.index)
