"""Prints the interpreter's package folder for an install prefix, relative to that prefix."""
import sys
import sysconfig

prefix = sys.argv[1].rstrip("/") if len(sys.argv) > 1 else sys.prefix
empty = {"base": "", "platbase": ""}
if "deb_system" in sysconfig.get_scheme_names():
    # Debian: /usr holds the distribution's packages, any other prefix is laid out as /usr/local.
    scheme = "deb_system" if prefix == "/usr" else "posix_local"
else:
    scheme = "posix_prefix"
path = sysconfig.get_path("platlib", scheme, vars=empty).lstrip("/")
if scheme == "posix_local" and path.startswith("local/"):
    path = path[len("local/"):]
print(path)
